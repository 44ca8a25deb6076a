// The open note across a change of layout: the window narrowed below the
// three columns or widened again keeps the note's screen as it was, with the
// undo history of its text, the caret, the keyboard and an open sheet.

#include <QPointer>
#include <QQuickItem>
#include <QTest>

#include "Editor/MobileNoteLinks.hpp"
#include "Editor/MobileNoteView.hpp"
#include "Editor/MobileTextView.hpp"
#include "YelkMobile/Editor/NoteWindowFixture.hpp"

namespace yelk {
namespace {

using uitest::QmlScreen;

class LayoutChange : public uitest::NoteWindowFixture {
protected:
    /// The window at `width`, once the layout for that width shows the note
    /// with its text holding the keyboard.
    static void resize(QmlScreen& screen, MobileRootNavigation& navigation, int width) {
        screen.window()->resize(width, 800);
        ASSERT_TRUE(eventually([&] { return navigation.regular() == (width >= 700); }));
        ASSERT_TRUE(eventually([&] {
            const QQuickItem* focused = screen.window()->activeFocusItem();
            return focused != nullptr && focused->objectName() == "mobile.note.editor" && focused->isVisible();
        })) << "the note's text lost the keyboard at " << width;
        QCoreApplication::processEvents();
    }
    static void typeText(QmlScreen& screen, const QString& text) {
        for (const QChar c : text) QTest::keyClick(screen.window(), c.toLatin1());
    }
    static void press(QmlScreen& screen, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::ControlModifier) {
        QTest::keyClick(screen.window(), key, modifiers);
        QCoreApplication::processEvents();
    }
    /// The note open at `width` with the caret at the end of its text and the keyboard in it.
    std::unique_ptr<QmlScreen> showNote(const Note& note, int width) {
        auto screen = show(width, 800);
        openNote(*screen, note);
        EXPECT_TRUE(eventually([&] { return textView(*screen) != nullptr; }));
        screen->find("mobile.note.editor")->forceActiveFocus();
        press(*screen, Qt::Key_End);
        return screen;
    }
};

// Typing goes on across the layouts, and each Ctrl+Z takes back one edit,
// the newest first, whichever layout it was typed in and however often the
// window changed between.
TEST_F(LayoutChange, UndoTakesBackTheNewestEditAfterNarrowingAndAfterWidening) {
    const Note note = add(*library_, "# Plans\n\nbody");
    auto screen = showNote(note, 1100);
    MobileRootNavigation& nav = *navigation(*screen);
    const QString start = library_->draft();

    typeText(*screen, " one");
    ASSERT_EQ(library_->draft(), start + " one");
    resize(*screen, nav, 400);
    EXPECT_TRUE(noteView(*screen)->editor()->canUndo()) << "Undo is offered after narrowing";
    press(*screen, Qt::Key_Z);
    EXPECT_EQ(library_->draft().toStdString(), start.toStdString()) << "Ctrl+Z after narrowing";
    press(*screen, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(library_->draft().toStdString(), (start + " one").toStdString()) << "redo after narrowing";

    resize(*screen, nav, 1100);
    press(*screen, Qt::Key_Home, Qt::NoModifier);
    typeText(*screen, "two ");
    ASSERT_EQ(library_->draft(), "# Plans\n\ntwo body one");
    resize(*screen, nav, 400);
    resize(*screen, nav, 1100);
    EXPECT_TRUE(noteView(*screen)->editor()->canUndo()) << "Undo is offered after widening";
    press(*screen, Qt::Key_Z);
    EXPECT_EQ(library_->draft().toStdString(), (start + " one").toStdString()) << "Ctrl+Z after widening";
    resize(*screen, nav, 400);
    press(*screen, Qt::Key_Z);
    EXPECT_EQ(library_->draft().toStdString(), start.toStdString()) << "the older edit, after narrowing again";
    EXPECT_FALSE(noteView(*screen)->editor()->canUndo()) << "nothing older: the note's history began at its opening";
}

// An accidental select-all-and-type, then a change of layout in either
// direction: Ctrl+Z gives the text back, with the caret where the typing was.
TEST_F(LayoutChange, SelectAllAndTypeThenAResizeIsUndone) {
    const Note note = add(*library_, "# Long\n\nparagraphs of work");
    for (const auto& [from, to] : {std::pair{1100, 400}, std::pair{400, 1100}}) {
        SCOPED_TRACE(from);
        auto screen = showNote(note, from);
        MobileRootNavigation& nav = *navigation(*screen);
        const QString start = library_->draft();
        press(*screen, Qt::Key_A);
        typeText(*screen, "x");
        ASSERT_EQ(library_->draft(), "x");
        resize(*screen, nav, to);
        press(*screen, Qt::Key_Z);
        EXPECT_EQ(library_->draft().toStdString(), start.toStdString());
        EXPECT_EQ(textView(*screen)->text().toStdString(), start.toStdString());
    }
}

// The caret and a selection stay where they were, and the words typed right
// after the change replace the selection.
TEST_F(LayoutChange, TheSelectionStaysAndTypingReplacesIt) {
    const Note note = add(*library_, "# Keep\n\nalpha beta");
    auto screen = showNote(note, 1100);
    MobileRootNavigation& nav = *navigation(*screen);
    press(*screen, Qt::Key_Left, Qt::ControlModifier | Qt::ShiftModifier);
    const TextRange selected = textView(*screen)->selectedRange();
    ASSERT_GT(selected.length, 0);
    resize(*screen, nav, 400);
    EXPECT_EQ(textView(*screen)->selectedRange().location, selected.location);
    EXPECT_EQ(textView(*screen)->selectedRange().length, selected.length);
    typeText(*screen, "gamma");
    EXPECT_EQ(library_->draft().toStdString(), "# Keep\n\nalpha gamma");
}

// On a stack of two notes, the top one moves beside the list and back to the
// top of the stack with its history; the note below has its own screen.
TEST_F(LayoutChange, TheTopOfTheNotesStackKeepsItsHistoryAndTheNoteBelowItsOwn) {
    const Note below = add(*library_, "# Below\n\nfirst");
    const Note top = add(*library_, "# Top\n\nsecond");
    auto screen = showNote(below, 400);
    MobileRootNavigation& nav = *navigation(*screen);
    ASSERT_TRUE(nav.openNote(QString::fromStdString(top.id.string())));
    ASSERT_TRUE(eventually([&] { return noteView(*screen) && noteView(*screen)->hasCurrent() &&
                                        noteView(*screen)->title() == "Top"; }));
    ASSERT_TRUE(eventually([&] { return textView(*screen) != nullptr; }));
    QQuickItem* topScreen = noteScreen(*screen);
    topScreen->findChild<QQuickItem*>("mobile.note.editor")->forceActiveFocus();
    press(*screen, Qt::Key_End);
    typeText(*screen, " more");
    ASSERT_EQ(library_->draft(), "# Top\n\nsecond more");

    resize(*screen, nav, 1100);
    EXPECT_EQ(noteScreen(*screen), topScreen);
    resize(*screen, nav, 400);
    EXPECT_EQ(nav.path().size(), 2);
    EXPECT_EQ(noteScreen(*screen), topScreen) << "the top of the stack, not the note below, took the screen";
    EXPECT_TRUE(topScreen->property("stacked").toBool());
    press(*screen, Qt::Key_Z);
    EXPECT_EQ(library_->draft().toStdString(), "# Top\n\nsecond");

    nav.closeNote();
    ASSERT_TRUE(eventually([&] { return noteView(*screen) && noteView(*screen)->hasCurrent() &&
                                        noteView(*screen)->title() == "Below"; }));
    EXPECT_NE(noteScreen(*screen), topScreen);
    EXPECT_FALSE(noteView(*screen)->editor()->canUndo());
}

// A sheet open on the note stays open, the same sheet in the same state,
// while the window narrows below the three columns and widens again.
TEST_F(LayoutChange, ASheetOpenOnTheNoteStaysOpen) {
    const Note note = add(*library_, "# Sheets\n\n| a | b |\n| - | - |\n| 1 | 2 |\n");
    struct Case {
        const char* sheet;
        std::function<void(MobileNoteView&)> open;
        std::function<bool(MobileNoteView&)> isOpen;
    };
    const std::vector<Case> cases = {
        {"inspector.sheet", [](MobileNoteView& v) { v.setShowInfo(true); }, [](MobileNoteView& v) { return v.showInfo(); }},
        {"table.sheet", [](MobileNoteView& v) { v.openTable(); }, [](MobileNoteView& v) { return v.table()->hasDraft(); }},
        {"mobile.linkPicker", [](MobileNoteView& v) { v.links()->setShowLinks(true); },
         [](MobileNoteView& v) { return v.links()->showLinks(); }},
        {"mobile.note.passwordSheet", [](MobileNoteView& v) { v.setPasswordAction("protect"); },
         [](MobileNoteView& v) { return v.passwordAction() == "protect"; }},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.sheet);
        auto screen = show(1100, 800);
        MobileRootNavigation& nav = *navigation(*screen);
        openNote(*screen, note);
        ASSERT_TRUE(eventually([&] { return textView(*screen) != nullptr; }));
        QPointer<QObject> sheet = noteScreen(*screen)->findChild<QObject*>(test.sheet);
        ASSERT_NE(sheet, nullptr);
        test.open(*noteView(*screen));
        ASSERT_TRUE(eventually([&] { return sheet && sheet->property("opened").toBool(); }));
        for (const int width : {400, 1100}) {
            SCOPED_TRACE(width);
            screen->window()->resize(width, 800);
            ASSERT_TRUE(eventually([&] { return nav.regular() == (width >= 700); }));
            QTest::qWait(50);
            ASSERT_NE(sheet, nullptr) << "the sheet went with the note's screen";
            EXPECT_TRUE(sheet->property("opened").toBool());
            EXPECT_TRUE(test.isOpen(*noteView(*screen)));
            EXPECT_EQ(noteScreen(*screen)->findChild<QObject*>(test.sheet), sheet.data());
        }
        screen->saveGrab(QStringLiteral("LayoutChange-%1").arg(QString::fromLatin1(test.sheet)));
    }
}

}  // namespace
}  // namespace yelk
