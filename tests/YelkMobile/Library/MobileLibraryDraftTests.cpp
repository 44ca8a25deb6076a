// The editing draft: the delayed save, flush, conflict copies, opening notes,
// new notes, flag changes and the history of the open note.

#include <QSignalSpy>
#include <fstream>

#include "YelkMobile/ProtectedNoteFixture.hpp"
#include "Store/Probe.hpp"
#include "YelkCore/Store/YelkError.hpp"
#include "YelkCore/Sync/ConflictResolver.hpp"

namespace yelk {
namespace {

using Draft = uitest::ProtectedNoteFixture;

TEST_F(Draft, CleanFlushCancelsTheAutosaveAndTouchesNoStore) {
    const auto library = openEmpty();
    const Note note = add(*library, "# Plan");
    ASSERT_TRUE(library->select(note.id));
    library->edit("# Plan\n\nfirst");
    ASSERT_EQ(scheduler_->waiting(), 1u);
    ASSERT_TRUE(library->flush());
    EXPECT_EQ(scheduler_->waiting(), 0u);
    EXPECT_EQ(library->repository()->note(note.id)->markdown, "# Plan\n\nfirst");

    // Clean: true at once, even while the store refuses every write.
    ASSERT_TRUE(NoteRepositoryProbe::beginLibraryReplacement(*library->repository()));
    EXPECT_TRUE(library->flush());
    EXPECT_TRUE(library->errorMessage().isEmpty());
    NoteRepositoryProbe::endLibraryReplacement(*library->repository());
}

// Each half reaches flush with a dirty flag and no way to save: first with no note open, then with
// no library opened. Both return false and leave errorMessage empty, so no alert is raised.
TEST_F(Draft, DirtyFlushWithoutNoteOrLibraryFailsSilently) {
    const auto noNote = openEmpty();
    MobileLibraryProbe::markDirty(*noNote);
    EXPECT_FALSE(noNote->flush());
    EXPECT_TRUE(noNote->errorMessage().isEmpty());

    // A library folder that cannot be made: a file stands where it should be.
    std::filesystem::create_directories(data() / "Blocked");
    { std::ofstream(data() / "Blocked" / "Local") << "x"; }
    // The path runs through the file written just above, so the library folder cannot be created
    // and hasLibrary is false.
    const auto noLibrary = open({}, data() / "Blocked" / "Local" / "Inner", false);
    ASSERT_FALSE(noLibrary->hasLibrary());
    // Clears the message the failed open may have set, so the check after flush reflects flush
    // alone.
    noLibrary->setErrorMessage(QString());
    // openWithEdits opens a note with text that differs from it, which leaves the draft dirty
    // without any store behind it.
    MobileLibraryProbe::openWithEdits(*noLibrary, Note(Uuid::random(), "# A", clock_->now()), "# A\n\nmore");
    EXPECT_FALSE(noLibrary->flush());
    EXPECT_TRUE(noLibrary->errorMessage().isEmpty());
    // The refused flush keeps the draft dirty, so the edits are not dropped.
    EXPECT_TRUE(noLibrary->dirty());
}

// Each edit restarts the autosave delay. After the last edit the scheduler moves autosaveDelay -
// 0.01, so nothing is saved yet. Another 0.02 crosses the delay counted from the third edit, and a
// single save of the final text raises the revision by exactly one.
TEST_F(Draft, AutosaveRunsOnceAfterTheLastOfSeveralEdits) {
    const auto library = openEmpty();
    const Note note = add(*library, "# Plan");
    ASSERT_TRUE(library->select(note.id));
    library->edit("# Plan\n\na");
    scheduler_->advance(0.1);
    library->edit("# Plan\n\nab");
    scheduler_->advance(0.1);
    library->edit("# Plan\n\nabc");
    scheduler_->advance(MobileLibrary::autosaveDelay - 0.01);
    // An unchanged revision proves the timers of the first two edits never fired.
    EXPECT_EQ(library->repository()->note(note.id)->revision, note.revision);
    EXPECT_TRUE(library->dirty());
    scheduler_->advance(0.02);
    const auto stored = library->repository()->note(note.id);
    EXPECT_EQ(stored->markdown, "# Plan\n\nabc");
    EXPECT_EQ(stored->revision, note.revision + 1);
    EXPECT_FALSE(library->dirty());
    // After the autosave, the open note and the draft follow the stored copy.
    EXPECT_EQ(library->selectedNote()->revision, stored->revision);
    EXPECT_EQ(library->draft(), "# Plan\n\nabc");
}

// Releases the controller while one autosave is still waiting. Advancing the scheduler past the
// delay then fires it, and the test passes only if that does not crash.
TEST_F(Draft, AnAutosaveOutlivingItsControllerDoesNothing) {
    auto library = openEmpty();
    const Note note = add(*library, "# Plan");
    ASSERT_TRUE(library->select(note.id));
    library->edit("# Plan\n\nlost with the window");
    library.reset();
    scheduler_->advance(1);  // must not touch the destroyed controller
    SUCCEED();
}

// The draft starts from the note's base revision, and a direct repository save then moves the
// stored note past it. The flush keeps the stored text and writes the draft into a new note.
TEST_F(Draft, ADraftOverAStoredNoteThatMovedOnBecomesAConflictCopy) {
    const auto library = openEmpty();
    const Note note = add(*library, "# Plan\n\nbase");
    ASSERT_TRUE(library->select(note.id));
    library->edit("# Plan\n\nmine");
    Note theirs = note;
    theirs.markdown = "# Plan\n\ntheirs";
    // Saves a changed copy straight to the repository without going through the controller, so the
    // open draft is now behind the stored note.
    library->repository()->save(theirs, true);

    // The spy counts pendingRedirectChanged, which the flush must emit exactly once.
    QSignalSpy redirects(library.get(), &MobileLibrary::pendingRedirectChanged);
    ASSERT_TRUE(library->flush());
    EXPECT_EQ(library->repository()->note(note.id)->markdown, "# Plan\n\ntheirs");
    ASSERT_TRUE(library->pendingRedirect());
    EXPECT_EQ(library->pendingRedirect()->oldID, note.id);
    // pendingRedirect carries the old and new ids so the view can move from the original to the
    // copy. The selection has already moved before the caller reads it.
    const Uuid copyID = library->pendingRedirect()->newID;
    EXPECT_NE(copyID, note.id);
    EXPECT_EQ(library->selectedID(), copyID);
    EXPECT_EQ(library->selectedNote()->id, copyID);
    const auto copy = library->repository()->note(copyID);
    ASSERT_TRUE(copy);
    // The copy's text opens with its own title above the draft.
    const std::string copyText = "# Plan (conflict copy)\n\n# Plan\n\nmine";
    EXPECT_EQ(copy->markdown, copyText);
    EXPECT_EQ(copy->title, std::string("Plan") + ConflictResolver::copySuffix);
    EXPECT_EQ(library->draft().toStdString(), copyText);
    EXPECT_FALSE(library->dirty());
    EXPECT_EQ(redirects.count(), 1);
    // pendingRedirectValue exposes the same redirect as a map, with newID as a string.
    EXPECT_EQ(library->pendingRedirectValue().value("newID").toString().toStdString(), copyID.string());

    // Further edits go to the copy with plain saves.
    library->edit("# Plan\n\nmine, later");
    // This flush writes to the copy directly: its stored text is exactly the draft, with no
    // heading added again.
    ASSERT_TRUE(library->flush());
    EXPECT_EQ(library->repository()->note(copyID)->markdown, "# Plan\n\nmine, later");
    // The redirect stays pending until it is cleared explicitly.
    library->clearPendingRedirect();
    EXPECT_FALSE(library->pendingRedirect());
}

// With a session key set, select decrypts the protected note into the draft. The conflict copy
// must also get a session, so both notes stay unlocked.
TEST_F(Draft, AConflictCopyOfAnUnlockedNoteIsUnlockedToo) {
    const auto library = openEmpty();
    const Note note = protect(*library, add(*library, "# Secret\n\nbase"));
    MobileLibraryProbe::setSessionKey(*library, note.id, keyOf(note));
    ASSERT_TRUE(library->select(note.id));
    EXPECT_EQ(library->draft(), "# Secret\n\nbase");
    library->edit("# Secret\n\nmine");
    // Another save of the stored note raises its revision underneath the draft.
    library->repository()->save(
        EncryptionService::keyless().updating(note, "# Secret\n\ntheirs", keyOf(note)), true);

    ASSERT_TRUE(library->flush());
    ASSERT_TRUE(library->pendingRedirect());
    const Uuid copyID = library->pendingRedirect()->newID;
    EXPECT_EQ(library->pendingRedirect()->oldID, note.id);
    EXPECT_FALSE(library->isLocked());
    EXPECT_TRUE(MobileLibraryProbe::hasSession(*library, note.id));
    EXPECT_TRUE(MobileLibraryProbe::hasSession(*library, copyID));
    EXPECT_EQ(library->repository()->note(copyID)->title, std::string("Secret") + ConflictResolver::copySuffix);
    // Unlike the plain case, the copy stores the draft as typed, with no heading line added above
    // it, while its title still carries copySuffix.
    EXPECT_EQ(storedText(*library, copyID), "# Secret\n\nmine");
    EXPECT_EQ(storedText(*library, note.id), "# Secret\n\ntheirs");
    ASSERT_TRUE(library->select(note.id));
    EXPECT_FALSE(library->isLocked());
    EXPECT_EQ(library->draft(), "# Secret\n\ntheirs");
}

// Selecting the note that is already open returns true and saves nothing. Selecting a deleted or
// unknown id returns false and keeps the old selection, but saves the dirty draft first.
TEST_F(Draft, SelectingTheOpenNoteSavesNothingAndAMissingNoteStaysClosed) {
    const auto library = openEmpty();
    const Note note = add(*library, "# Plan");
    Note gone = add(*library, "# Gone");
    gone.isDeleted = true;
    gone = library->repository()->save(gone, false);
    ASSERT_TRUE(library->select(note.id));
    library->edit("# Plan\n\nunsaved");

    EXPECT_TRUE(library->select(note.id));
    EXPECT_TRUE(library->dirty());
    EXPECT_EQ(library->repository()->note(note.id)->markdown, "# Plan");

    // The note saved with isDeleted counts as missing just like a random id, and neither case sets
    // an error message.
    for (const Uuid& id : {gone.id, Uuid::random()}) {
        EXPECT_FALSE(library->select(id));
        EXPECT_EQ(library->selectedID(), note.id);
        EXPECT_TRUE(library->errorMessage().isEmpty());
    }
    // The draft was saved on the way.
    EXPECT_EQ(library->repository()->note(note.id)->markdown, "# Plan\n\nunsaved");
    EXPECT_FALSE(library->dirty());
}

// While the store refuses writes, select cannot save the draft and so will not leave it.
// Selection, draft and dirty flag all stay, and errorMessage explains the restoration.
TEST_F(Draft, OpeningAnotherNoteAfterAFailedSaveKeepsTheDraftOpen) {
    const auto library = openEmpty();
    const Note first = add(*library, "# First");
    const Note second = add(*library, "# Second");
    ASSERT_TRUE(library->select(first.id));
    // Source mode is turned on so the test can show that it is reset once another note finally
    // opens.
    library->setSourceMode(true);
    library->edit("# First\n\nunsaved");
    ASSERT_TRUE(NoteRepositoryProbe::beginLibraryReplacement(*library->repository()));
    EXPECT_FALSE(library->select(second.id));
    EXPECT_EQ(library->selectedID(), first.id);
    EXPECT_EQ(library->draft(), "# First\n\nunsaved");
    EXPECT_TRUE(library->dirty());
    EXPECT_EQ(library->errorMessage().toStdString(),
              "Yelk is restoring this library. Your edit has not been saved yet; try again when restoration finishes.");
    NoteRepositoryProbe::endLibraryReplacement(*library->repository());
    // Once writes are allowed again, the same select saves the draft and switches notes.
    EXPECT_TRUE(library->select(second.id));
    EXPECT_FALSE(library->sourceMode());
    EXPECT_EQ(library->repository()->note(first.id)->markdown, "# First\n\nunsaved");
}

// Without a session key the protected note opens locked with an empty draft. Edits are dropped,
// nothing becomes dirty and no autosave is scheduled.
TEST_F(Draft, ALockedNoteOpensEmptyIgnoresEditsAndIsNotSaved) {
    const auto library = openEmpty();
    const Note note = protect(*library, add(*library, "# Secret\n\nbody"));
    ASSERT_TRUE(library->select(note.id));
    EXPECT_TRUE(library->isLocked());
    EXPECT_EQ(library->draft(), "");
    library->edit("typed while locked");
    EXPECT_FALSE(library->dirty());
    EXPECT_EQ(scheduler_->waiting(), 0u);

    // A dirty draft of a locked note (its session dropped) is refused.
    MobileLibraryProbe::openWithEdits(*library, note, "# Secret\n\nedited");
    // flush refuses the locked note and sets lockedMessage, and the stored revision stays the
    // same.
    EXPECT_FALSE(library->flush());
    EXPECT_EQ(library->errorMessage().toStdString(), lockedMessage);
    EXPECT_EQ(library->repository()->note(note.id)->revision, note.revision);
}

// Creating a note under a tag filter writes the tag into the body. The tag with a space is closed
// by a trailing # so that the whole tag is kept.
TEST_F(Draft, ANewNoteUnderATagFilterCarriesTheTag) {
    struct Case {
        std::string tag;
        std::string text;
    };
    const Case cases[] = {
        {"work/meetings", "# Untitled\n\n#work/meetings\n"},
        {"to read", "# Untitled\n\n#to read#\n"},
    };
    const auto library = openEmpty();
    // After each create, the filter returns to all and the query is cleared, so the new note is
    // visible and selected, stored at revision 1.
    for (const auto& [tag, text] : cases) {
        library->setFilter(LibraryFilter::tag(tag));
        library->setQuery("anything");
        const auto id = library->create();
        ASSERT_TRUE(id) << tag;
        EXPECT_EQ(library->repository()->note(*id)->markdown, text) << tag;
        EXPECT_EQ(library->filter(), LibraryFilter::all());
        EXPECT_EQ(library->query(), "");
        EXPECT_EQ(library->selectedID(), id);
        EXPECT_EQ(library->draft().toStdString(), text);
        EXPECT_EQ(library->repository()->note(*id)->revision, 1);
    }
    // The archive filter carries no tag, so the new note gets only the untitled heading.
    library->setFilter(LibraryFilter::archive());
    const auto plain = library->create();
    EXPECT_EQ(library->repository()->note(*plain)->markdown, "# Untitled\n\n");
}

TEST_F(Draft, ANewNoteFromATemplateStartsWithItsText) {
    const auto library = openEmpty();
    const NoteTemplate& journal = NoteTemplate::all().at(2);
    // A tag filter is active, yet the note's text equals the template's text for the current time:
    // no tag line is added.
    library->setFilter(LibraryFilter::tag("work"));
    const auto id = library->create(journal);
    ASSERT_TRUE(id);
    EXPECT_EQ(library->repository()->note(*id)->markdown, journal.markdown(clock_->now()));
}

// update changes the stored version of the given note after saving any dirty draft. It never
// replaces the draft text of the open note.
TEST_F(Draft, UpdateChangesTheStoredNoteAndOnlyFollowsTheOpenOne) {
    const auto library = openEmpty();
    const Note open = add(*library, "# Open");
    const Note other = add(*library, "# Other");
    ASSERT_TRUE(library->select(open.id));
    library->edit("# Open\n\ndraft");
    ASSERT_TRUE(library->flush());
    library->edit("# Open\n\ndraft 2");
    const Note selectedBefore = *library->selectedNote();

    // The caller's copy is stale on purpose: the change applies to the stored note.
    library->update(other, [](Note& note) { note.isPinned = true; });
    EXPECT_TRUE(library->repository()->note(other.id)->isPinned);
    EXPECT_EQ(library->repository()->note(other.id)->markdown, "# Other");
    EXPECT_EQ(library->selectedID(), open.id);
    EXPECT_EQ(library->draft(), "# Open\n\ndraft 2");
    // The draft was saved first, so the open note moved on with that save only.
    EXPECT_EQ(library->selectedNote()->revision, selectedBefore.revision + 1);

    library->edit("# Open\n\ndraft 3");
    // When the open note itself is updated, selectedNote becomes the stored result and the draft
    // text stays. Because it was saved first, it is no longer dirty.
    library->update(open, [](Note& note) { note.isArchived = true; });
    EXPECT_TRUE(library->selectedNote()->isArchived);
    EXPECT_EQ(*library->selectedNote(), *library->repository()->note(open.id));
    EXPECT_EQ(library->draft(), "# Open\n\ndraft 3");
    EXPECT_FALSE(library->dirty());
    // The next save is a plain one, not a conflict copy.
    library->edit("# Open\n\ndraft 4");
    ASSERT_TRUE(library->flush());
    // No redirect shows that update moved the draft's base up to the revision it stored.
    EXPECT_FALSE(library->pendingRedirect());
}

// Two edits saved ten clock minutes apart give the note its history. The test takes the last entry
// of noteHistory as the version that holds the first text.
TEST_F(Draft, HistoryComparesAndRestoresThroughTheController) {
    const auto library = openEmpty();
    const Note note = add(*library, "# Plan\n\none");
    ASSERT_TRUE(library->select(note.id));
    clock_->advance(600);
    library->edit("# Plan\n\ntwo");
    ASSERT_TRUE(library->flush());
    clock_->advance(600);
    library->edit("# Plan\n\nthree");  // saved by the history operation itself
    const auto versions = library->repository()->noteHistory(note.id);
    ASSERT_FALSE(versions.empty());
    const Uuid first = versions.back().id;

    // compareHistory saves the dirty draft first, so currentMarkdown is the third text that was
    // just typed.
    const auto comparison = library->compareHistory(first);
    EXPECT_FALSE(library->dirty());
    EXPECT_EQ(comparison.historicalMarkdown, "# Plan\n\none");
    EXPECT_EQ(comparison.currentMarkdown, "# Plan\n\nthree");

    // restoreHistory stores the old text as the note and reloads the draft from it, leaving
    // nothing dirty.
    library->restoreHistory(first);
    EXPECT_EQ(library->draft(), "# Plan\n\none");
    EXPECT_FALSE(library->dirty());
    EXPECT_EQ(*library->selectedNote(), *library->repository()->note(note.id));
    EXPECT_EQ(library->repository()->note(note.id)->markdown, "# Plan\n\none");

    // An unknown version id throws YelkError with a message for the user instead of returning an
    // empty comparison.
    try {
        library->compareHistory(Uuid::random());
        ADD_FAILURE() << "a missing version compared";
    } catch (const YelkError& error) {
        EXPECT_STREQ(error.what(), "This earlier version is no longer available.");
    }
}

// Gives a plain note a history, then protects it. With no session the selected note is locked, so
// both history operations must throw lockedMessage.
TEST_F(Draft, HistoryOfALockedNoteIsRefused) {
    const auto library = openEmpty();
    const Note note = add(*library, "# Secret\n\none");
    clock_->advance(600);
    // The lambda returns a copy of the note with new text, which is saved directly so that a
    // history entry exists before protection.
    library->repository()->save([&] {
        Note next = note;
        next.markdown = "# Secret\n\ntwo";
        return next;
    }(), true);
    const Note sealed = protect(*library, *library->repository()->note(note.id));
    ASSERT_TRUE(library->select(sealed.id));
    const Uuid version = library->repository()->noteHistory(note.id).back().id;
    const auto before = library->repository()->note(note.id);
    for (const auto& operation : std::vector<std::function<void()>>{
             [&] { library->compareHistory(version); }, [&] { library->restoreHistory(version); }}) {
        try {
            operation();
            ADD_FAILURE() << "a locked note's history was used";
        } catch (const YelkError& error) {
            EXPECT_STREQ(error.what(), lockedMessage);
        }
    }
    // Comparing the whole note shows that the refused calls changed nothing in the store.
    EXPECT_EQ(*library->repository()->note(note.id), *before);
}

}  // namespace
}  // namespace yelk
