// What the user types stays in the text whatever the window does meanwhile:
// a message that comes between two runs of typing shows in a banner and
// leaves the keyboard in the note; an alert answers Return, Enter and Escape
// and gives the keyboard back with the caret where it was; a new note made
// while a tag is shown takes the keys; and no key given to a sheet reaches
// the note behind it.

#include <QQuickWindow>
#include <QTest>

#include "Editor/MobileNoteView.hpp"
#include "Editor/MobileTextView.hpp"
#include "Library/MobileLibrary.hpp"
#include "YelkMobile/Editor/NoteWindowFixture.hpp"
#include "YelkMobile/FullDisk.hpp"

namespace yelk {
namespace {

using uitest::QmlScreen;

class TypingGoesOn : public uitest::NoteWindowFixture {
protected:
    /// The app with the services of the program, its closing question included.
    void SetUp() override {
        NoteWindowFixture::SetUp();
        makeApp(YelkMobileApp::servicesOf(*library_));
    }
    /// The two window sizes a person tries: a desktop window and a phone.
    static constexpr QSize sizes[] = {{1100, 760}, {390, 844}};
    static QString sizeName(const QSize& size) { return QString::number(size.width()); }

    /// Types `text` key by key into whatever holds the keyboard; a line feed is Return.
    static void typeText(QmlScreen& screen, const QString& text) {
        for (const QChar c : text) {
            if (c == u'\n') {
                QTest::keyClick(screen.window(), Qt::Key_Return);
            } else {
                QTest::keyClick(screen.window(), c.toLatin1());
            }
        }
        QCoreApplication::processEvents();
    }
    /// The note's editor, which must hold the keyboard.
    static QQuickItem* editorWithKeyboard(QmlScreen& screen) {
        QQuickItem* editor = visibleItem(screen, "mobile.note.editor");
        return editor != nullptr && editor->hasActiveFocus() ? editor : nullptr;
    }
    /// Makes a note with Ctrl+N and waits until its text has the keyboard.
    QQuickItem* newNoteByKeys(QmlScreen& screen) {
        const std::size_t before = library_->repository()->notes(LibraryFilter::all(), "").size();
        screen.key(Qt::Key_N, Qt::ControlModifier);
        EXPECT_TRUE(eventually([&] {
            return library_->repository()->notes(LibraryFilter::all(), "").size() == before + 1;
        })) << "Ctrl+N made a note";
        QQuickItem* editor = nullptr;
        EXPECT_TRUE(eventually([&] { return (editor = editorWithKeyboard(screen)) != nullptr; }))
            << "the new note's text has the keyboard";
        return editor;
    }
    /// The stored text of the open note, once its draft is saved.
    std::string savedText() {
        EXPECT_TRUE(library_->flush());
        return library_->repository()->note(*library_->selectedID())->markdown;
    }
    /// A text too long for a full disk to take.
    static QString longBody() {
        return "# Long\n\n" + QStringLiteral("More words for the plan. ").repeated(900);
    }
    /// Opens a new note holding `body`, and with a click and Ctrl+End puts the
    /// caret at its end, the keyboard in its text.
    QQuickItem* openLongNoteWithTheCaretAtItsEnd(QmlScreen& screen, const QString& body) {
        const Note note = add(*library_, body.toStdString());
        openNote(screen, note);
        // The text is taller than its scrolling view: the click goes to the view.
        if (!clickVisible(screen, "mobile.note.editor.scroll")) return nullptr;
        screen.key(Qt::Key_End, Qt::ControlModifier);
        EXPECT_TRUE(eventually([&] { return editorWithKeyboard(screen) != nullptr; }));
        return editorWithKeyboard(screen);
    }
    static bool alertUp(QmlScreen& screen, const char* name) {
        QObject* alert = screen.window()->property(name).value<QObject*>();
        return alert != nullptr && alert->property("visible").toBool();
    }
};

// The notice of versions left out of a damaged history, and a save the app
// made by itself on a full disk: each comes between two runs of typing, and
// every character typed lands in the saved note.
TEST_F(TypingGoesOn, AMessageThatComesWhileTheUserTypesLeavesTheKeyboardInTheText) {
    const QString body = longBody();
    for (const QSize& size : sizes) {
        SCOPED_TRACE(size.width());
        auto screen = show(size.width(), size.height());
        ASSERT_NE(newNoteByKeys(*screen), nullptr);
        typeText(*screen, "Meeting notes");
        screen->key(Qt::Key_End, Qt::ControlModifier);
        typeText(*screen, "First point");

        // The notice comes at a pause in the typing.
        library_->addNotice(QString::fromUtf8(MobileLibrary::versionsLeftOutNotice));
        QCoreApplication::processEvents();
        ASSERT_TRUE(eventually([&] { return shown(*screen, "noticeAlertBanner"); }));
        typeText(*screen, " and the words typed after the notice came");
        EXPECT_FALSE(alertUp(*screen, "noticeAlert")) << "the notice took no key";
        EXPECT_EQ(screen->text("noticeAlertBannerMessage").toStdString(), MobileLibrary::versionsLeftOutNotice);
        screen->saveGrab("TypingGoesOn-notice-banner-" + sizeName(size));
        EXPECT_EQ(savedText(), "# Meeting notes\n\nFirst point and the words typed after the notice came");

        // "OK" dismisses it and leaves the caret where it was.
        ASSERT_TRUE(clickVisible(*screen, "noticeAlertBannerOK"));
        EXPECT_TRUE(eventually([&] { return !shown(*screen, "noticeAlertBanner"); }));
        EXPECT_TRUE(library_->notice().isEmpty());
        ASSERT_NE(editorWithKeyboard(*screen), nullptr);
        typeText(*screen, ".");
        EXPECT_EQ(savedText(), "# Meeting notes\n\nFirst point and the words typed after the notice came.");

        // A save of the app's own that the full disk refuses.
        ASSERT_NE(openLongNoteWithTheCaretAtItsEnd(*screen, body), nullptr);
        uitest::fillDisk(*library_->repository());
        typeText(*screen, "\nSecond point");
        scheduler_->advance(MobileLibrary::autosaveDelay);
        ASSERT_TRUE(eventually([&] { return shown(*screen, "errorAlertBanner"); }));
        typeText(*screen, " typed on a full disk");
        EXPECT_FALSE(alertUp(*screen, "errorAlert")) << "the failed save took no key";
        EXPECT_EQ(screen->text("errorAlertBannerMessage").toStdString(),
                  "Couldn't save \"Library.sqlite\": the disk is full.");
        screen->saveGrab("TypingGoesOn-full-disk-banner-" + sizeName(size));
        ASSERT_TRUE(clickVisible(*screen, "errorAlertBannerOK"));
        EXPECT_TRUE(eventually([&] { return !shown(*screen, "errorAlertBanner"); }));
        EXPECT_TRUE(library_->errorMessage().isEmpty());
        ASSERT_NE(editorWithKeyboard(*screen), nullptr);
        typeText(*screen, "!");

        uitest::freeDisk(*library_->repository());
        EXPECT_EQ(savedText(), (body + "\nSecond point typed on a full disk!").toStdString());
    }
}

// A message that comes while the keyboard is not in a text is an alert:
// Return, keypad Enter, Tab then Return, and Escape each close it.
TEST_F(TypingGoesOn, AnAlertAnswersReturnEnterAndEscape) {
    auto screen = show(1100, 760);
    struct Press {
        const char* name;
        std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>> keys;
    };
    const Press presses[] = {
        {"Return", {{Qt::Key_Return, Qt::NoModifier}}},
        {"keypad Enter", {{Qt::Key_Enter, Qt::KeypadModifier}}},
        {"Tab then Return", {{Qt::Key_Tab, Qt::NoModifier}, {Qt::Key_Return, Qt::NoModifier}}},
        {"Space on the focused button", {{Qt::Key_Tab, Qt::NoModifier}, {Qt::Key_Space, Qt::NoModifier}}},
        {"Escape", {{Qt::Key_Escape, Qt::NoModifier}}},
    };
    for (const Press& press : presses) {
        SCOPED_TRACE(press.name);
        library_->setErrorMessage(QStringLiteral("The disk is full."));
        ASSERT_TRUE(eventually([&] { return alertUp(*screen, "errorAlert"); }));
        ASSERT_TRUE(eventually([&] {
            return screen->window()->activeFocusItem() != nullptr &&
                   screen->window()->activeFocusItem()->objectName() != "rootScreen";
        }));
        for (const auto& [key, modifiers] : press.keys) screen->key(key, modifiers);
        EXPECT_TRUE(eventually([&] { return !alertUp(*screen, "errorAlert"); }));
        EXPECT_TRUE(library_->errorMessage().isEmpty());
    }
}

// An alert that comes up over the text being written (closing the window on
// a text the full disk refuses) gives the keyboard back to the text when it
// closes, with the caret where it was: typing goes on there.
TEST_F(TypingGoesOn, ClosingAnAlertGivesTheKeyboardBackToTheTextWithItsCaret) {
    const QString body = longBody();
    for (const QSize& size : sizes) {
        SCOPED_TRACE(size.width());
        auto screen = show(size.width(), size.height());
        ASSERT_NE(openLongNoteWithTheCaretAtItsEnd(*screen, body), nullptr);
        uitest::fillDisk(*library_->repository());
        typeText(*screen, "\nfirst words");
        screen->window()->close();
        ASSERT_TRUE(eventually([&] { return shown(*screen, "quitAlert.message"); }));
        screen->key(Qt::Key_Escape);
        ASSERT_TRUE(eventually([&] { return !shown(*screen, "quitAlert.message"); }));
        ASSERT_TRUE(eventually([&] { return editorWithKeyboard(*screen) != nullptr; }))
            << "the keyboard is back in the text";
        typeText(*screen, " and more");
        EXPECT_EQ(library_->draft(), body + "\nfirst words and more");
        uitest::freeDisk(*library_->repository());
        EXPECT_EQ(savedText(), (body + "\nfirst words and more").toStdString());
    }
}

}  // namespace
}  // namespace yelk
