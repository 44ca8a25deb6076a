// The store's cache of decoded notes: lists read through it equal what a
// store that never cached anything reads, after every kind of write, whether
// made through this store, by raw SQL on its connection, or by another
// connection to the same library file.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "StoreFixture.hpp"
#include "YelkCore/Store/NoteCache.hpp"
#include "YelkCore/Store/YelkError.hpp"

namespace yelk::testing {
namespace {

class NoteCache : public StoreTest {
protected:
    // The five notes cover pinned, archived, trashed and tagged cases. Advancing the clock before
    // each save gives them distinct, increasing times.
    NoteCache() {
        work = note("# Plan\n\nkestrel survey #work\n- [ ] book boat");
        home = note("# Garden\n\nkestrels nest here #home/garden");
        pinned = note("# Pinned\n\nalways on top");
        pinned.isPinned = true;
        archived = note("# Old\n\nkestrel archive #work");
        archived.isArchived = true;
        trashed = note("# Gone\n\ntrash me");
        trashed.isTrashed = true;
        for (Note* n : {&work, &home, &pinned, &archived, &trashed}) {
            clock->advance(1);
            // The saved note returned by the store replaces the local copy, so later edits start
            // from what the store holds.
            n->createdAt = n->modifiedAt = clock->now();
            *n = store().save(*n, true);
        }
    }

    /// Every list the store offers, read through `repository`.
    static std::vector<std::vector<Note>> lists(NoteRepository& repository) {
        // The lists cover both allNotes variants, each kind of filter and one search. A write that
        // leaves any one of them stale fails the comparison.
        return {repository.allNotes(true),
                repository.allNotes(false),
                repository.notes(LibraryFilter::all(), ""),
                repository.notes(LibraryFilter::archive(), ""),
                repository.notes(LibraryFilter::trash(), ""),
                repository.notes(LibraryFilter::tag("work"), ""),
                repository.notes(LibraryFilter::tasks(), ""),
                repository.notes(LibraryFilter::all(), "kestr")};
    }

    /// The lists of the cached store equal those of a store opened afresh.
    void expectCurrent(const std::string& after) {
        // A repository opened anew on the same library folder has nothing cached, so its lists are
        // the reference.
        NoteRepository fresh(folder.path() / "Library", clock);
        EXPECT_EQ(lists(store()), lists(fresh)) << "after " << after;
    }

    Note edited(Note n, const std::string& markdown) {
        // Advances the shared clock, so a save of the returned note happens later than every
        // earlier one.
        clock->advance(1);
        n.markdown = markdown;
        return n;
    }

    Note work, home, pinned, archived, trashed;
};

TEST_F(NoteCache, ListsStayCurrentAfterEveryKindOfWrite) {
    using Write = std::function<void()>;
    const std::vector<std::pair<std::string, Write>> writes = {
        {"a save of new text", [this] { store().save(edited(work, "# Plan B\n\nno tasks"), true); }},
        {"a save without queuing", [this] { store().save(edited(home, "# Garden\n\n#home"), false); }},
        {"pinning",
         [this] {
             Note n = *store().note(home.id);
             n.isPinned = true;
             store().save(n, true);
         }},
        {"archiving and trashing",
         [this] {
             Note n = *store().note(pinned.id);
             n.isArchived = true;
             n.isTrashed = true;
             store().save(n, true);
         }},
        {"marking deleted",
         [this] {
             Note n = *store().note(trashed.id);
             n.isDeleted = true;
             store().save(n, true);
         }},
        {"a new note", [this] { store().save(note("# Fresh\n\nkestrel #work/new"), true); }},
        {"renaming a tag", [this] { store().renameTag("work", std::string("job"), {}); }},
        {"restoring an earlier version",
         [this] {
             store().save(edited(*store().note(work.id), "# Plan C"), true);
             const auto history = store().noteHistory(work.id);
             ASSERT_FALSE(history.empty());
             // Restores the last entry of the history. The note's text changes without a plain
             // save of new text.
             store().restoreVersion(history.back().id, std::nullopt);
         }},
        {"a save that fails and rolls back",
         [this] {
             // The hook throws at the step named "save.end", so the save fails after it started
             // writing. The lists must then show the note as it was before.
             NoteRepositoryProbe::setFaultHook(store(), [](std::string_view step) {
                 if (step == "save.end") throw std::runtime_error("cut");
             });
             EXPECT_THROW(store().save(edited(*store().note(home.id), "# Never stored"), true),
                          std::runtime_error);
             // Clearing the hook lets the later writes, and the second pass, succeed.
             NoteRepositoryProbe::setFaultHook(store(), {});
         }},
        {"raw SQL on the store's connection",
         [this] {
             Note n = *store().note(home.id);
             n.title = "Rewritten";
             n.markdown = "# Rewritten";
             // The payload and title columns change behind the store's methods, so the cache must
             // notice a change it did not make.
             NoteRepositoryProbe::execute(store(), "UPDATE notes SET payload = ?, title = ? WHERE id = ?",
                                          db::args(encodedRecord(n), n.title, n.id.string()));
         }},
        {"a save through another store on the same file",
         [this] {
             // A second repository writes through its own connection, and this store's cache has
             // to detect it.
             NoteRepository other(folder.path() / "Library", clock);
             other.save(edited(*other.note(work.id), "# Elsewhere\n\nkestrel"), true);
         }},
        {"restoring a snapshot",
         [this] {
             auto snapshot = store().snapshot();
             store().save(edited(*store().note(pinned.id), "# Pinned later"), true);
             store().restore(snapshot);
         }},
        {"rewriting the file", [this] { NoteRepositoryProbe::compact(store()); }},
        {"moving to the trash and back",
         [this] {
             Note n = *store().note(home.id);
             n.isTrashed = true;
             n = store().save(n, true);
             n.isTrashed = false;
             store().save(n, true);
         }},
        {"a modification time equal to another note's",
         [this] {
             // Copying another note's modification time makes a tie in the ordering that both
             // stores must break alike.
             Note n = *store().note(work.id);
             n.markdown = "# Plan D";
             n.modifiedAt = store().note(home.id)->modifiedAt;
             NoteRepositoryProbe::write(store(), n, false);
         }},
        {"raw SQL changing only the columns that order the list",
         [this] {
             // The payload stays the same; only the pinned and modified columns that decide list
             // order change.
             NoteRepositoryProbe::execute(store(), "UPDATE notes SET pinned = 1, modified = 1 WHERE id = ?",
                                          db::args(home.id.string()));
         }},
        {"a row inserted and removed again by raw SQL",
         [this] {
             // The row is inserted and then removed, so the row count ends unchanged while rows
             // were written in between.
             const Note brief = note("# Brief");
             NoteRepositoryProbe::write(store(), brief, false);
             NoteRepositoryProbe::execute(store(), "DELETE FROM search WHERE noteID = ?", db::args(brief.id.string()));
             NoteRepositoryProbe::execute(store(), "DELETE FROM notes WHERE id = ?", db::args(brief.id.string()));
         }},
        {"several writes before the next read",
         [this] {
             Note fresh = store().save(note("# Several\n\n#work"), true);
             fresh.isPinned = true;
             store().save(edited(fresh, "# Several, pinned"), true);
             Note n = *store().note(home.id);
             n.isArchived = true;
             store().save(n, true);
         }},
        {"many notes written at once",
         [this] {
             std::vector<Note> batch;
             for (int i = 0; i < 100; ++i) batch.push_back(note("# Batch " + std::to_string(i) + "\n\n#batch"));
             NoteRepositoryProbe::writeAll(store(), batch, false);
         }},
        {"another store's write, then one of this store",
         [this] {
             {
                 NoteRepository other(folder.path() / "Library", clock);
                 other.save(edited(*other.note(home.id), "# From elsewhere"), true);
             }
             store().save(edited(*store().note(work.id), "# And here"), true);
         }},
    };
    // The first pass caches every list, applies one write, and compares at once.
    for (const auto& [name, write] : writes) {
        // Every list is read, and so cached, before the write.
        lists(store());
        write();
        expectCurrent(name);
    }
    // Lists read only now and then see every write since their last read.
    for (std::size_t i = 0; i < writes.size(); ++i) {
        writes[i].second();
        if (i % 3 == 2) expectCurrent("the writes up to " + writes[i].first);
    }
    expectCurrent("every write once more");
}

TEST_F(NoteCache, AWriteDecodesAgainOnlyTheNoteItChanged) {
    // sharedAllNotes hands out shared decoded notes, so equal pointers show which notes were
    // reused without decoding again.
    const auto before = store().sharedAllNotes(true);
    store().save(edited(home, "# Garden\n\nmoved"), true);
    const auto after = store().sharedAllNotes(true);
    ASSERT_EQ(before.size(), after.size());
    for (std::size_t i = 0; i < before.size(); ++i) {
        // Only the pointer for the edited note may differ; every other note must be the very
        // object from before.
        EXPECT_EQ(before[i] == after[i], before[i]->id != home.id) << before[i]->title;
    }
    EXPECT_EQ(after[1]->markdown, "# Garden\n\nmoved");
}

TEST_F(NoteCache, ARowNumberTakenByANewNoteGivesTheNewNote) {
    // Deleting the newest row and inserting another hands out its rowid again.
    const Note last = note("# Last");
    NoteRepositoryProbe::write(store(), last, false);
    lists(store());
    NoteRepositoryProbe::execute(store(), "DELETE FROM search WHERE noteID = ?", db::args(last.id.string()));
    NoteRepositoryProbe::execute(store(), "DELETE FROM notes WHERE id = ?", db::args(last.id.string()));
    const Note next = note("# Next");
    // The new row may take the rowid of the one just deleted. The cached list must show the new
    // note, not the deleted one.
    NoteRepositoryProbe::write(store(), next, false);
    const auto all = store().allNotes(true);
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back().id, next.id);
    expectCurrent("a reused row");
}

TEST_F(NoteCache, ADamagedPayloadIsLeftOutAndStillNamesTheNote) {
    const auto before = store().allNotes(false).size();
    lists(store());
    // The one-byte payload cannot decode. The note drops out of the lists, and undecodableRecords
    // names it by id.
    NoteRepositoryProbe::execute(store(), "UPDATE notes SET payload = x'7b' WHERE id = ?", db::args(home.id.string()));
    const auto notes = store().allNotes(false);
    EXPECT_EQ(notes.size(), before - 1);
    EXPECT_TRUE(std::none_of(notes.begin(), notes.end(), [&](const Note& n) { return n.id == home.id; }));
    const auto named = store().undecodableRecords();
    ASSERT_EQ(named.size(), 1u);
    EXPECT_EQ(named[0].id, home.id.string());
    // Written again whole, it is listed and no longer named.
    NoteRepositoryProbe::write(store(), home, false);
    EXPECT_EQ(store().allNotes(false).size(), before);
    EXPECT_TRUE(store().undecodableRecords().empty());
}

TEST_F(NoteCache, TheFirstNotesOfAListAreItsHead) {
    for (const auto& filter : {LibraryFilter::all(), LibraryFilter::tag("work"), LibraryFilter::trash()}) {
        for (const std::string query : {"", "kestr"}) {
            const auto whole = store().notes(filter, query);
            for (std::size_t limit : {0u, 1u, 2u, 10u}) {
                // A head of the list equals its first min(limit, size) notes, and a limit of 0
                // gives an empty head.
                const auto head = store().sharedNotes(filter, query, limit);
                ASSERT_EQ(head.size(), std::min(limit, whole.size())) << filter.title() << " " << query;
                for (std::size_t i = 0; i < head.size(); ++i) EXPECT_EQ(*head[i], whole[i]);
            }
        }
    }
}

TEST(NoteCacheRecord, AKeptListLearnsTheRowsWrittenSinceUntilTheRecordIsLost) {
    ::yelk::NoteCache cache;
    const auto keep = [&cache] {
        // Synchronizing with 1 and then keeping a one-row list starts a record of the rowids
        // written since.
        cache.synchronize(1);
        ::yelk::NoteCache::ListRow row;
        row.rowid = 7;
        cache.keepList("list", {row});
    };
    keep();
    // The forgotten rowids come back sorted and without the duplicate: 9, 3, 9, 5 give 3, 5, 9.
    for (const std::int64_t rowid : {9, 3, 9, 5}) cache.forget(rowid);
    auto kept = cache.takeList("list");
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->rows.size(), 1u);
    EXPECT_EQ(kept->written, (std::vector<std::int64_t>{3, 5, 9}));
    // Taking a list removes it, so a second take finds nothing.
    EXPECT_FALSE(cache.takeList("list")) << "a list is handed over once";

    const std::vector<std::pair<std::string, std::function<void()>>> losses = {
        {"a rollback", [&cache] { cache.clear(); }},
        {"another connection's write", [&cache] { cache.synchronize(2); }},
        {"more writes than are recorded",
         [&cache] {
             for (std::int64_t rowid = 0; rowid <= 20'000; ++rowid) cache.forget(rowid);
         }},
    };
    for (const auto& [name, lose] : losses) {
        keep();
        lose();
        EXPECT_FALSE(cache.takeList("list")) << name;
    }
}

}  // namespace
}  // namespace yelk::testing
