// The note editor on a 100 KB note, each beside the floor beneath it:
// - loading the note into the editor, beside a bare document's setPlainText;
// - a keystroke until the draft holds it (a typed letter and its deletion),
//   beside the same two keys in a bare TextEdit.

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QKeyEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickTextDocument>
#include <QQuickWindow>
#include <memory>

#include "Editor/MobileEditorController.hpp"
#include "Editor/MobileMarkdownEditor.hpp"
#include "Editor/MobileTextView.hpp"

namespace {

using namespace yelk;

// Makes one QGuiApplication on first call and keeps it for the whole run. argc and argv are static
// because the application holds on to them. The offscreen platform is set inside the one-time
// initialiser, before the application is constructed.
QGuiApplication& application() {
    static int argc = 1;
    static char name[] = "editor_benchmark";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QGuiApplication(argc, argv);
    }();
    return *app;
}

/// About 100 KB of Markdown: headings, paragraphs, lists and tasks, with CR LF now and then.
QString note(char variant) {
    QString text;
    int section = 0;
    // Appends whole sections until the text reaches 100 × 1024 QChars, so the result can run past
    // that by up to one section.
    while (text.size() < 100 * 1024) {
        // The variant letter ends every heading, so note('a') and note('b') differ throughout
        // while keeping the same size.
        text += u"## Section %1%2\n\n"_qs.arg(section++).arg(QChar(variant));
        for (int i = 0; i < 6; ++i) {
            text += u"A paragraph with **bold**, *italic*, `code` and a [[Wiki link]] in line %1.\n"_qs.arg(i);
        }
        text += u"\n- [ ] a task\r\n- [x] a done task\r\n- plain item #tag\n\n"_qs;
    }
    return text;
}

/// Makes the application before any member that needs it.
struct WithApplication {
    // As a base, this constructor runs before any member of Scene or Editor is constructed. This
    // guarantees the application exists before the QQmlEngine and QQuickWindow members are made.
    WithApplication() { application(); }
};

/// A TextEdit in a shown window, as the editor places it.
struct Scene : WithApplication {
    Scene() {
        window.resize(800, 1000);
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nTextEdit { width: 800; textFormat: TextEdit.PlainText; wrapMode: "
                          "TextEdit.Wrap }",
                          QUrl());
        // The created TextEdit is owned here. Members are destroyed in reverse order, so it goes
        // before the window and the engine.
        edit.reset(qobject_cast<QQuickItem*>(component.create()));
        edit->setParentItem(window.contentItem());
        window.show();
        edit->forceActiveFocus();
    }
    // Sends the press and release straight to the TextEdit item, not through the window.
    void key(int key, const QString& text) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
        QCoreApplication::sendEvent(edit.get(), &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
        QCoreApplication::sendEvent(edit.get(), &release);
    }
    QTextDocument* document() const {
        return qobject_cast<QQuickTextDocument*>(edit->property("textDocument").value<QObject*>())->textDocument();
    }

    QQmlEngine engine;
    QQuickWindow window;
    std::unique_ptr<QQuickItem> edit;
};

/// The scene with the editor's view, coordinator and controller, the draft kept here.
struct Editor : Scene {
    Editor() {
        view.setItem(edit.get());
        // Reads and writes of the editor's text go to `draft`, so the benchmarks can check the
        // draft directly after a key.
        value.text = {[this] { return draft; }, [this](const QString& text) { draft = text; }};
        value.noteID = QUuid::createUuid();
        value.controller = &controller;
        coordinator = value.makeCoordinator();
        // The coordinator is given the view before makeView wires the two together.
        coordinator->textView = &view;
        value.makeView(view, *coordinator);
    }
    MobileTextView view;
    MobileEditorController controller;
    QString draft;
    MobileMarkdownEditor value;
    std::unique_ptr<MobileMarkdownEditorCoordinator> coordinator;
};

void BM_EditorLoadsNote(benchmark::State& state) {
    Editor editor;
    // The two notes alternate, so every load installs a text that differs from the one already
    // shown.
    const QString notes[] = {note('a'), note('b')};
    int i = 0;
    for (auto _ : state) {
        editor.coordinator->installSource(notes[i++ % 2], true);
        benchmark::DoNotOptimize(editor.view.length());
    }
    // QChars are two bytes each, so a 100 KB note counts as about 200 KB per load.
    state.SetBytesProcessed(state.iterations() * notes[0].size() * 2);
}
BENCHMARK(BM_EditorLoadsNote)->Unit(benchmark::kMillisecond);

void BM_DocumentSetPlainTextFloor(benchmark::State& state) {
    Scene scene;
    const QString notes[] = {note('a'), note('b')};
    int i = 0;
    for (auto _ : state) {
        scene.document()->setPlainText(notes[i++ % 2]);
        benchmark::DoNotOptimize(scene.document()->characterCount());
    }
    state.SetBytesProcessed(state.iterations() * notes[0].size() * 2);
}
BENCHMARK(BM_DocumentSetPlainTextFloor)->Unit(benchmark::kMillisecond);

void BM_EditorKeystrokeToDraft(benchmark::State& state) {
    Editor editor;
    editor.draft = note('a');
    editor.coordinator->installSource(editor.draft, false);
    // Places a collapsed caret at the middle of the text.
    editor.view.setSelectedRange({editor.view.length() / 2, 0});
    const qsizetype length = editor.draft.size();
    for (auto _ : state) {
        editor.key(Qt::Key_A, u"a"_qs);
        // The draft must already hold the typed letter once the key has been sent, with no event
        // loop run in between.
        if (editor.draft.size() != length + 1) state.SkipWithError("the draft missed the keystroke");
        // Backspace removes the letter, so each iteration starts from the same text and length.
        editor.key(Qt::Key_Backspace, QString());
    }
    // Runs any events posted during the keystrokes before the scene is torn down.
    QCoreApplication::processEvents();
    // Two keys per iteration: the letter and its deletion.
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_EditorKeystrokeToDraft)->Unit(benchmark::kMicrosecond);

void BM_BareTextEditKeystrokeFloor(benchmark::State& state) {
    Scene scene;
    scene.document()->setPlainText(note('a'));
    // Puts the caret at the middle, as the editor benchmark does, so both type into the same
    // place.
    scene.edit->setProperty("cursorPosition", scene.document()->characterCount() / 2);
    for (auto _ : state) {
        scene.key(Qt::Key_A, u"a"_qs);
        scene.key(Qt::Key_Backspace, QString());
    }
    QCoreApplication::processEvents();
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_BareTextEditKeystrokeFloor)->Unit(benchmark::kMicrosecond);

}  // namespace
