// Lists of choices walked with the keys: every menu's arrow keys reach each
// enabled row it shows and only those; a list opens with a row highlighted,
// which Up and Down move and Return takes; the lock screen's buttons are
// reached with Tab.

#include <QJSValue>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <set>

#include "YelkMobile/Editor/NoteWindowFixture.hpp"
#include "Workflow/YelkFilePickerModel.hpp"

namespace yelk {
namespace {

using uitest::QmlScreen;
namespace fs = std::filesystem;

// Adds two helpers to the note-window fixture. One reads which menu row holds the keyboard and the
// other lists the open menu's enabled rows. The tests compare a walk with the arrow keys against
// that list.
class ChoiceKeys : public uitest::NoteWindowFixture {
protected:
    /// The text of the window's keyboard item when it is a menu item shown
    /// with room; "" otherwise (a hidden row, or none).
    static QString focusedMenuRow(QmlScreen& screen) {
        // Only a visible menu item with some height counts. A hidden row that still takes focus
        // (zero height or not visible) yields an empty string, which the walk below reports as a
        // lost highlight.
        QQuickItem* item = screen.window()->activeFocusItem();
        if (!item || !item->inherits("QQuickMenuItem") || !item->isVisible() || item->height() <= 0) return {};
        return item->property("text").toString();
    }
    // Collects the texts of the enabled items in the open menu, so disabled rows are left out. The
    // set merges equal texts and ignores order, so it can be compared directly with the rows the
    // arrow keys reach.
    static std::set<QString> enabledRows(QmlScreen& screen) {
        std::set<QString> rows;
        for (QQuickItem* item : openMenuItems(screen))
            if (item->isEnabled()) rows.insert(item->property("text").toString());
        return rows;
    }
};

// The note actions menu opened with a click, for a plain note and for an
// unlocked protected one (whose Lock and Remove protection rows replace
// Protect): Down from the top highlights every enabled row in turn, none of
// the hidden ones, and Up goes back over them.
TEST_F(ChoiceKeys, TheArrowKeysReachEveryRowOfTheNoteActionsMenu) {
    const Note plain = add(*library_, "# Plain\n\nbody");
    const Note diary = protect(*library_, add(*library_, "# Diary\n\nbody"));
    // Each check runs at a wide window and at a narrow phone-sized one, since the menu can be laid
    // out differently at each width.
    for (const QSize size : {QSize(1024, 768), QSize(390, 844)}) {
        auto screen = show(size.width(), size.height());
        for (const Note& note : {plain, diary}) {
            SCOPED_TRACE(QStringLiteral("%1 at %2").arg(QString::fromStdString(note.title)).arg(size.width()).toStdString());
            // Giving the library the diary's session key opens the protected note unlocked. Its
            // menu then shows the Lock and Remove protection rows instead of Protect. The key is
            // set again at each size because the note is locked at the end of each size's pass.
            if (note.id == diary.id) MobileLibraryProbe::setSessionKey(*library_, diary.id, keyOf(diary));
            openNote(*screen, note);
            const QStringList titles = openNoteMenu(*screen);
            ASSERT_FALSE(titles.isEmpty());
            const std::set<QString> expected = enabledRows(*screen);
            std::set<QString> reached;
            QStringList walk;
            // Presses Down two more times than there are rows. With 8 titles that is 10 presses,
            // so the walk must reach the bottom and then keep a highlighted row on the extra
            // presses rather than losing it.
            for (int step = 0; step < titles.size() + 2; ++step) {
                screen->key(Qt::Key_Down);
                const QString row = focusedMenuRow(*screen);
                walk << row;
                // An empty row means the keyboard left the menu or landed on a hidden row. The
                // walk so far is printed to show where that happened.
                EXPECT_FALSE(row.isEmpty()) << "the highlight vanished after " << walk.join(", ").toStdString();
                if (!row.isEmpty()) reached.insert(row);
            }
            // Comparing sets means order and repeated visits don't matter. Only which rows were
            // reached does, and the joined walk shows the actual order when they differ.
            EXPECT_EQ(reached, expected) << walk.join(", ").toStdString();
            // After the extra presses the highlight must sit on the last title, not wrap around to
            // the top.
            EXPECT_EQ(focusedMenuRow(*screen), titles.last()) << "Down ends on the last row";
            if (note.id == diary.id)
                screen->saveGrab(QStringLiteral("ChoiceKeys-note-menu-last-%1").arg(size.width()));
            // The same surplus of Up presses must bring the highlight back to the first title.
            for (int step = 0; step < titles.size() + 2; ++step) screen->key(Qt::Key_Up);
            EXPECT_EQ(focusedMenuRow(*screen), titles.first()) << "Up goes back to the first row";
            // Escape closes the menu before the next note is opened in the same window.
            screen->key(Qt::Key_Escape);
            QCoreApplication::processEvents();
        }
        // Locks the diary again so the next window size starts from a locked library and unlocks
        // it afresh.
        library_->lockAll();
    }
}

// The template picker opens with its first row holding the keyboard, drawn
// highlighted; Down and Up move through every row, and Return takes the
// highlighted one.
TEST_F(ChoiceKeys, TheTemplatePickerOpensOnItsFirstRowAndDownAndUpWalkIt) {
    // The picker's rows in the order Down is expected to visit them, starting from the one that
    // holds the keyboard at opening.
    const char* const rows[] = {"template-blank", "template-meeting", "template-journal", "template-project",
                                "template-reading"};
    for (const QSize size : {QSize(1024, 768), QSize(390, 844)}) {
        SCOPED_TRACE(size.width());
        auto screen = show(size.width(), size.height());
        // The chord Ctrl+Alt+N is expected to open the template picker, with its first row
        // focused.
        screen->key(Qt::Key_N, Qt::ControlModifier | Qt::AltModifier);
        ASSERT_TRUE(eventually([&] { return shown(*screen, "template-blank"); }));
        ASSERT_TRUE(eventually([&] { return screen->find("template-blank")->hasActiveFocus(); }))
            << "no row has the keyboard at opening";
        // Having active focus is not enough. The row must also report visualFocus, so that it is
        // drawn as keyboard-highlighted.
        EXPECT_TRUE(screen->find("template-blank")->property("visualFocus").toBool()) << "the row is not drawn highlighted";
        screen->saveGrab(QStringLiteral("ChoiceKeys-template-picker-%1").arg(size.width()));
        for (const char* row : rows) {
            EXPECT_TRUE(screen->find(row)->hasActiveFocus()) << row;
            screen->key(Qt::Key_Down);
        }
        EXPECT_TRUE(screen->find("template-reading")->hasActiveFocus()) << "Down stays on the last row";
        // Two Ups from template-reading pass template-project and land on template-journal.
        for (int step = 0; step < 2; ++step) screen->key(Qt::Key_Up);
        ASSERT_TRUE(screen->find("template-journal")->hasActiveFocus());
        // Return on a template should create exactly one note, so the note count must grow by one.
        const auto before = library_->repository()->allNotes(true).size();
        screen->key(Qt::Key_Return);
        ASSERT_TRUE(eventually([&] { return library_->repository()->allNotes(true).size() == before + 1; }));
        EXPECT_TRUE(eventually([&] { return !shown(*screen, "template-blank"); }));
    }
}

// The file pickers (Add Files, Import Notes) open with the keyboard in their
// list, its first row highlighted; Down reaches every row, Space on a file
// marks it, and Return on a folder opens it (highlighted again on its first row).
TEST_F(ChoiceKeys, TheFilePickersOpenWithTheirListHighlightedAndTheKeysReachEveryRow) {
    // Builds a folder with two subfolders (Alpha, and Beta holding Inner.md) and a file Notes.md.
    // Its top level therefore lists three rows.
    const fs::path folder = data() / "Picked";
    for (const char* name : {"Alpha", "Beta"}) files::createFolders(folder / name);
    files::writeAtomically(folder / "Beta" / "Inner.md", std::string_view("# Inner"));
    files::writeAtomically(folder / "Notes.md", std::string_view("# Notes"));
    const Note note = add(*library_, "# Open\n\nbody");
    // Each picker has a name for the trace and a function that opens it in a given window and
    // returns its sheet object.
    struct Picker {
        const char* name;
        std::function<QObject*(QmlScreen&)> open;
    };
    const Picker pickers[] = {
        {"Add Files",
         [&](QmlScreen& screen) {
             openNote(screen, note);
             // Looks up the picker sheet object first, then asks the note screen to attach files,
             // which brings that sheet up.
             QObject* picker = noteScreen(screen)->findChild<QObject*>("mobile.note.filePicker");
             QMetaObject::invokeMethod(noteScreen(screen), "attachRequested", Q_ARG(QString, "files"));
             return picker;
         }},
        {"Import Notes",
         [&](QmlScreen& screen) {
             navigation(screen)->setShowImport(true);
             return screen.find("rootView")->property("importer").value<QObject*>();
         }},
    };
    for (const Picker& picker : pickers) {
        for (const QSize size : {QSize(1024, 768), QSize(390, 844)}) {
            SCOPED_TRACE(std::string(picker.name) + " at " + std::to_string(size.width()));
            auto screen = show(size.width(), size.height());
            QObject* sheet = picker.open(*screen);
            ASSERT_NE(sheet, nullptr);
            ASSERT_TRUE(eventually([&] { return sheet->property("opened").toBool(); }));
            auto* listing = sheet->property("folderModel").value<YelkFilePickerModel*>();
            QQuickItem* entries = nullptr;
            // Several items may carry this name. Only visible ones count, and the last visible one
            // found is kept.
            for (QQuickItem* item : sheet->findChildren<QQuickItem*>("filePicker.entries"))
                if (item->isVisible()) entries = item;
            ASSERT_NE(entries, nullptr);
            EXPECT_TRUE(eventually([&] { return entries->hasActiveFocus(); }))
                << "the keyboard is in " << screen->window()->activeFocusItem();
            // The listing is pointed at the built folder only after the keyboard is confirmed to
            // be in the list. The next checks then show that focus and the highlight survive the
            // new contents.
            listing->show(QString::fromStdString(folder.string()));
            ASSERT_TRUE(eventually([&] { return listing->rowCount() == 3; }));
            ASSERT_TRUE(entries->hasActiveFocus());
            EXPECT_EQ(entries->property("currentIndex").toInt(), 0) << "no row is highlighted";
            screen->saveGrab(QStringLiteral("ChoiceKeys-file-picker-%1-%2").arg(picker.name).arg(size.width()).replace(' ', '-'));
            // Starting from row 0, each Down must move the current index by exactly one, to rows 1
            // and 2.
            for (int row = 1; row < 3; ++row) {
                screen->key(Qt::Key_Down);
                EXPECT_EQ(entries->property("currentIndex").toInt(), row);
            }
            // Space marks only files. If row 2 is a .md file, one item is picked; if it is a
            // folder, none is.
            const QString last = listing->data(listing->index(2), YelkFilePickerModel::NameRole).toString();
            screen->key(Qt::Key_Space);
            EXPECT_EQ(listing->pickedCount(), last.endsWith(".md") ? 1 : 0) << last.toStdString();
            // Up to the folder "Beta" and into it.
            screen->key(Qt::Key_Up);
            ASSERT_EQ(listing->data(listing->index(1), YelkFilePickerModel::NameRole).toString(), "Beta");
            screen->key(Qt::Key_Return);
            ASSERT_TRUE(eventually([&] { return listing->folder().endsWith("Beta"); }));
            // Opening a folder resets the highlight to its first row and keeps the keyboard in the
            // list.
            EXPECT_EQ(entries->property("currentIndex").toInt(), 0);
            EXPECT_TRUE(entries->hasActiveFocus());
            // Escape must hide the sheet; each size and picker gets a fresh window.
            screen->key(Qt::Key_Escape);
            ASSERT_TRUE(eventually([&] { return !sheet->property("visible").toBool(); }));
        }
    }
}

// Each file picker is finished by keys alone, whichever way: Return or Enter
// on a file's row takes that file; Space marks it and Tab reaches the
// confirmation, which Return presses; Tab reaches "Cancel", which Return or
// Space presses; Escape cancels too.
TEST_F(ChoiceKeys, TheFilePickersAreFinishedByKeysAlone) {
    // The folder holds a subfolder, a note file and a backup file. Each picker is pointed at the
    // file it accepts: Notes.md for the first two and Library.yelkbackup for the backup picker.
    const fs::path folder = data() / "Keys";
    files::createFolders(folder / "Alpha");
    files::writeAtomically(folder / "Notes.md", std::string_view("# Notes"));
    files::writeAtomically(folder / "Library.yelkbackup", std::string_view("backup"));
    const Note note = add(*library_, "# Open\n\nbody");
    struct Picker {
        const char* name;
        const char* file;
        std::function<QObject*(QmlScreen&)> open;
    };
    const Picker pickers[] = {
        {"Add Files", "Notes.md",
         [&](QmlScreen& screen) {
             openNote(screen, note);
             QObject* picker = noteScreen(screen)->findChild<QObject*>("mobile.note.filePicker");
             QMetaObject::invokeMethod(noteScreen(screen), "attachRequested", Q_ARG(QString, "files"));
             return picker;
         }},
        {"Import Notes", "Notes.md",
         [&](QmlScreen& screen) {
             navigation(screen)->setShowImport(true);
             return screen.find("rootView")->property("importer").value<QObject*>();
         }},
        {"Choose a Backup", "Library.yelkbackup",
         [&](QmlScreen& screen) {
             screen.find("rootView")->setProperty("showBackupPicker", true);
             return screen.find("rootView")->property("backupPicker").value<QObject*>();
         }},
    };
    // The picker's visible item named `name`.
    const auto part = [](QObject* sheet, const char* name) -> QQuickItem* {
        for (QQuickItem* item : sheet->findChildren<QQuickItem*>(QString::fromLatin1(name)))
            if (item->isVisible()) return item;
        return nullptr;
    };
    // `picks` says whether the way should end with one accepted file or with a rejection.
    struct Way {
        const char* name;
        bool picks;
        std::function<void(QmlScreen&, QObject*)> finish;
    };
    const auto tabTo = [&](QmlScreen& screen, QObject* sheet, const char* name) {
        QQuickItem* target = part(sheet, name);
        ASSERT_NE(target, nullptr) << name;
        // Presses Tab at most 24 times, stopping as soon as the target holds the keyboard. A
        // target Tab never reaches fails the assertion instead of looping forever.
        for (int tabs = 0; tabs < 24 && !target->hasActiveFocus(); ++tabs) screen.key(Qt::Key_Tab);
        ASSERT_TRUE(target->hasActiveFocus()) << "Tab never reaches " << name;
        EXPECT_TRUE(target->property("visualFocus").toBool()) << name << " is not drawn with the keyboard";
    };
    const Way ways[] = {
        {"Return on the file", true, [](QmlScreen& screen, QObject*) { screen.key(Qt::Key_Return); }},
        {"Enter on the file", true,
         [](QmlScreen& screen, QObject*) { screen.key(Qt::Key_Enter, Qt::KeypadModifier); }},
        {"Space, Tab to the confirmation, Return", true,
         [&](QmlScreen& screen, QObject* sheet) {
             screen.key(Qt::Key_Space);
             tabTo(screen, sheet, "filePicker.accept");
             screen.saveGrab(QStringLiteral("ChoiceKeys-file-picker-confirmation-") +
                             sheet->objectName().replace('.', '-'));
             screen.key(Qt::Key_Return);
         }},
        {"Tab to Cancel, Return", false,
         [&](QmlScreen& screen, QObject* sheet) {
             tabTo(screen, sheet, "filePicker.cancel");
             screen.key(Qt::Key_Return);
         }},
        {"Tab to Cancel, Space", false,
         [&](QmlScreen& screen, QObject* sheet) {
             tabTo(screen, sheet, "filePicker.cancel");
             screen.key(Qt::Key_Space);
         }},
        {"Escape", false, [](QmlScreen& screen, QObject*) { screen.key(Qt::Key_Escape); }},
    };
    // Every picker is tried with every way, three by six, each in a new 1024 by 768 window so no
    // way inherits another's state.
    for (const Picker& picker : pickers) {
        for (const Way& way : ways) {
            SCOPED_TRACE(std::string(picker.name) + ": " + way.name);
            auto screen = show(1024, 768);
            QObject* sheet = picker.open(*screen);
            ASSERT_NE(sheet, nullptr);
            ASSERT_TRUE(eventually([&] { return sheet->property("opened").toBool(); }));
            // The spies count the sheet's accepted and rejected signals. Exactly one of them
            // should fire once.
            QSignalSpy accepted(sheet, SIGNAL(accepted(QVariant)));
            QSignalSpy rejected(sheet, SIGNAL(rejected()));
            auto* listing = sheet->property("folderModel").value<YelkFilePickerModel*>();
            listing->show(QString::fromStdString(folder.string()));
            QQuickItem* entries = part(sheet, "filePicker.entries");
            ASSERT_NE(entries, nullptr);
            // Waits for the keyboard in the list and at least two listed rows, so the file being
            // searched for can be present.
            ASSERT_TRUE(eventually([&] { return entries->hasActiveFocus() && listing->rowCount() >= 2; }));
            int row = 0;
            // Finds the row of the picker's file by name. Since the list opens highlighted on row
            // 0, pressing Down that many times highlights it.
            while (row < listing->rowCount() &&
                   listing->data(listing->index(row), YelkFilePickerModel::NameRole).toString() != picker.file)
                ++row;
            ASSERT_LT(row, listing->rowCount()) << picker.file << " is not listed";
            for (int step = 0; step < row; ++step) screen->key(Qt::Key_Down);
            ASSERT_EQ(entries->property("currentIndex").toInt(), row);
            way.finish(*screen, sheet);
            // When the sheet stays open, the message reports how many items are marked and which
            // item has the keyboard.
            ASSERT_TRUE(eventually([&] { return !sheet->property("visible").toBool(); }))
                << "the picker stays up, " << listing->pickedCount() << " picked, the keyboard in "
                << (screen->window()->activeFocusItem() ? screen->window()->activeFocusItem()->objectName().toStdString()
                                                       : std::string("nothing"));
            ASSERT_EQ(accepted.count(), way.picks ? 1 : 0);
            EXPECT_EQ(rejected.count(), way.picks ? 0 : 1);
            if (way.picks) {
                QVariant picked = accepted[0][0];
                // The accepted value may arrive as a QJSValue from QML. It is converted to a plain
                // variant so that it can be read as a list.
                if (picked.metaType() == QMetaType::fromType<QJSValue>()) picked = picked.value<QJSValue>().toVariant();
                const QVariantList urls = picked.toList();
                ASSERT_EQ(urls.size(), 1);
                // The single picked URL must be the local path of the chosen file in the built
                // folder.
                EXPECT_EQ(urls[0].toUrl().toLocalFile().toStdString(), (folder / picker.file).string());
            }
        }
    }
}

// The lock screen's two ways to unlock are reached with Tab, each drawn with
// its focus, and Return on "Unlock with password" asks for the password.
TEST_F(ChoiceKeys, TabReachesTheLockScreensButtons) {
    const Note sealed = protect(*library_, add(*library_, "# Sealed\n\nbody"));
    for (const QSize size : {QSize(1024, 768), QSize(390, 844)}) {
        SCOPED_TRACE(size.width());
        auto screen = show(size.width(), size.height());
        openNote(*screen, sealed);
        // Filled in inside the wait below once the unlock-with-password button shows.
        QQuickItem* password = nullptr;
        ASSERT_TRUE(eventually([&] { return (password = visibleItem(*screen, "mobile.note.unlockPassword")) != nullptr; }));
        QQuickItem* key = visibleItem(*screen, "mobile.note.unlockKey");
        ASSERT_NE(key, nullptr);
        bool reachedPassword = false;
        bool reachedKey = false;
        // Tabs at most 16 times until both unlock buttons have held the keyboard. The lock screen
        // is saved as an image when the password button is focused.
        for (int tabs = 0; tabs < 16 && !(reachedPassword && reachedKey); ++tabs) {
            screen->key(Qt::Key_Tab);
            if (password->hasActiveFocus()) {
                reachedPassword = true;
                screen->saveGrab(QStringLiteral("ChoiceKeys-lock-screen-%1").arg(size.width()));
            }
            reachedKey = reachedKey || key->hasActiveFocus();
        }
        EXPECT_TRUE(reachedPassword) << "Tab never reaches \"Unlock with password\"";
        EXPECT_TRUE(reachedKey);
        while (!password->hasActiveFocus()) screen->key(Qt::Key_Tab);
        EXPECT_TRUE(password->property("visualFocus").toBool());
        screen->key(Qt::Key_Return);
        // The note view switching its password action to "unlock" is how the request for the
        // password shows.
        EXPECT_TRUE(eventually([&] { return noteView(*screen)->property("passwordAction").toString() == "unlock"; }));
        // Escape dismisses the password sheet before the next window size.
        screen->key(Qt::Key_Escape);
    }
}

}  // namespace
}  // namespace yelk
