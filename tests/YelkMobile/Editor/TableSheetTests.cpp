// The table sheet in the app's window: a new table inserted at the caret as
// one undo step, columns added and removed with their labels renumbered,
// removals refused at one column or row, a save refused once the note
// changed, the sheet closed by locking, leaving the active state and
// another library, and Tab moving from cell to cell with no tab character
// ever reaching a cell.

#include <QClipboard>
#include <QGuiApplication>

#include "Editor/MobileNoteView.hpp"
#include "YelkMobile/AppWindowFixture.hpp"

namespace yelk {
namespace {

using uitest::QmlScreen;

class TableSheet : public uitest::AppWindowFixture {
protected:
    static MobileNoteView* noteView(QmlScreen& screen) {
        QQuickItem* note = screen.find("noteScreen");
        return note ? note->property("view").value<MobileNoteView*>() : nullptr;
    }
    /// Opens `note` in a window, puts the caret at `caret` and opens the table sheet.
    std::unique_ptr<QmlScreen> openTable(const Note& note, std::int64_t caret) {
        auto screen = show(1024, 768);
        EXPECT_TRUE(navigation(*screen)->openNote(QString::fromStdString(note.id.string())));
        EXPECT_TRUE(eventually([&] { return noteView(*screen) && noteView(*screen)->editor()->textView(); }));
        if (!noteView(*screen) || !noteView(*screen)->editor()->textView()) return screen;
        noteView(*screen)->editor()->textView()->setSelectedRange(TextRange{caret, 0});
        noteView(*screen)->openTable();
        EXPECT_TRUE(eventually([&] { return sheetShown(*screen); }));
        screen->grab();
        return screen;
    }
    static bool sheetShown(QmlScreen& screen) { return shown(screen, "mobile.table.save"); }
    static MobileTableEditor* table(QmlScreen& screen) { return noteView(screen)->table(); }
    /// Chooses `item` of the menu that `button` opens.
    static bool choose(QmlScreen& screen, const QString& button, const QString& item) {
        if (!screen.click(button) || !eventually([&] { return shown(screen, item); })) return false;
        return screen.click(item);
    }
    /// Whether `item` of the menu that `button` opens can be chosen; the menu closes again.
    static bool enabled(QmlScreen& screen, const QString& button, const QString& item) {
        if (!screen.click(button) || !eventually([&] { return shown(screen, item); })) return false;
        const bool result = screen.find(item)->isEnabled();
        screen.key(Qt::Key_Escape);
        EXPECT_TRUE(eventually([&] { return !shown(screen, item); }));
        return result;
    }
};

TEST_F(TableSheet, ANewTableIsInsertedAtTheCaretAsOneUndoStep) {
    attach(open({"--uitesting"}, data() / "Lib" / "Local"));
    const Note note = add(*library_, "ab");
    auto screen = openTable(note, 1);
    EXPECT_EQ(table(*screen)->title(), "Insert table");
    EXPECT_EQ(screen->text("mobile.table.save"), "Insert");
    EXPECT_EQ(screen->text("mobile.table.header.1"), "Column 1");
    EXPECT_EQ(screen->text("mobile.table.header.2"), "Column 2");
    EXPECT_EQ(screen->text("mobile.table.column.1"), "None");
    EXPECT_EQ(screen->text("mobile.table.column.2"), "None");
    EXPECT_EQ(screen->text("mobile.table.cell.1.1"), "");
    // Told in the words of a desktop, where the grid scrolls rather than swipes.
    EXPECT_EQ(screen->text("mobile.table.hint"),
              "Edit cells directly. Scroll sideways for more columns. Inline Markdown stays in your note.");
    screen->saveGrab("TableSheet-insert");

    ASSERT_TRUE(screen->click("mobile.table.addColumn"));
    EXPECT_EQ(screen->text("mobile.table.header.3"), "Column 3");
    ASSERT_TRUE(screen->click("mobile.table.save"));
    ASSERT_TRUE(eventually([&] { return !sheetShown(*screen); }));
    EXPECT_EQ(library_->draft(),
              "a\n\n| Column 1 | Column 2 | Column 3 |\n| --- | --- | --- |\n|  |  |  |\n\n\n\nb");
    EXPECT_FALSE(table(*screen)->hasDraft());

    noteView(*screen)->editor()->undo();
    EXPECT_EQ(library_->draft(), "ab") << "one undo";
}

// A table inserted between two paragraphs or two lines takes neither the
// text after it nor the words typed next: they go on in a paragraph of
// their own below it, the text after it in its own.
TEST_F(TableSheet, WordsTypedAfterANewTableAreAParagraphOfTheirOwn) {
    attach(open({"--uitesting"}, data() / "Lib" / "Local"));
    const std::string table = "| TA | Column 2 |\n| --- | --- |\n|  |  |";
    const struct {
        const char* place;
        std::string text;
        std::int64_t caret;
        std::string expected;
    } cases[] = {
        {"between two paragraphs", "para one\n\npara two", 8, "para one\n\n" + table + "\n\nnext\n\npara two"},
        {"between two lines", "line one\nline two", 8, "line one\n\n" + table + "\n\nnext\n\nline two"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.place);
        const Note note = add(*library_, c.text);
        library_->refresh();
        auto screen = openTable(note, c.caret);
        ASSERT_TRUE(eventually([&] {
            QQuickItem* field = screen->find("mobile.table.header.1");
            return field != nullptr && field->hasActiveFocus();
        }));
        screen->key(Qt::Key_A, Qt::ControlModifier);
        for (const char key : std::string("TA")) QTest::keyClick(screen->window(), key);
        screen->key(Qt::Key_S, Qt::ControlModifier);
        ASSERT_TRUE(eventually([&] { return !sheetShown(*screen); }));
        for (const char key : std::string("next")) QTest::keyClick(screen->window(), key);
        EXPECT_TRUE(eventually([&] { return library_->draft() == QString::fromStdString(c.expected); }))
            << library_->draft().toStdString();
    }
}

TEST_F(TableSheet, ColumnsRenumberAndTheLastColumnOrRowCannotGo) {
    attach(open({"--uitesting"}, data() / "Lib" / "Local"));
    const Note note = add(*library_, "| a | b | c |\n| --- | :-: | ---: |\n| 1 | 2 | 3 |");
    auto screen = openTable(note, 3);
    EXPECT_EQ(table(*screen)->title(), "Edit table");
    EXPECT_EQ(screen->text("mobile.table.save"), "Save");
    EXPECT_FALSE(enabled(*screen, "mobile.table.row.1", "mobile.table.removeRow.1")) << "the only row";

    ASSERT_TRUE(choose(*screen, "mobile.table.column.1", "mobile.table.removeColumn.1"));
    ASSERT_TRUE(eventually([&] { return table(*screen)->columnCount() == 2; }));
    EXPECT_EQ(screen->text("mobile.table.header.1"), "b");
    EXPECT_EQ(screen->text("mobile.table.header.2"), "c");
    EXPECT_EQ(QmlScreen::accessibleName(screen->find("mobile.table.header.1")), "Column 1 heading");
    EXPECT_EQ(QmlScreen::accessibleName(screen->find("mobile.table.column.2")), "Column 2 options");
    EXPECT_EQ(screen->text("mobile.table.column.1"), "Center");
    EXPECT_EQ(screen->text("mobile.table.cell.1.2"), "3");
    EXPECT_EQ(QmlScreen::accessibleName(screen->find("mobile.table.cell.1.2")), "Row 1, column 2");
    EXPECT_EQ(screen->find("mobile.table.header.3"), nullptr);

    ASSERT_TRUE(choose(*screen, "mobile.table.column.2", "mobile.table.align.2.Left"));
    EXPECT_EQ(screen->text("mobile.table.column.2"), "Left");
    screen->saveGrab("TableSheet-edit");
    table(*screen)->removeColumn(0);
    ASSERT_EQ(table(*screen)->columnCount(), 1);
    EXPECT_FALSE(enabled(*screen, "mobile.table.column.1", "mobile.table.removeColumn.1")) << "the only column";
    table(*screen)->removeColumn(0);
    table(*screen)->removeRow(0);
    EXPECT_EQ(table(*screen)->columnCount(), 1);
    EXPECT_EQ(table(*screen)->rowCount(), 1);

    table(*screen)->addRow();
    EXPECT_TRUE(enabled(*screen, "mobile.table.row.2", "mobile.table.removeRow.2"));
    EXPECT_TRUE(sheetShown(*screen)) << "Escape closed only the menus";
    ASSERT_TRUE(screen->type("mobile.table.cell.2.1", "x|y"));
    ASSERT_TRUE(screen->click("mobile.table.save"));
    ASSERT_TRUE(eventually([&] { return !sheetShown(*screen); }));
    // A table that ends the note has an empty line after it, where the caret goes on.
    EXPECT_EQ(library_->draft(), "| c |\n| :--- |\n| 3 |\n| x\\|y |\n\n");
}

TEST_F(TableSheet, ASaveAfterTheNoteChangedIsRefusedAndChangesNothing) {
    attach(open({"--uitesting"}, data() / "Lib" / "Local"));
    const Note note = add(*library_, "ab");
    auto screen = openTable(note, 1);
    library_->edit("ab, changed elsewhere");
    ASSERT_TRUE(eventually([&] {
        return noteView(*screen)->editor()->textView()->text() == "ab, changed elsewhere";
    }));

    ASSERT_TRUE(screen->click("mobile.table.save"));
    EXPECT_TRUE(sheetShown(*screen));
    EXPECT_EQ(screen->text("mobile.table.error"),
              "This note changed while the table was open. Cancel and reopen the table to edit the latest version.");
    EXPECT_EQ(library_->draft(), "ab, changed elsewhere");
    screen->saveGrab("TableSheet-stale");
    table(*screen)->addRow();
    EXPECT_TRUE(shown(*screen, "mobile.table.error")) << "the message stays";

    ASSERT_TRUE(screen->click("mobile.table.cancel"));
    ASSERT_TRUE(eventually([&] { return !sheetShown(*screen); }));
    EXPECT_EQ(library_->draft(), "ab, changed elsewhere");
    noteView(*screen)->openTable();
    ASSERT_TRUE(eventually([&] { return sheetShown(*screen); }));
    EXPECT_EQ(screen->text("mobile.table.error"), "") << "a fresh draft";
    screen->key(Qt::Key_Escape);
    ASSERT_TRUE(eventually([&] { return !sheetShown(*screen); }));
    EXPECT_FALSE(table(*screen)->hasDraft());
}

TEST_F(TableSheet, LockingLeavingTheActiveStateAndAnotherLibraryCloseIt) {
    attach(open({"--uitesting"}, data() / "Lib" / "Local"));
    const Note secret = protect(*library_, add(*library_, "# Secret\n\nab"));
    MobileLibraryProbe::setSessionKey(*library_, secret.id, keyOf(secret));
    const auto closes = [&](const char* way, const std::function<void()>& act) {
        SCOPED_TRACE(way);
        auto screen = openTable(secret, 2);
        ASSERT_TRUE(sheetShown(*screen));
        // Another library takes the note screen, and its table editor, away.
        QPointer<MobileTableEditor> sheetTable = table(*screen);
        act();
        EXPECT_TRUE(eventually([&] { return !sheetShown(*screen); }));
        EXPECT_TRUE(!sheetTable || !sheetTable->hasDraft());
    };
    closes("leaving the active state", [&] { uitest::setScenePhase(scenePhase_, YelkScenePhase::inactive); });
    uitest::setScenePhase(scenePhase_, YelkScenePhase::active);
    closes("another library", [&] {
        MobileLibraryProbe::replaceRepository(*library_, data() / "Other" / "Local");
        emit library_->repositoryChanged();
    });
    MobileLibraryProbe::replaceRepository(*library_, data() / "Lib" / "Local");
    emit library_->repositoryChanged();
    closes("locking", [&] { library_->lockAll(); });
    EXPECT_EQ(storedText(*library_, secret.id), "# Secret\n\nab");
}

// On a desktop Tab moves to the next cell, row by row with the headers
// first, and Shift+Tab to the previous one; past the grid's ends they go on
// to the sheet's other controls. A tab, typed or pasted, never reaches a
// cell or the note; Return still breaks the line.
TEST_F(TableSheet, TabMovesFromCellToCellAndNoTabReachesTheNote) {
    attach(open({"--uitesting"}, data() / "Lib" / "Local"));
    // Five columns: wider than the sheet, so that Tab scrolls.
    const Note note = add(*library_, "| Apples | Pears | Plums | Figs | Limes |\n| --- | --- | --- | --- | --- |\n"
                                     "| 1 | 2 | 3 | 4 | 5 |");
    auto screen = openTable(note, 3);
    const auto focused = [&] { return screen->window()->activeFocusItem(); };
    const auto name = [&] { return focused() ? focused()->objectName().toStdString() : std::string(); };
    std::vector<std::string> order;
    for (int column = 1; column <= 5; ++column) order.push_back("mobile.table.header." + std::to_string(column));
    for (int column = 1; column <= 5; ++column) order.push_back("mobile.table.cell.1." + std::to_string(column));
    QQuickItem* grid = screen->find("mobile.table.grid");
    const auto inView = [&] { return focused() && uitest::sceneRect(*grid).contains(uitest::sceneRect(*focused())); };

    ASSERT_TRUE(screen->click("mobile.table.header.1"));
    screen->key(Qt::Key_End);
    for (std::size_t at = 1; at < order.size(); ++at) {
        screen->key(Qt::Key_Tab);
        EXPECT_EQ(name(), order[at]);
        EXPECT_TRUE(inView()) << "once it has the keyboard";
    }
    screen->saveGrab("TableSheet-tab-last-cell");
    screen->key(Qt::Key_Tab);
    EXPECT_EQ(name(), "mobile.table.cancel") << "on to the sheet's next control, round to its first";
    screen->key(Qt::Key_Backtab);
    EXPECT_EQ(name(), order.back()) << "back from the control after the grid";
    for (std::size_t at = order.size() - 1; at-- > 0;) {
        screen->key(Qt::Key_Backtab);
        EXPECT_EQ(name(), order[at]);
        EXPECT_TRUE(inView());
    }
    screen->key(Qt::Key_Backtab);
    EXPECT_EQ(name(), "mobile.table.addColumn") << "back to the control before the grid";

    // A field reached by Tab takes what is typed in place of its text.
    ASSERT_TRUE(screen->click("mobile.table.header.1"));
    screen->key(Qt::Key_End);
    screen->key(Qt::Key_Tab);
    ASSERT_TRUE(screen->type(QString::fromStdString(name()), "T"));
    EXPECT_EQ(screen->text("mobile.table.header.1").toStdString(), "Apples");
    EXPECT_EQ(screen->text("mobile.table.header.2").toStdString(), "T");

    // Pasted tabs become spaces; Return breaks the line as before.
    QGuiApplication::clipboard()->setText(QStringLiteral("a\tb\tc"));
    ASSERT_TRUE(screen->click("mobile.table.cell.1.1"));
    screen->key(Qt::Key_End);
    screen->key(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(screen->text("mobile.table.cell.1.1").toStdString(), "1a b c");
    screen->key(Qt::Key_Return);
    ASSERT_TRUE(screen->type("mobile.table.cell.1.1", "z"));
    EXPECT_EQ(screen->text("mobile.table.cell.1.1").toStdString(), "1a b c\nz");
    table(*screen)->setCell(0, 1, QStringLiteral("x\ty"));
    EXPECT_EQ(table(*screen)->cell(0, 1), "x y");
    table(*screen)->setHeader(2, QStringLiteral("\tP\t"));
    EXPECT_EQ(table(*screen)->header(2), " P ");

    ASSERT_TRUE(screen->click("mobile.table.save"));
    ASSERT_TRUE(eventually([&] { return !sheetShown(*screen); }));
    EXPECT_EQ(library_->draft(), "| Apples | T | P | Figs | Limes |\n| --- | --- | --- | --- | --- |\n"
                                 "| 1a b c z | x y | 3 | 4 | 5 |\n\n");
}

}  // namespace
}  // namespace yelk
