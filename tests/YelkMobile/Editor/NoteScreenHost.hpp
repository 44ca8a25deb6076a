#pragma once
// The note screen of one note over a library, in a window of its own, for
// the tests of what the screen does with links and attachments.

#include <QCoreApplication>
#include <gtest/gtest.h>
#include <memory>

#include "Editor/MobileNoteView.hpp"
#include "Library/MobileLibrary.hpp"
#include "Support/Ui/UiTestHarness.hpp"

namespace yelk::uitest {

/// The id of `note` as screens write it.
inline QString noteIDText(const Note& note) { return QString::fromStdString(note.id.string()); }

class NoteScreenHost {
public:
    /// Shows the screen of `note`, the library's lists read first, and waits for its editor.
    void show(MobileLibrary& library, const Note& note) {
        library.refresh();
        screen_ = std::make_unique<QmlScreen>(
            QStringLiteral("MobileNoteScreen.qml"),
            QVariantMap{{"objectName", "noteScreen"},
                        {"library", QVariant::fromValue<QObject*>(&library)},
                        {"noteID", noteIDText(note)}},
            900, 700);
        ASSERT_NE(screen_->window(), nullptr);
        QCoreApplication::processEvents();
        ASSERT_TRUE(eventually([&] { return view()->editor()->textView() != nullptr; }));
    }
    void close() { screen_.reset(); }

    QmlScreen& screen() const { return *screen_; }
    QQuickItem* root() const { return screen_->find("noteScreen"); }
    MobileNoteView* view() const { return root()->property("view").value<MobileNoteView*>(); }
    /// The item `name` exists and is visible.
    bool shown(const QString& name) const {
        QQuickItem* item = screen_->find(name);
        return item && item->isVisible();
    }

private:
    std::unique_ptr<QmlScreen> screen_;
};

}  // namespace yelk::uitest
