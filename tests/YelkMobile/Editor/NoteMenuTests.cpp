// The note actions menu in the app's window: what it holds for each state of
// the note, which of its entries close the note screen, "Lock note" locking
// every note, and the entries that ask the screen for a link or a file.

#include <QSignalSpy>
#include <gtest/gtest.h>

#include "Editor/MobileNoteCommands.hpp"
#include "Editor/MobileTableEditor.hpp"
#include "YelkMobile/Editor/NoteWindowFixture.hpp"

namespace yelk {
namespace {

using uitest::QmlScreen;

// Opens notes in the app's window and reads the note actions menu through NoteWindowFixture.
class NoteMenu : public uitest::NoteWindowFixture {
protected:
    /// Stores `note` with its pinned, archived and trashed flags set as given.
    Note withFlags(Note note, bool pinned, bool archived, bool trashed) {
        note.isPinned = pinned;
        note.isArchived = archived;
        note.isTrashed = trashed;
        // The note returned by save is the stored one, and the cases open that.
        return library_->repository()->save(note, true);
    }
    /// Whether the navigation still shows a note screen.
    bool noteShown(QmlScreen& screen) {
        MobileRootNavigation* nav = navigation(screen);
        // In the regular layout, a note shows while the selection is non-empty. Otherwise, it
        // shows while the navigation path holds any screen.
        return nav->regular() ? !nav->selection().isEmpty() : !nav->path().isEmpty();
    }
};

// The entries every note that is not locked shows between the pin entry and the protection
// entries, in menu order.
const QStringList unlockedMiddle = {"Note history", "Show Markdown source", "Find in note", "Add to note",
                                    "Export note"};

// Opens each note, with or without source mode, in every look and compares the menu's titles, in
// order, with the expected list.
TEST_F(NoteMenu, HoldsWhatTheNotesStateAllowsInEveryLook) {
    const Note plain = add(*library_, "# Plain\n\nbody");
    // All three flags are set, so the menu offers Unpin, Move out of Archive and Restore note.
    // With sourceMode on, "Show styled Markdown" takes the place of "Show Markdown source".
    const Note flagged = withFlags(add(*library_, "# Flagged\n\nbody"), true, true, true);
    const Note open = protect(*library_, add(*library_, "# Open diary\n\nbody"));
    // Both notes are protected. Only `open` gets a session key, so `sealed` stays locked.
    const Note sealed = protect(*library_, add(*library_, "# Sealed diary\n\nbody"));
    struct Case {
        const char* name;
        Note note;
        bool sourceMode;
        QStringList titles;
    };
    const Case cases[] = {
        {"plain", plain, false,
         QStringList{"Pin note"} + unlockedMiddle +
             QStringList{"Protect with a password", "Archive note", "Move to Trash"}},
        {"flagged", flagged, true,
         {"Unpin note", "Note history", "Show styled Markdown", "Find in note", "Add to note", "Export note",
          "Protect with a password", "Move out of Archive", "Restore note"}},
        {"protected", open, false,
         QStringList{"Pin note"} + unlockedMiddle +
             QStringList{"Lock note", "Remove password protection", "Archive note", "Move to Trash"}},
        {"locked", sealed, false, {"Pin note", "Archive note", "Move to Trash"}},
    };
    inEveryLook([&](QmlScreen& screen, const QString& look) {
        for (const Case& test : cases) {
            SCOPED_TRACE(test.name);
            // The key is set again inside the loop because lockAll at the end of each case clears
            // every key.
            if (test.note.id == open.id) MobileLibraryProbe::setSessionKey(*library_, open.id, keyOf(open));
            openNote(screen, test.note);
            library_->setSourceMode(test.sourceMode);
            // Only the note without a session key is locked.
            EXPECT_EQ(noteView(screen)->isLocked(), test.note.id == sealed.id);
            // A locked note's bar holds the menu only.
            for (const char* name : {"mobile.note.info", "mobile.note.done"})
                EXPECT_EQ(shown(screen, name), !noteView(screen)->isLocked()) << name;
            EXPECT_EQ(openNoteMenu(screen), test.titles);
            screen.saveGrab(QStringLiteral("NoteMenu-%1-%2").arg(test.name, look));
            screen.key(Qt::Key_Escape);
            QCoreApplication::processEvents();
            // Escape closes the menu. lockAll then drops every session key, so each case and each
            // look starts locked.
            library_->lockAll();
        }
    });
}

// When the library selects another note, the screen loses its current note, its menu becomes empty
// and the button that opens the menu is hidden.
TEST_F(NoteMenu, IsEmptyAndHiddenWhileAnotherNoteIsSelected) {
    const Note shown = add(*library_, "# Shown\n\nbody");
    const Note other = add(*library_, "# Other\n\nbody");
    auto screen = show(1024, 768);
    openNote(*screen, shown);
    ASSERT_FALSE(noteView(*screen)->menu().isEmpty());
    ASSERT_TRUE(library_->select(other.id));
    QCoreApplication::processEvents();
    EXPECT_FALSE(noteView(*screen)->hasCurrent());
    EXPECT_TRUE(noteView(*screen)->menu().isEmpty());
    // mobileNoteMenu of an empty argument is empty too.
    EXPECT_TRUE(mobileNoteMenu({}).isEmpty());
    EXPECT_FALSE(uitest::AppWindowFixture::shown(*screen, "mobile.note.more"));
}

// Archiving either way and trashing close the screen; pinning keeps it, and
// so does putting the note back from the Trash: it stays open as a note that
// opens, its text holding the keyboard.
TEST_F(NoteMenu, ArchivingAndTrashingCloseTheScreenPinningAndRestoringKeepIt) {
    struct Case {
        const char* entry;
        bool pinned, archived, trashed;  // before
        bool closes;
    };
    // Six cases: pin and unpin, archive and unarchive, and trash twice. The second trash click is
    // on a trashed note and puts it back.
    const Case cases[] = {
        {"mobile.note.pin", false, false, false, false}, {"mobile.note.pin", true, false, false, false},
        {"mobile.note.archive", false, false, false, true}, {"mobile.note.archive", false, true, false, true},
        {"mobile.note.trash", false, false, false, true},   {"mobile.note.trash", false, false, true, false},
    };
    // Runs once at the regular width and once at the narrow width.
    for (const QSize size : {QSize(1024, 768), QSize(390, 844)}) {
        auto screen = show(size.width(), size.height());
        for (const Case& test : cases) {
            SCOPED_TRACE(std::string(test.entry) + (test.pinned || test.archived || test.trashed ? " back" : "") +
                         " at " + std::to_string(size.width()));
            // Each case makes a fresh note, so one case's flags never reach the next.
            const Note note = withFlags(add(*library_, "# Flags\n\nbody"), test.pinned, test.archived, test.trashed);
            openNote(*screen, note);
            ASSERT_FALSE(openNoteMenu(*screen).isEmpty());
            ASSERT_TRUE(clickVisible(*screen, test.entry));
            QCoreApplication::processEvents();
            const Note stored = *library_->repository()->note(note.id);
            // The clicked entry flips its own flag, and the other two keep their values. For
            // example, trash on a trashed note gives true != true, which is false: restored.
            EXPECT_EQ(stored.isPinned, test.pinned != (QString(test.entry) == "mobile.note.pin"));
            EXPECT_EQ(stored.isArchived, test.archived != (QString(test.entry) == "mobile.note.archive"));
            EXPECT_EQ(stored.isTrashed, test.trashed != (QString(test.entry) == "mobile.note.trash"));
            EXPECT_EQ(noteShown(*screen), !test.closes);
            if (test.closes) {
                EXPECT_TRUE(eventually([&] {
                    QQuickItem* search = visibleItem(*screen, "mobile.note.search");
                    return search != nullptr && search->hasActiveFocus();
                })) << "no note open, the search field takes what is typed";
            }
            // A note put back from the Trash keeps the screen open, and its editor takes the
            // keyboard.
            if (test.trashed) {
                EXPECT_TRUE(eventually([&] {
                    QQuickItem* editor = visibleItem(*screen, "mobile.note.editor");
                    return editor != nullptr && editor->hasActiveFocus();
                })) << "the note put back takes the keyboard";
            }
            if (!test.closes) {
                EXPECT_TRUE(noteView(*screen)->hasCurrent());
                // The screen that stays still has a working menu, and the pin entry shows the
                // stored state.
                EXPECT_TRUE(openNoteMenu(*screen).contains(stored.isPinned ? "Unpin note" : "Pin note"));
                screen->key(Qt::Key_Escape);
            }
        }
    }
}

TEST_F(NoteMenu, LockNoteLocksEveryUnlockedNote) {
    const Note first = protect(*library_, add(*library_, "# First diary\n\nbody"));
    const Note second = protect(*library_, add(*library_, "# Second diary\n\nbody"));
    // Session keys make both protected notes unlocked before the lock.
    for (const Note& note : {first, second}) MobileLibraryProbe::setSessionKey(*library_, note.id, keyOf(note));
    auto screen = show(1024, 768);
    openNote(*screen, first);
    ASSERT_FALSE(noteView(*screen)->isLocked());
    // The editor is focused first, so the test can check that locking ends editing.
    noteView(*screen)->editor()->focus();
    ASSERT_TRUE(openNoteMenu(*screen).contains("Lock note"));
    ASSERT_TRUE(clickVisible(*screen, "mobile.note.lock"));
    // No session is left, so the note that was not shown is locked too.
    EXPECT_EQ(MobileLibraryProbe::sessionCount(*library_), 0u);
    EXPECT_TRUE(noteView(*screen)->isLocked());
    EXPECT_FALSE(noteView(*screen)->editor()->isEditing());
    ASSERT_TRUE(eventually([&] { return shown(*screen, "mobile.note.locked"); }));
    screen->key(Qt::Key_Escape);
    // After locking, the menu shrinks to the three entries a locked note offers.
    EXPECT_EQ(openNoteMenu(*screen), (QStringList{"Pin note", "Archive note", "Move to Trash"}));
}

// Checks that the menu's file, photo and link entries and the format bar's buttons ask the screen
// for what they name: a file source, or a note to link.
TEST_F(NoteMenu, LinksAndFilesAreAskedOfTheScreenFromTheMenuAndTheBar) {
    const Note note = add(*library_, "# Links\n\nbody");
    auto screen = show(1024, 768);
    openNote(*screen, note);
    QSignalSpy links(noteScreen(*screen), SIGNAL(linkNoteRequested()));
    QSignalSpy files(noteScreen(*screen), SIGNAL(attachRequested(QString)));
    const auto fromMenu = [&](const char* entry) {
        // The inner lambda copies the entry pointer and holds the screen by reference. That screen
        // lives through the whole loop.
        return [&screen, entry] {
            ASSERT_FALSE(openNoteMenu(*screen).isEmpty());
            ASSERT_TRUE(openSubmenu(*screen, "Add to note"));
            ASSERT_TRUE(clickVisible(*screen, entry));
        };
    };
    const auto fromBar = [&](const char* button) {
        return [&screen, button] {
            // format() brings the format bar up, so its buttons can be clicked.
            noteView(*screen)->format();
            ASSERT_TRUE(clickVisible(*screen, button));
        };
    };
    struct Case {
        const char* name;
        std::function<void()> use;
        int links;
        QString source;  // of attachRequested, empty for none
    };
    // Files and Photos emit attachRequested with "files" or "photos". The bar's attach button uses
    // "files". Both link entries emit linkNoteRequested once.
    const Case cases[] = {
        {"From Files", fromMenu("mobile.note.addFiles"), 0, "files"},
        {"From Photos", fromMenu("mobile.note.addPhotos"), 0, "photos"},
        {"Link another note", fromMenu("mobile.note.linkNote"), 1, ""},
        {"bar: Link a note", fromBar("mobile.format.link"), 1, ""},
        {"bar: Add attachment", fromBar("mobile.format.attach"), 0, "files"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        links.clear();
        files.clear();
        test.use();
        QCoreApplication::processEvents();
        EXPECT_EQ(links.count(), test.links);
        ASSERT_EQ(files.count(), test.source.isEmpty() ? 0 : 1);
        if (!test.source.isEmpty()) {
            EXPECT_EQ(files.at(0).at(0).toString(), test.source);
        }
        // Two presses of Escape close whatever the case left open before the next one starts.
        for (int press = 0; press < 2; ++press) screen->key(Qt::Key_Escape);
        QCoreApplication::processEvents();
    }
}

TEST_F(NoteMenu, TheTableEntryOpensTheTableSheetAtTheCaret) {
    const Note note = add(*library_, "# Table\n\n| a | b |\n| - | - |\n| 1 | 2 |\n");
    auto screen = show(1024, 768);
    openNote(*screen, note);
    ASSERT_TRUE(eventually([&] { return textView(*screen) != nullptr; }));
    // "# Table\n\n" takes nine characters, so offset 12 falls inside the table's first row.
    textView(*screen)->setSelectedRange({12, 0});
    ASSERT_FALSE(openNoteMenu(*screen).isEmpty());
    ASSERT_TRUE(openSubmenu(*screen, "Add to note"));
    ASSERT_TRUE(clickVisible(*screen, "mobile.note.table"));
    ASSERT_TRUE(eventually([&] { return shown(*screen, "mobile.table.save"); }));
    // The table sheet opens with a draft of the table at the caret.
    EXPECT_TRUE(noteView(*screen)->table()->hasDraft());
}

}  // namespace
}  // namespace yelk
