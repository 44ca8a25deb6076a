// The controller's lists: refreshes, the delayed search, filters, the tag
// tree and list models that change only where their contents changed.

#include <QSignalSpy>
#include <QTest>

#include "Shell/MobileBrowseModel.hpp"
#include "YelkMobile/MobileLibraryTestSupport.hpp"
#include "Store/Probe.hpp"

namespace yelk {
namespace {

// Tests of the controller's lists, run on the fixture's empty library with a scheduler and clock
// that move only when the test advances them. Each test adds notes, refreshes or changes the query
// or filter, and then checks the listed notes, the tags, the generation and the signals. Advancing
// scheduler_ by hand times the delayed search exactly. The model tests give MobileNoteListModel
// new row orders and count the row signals it raises, expecting moves, inserts, removes and single
// data changes and no reset. Lists adds only titles, which turns a note order into plain strings.
class Lists : public uitest::LibraryFixture {
protected:
    // Keeps the list order, so an expectation can state both the notes and their order as plain
    // titles.
    static std::vector<std::string> titles(const std::vector<Note>& notes) {
        std::vector<std::string> out;
        for (const auto& note : notes) out.push_back(note.title);
        return out;
    }
};

TEST_F(Lists, EveryRefreshRaisesGenerationAndEqualListsStayQuiet) {
    const auto library = openEmpty();
    add(*library, "# One");
    QSignalSpy generation(library.get(), &MobileLibrary::generationChanged);
    QSignalSpy notes(library.get(), &MobileLibrary::notesChanged);
    QSignalSpy all(library.get(), &MobileLibrary::allNotesChanged);
    QSignalSpy tags(library.get(), &MobileLibrary::tagsChanged);
    const auto before = library->generation();
    // The first refresh picks up the note added after opening, so the generation rises and both
    // list signals fire once.
    library->refresh();
    EXPECT_EQ(library->generation(), before + 1);
    EXPECT_EQ(notes.count(), 1);
    EXPECT_EQ(all.count(), 1);
    // This refresh finds equal lists: the generation still rises by one, but notesChanged and
    // allNotesChanged stay at one and tagsChanged never fires.
    library->refresh();
    EXPECT_EQ(library->generation(), before + 2);
    EXPECT_EQ(generation.count(), 2);
    EXPECT_EQ(notes.count(), 1);
    EXPECT_EQ(all.count(), 1);
    EXPECT_EQ(tags.count(), 0);
}

TEST_F(Lists, AFailedReadKeepsTheListsAndReportsTheStoreText) {
    const auto library = openEmpty();
    add(*library, "# One");
    library->refresh();
    const auto generation = library->generation();
    // A read that fails for a cause other than damage (a note that does not
    // decode is left out instead of failing the read).
    NoteRepositoryProbe::database(*library->repository()).write([](db::Connection& db) {
        db.execute("UPDATE notes SET pinned = pinned");
        // Renaming the table away makes the next read fail on a missing table, not on a note that
        // does not decode.
        db.execute("ALTER TABLE notes RENAME TO notesAside");
    });
    library->refresh();
    // The failed read leaves the generation and the last list as they were. The message is the
    // store's text, without the open-failure prefix.
    EXPECT_EQ(library->generation(), generation);
    EXPECT_EQ(titles(library->notes()), std::vector<std::string>{"One"});
    EXPECT_FALSE(library->errorMessage().isEmpty());
    EXPECT_FALSE(library->errorMessage().startsWith(QString::fromUtf8(MobileLibrary::openFailurePrefix)));
}

TEST_F(Lists, SearchRefreshesOnceAfterABurstOfTypingWithTheFinalText) {
    const auto library = openEmpty();
    add(*library, "# Garden plans\n\nTomatoes and basil");
    add(*library, "# Groceries\n\nTomato soup");
    add(*library, "# Travel");
    library->refresh();
    QSignalSpy refreshes(library.get(), &MobileLibrary::generationChanged);
    const QString typed = "tomat";
    // Each keystroke sets the query, calls searchChanged and lets 0.1 s pass. None of the five
    // keystrokes brings a refresh, because each one restarts the wait.
    for (int i = 1; i <= typed.size(); ++i) {
        library->setQuery(typed.left(i));
        library->searchChanged();
        scheduler_->advance(0.1);
    }
    EXPECT_EQ(refreshes.count(), 0);
    // 0.1 + 0.039 = 0.139 s after the last keystroke there is still no refresh. At 0.141 s there
    // is exactly one, so the delay lies between those two.
    scheduler_->advance(0.039);
    EXPECT_EQ(refreshes.count(), 0);
    scheduler_->advance(0.002);
    EXPECT_EQ(refreshes.count(), 1);
    // Both tomato notes match the prefix "tomat". Groceries was added later, so it comes first.
    EXPECT_EQ(titles(library->notes()), (std::vector<std::string>{"Groceries", "Garden plans"}));
    // The query is read when the delay ends, not when typing started.
    library->setQuery("basil");
    library->searchChanged();
    // Only searchChanged starts the wait. "travel" is set after it and is still the text used when
    // the delay ends.
    library->setQuery("travel");
    scheduler_->advance(1);
    EXPECT_EQ(titles(library->notes()), std::vector<std::string>{"Travel"});
    // After the delay fires, no task is left waiting.
    EXPECT_EQ(scheduler_->waiting(), 0u);
}

TEST_F(Lists, SearchTextsOfSpacesQuotesAndTwoWords) {
    const auto library = openEmpty();
    add(*library, "# Alpha\n\nsay \"hi\" there");
    add(*library, "# Beta\n\nalphabet soup");
    library->refresh();
    const auto all = library->notes();
    // A query of spaces alone counts as no query, so the list equals the unfiltered one.
    library->setQuery("   ");
    library->refresh();
    EXPECT_EQ(library->notes(), all);
    // An unbalanced quote must not reach the store as an error.
    library->setQuery("\"hi");
    library->refresh();
    EXPECT_TRUE(library->errorMessage().isEmpty()) << library->errorMessage().toStdString();
    // "alpha" matches Beta's "alphabet" and "sou" matches its "soup", so each word matches as a
    // prefix. Alpha has no word starting "sou" and drops out.
    library->setQuery("alpha sou");
    library->refresh();
    EXPECT_EQ(titles(library->notes()), std::vector<std::string>{"Beta"});
}

TEST_F(Lists, ADelayThatOutlivesTheControllerDoesNothing) {
    auto library = openEmpty();
    // A search is still waiting when the controller is destroyed. Advancing past the delay must
    // not run its refresh, and the test passes if nothing crashes.
    library->searchChanged();
    library.reset();
    scheduler_->advance(1);
    SUCCEED();
}

TEST_F(Lists, SetFilterClearsTheSearchAndRefreshesAtOnce) {
    const auto library = openEmpty();
    // The filters' results below show that Kept is archived, Both is archived and trashed, and Bin
    // is trashed only.
    add(*library, "# Kept", true);
    add(*library, "# Both", true, true);
    add(*library, "# Bin", false, true);
    library->setQuery("kept");
    library->refresh();
    QSignalSpy query(library.get(), &MobileLibrary::queryChanged);
    // setFilter empties the query with one queryChanged and refreshes at once, without the search
    // delay. The archive shows Kept and leaves out the trashed Both.
    library->setFilter(LibraryFilter::archive());
    EXPECT_EQ(library->query(), "");
    EXPECT_EQ(query.count(), 1);
    EXPECT_EQ(titles(library->notes()), std::vector<std::string>{"Kept"});
    // chooseFilter takes a name and returns an empty string on success. An unknown name returns a
    // message and keeps the trash filter.
    EXPECT_EQ(library->chooseFilter("trash"), "");
    EXPECT_EQ(titles(library->notes()), (std::vector<std::string>{"Bin", "Both"}));
    EXPECT_FALSE(library->chooseFilter("everything").isEmpty());
    EXPECT_EQ(library->filter(), LibraryFilter::trash());
}

TEST_F(Lists, SetFilterAfterAFailedSaveChangesNothing) {
    const auto library = openEmpty();
    Note note = add(*library, "# Secret");
    library->setQuery("sec");
    library->refresh();
    const auto generation = library->generation();
    // The test relies on the empty encryption envelope making the opened draft fail to save.
    note.encryption = EncryptionEnvelope{};
    MobileLibraryProbe::openWithEdits(*library, note, "edited");
    QSignalSpy filter(library.get(), &MobileLibrary::filterChanged);
    // setFilter saves the draft first. Because that save fails, the filter, query, generation and
    // signals stay unchanged, and the draft stays dirty with an error.
    library->setFilter(LibraryFilter::trash());
    EXPECT_EQ(library->filter(), LibraryFilter::all());
    EXPECT_EQ(library->query(), "sec");
    EXPECT_EQ(library->generation(), generation);
    EXPECT_EQ(filter.count(), 0);
    EXPECT_FALSE(library->errorMessage().isEmpty());
    EXPECT_TRUE(library->dirty());
}

TEST_F(Lists, ASaveOverANoteThatMovedOnNeverOverwritesIt) {
    const auto library = openEmpty();
    Note note = add(*library, "# Draft");
    MobileLibraryProbe::openWithEdits(*library, note, "# Draft\n\nmine");
    Note elsewhere = note;
    elsewhere.markdown = "# Draft\n\ntheirs";
    // Another writer stores a different body under the same id after the draft was opened.
    library->repository()->save(elsewhere, true);
    // flush still succeeds, but the stored note keeps the other text. The draft goes to a new
    // note, reached through pendingRedirect, with " (conflict copy)" added to its title.
    EXPECT_TRUE(library->flush());
    EXPECT_EQ(library->repository()->note(note.id)->markdown, "# Draft\n\ntheirs");
    ASSERT_TRUE(library->pendingRedirect());
    EXPECT_EQ(library->repository()->note(library->pendingRedirect()->newID)->markdown,
              "# Draft (conflict copy)\n\n# Draft\n\nmine");
    // This draft is reopened on the current stored copy, so saving the same edit now replaces the
    // stored text.
    MobileLibraryProbe::openWithEdits(*library, *library->repository()->note(note.id), "# Draft\n\nmine");
    EXPECT_TRUE(library->flush());
    EXPECT_EQ(library->repository()->note(note.id)->markdown, "# Draft\n\nmine");
    EXPECT_FALSE(library->dirty());
}

TEST_F(Lists, TagFilterMatchesTheTagOrBelowItUnderCanonicalEquivalence) {
    const auto library = openEmpty();
    add(*library, "# A\n\n#work");
    add(*library, "# B\n\n#work/meetings");
    add(*library, "# C\n\n#workshop");
    add(*library, "# D\n\n#Work");
    add(*library, "# E\n\n#caf\u00e9/paris");    // composed
    // "work" matches #work and #work/meetings but not #workshop or #Work. Matching is by whole
    // path segment and by case. The newer B lists first.
    library->setFilter(LibraryFilter::tag("work"));
    EXPECT_EQ(titles(library->notes()), (std::vector<std::string>{"B", "A"}));
    library->setFilter(LibraryFilter::tag("caf\u00e9"));
    EXPECT_EQ(titles(library->notes()), std::vector<std::string>{"E"});
    // The decomposed spelling (e plus a combining acute) is canonically equal to the composed
    // café, so it finds E. "cafe" without the accent is a different tag.
    library->setFilter(LibraryFilter::tag("cafe\u0301/paris"));
    EXPECT_EQ(titles(library->notes()), std::vector<std::string>{"E"});
    library->setFilter(LibraryFilter::tag("cafe"));
    EXPECT_TRUE(library->notes().empty());
}

TEST_F(Lists, TagTreeListsEveryPathOnceSortedByCodePoint) {
    const auto library = openEmpty();
    add(*library, "# A\n\n#a//b and #ideas/someday");
    add(*library, "# B\n\n#Work #caf\u00e9");
    add(*library, "# D\n\n#archived", true);
    add(*library, "# E\n\n#trashed", false, true);
    Note gone = add(*library, "# F\n\n#deleted");
    gone.isDeleted = true;
    library->repository()->save(gone, true);
    QSignalSpy tags(library.get(), &MobileLibrary::tagsChanged);
    library->refresh();
    EXPECT_EQ(tags.count(), 1);
    // Each path and each parent appears once: "#a//b" gives a and a/b, and ideas/someday adds
    // ideas. The archived, trashed and deleted notes add nothing. Code-point order puts capital W
    // before lower-case a.
    EXPECT_EQ(library->tags(), (QStringList{"Work", "a", "a/b", QString::fromUtf8("caf\u00e9"), "ideas",
                                            "ideas/someday"}));
    Note loose;
    // tagTree reads the tags field directly. "/" yields nothing and "//x//" trims to x. a/b/c adds
    // its parents. The decomposed café/b joins the composed café and is shown in composed form.
    loose.tags = {"/", "//x//", "a/b/c", "cafe\u0301/b", "caf\u00e9"};
    EXPECT_EQ(MobileLibrary::tagTree({loose}),
              (QStringList{"a", "a/b", "a/b/c", QString::fromUtf8("caf\u00e9"), QString::fromUtf8("caf\u00e9/b"), "x"}));
}

TEST_F(Lists, TagsCountsAndLookupsKeptAcrossRefreshesEqualAFreshCount) {
    const auto library = openEmpty();
    NoteRepository& store = *library->repository();
    Note plan = add(*library, "# Plan\n\n#work/meetings #work");
    Note home = add(*library, "# Home\n\n#home #work/meetings");
    Note old = add(*library, "# Old\n\n#old", true);
    library->refresh();
    // Loads the stored copy before editing, so each write starts from the latest revision.
    const auto change = [&store](const Note& note, const std::function<void(Note&)>& edit) {
        Note changed = *store.note(note.id);
        edit(changed);
        store.save(changed, true);
    };
    using Write = std::function<void()>;
    // Each entry reaches the store by a different path. The last two bypass this controller's
    // save: raw SQL, and a second repository on the same file.
    const std::vector<std::pair<std::string, Write>> writes = {
        {"a tag added", [&] { change(plan, [](Note& n) { n.markdown += " #ideas/someday"; }); }},
        {"a composed tag", [&] { change(plan, [](Note& n) { n.markdown += " #caf\u00e9"; }); }},
        {"the same tag decomposed, below it, in another note", [&] { add(*library, "# Menu\n\n#cafe\u0301/menu"); }},
        {"the composed one gone, the decomposed one left",
         [&] { change(plan, [](Note& n) { n.markdown = "# Plan\n\n#work/meetings #work #ideas/someday"; }); }},
        {"a note's last tag removed", [&] { change(home, [](Note& n) { n.markdown = "# Home"; }); }},
        {"archiving", [&] { change(plan, [](Note& n) { n.isArchived = true; }); }},
        {"restoring from the archive", [&] { change(plan, [](Note& n) { n.isArchived = false; }); }},
        {"trashing", [&] { change(old, [](Note& n) { n.isTrashed = true; }); }},
        {"marking deleted", [&] { change(old, [](Note& n) { n.isDeleted = true; }); }},
        {"a new note", [&] { add(*library, "# New\n\n#work/new #home"); }},
        {"renaming a tag", [&] { store.renameTag("work", std::string("job"), {}); }},
        {"raw SQL on the store's connection",
         [&] {
             Note n = *store.note(home.id);
             n.markdown = "# Home\n\n#raw";
             n.tags = {"raw"};
             // Writes the encoded record straight into the payload column, bypassing the
             // repository's save.
             NoteRepositoryProbe::execute(store, "UPDATE notes SET payload = ? WHERE id = ?",
                                          db::args(encodedRecord(n), n.id.string()));
         }},
        {"a save through another store on the same file",
         [&] {
             // A second repository on the same root writes outside this controller's store object.
             NoteRepository other(store.root());
             Note n = *other.note(plan.id);
             n.markdown = "# Plan\n\n#elsewhere";
             other.save(n, true);
         }},
    };
    for (const auto& [name, write] : writes) {
        write();
        library->refresh();
        SCOPED_TRACE(name);
        const auto all = store.allNotes(false);
        // After every write, the tag tree and tag counts the controller keeps must equal a fresh
        // count over store.allNotes(false). Each of those notes must also be found by listedNote
        // and be equal to the stored copy.
        EXPECT_EQ(library->tags(), MobileLibrary::tagTree(all));
        EXPECT_EQ(library->tagPaths(), MobileBrowseModel::tagCounts(all));
        for (const Note& note : all) {
            const auto listed = library->listedNote(note.id);
            ASSERT_TRUE(listed) << note.title;
            EXPECT_EQ(*listed, note);
        }
        // A note that left the list is found no more.
        const bool oldListed = std::ranges::any_of(all, [&](const Note& note) { return note.id == old.id; });
        EXPECT_EQ(library->listedNote(old.id) != nullptr, oldListed);
    }
}

TEST_F(Lists, ListModelsChangeOnlyTheRowsThatChanged) {
    const auto library = openEmpty();
    std::vector<Note> saved;
    for (int i = 0; i < 5; ++i) saved.push_back(add(*library, "# Note " + std::to_string(i)));
    library->refresh();
    auto* model = library->notesModel();
    ASSERT_EQ(model->rowCount(), 5);
    // The list is newest first, so Note 4, added last, is row 0.
    EXPECT_EQ(model->data(model->index(0), MobileNoteListModel::TitleRole).toString(), "Note 4");

    QSignalSpy reset(model, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy moved(model, &QAbstractItemModel::rowsMoved);
    QSignalSpy changed(model, &QAbstractItemModel::dataChanged);

    // Editing the oldest note moves it to the top and changes its row alone.
    clock_->advance(10);
    Note edited = saved[0];
    edited.markdown = "# Note 0 again";
    library->repository()->save(edited, true);
    library->refresh();
    EXPECT_EQ(moved.count(), 1);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(model->data(model->index(0), MobileNoteListModel::TitleRole).toString(), "Note 0 again");

    // A new note is one inserted row; a trashed one is one removed row.
    add(*library, "# New");
    Note trashed = saved[2];
    trashed.isTrashed = true;
    library->repository()->save(trashed, true);
    library->refresh();
    EXPECT_EQ(inserted.count(), 1);
    EXPECT_EQ(removed.count(), 1);
    EXPECT_EQ(reset.count(), 0);
    EXPECT_EQ(library->notes(), library->repository()->notes(LibraryFilter::all(), ""));
    std::vector<Note> rows;
    // Rebuilds the list from the id role, so the row order is checked and not just the counts.
    for (int row = 0; row < model->rowCount(); ++row) {
        rows.push_back(*library->repository()->note(
            *Uuid::parse(model->data(model->index(row), MobileNoteListModel::IdRole).toString().toStdString())));
    }
    EXPECT_EQ(rows, library->notes());
}

TEST_F(Lists, ListModelReordersAnyPermutation) {
    MobileNoteListModel model;
    std::vector<Note> notes;
    for (int i = 0; i < 6; ++i) notes.push_back(Note(Uuid::random(), "# " + std::to_string(i), Date{}));
    model.setNotes(notes);
    std::vector<Note> next = {notes[5], notes[3], Note(Uuid::random(), "# new", Date{}), notes[0], notes[4]};
    next[1].isPinned = true;
    // The new order drops a note, adds one, reorders the rest and changes the pinned flag on
    // next[1]. An empty list then clears every row.
    model.setNotes(next);
    EXPECT_EQ(model.notes(), next);
    model.setNotes({});
    EXPECT_EQ(model.rowCount(), 0);
}

TEST_F(Lists, ListModelMovesOneNoteAsOneMove) {
    struct Case {
        const char* name;
        std::vector<int> order;
        bool oneMove;
    };
    // Each order lists old indices in their new positions. Moving one note is one rowsMoved.
    // Swapping the ends needs more than one move, so for it only the changes and the final order
    // are checked.
    const std::vector<Case> cases = {
        {"last to top", {5, 0, 1, 2, 3, 4}, true},     {"top to last", {1, 2, 3, 4, 5, 0}, true},
        {"middle to top", {3, 0, 1, 2, 4, 5}, true},   {"middle to below", {0, 2, 3, 4, 1, 5}, true},
        {"two swapped", {1, 0, 2, 3, 4, 5}, true},     {"ends swapped", {5, 1, 2, 3, 4, 0}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MobileNoteListModel model;
        std::vector<MobileNoteListModel::SharedNote> notes;
        for (int i = 0; i < 6; ++i) {
            notes.push_back(std::make_shared<const Note>(Uuid::random(), "# " + std::to_string(i), Date{}));
        }
        model.setRows(notes);
        std::vector<MobileNoteListModel::SharedNote> next;
        for (int i : c.order) next.push_back(notes[static_cast<std::size_t>(i)]);
        // The moved note changed too, as an edit changes it.
        const auto moved = static_cast<std::size_t>(c.order.front() != 0 ? 0 : 5);
        Note edited = *next[moved];
        edited.markdown = "# edited";
        next[moved] = std::make_shared<const Note>(edited);
        QSignalSpy moves(&model, &QAbstractItemModel::rowsMoved);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        EXPECT_TRUE(model.setRows(next));
        EXPECT_EQ(model.rows(), next);
        EXPECT_EQ(changed.count(), 1);
        EXPECT_EQ(reset.count(), 0);
        if (c.oneMove) {
            EXPECT_EQ(moves.count(), 1);
        }
        std::vector<std::string> titles;
        for (int row = 0; row < model.rowCount(); ++row) {
            titles.push_back(model.data(model.index(row), MobileNoteListModel::TitleRole).toString().toStdString());
        }
        std::vector<std::string> expected;
        for (const auto& note : next) expected.push_back(note->title);
        EXPECT_EQ(titles, expected);
        // Setting the same rows again changes nothing and returns false.
        EXPECT_FALSE(model.setRows(next));
    }
}

TEST(MobileScheduler, RunsOnTheEventLoopAfterTheDelayUnlessCancelled) {
    // continuous() runs tasks on the real event loop, not under the test's manual scheduler.
    auto scheduler = MobileScheduler::continuous();
    int ran = 0;
    int cancelledRan = 0;
    scheduler->schedule(0.01, [&] { ++ran; });
    auto cancelled = scheduler->schedule(0.01, [&] { ++cancelledRan; });
    cancelled->cancel();
    EXPECT_EQ(ran, 0);
    // Waits up to 2 s for the first task, then 30 ms more so the cancelled task's delay has also
    // passed.
    EXPECT_TRUE(QTest::qWaitFor([&] { return ran == 1; }, 2000));
    QTest::qWait(30);
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(cancelledRan, 0);
}

}  // namespace
}  // namespace yelk
