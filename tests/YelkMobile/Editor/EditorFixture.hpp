#pragma once
// A note editor in a shown window for tests: a TextEdit in a Flickable driven
// by a MobileTextView, its coordinator and controller, with the text binding
// kept in `draft` as a note screen would keep it. Texts with a selection are
// written with marks: "¦" is the caret, "‹" and "›" enclose a selection.

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

#include "Editor/MobileEditorController.hpp"
#include "Editor/MobileMarkdownEditor.hpp"
#include "Editor/MobileTextView.hpp"

/// Prints a QString as its UTF-8 text in test failures.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace yelk::editortest {

/// A text and a selection read from marked text.
struct Marked {
    QString text;
    TextRange selection;
};

inline Marked unmark(const QString& marked) {
    Marked out;
    qsizetype start = -1;
    qsizetype end = -1;
    for (const QChar c : marked) {
        if (c == u'¦' || c == u'‹') {
            start = out.text.size();
        } else if (c == u'›') {
            end = out.text.size();
        } else {
            out.text += c;
        }
    }
    if (start < 0) start = 0;
    out.selection = {start, end < 0 ? 0 : end - start};
    return out;
}

inline QString mark(const QString& text, TextRange selection) {
    QString out = text;
    if (selection.length == 0) {
        out.insert(selection.location, u'¦');
    } else {
        out.insert(selection.end(), u'›');
        out.insert(selection.location, u'‹');
    }
    return out;
}

class EditorFixture {
public:
    explicit EditorFixture(const QString& text = {}, QUuid note = QUuid::createUuid()) {
        window.resize(480, 360);
        QQmlComponent component(&engine);
        component.setData(R"(
            import QtQuick
            Flickable {
                width: 480; height: 360
                contentWidth: width; contentHeight: edit.height
                TextEdit {
                    id: edit
                    objectName: "edit"
                    width: 480
                    height: Math.max(implicitHeight, 360)
                    textFormat: TextEdit.PlainText
                    wrapMode: TextEdit.Wrap
                    selectByMouse: true
                    topPadding: 8; leftPadding: 8
                    font.family: "DejaVu Sans"; font.pixelSize: 16
                }
            })",
                          QUrl());
        root.reset(qobject_cast<QQuickItem*>(component.create()));
        EXPECT_TRUE(root) << component.errorString().toStdString();
        root->setParentItem(window.contentItem());
        edit = root->findChild<QQuickItem*>("edit");
        view.setItem(edit);
        view.setFlickable(root.get());
        draft = text;
        value = makeValue(note);
        coordinator = value.makeCoordinator();
        coordinator->styling.request = [this](auto&, bool immediately) { styleRequests.push_back(immediately); };
        coordinator->styling.cancel = [this](auto&) { ++styleCancels; };
        coordinator->styling.clearPreviews = [this](auto&) { ++previewClears; };
        coordinator->textView = &view;
        value.makeView(view, *coordinator);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        window.requestActivate();
    }

    /// Runs the hand-overs still queued while the callbacks' targets are alive.
    ~EditorFixture() { QCoreApplication::processEvents(); }
    EditorFixture(const EditorFixture&) = delete;
    EditorFixture& operator=(const EditorFixture&) = delete;

    /// The value for `note` whose binding is `draft` and whose callbacks record here.
    MobileMarkdownEditor makeValue(QUuid note) {
        MobileMarkdownEditor v;
        v.text = {[this] { return draft; },
                  [this](const QString& edited) {
                      draft = edited;
                      ++bindingWrites;
                  }};
        v.noteID = note;
        v.controller = &controller;
        v.onOpenLink = [this](const QString& link) { openedLinks.push_back(link); };
        v.onRememberPosition = [this, note](std::int64_t position) { remembered.emplace_back(note, position); };
        return v;
    }

    /// Puts `marked` in as the note's text (as a note change does) and selects as marked.
    void load(const QString& marked) {
        const Marked m = unmark(marked);
        draft = m.text;
        value = makeValue(QUuid::createUuid());
        value.updateView(view, *coordinator);
        view.setSelectedRange(m.selection);
        bindingWrites = 0;
    }

    /// The view's text with its selection marked.
    QString marked() const { return mark(view.text(), view.selectedRange()); }

    void focus() {
        controller.focus();
        QCoreApplication::processEvents();
    }
    void key(Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(&window, k, modifiers);
    }
    /// Types `text` key by key (a code point per key).
    void type(const QString& text) {
        for (qsizetype i = 0; i < text.size(); ++i) {
            QString one(text[i]);
            if (text[i].isHighSurrogate() && i + 1 < text.size()) one += text[++i];
            const char16_t u = one[0].toUpper().unicode();
            const Qt::Key k = u < 0x80 ? Qt::Key(u) : Qt::Key_unknown;
            QTest::sendKeyEvent(QTest::Click, &window, k, one, Qt::NoModifier);
        }
    }
    /// Opens (or changes) a composition with `preedit` shown but not committed.
    void compose(const QString& preedit) {
        QInputMethodEvent event(preedit, {});
        QCoreApplication::sendEvent(edit, &event);
    }
    /// Commits `text`, ending the composition.
    void commit(const QString& text) {
        QInputMethodEvent event;
        event.setCommitString(text);
        QCoreApplication::sendEvent(edit, &event);
    }

    QQmlEngine engine;
    QQuickWindow window;
    std::unique_ptr<QQuickItem> root;
    QQuickItem* edit = nullptr;
    MobileTextView view;
    MobileEditorController controller;
    QString draft;
    MobileMarkdownEditor value;
    std::unique_ptr<MobileMarkdownEditorCoordinator> coordinator;
    int bindingWrites = 0;
    std::vector<bool> styleRequests;
    int styleCancels = 0;
    int previewClears = 0;
    std::vector<QString> openedLinks;
    std::vector<std::pair<QUuid, std::int64_t>> remembered;
};

}  // namespace yelk::editortest
