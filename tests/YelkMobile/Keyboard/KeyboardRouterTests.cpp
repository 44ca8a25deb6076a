// The keyboard router and the menu commands, without a window: who owns the
// note bundle, what observers hear, and which commands the bundles allow.

#include <QSignalSpy>
#include <gtest/gtest.h>

#include "YelkMobile/Keyboard/KeyboardBundles.hpp"
#include "Keyboard/MobileKeyboardCommands.hpp"

namespace yelk {
namespace {

using keyboardtest::Calls;
using keyboardtest::libraryActions;
using keyboardtest::noteActions;
using Command = MobileKeyboardCommands::Command;

// Two distinct owners, used to show which note screen the router follows.
const QUuid noteA = QUuid::fromString(QStringLiteral("{0a0a0a0a-0000-4000-8000-00000000000a}"));
const QUuid noteB = QUuid::fromString(QStringLiteral("{0b0b0b0b-0000-4000-8000-00000000000b}"));

TEST(KeyboardRouter, TheLatestNoteScreenOwnsTheBundleAndOnlyTheOwnerClearsIt) {
    MobileKeyboardRouter router;
    EXPECT_FALSE(router.library());
    EXPECT_FALSE(router.note());
    EXPECT_FALSE(router.noteID());

    Calls a;
    Calls b;
    router.setNote(noteActions(a), noteA);
    router.setNote(noteActions(b), noteB);
    // Clearing with an ID that no longer owns the bundle leaves B's bundle in place.
    router.clearNote(noteA);  // A's screen leaves after B's came up
    ASSERT_TRUE(router.note());
    EXPECT_EQ(router.noteID(), noteB);
    // The focus action that runs comes from B's bundle, so only B's counter moves.
    router.note()->focus();
    EXPECT_EQ(b["focus"], 1);
    EXPECT_EQ(a["focus"], 0);

    router.clearNote(noteB);
    EXPECT_FALSE(router.note());
    EXPECT_FALSE(router.noteID());
}

TEST(KeyboardRouter, NotifiesBundlesAlwaysAndTheOwnerOnlyWhenItChanges) {
    MobileKeyboardRouter router;
    QSignalSpy library(&router, &MobileKeyboardRouter::libraryChanged);
    QSignalSpy note(&router, &MobileKeyboardRouter::noteChanged);
    QSignalSpy owner(&router, &MobileKeyboardRouter::noteIDChanged);

    // Clearing a note that was never set sends no signal.
    router.clearNote(noteA);  // nothing to clear: nobody hears anything
    EXPECT_EQ(note.count() + owner.count(), 0);

    Calls calls;
    router.setNote(noteActions(calls), noteA);
    // Same ID twice: the bundle signal fires both times, the owner signal only for the first.
    router.setNote(noteActions(calls, false, true, true), noteA);
    EXPECT_EQ(note.count(), 2);
    EXPECT_EQ(owner.count(), 1);
    EXPECT_TRUE(router.note()->sourceMode);

    router.setLibrary(libraryActions(calls));
    // An identical library bundle still notifies each time it is set.
    router.setLibrary(libraryActions(calls));
    EXPECT_EQ(library.count(), 2);
    // The library bundle stays once given; only its availability turns off.
    router.setLibrary(libraryActions(calls, false));
    ASSERT_TRUE(router.library());
    EXPECT_FALSE(router.library()->isAvailable);
}

// The first six flags describe what is published; the last three are the expected enabled state of
// each command scope.
struct MenuCase {
    const char* name;
    bool hasLibrary;
    bool isAvailable;
    bool canGoBack;
    bool hasNote;
    bool hasModal;
    bool canEdit;
    bool libraryEnabled;
    bool backEnabled;
    bool noteEnabled;
};

TEST(KeyboardMenuCommands, EnableByTheBundlesAndRecheckBeforeRunning) {
    // In "root sheet or message" the library is unavailable, which disables even the editable
    // note's commands.
    const MenuCase cases[] = {
        {"nothing published", false, false, false, false, false, false, false, false, false},
        {"library only", true, true, true, false, false, false, true, true, false},
        {"root sheet or message", true, false, true, true, false, true, false, false, false},
        {"note sheet", true, true, true, true, true, true, false, false, false},
        {"locked note", true, true, true, true, false, false, true, true, false},
        {"editable note", true, true, true, true, false, true, true, true, true},
        {"top of the list", true, true, false, true, false, true, true, false, true},
    };
    for (const MenuCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh router and commands for each case, so no bundle carries over.
        MobileKeyboardRouter router;
        MobileKeyboardCommands commands;
        commands.setRouter(&router);
        Calls calls;
        if (c.hasLibrary) {
            router.setLibrary(libraryActions(calls, c.isAvailable, c.canGoBack));
        }
        if (c.hasNote) {
            router.setNote(noteActions(calls, c.hasModal, c.canEdit), noteA);
        }
        using Scope = MobileKeyboardCommands::Scope;
        for (const auto& entry : MobileKeyboardCommands::entries()) {
            // Without a window there is no focused text to edit; "Quit" is always offered.
            const bool expected = entry.scope == Scope::library ? c.libraryEnabled
                                  : entry.scope == Scope::back  ? c.backEnabled
                                  : entry.scope == Scope::note  ? c.noteEnabled
                                                                : entry.scope == Scope::application;
            // Without a window there is no focused text, so a scope other than library, back or
            // note is enabled only when it is the application scope.
            EXPECT_EQ(commands.isEnabled(entry.command), expected) << entry.title;
            // Every command is run, enabled or not, to show that a disabled one runs nothing.
            commands.run(entry.command);
        }
        // Every enabled command ran its action once; no disabled one ran.
        const int expectedRuns = (c.libraryEnabled ? 8 : 0) + (c.backEnabled ? 1 : 0) + (c.noteEnabled ? 4 : 0);
        EXPECT_EQ(calls.total(), expectedRuns);
    }
}

TEST(KeyboardMenuCommands, RunWhatTheTableNamesAndFollowTheSourceMode) {
    MobileKeyboardRouter router;
    MobileKeyboardCommands commands;
    commands.setRouter(&router);
    EXPECT_FALSE(commands.sourceMode());
    Calls calls;
    router.setLibrary(libraryActions(calls));
    router.setNote(noteActions(calls, false, true, true), noteA);
    // Source mode follows the published note bundle.
    EXPECT_TRUE(commands.sourceMode());

    const std::pair<Command, const char*> runs[] = {
        {Command::NewNote, "newNote"},       {Command::NewFromTemplate, "templates"},
        {Command::QuickCapture, "capture"},  {Command::SearchNotes, "search"},
        {Command::FocusEditor, "focus"},     {Command::ShowNotes, "notes"},
        {Command::ShowBrowse, "browse"},     {Command::ShowSettings, "settings"},
        {Command::BackToNotes, "back"},      {Command::ToggleSource, "toggleSource"},
        {Command::ImportNotes, "importNotes"}, {Command::ShowHistory, "history"},
        {Command::ShowInformation, "information"},
    };
    // Each command runs exactly its mapped action and nothing else.
    for (const auto& [command, action] : runs) {
        calls.reset();
        commands.run(command);
        EXPECT_EQ(calls[action], 1) << action;
        EXPECT_EQ(calls.total(), 1) << action;
    }
    // Each press toggles, whatever the menu showed.
    calls.reset();
    commands.run(Command::ToggleSource);
    // Running twice calls the action twice, since the toggle does not track state of its own.
    commands.run(Command::ToggleSource);
    EXPECT_EQ(calls["toggleSource"], 2);

    // A menu built before a sheet came up is stale: running re-checks.
    router.setNote(noteActions(calls, true), noteA);
    calls.reset();
    commands.run(Command::NewNote);
    commands.run(Command::FocusEditor);
    EXPECT_EQ(calls.total(), 0);
}

TEST(KeyboardMenuCommands, TitlesAndChords) {
    const MobileKeyboardCommands commands;
    EXPECT_EQ(commands.title(Command::FocusEditor), QStringLiteral("Focus Note Editor"));
    EXPECT_EQ(commands.title(Command::ToggleSource), QStringLiteral("Markdown Source"));
    EXPECT_EQ(commands.title(Command::NewFromTemplate), QStringLiteral("New Note from Template\u2026"));
    EXPECT_EQ(commands.title(Command::QuickCapture), QStringLiteral("Quick Capture\u2026"));
    EXPECT_EQ(MobileKeyboardCommands::entry(Command::NewFromTemplate).chord, QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_N));
    EXPECT_EQ(MobileKeyboardCommands::entry(Command::QuickCapture).chord,
              QKeySequence(Qt::CTRL | Qt::ALT | Qt::META | Qt::Key_N));
    EXPECT_EQ(MobileKeyboardCommands::entry(Command::ToggleSource).chord,
              QKeySequence(Qt::CTRL | Qt::META | Qt::Key_M));
    EXPECT_EQ(MobileKeyboardCommands::entry(Command::SearchNotes).chord, QKeySequence(QStringLiteral("Ctrl+Shift+F")));
    // One registration per chord: no two commands share one.
    QSet<QString> chords;
    for (const auto& entry : MobileKeyboardCommands::entries()) {
        for (const QKeySequence& chord : {entry.chord, entry.alternateChord}) {
            if (!chord.isEmpty()) {
                EXPECT_FALSE(chords.contains(chord.toString())) << entry.title;
                chords.insert(chord.toString());
            }
        }
    }
    // 19 distinct chords across all entries, alternates included.
    EXPECT_EQ(chords.size(), 19);
    EXPECT_EQ(MobileKeyboardCommands::entry(Command::ShowInformation).chord,
              QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_I));
    EXPECT_EQ(MobileKeyboardCommands::entry(Command::Redo).chord, QKeySequence(QStringLiteral("Ctrl+Shift+Z")));
    EXPECT_EQ(MobileKeyboardCommands::entry(Command::Redo).alternateChord, QKeySequence(QStringLiteral("Ctrl+Y")));
    EXPECT_EQ(MobileKeyboardCommands::entry(Command::Quit).chord, QKeySequence(QStringLiteral("Ctrl+Q")));
}

}  // namespace
}  // namespace yelk
