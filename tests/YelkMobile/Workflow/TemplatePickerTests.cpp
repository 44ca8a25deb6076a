// The template picker in the window: the fixed templates in order for sight
// and for screen readers, a click anywhere in a row making exactly one note
// from it, the ways out that make none, and the screen reader and the
// keyboard starting on the first row.

#include <QAccessible>
#include <QSignalSpy>
#include <QTest>

#include "Keyboard/YelkAccessibilityFocus.hpp"
#include "YelkCore/Services/NoteTemplate.hpp"
#include "YelkMobile/AppWindowFixture.hpp"

namespace yelk {
namespace {

using uitest::QmlScreen;

// Row object names in the order the picker shows them; the first test checks the row at each index
// against NoteTemplate::all() at the same index, so this array and that list must stay in step.
const char* const pickerRows[] = {"template-blank", "template-meeting", "template-journal", "template-project",
                                  "template-reading"};

// Each test starts from an app window opened with the testing flag over the library in Lib/Local
// under the fixture's data folder.
class TemplatePicker : public uitest::AppWindowFixture {
protected:
    void SetUp() override {
        AppWindowFixture::SetUp();
        attach(open({"--uitesting"}, data() / "Lib" / "Local"));
    }
    // The sheet is found by object name below the root view, so renaming either object in QML
    // breaks every test that calls this.
    static QObject* picker(QmlScreen& screen) {
        return screen.find("rootView")->findChild<QObject*>("templatePicker");
    }
    /// Opens the picker with Ctrl+Alt+N, as a keyboard user does.
    void openWithKeys(QmlScreen& screen) {
        screen.key(Qt::Key_N, Qt::ControlModifier | Qt::AltModifier);
        // Waiting for the first row and then reading the navigation flag shows that the shortcut
        // both set showTemplates and drew the rows.
        ASSERT_TRUE(eventually([&] { return shown(screen, "template-blank"); }));
        EXPECT_TRUE(navigation(screen)->showTemplates());
        // Lets the rows be laid out before they are looked at.
        screen.grab();
    }
};

// Runs once per look; in each look, every row's top must lie strictly below the one before, so
// rows out of order or side by side fail.
TEST_F(TemplatePicker, ListsTheTemplatesInOrderWithTheirNamesAndDetailsForScreenReaders) {
    inEveryLook([&](QmlScreen& screen, const QString& look) {
        openWithKeys(screen);
        // -1 lies above any scene y of zero or more, so the first row always passes the order
        // check.
        double above = -1;
        for (std::size_t i = 0; i < std::size(pickerRows); ++i) {
            SCOPED_TRACE(pickerRows[i]);
            // For example, row 1 is "template-meeting", so NoteTemplate::all()[1] must have the id
            // "meeting", and its name and detail are what the row must read out.
            const NoteTemplate& expected = NoteTemplate::all()[i];
            EXPECT_EQ(pickerRows[i], "template-" + expected.id);
            QQuickItem* row = screen.find(pickerRows[i]);
            ASSERT_NE(row, nullptr);
            // Mapping each row's origin into scene coordinates puts all rows in one frame,
            // whatever items they are nested in.
            const double top = row->mapToScene(QPointF(0, 0)).y();
            EXPECT_GT(top, above) << "in list order";
            above = top;
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(row);
            ASSERT_NE(accessible, nullptr);
            EXPECT_EQ(accessible->text(QAccessible::Name).toStdString(), expected.name);
            EXPECT_EQ(accessible->text(QAccessible::Description).toStdString(), expected.detail);
            // The symbols are not read.
            int symbols = 0;
            // findChildren searches recursively, so a symbol nested at any depth in the row is
            // counted and must be hidden from screen readers.
            for (QQuickItem* item : row->findChildren<QQuickItem*>()) {
                if (!item->inherits("yelk::YelkSymbol")) continue;
                ++symbols;
                EXPECT_TRUE(QmlScreen::accessibleIgnored(item)) << item->property("name").toString().toStdString();
            }
            // Exactly two symbols per row; a symbol added to or removed from the row delegate
            // changes this count.
            EXPECT_EQ(symbols, 2) << "the template's symbol and the plus";
        }
        screen.saveGrab("TemplatePicker-" + look);
        // Closing before the next look lets each look open the picker afresh.
        screen.key(Qt::Key_Escape);
        ASSERT_TRUE(eventually([&] { return !shown(screen, "template-blank"); }));
    });
}

TEST_F(TemplatePicker, AClickAnywhereInARowMakesOneNoteFromItThenCloses) {
    for (const QSize size : {QSize(1024, 768), QSize(390, 844)}) {
        SCOPED_TRACE(size.width());
        auto screen = show(size.width(), size.height());
        MobileRootNavigation* nav = navigation(*screen);
        openWithKeys(*screen);
        const auto before = library_->repository()->allNotes(true).size();
        // Blank space of the Meeting row: in its top padding, between its
        // texts and its plus image.
        QQuickItem* meeting = screen->find("template-meeting");
        ASSERT_NE(meeting, nullptr);
        // 70 pixels in from the right edge and 3 down from the top; for a row 600 wide that is
        // (530, 3) in row terms, then mapped into the window for the click.
        const QPointF blank = meeting->mapToScene(QPointF(meeting->width() - 70, 3));
        QTest::mouseClick(screen->window(), Qt::LeftButton, Qt::NoModifier, blank.toPoint());
        ASSERT_TRUE(eventually([&] { return !shown(*screen, "template-blank"); }));
        EXPECT_FALSE(nav->showTemplates());
        const auto notes = library_->repository()->allNotes(true);
        // Exactly one more note fails both when the click is missed and when it makes a note
        // twice.
        ASSERT_EQ(notes.size(), before + 1) << "one note, made once";
        ASSERT_TRUE(library_->selectedNote().has_value());
        // Index 1 is the meeting template, the same as pickerRows[1]; its markdown is built from
        // the fixture clock's time, so both sides use one clock.
        EXPECT_EQ(library_->selectedNote()->markdown, NoteTemplate::all()[1].markdown(clock_->now()));
        // On an empty path, QList::value gives an empty QString, which cannot equal a selected
        // note's id text.
        const QString opened = nav->regular() ? nav->selection() : nav->path().value(nav->path().size() - 1);
        EXPECT_EQ(opened, library_->selectedIDText());
    }
}

// One window serves all four ways, and the note count taken before the loop must still hold after
// each of them.
TEST_F(TemplatePicker, CancelEscapeAndTheAccessibilityEscapeMakeNothing) {
    auto screen = show(1024, 768);
    const auto before = library_->repository()->allNotes(true).size();
    for (const char* way : {"Cancel", "Escape", "accessibility escape", "menu item"}) {
        SCOPED_TRACE(way);
        const std::string how = way;
        // This way opens the picker through the library actions menu instead of the shortcut, then
        // closes it with Cancel.
        if (how == "menu item") {
            ASSERT_TRUE(screen->click("mobile.library-actions"));
            ASSERT_TRUE(eventually([&] { return shown(*screen, "menu.new-from-template"); }));
            ASSERT_TRUE(screen->click("menu.new-from-template"));
            ASSERT_TRUE(eventually([&] { return shown(*screen, "template-blank"); }));
        } else {
            openWithKeys(*screen);
        }
        if (how == "Cancel" || how == "menu item") {
            ASSERT_TRUE(screen->click("templatePicker.cancel"));
        } else if (how == "Escape") {
            screen->key(Qt::Key_Escape);
        } else {
            // The method is called by name, so renaming performAccessibilityEscape on the keyboard
            // host breaks this only at run time; it must return true.
            QObject* host = picker(*screen)->property("keyboard").value<QObject*>();
            bool done = false;
            QMetaObject::invokeMethod(host, "performAccessibilityEscape", Q_RETURN_ARG(bool, done));
            EXPECT_TRUE(done);
        }
        ASSERT_TRUE(eventually([&] { return !shown(*screen, "template-blank"); }));
        EXPECT_FALSE(navigation(*screen)->showTemplates());
        EXPECT_EQ(library_->repository()->allNotes(true).size(), before);
    }
}

TEST_F(TemplatePicker, TheScreenReaderAndTheKeyboardStartOnTheFirstRow) {
    auto screen = show(1024, 768);
    // The spy is made before the picker opens so that the announcement made on opening is caught;
    // exactly one is expected, carrying the first row.
    QSignalSpy announced(YelkAccessibilityFocus::instance(), &YelkAccessibilityFocus::announced);
    openWithKeys(*screen);
    QObject* sheet = picker(*screen);
    // The screen reader's focus is set after the picker shows, hence the wait.
    ASSERT_TRUE(eventually([&] { return sheet->property("accessibilityTemplateFocus").toString() == QStringLiteral("blank"); }));
    QQuickItem* first = screen->find("template-blank");
    ASSERT_EQ(announced.size(), 1);
    EXPECT_EQ(announced.front().front().value<QQuickItem*>(), first);
    EXPECT_TRUE(first->hasActiveFocus()) << "the first row has the keyboard";
    EXPECT_EQ(sheet->property("templateFocus").toString(), "blank");
    // Tab and Down move through the rows, and the focus follows.
    screen->key(Qt::Key_Tab);
    EXPECT_TRUE(screen->find("template-meeting")->hasActiveFocus());
    EXPECT_EQ(sheet->property("templateFocus").toString(), "meeting");
    screen->key(Qt::Key_Down);
    EXPECT_TRUE(screen->find("template-journal")->hasActiveFocus());
    EXPECT_EQ(sheet->property("templateFocus").toString(), "journal");
    screen->key(Qt::Key_Escape);
    ASSERT_TRUE(eventually([&] { return !shown(*screen, "template-blank"); }));
    // Each opening starts over.
    EXPECT_EQ(sheet->property("accessibilityTemplateFocus").toString(), "blank");
    navigation(*screen)->setShowTemplates(true);
    EXPECT_EQ(sheet->property("accessibilityTemplateFocus").toString(), "");
    ASSERT_TRUE(eventually([&] { return sheet->property("accessibilityTemplateFocus").toString() == QStringLiteral("blank"); }));
}

}  // namespace
}  // namespace yelk
