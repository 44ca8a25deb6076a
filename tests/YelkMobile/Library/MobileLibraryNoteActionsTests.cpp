// What the note list asks of the controller: toggling a note's flag on its
// stored copy, making a new note, and syncing now.

#include <QSignalSpy>

#include "YelkMobile/MobileLibraryTestSupport.hpp"
#include "Store/Probe.hpp"

namespace yelk {
namespace {

// Tests of what the note list asks of the controller: toggleNoteFlag, createNote and syncNow, on
// the fixture's empty library. Each toggle is checked against the copy read back from the
// repository. One flag must flip on the latest stored version, the revision must rise and the list
// must refresh. An open draft is saved before the action, and a draft that cannot be saved blocks
// it. A controller whose library failed to open must take each action without effect.
class NoteActions : public uitest::LibraryFixture {};

TEST_F(NoteActions, ATogglePutsOneFlagOnTheStoredCopyAndRefreshes) {
    const auto library = openEmpty();
    const Note row = add(*library, "# Plans\n\nOld text");
    library->refresh();
    // The stored note moved on after the row was drawn; the toggle keeps that.
    Note newer = *library->repository()->note(row.id);
    newer.markdown = "# Plans\n\nNewer text";
    library->repository()->save(newer, true);

    struct Step {
        MobileLibrary::NoteFlag flag;
        bool Note::*field;
        bool listedAfter;
    };
    // Each flag is turned on and then off again. listedAfter follows the all-notes list, which
    // drops archived and trashed notes but keeps pinned ones.
    const Step steps[] = {
        {MobileLibrary::NoteFlag::pinned, &Note::isPinned, true},
        {MobileLibrary::NoteFlag::archived, &Note::isArchived, false},
        {MobileLibrary::NoteFlag::archived, &Note::isArchived, true},
        {MobileLibrary::NoteFlag::trashed, &Note::isTrashed, false},
        {MobileLibrary::NoteFlag::trashed, &Note::isTrashed, true},
        {MobileLibrary::NoteFlag::pinned, &Note::isPinned, true},
    };
    for (const Step& step : steps) {
        const Note before = *library->repository()->note(row.id);
        library->toggleNoteFlag(row.id, step.flag);
        const Note after = *library->repository()->note(row.id);
        // Member pointers let one loop compare whichever flag the step names.
        EXPECT_EQ(after.*step.field, !(before.*step.field));
        EXPECT_EQ(after.markdown, "# Plans\n\nNewer text");
        EXPECT_GT(after.revision, before.revision);
        // Only the toggled flag changed.
        Note expected = before;
        expected.*step.field = !(before.*step.field);
        EXPECT_EQ(after.isPinned, expected.isPinned);
        EXPECT_EQ(after.isArchived, expected.isArchived);
        EXPECT_EQ(after.isTrashed, expected.isTrashed);
        const bool listed = std::any_of(library->notes().begin(), library->notes().end(),
                                        [&](const Note& n) { return n.id == row.id; });
        EXPECT_EQ(listed, step.listedAfter);
    }
    // The toggles leave changes queued in the repository for sync.
    EXPECT_FALSE(library->repository()->pendingChanges().empty());
    EXPECT_TRUE(library->errorMessage().isEmpty());
}

TEST_F(NoteActions, AToggleOfAnUnknownNoteOrFlagChangesNothing) {
    const auto library = openEmpty();
    const Note note = add(*library, "# Kept");
    library->refresh();
    const qint64 generation = library->generation();
    // A random id, an unknown flag name and a text that is not a uuid must each leave the
    // generation, the revision and the error message untouched.
    library->toggleNoteFlag(Uuid::random(), MobileLibrary::NoteFlag::pinned);
    library->toggleNoteFlag(QString::fromStdString(note.id.string()), "starred");
    library->toggleNoteFlag("not a uuid", "pinned");
    EXPECT_EQ(library->generation(), generation);
    EXPECT_EQ(library->repository()->note(note.id)->revision, note.revision);
    EXPECT_TRUE(library->errorMessage().isEmpty());
    // The screens' form works by name.
    library->toggleNoteFlag(QString::fromStdString(note.id.string()), "pinned");
    EXPECT_TRUE(library->repository()->note(note.id)->isPinned);
}

TEST_F(NoteActions, AToggleOfTheOpenNoteKeepsItCurrentAndAFailedDraftSaveStopsIt) {
    const auto library = openEmpty();
    const Note note = add(*library, "# Open");
    library->refresh();
    MobileLibraryProbe::openWithEdits(*library, note, "# Open\n\nedited");
    // Toggling the open note saves its draft first, so the stored note has both the edit and the
    // pin. The selection becomes that stored copy.
    library->toggleNoteFlag(note.id, MobileLibrary::NoteFlag::pinned);
    // The draft was saved first, and the open note is the saved copy.
    const Note stored = *library->repository()->note(note.id);
    EXPECT_TRUE(stored.isPinned);
    EXPECT_EQ(stored.markdown, "# Open\n\nedited");
    ASSERT_TRUE(library->selectedNote().has_value());
    EXPECT_EQ(*library->selectedNote(), stored);

    // A draft that cannot be saved stops the toggle.
    openWithUnsavableEdits(*library);
    const Note beforeToggle = *library->repository()->note(note.id);
    library->toggleNoteFlag(note.id, MobileLibrary::NoteFlag::trashed);
    EXPECT_FALSE(library->repository()->note(note.id)->isTrashed);
    EXPECT_EQ(library->repository()->note(note.id)->revision, beforeToggle.revision);
    EXPECT_FALSE(library->errorMessage().isEmpty());
}

TEST_F(NoteActions, ANewNoteCarriesTheTagOfATagFilterAndBecomesTheOpenNote) {
    struct Case {
        const char* tag;  // nullptr: all notes
        const char* markdown;
    };
    // The filter's tag is written below the title. A tag with a space is closed with a trailing #.
    const Case cases[] = {
        {nullptr, "# Untitled\n\n"},
        {"work/meetings", "# Untitled\n\n#work/meetings\n"},
        {"reading list", "# Untitled\n\n#reading list#\n"},
    };
    int folder = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.markdown);
        // Each case opens its own folder, so notes made in earlier cases do not change this list.
        const auto library = open({}, data() / "Lib" / std::to_string(++folder), false);
        add(*library, "# Other #work/meetings #reading list#");
        if (c.tag) library->setFilter(LibraryFilter::tag(c.tag));
        library->setQuery("other");
        QSignalSpy selected(library.get(), &MobileLibrary::selectedIDChanged);
        // Advancing the clock lets createdAt be compared with clock_->now().
        clock_->advance(1);
        const QString id = library->createNote();
        ASSERT_FALSE(id.isEmpty());
        const auto note = library->repository()->note(*Uuid::parse(id.toStdString()));
        ASSERT_TRUE(note.has_value());
        EXPECT_EQ(note->markdown, c.markdown);
        EXPECT_EQ(note->createdAt, clock_->now());
        // createNote clears the filter and the query so the new note is listed. It selects the
        // note once and loads its body as a clean draft.
        EXPECT_EQ(library->filter(), LibraryFilter::all());
        EXPECT_EQ(library->query(), "");
        EXPECT_EQ(library->selectedIDText(), id);
        EXPECT_EQ(selected.count(), 1);
        EXPECT_EQ(library->draft().toStdString(), note->markdown);
        EXPECT_FALSE(library->dirty());
        EXPECT_EQ(library->notes().front().id, note->id);  // the newest comes first
    }
}

TEST_F(NoteActions, NoNewNoteWhenTheDraftCannotBeSavedOrNoLibraryIsOpen) {
    const auto library = openEmpty();
    const Note note = add(*library, "# Open");
    library->refresh();
    const Note sealed = openWithUnsavableEdits(*library);
    // With an unsavable draft, createNote returns empty and makes nothing. The store keeps two
    // notes and the selection stays on the sealed note.
    EXPECT_EQ(library->createNote(), "");
    EXPECT_EQ(library->repository()->allNotes(false).size(), 2u);
    EXPECT_EQ(library->selectedIDText(), QString::fromStdString(sealed.id.string()));

    // A library that failed to open makes nothing and does not crash.
    applicationSupport_ = std::nullopt;
    const auto closed = open();
    ASSERT_FALSE(closed->hasLibrary());
    EXPECT_EQ(closed->createNote(), "");
    closed->toggleNoteFlag(note.id, MobileLibrary::NoteFlag::pinned);
    closed->syncNow();
}

TEST_F(NoteActions, SyncLabelIsTheStatusLabel) {
    const auto library = openEmpty();
    // With the cloud off, the label reports the local save.
    EXPECT_EQ(library->syncLabel(), "Saved on this device");
    EXPECT_FALSE(library->cloudEnabled());
    library->syncNow();  // sync is off: nothing to do, nothing reported
    EXPECT_TRUE(library->errorMessage().isEmpty());
}

}  // namespace
}  // namespace yelk
