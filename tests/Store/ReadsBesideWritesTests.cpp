// The store's reads never wait for a write of another thread: while one runs
// (an import's save, a whole group of them), the window's reads of notes,
// lists, tags, attachments, history and metadata return the last committed
// state at once; what the write does shows in the first read after its commit.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "StoreFixture.hpp"
#include "Support/HeldBlock.hpp"

using namespace yelk;
using namespace yelk::testing;

namespace {

/// A group of the store's operations running `body`, held open on a thread of its own.
std::unique_ptr<HeldBlock> heldGroup(NoteRepository& store, std::function<void()> body) {
    return std::make_unique<HeldBlock>([&store, body = std::move(body)](const std::function<void()>& hold) {
        store.inOneTransaction([&] {
            body();
            hold();
        });
    });
}

std::vector<std::string> titles(const std::vector<Note>& notes) {
    std::vector<std::string> out;
    for (const auto& note : notes) out.push_back(note.title);
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

using ReadsBesideWrites = StoreTest;

TEST_F(ReadsBesideWrites, EveryReadOfTheWindowReturnsTheCommittedStateWhileAWriteIsOpen) {
    const Note kept = store().save(note("# Kept\n\n#garden"), true);
    store().saveTagPreference(TagPreference{Uuid::random(), "garden", "tag", true}, true);
    store().setMetadata("key", Data{1});
    const auto filter = LibraryFilter::all();
    // Read once before, so the lists are cached as the window has them.
    EXPECT_EQ(titles(store().notes(filter, "")), std::vector<std::string>{"Kept"});

    auto held = heldGroup(store(), [&] {
        store().save(note("# Imported\n\n#garden"), true);
        Note changed = kept;
        changed.markdown = "# Kept and changed\n\n#garden";
        store().save(changed, true);
        store().saveTagPreference(TagPreference{Uuid::random(), "imported", "tag", false}, true);
        store().setMetadata("key", Data{2});
    });
    struct Seen {
        std::vector<std::string> list, search, all;
        std::optional<std::string> title;
        std::size_t tags = 0, pending = 0, history = 0, attachments = 0;
        std::optional<Data> metadata;
    };
    auto seen = whileHeld(*held, [&] {
        Seen s;
        s.list = titles(store().notes(filter, ""));
        s.search = titles(store().notes(filter, "kept"));
        s.all = titles(store().allNotes(false));
        s.title = store().note(kept.id)->title;
        s.tags = store().tagPreferences().size();
        s.pending = store().pendingChanges().size();
        s.history = store().noteHistory(kept.id).size();
        s.attachments = store().attachments(std::nullopt).size();
        s.metadata = store().metadata("key");
        return s;
    });
    ASSERT_TRUE(seen.has_value()) << "a read waited for the write";
    EXPECT_EQ(seen->list, std::vector<std::string>{"Kept"});
    EXPECT_EQ(seen->search, std::vector<std::string>{"Kept"});
    EXPECT_EQ(seen->all, std::vector<std::string>{"Kept"});
    EXPECT_EQ(seen->title, "Kept");
    EXPECT_EQ(seen->tags, 1u);
    EXPECT_EQ(seen->pending, 2u);
    EXPECT_EQ(seen->history, 0u);
    EXPECT_EQ(seen->attachments, 0u);
    EXPECT_EQ(seen->metadata, Data{1});

    held->release();
    EXPECT_EQ(titles(store().notes(filter, "")), (std::vector<std::string>{"Imported", "Kept and changed"}));
    EXPECT_EQ(store().tagPreferences().size(), 2u);
    EXPECT_EQ(store().metadata("key"), Data{2});
}

TEST_F(ReadsBesideWrites, ListsReadBesideWritesFollowEveryCommit) {
    const auto filter = LibraryFilter::all();
    Note first = store().save(note("# First"), true);
    std::vector<std::vector<std::string>> lists;
    // Each round: a write commits, then a read runs while the next write is open.
    for (int round = 0; round < 3; ++round) {
        auto held = heldGroup(store(), [&] { store().save(note("# Open " + std::to_string(round)), true); });
        auto list = whileHeld(*held, [&] { return titles(store().notes(filter, "")); });
        ASSERT_TRUE(list.has_value());
        lists.push_back(*list);
        held->release();
        first.markdown = "# First " + std::to_string(round);
        first = store().save(first, true);
    }
    EXPECT_EQ(lists, (std::vector<std::vector<std::string>>{
                         {"First"},
                         {"First 0", "Open 0"},
                         {"First 1", "Open 0", "Open 1"},
                     }));
}

TEST_F(ReadsBesideWrites, AReopenedStoreFileIsReadAfreshOnBothConnections) {
    const auto filter = LibraryFilter::all();
    store().save(note("# Before"), true);
    const auto other = folder.path() / "Other";
    {
        NoteRepository elsewhere(other);
        elsewhere.save(note("# Exchanged"), true);
    }
    // Both connections have read the old file, the list is cached on both.
    EXPECT_EQ(titles(store().notes(filter, "")), std::vector<std::string>{"Before"});
    {
        auto held = heldGroup(store(), [] {});
        ASSERT_TRUE(whileHeld(*held, [&] { return store().notes(filter, ""); }).has_value());
    }
    NoteRepositoryProbe::reopenDatabase(store(), [&] {
        std::filesystem::rename(other / "Library.sqlite", folder.path() / "Library" / "Library.sqlite");
    });
    EXPECT_EQ(titles(store().notes(filter, "")), std::vector<std::string>{"Exchanged"});
    auto held = heldGroup(store(), [] {});
    auto beside = whileHeld(*held, [&] { return titles(store().notes(filter, "")); });
    ASSERT_TRUE(beside.has_value());
    EXPECT_EQ(*beside, std::vector<std::string>{"Exchanged"});
}

TEST_F(ReadsBesideWrites, ARestoreIsReadOnBothConnectionsWithNoLogOfTheReplacedFile) {
    const auto filter = LibraryFilter::all();
    store().save(note("# Restored"), true);
    auto snapshot = store().snapshot();
    store().save(note("# Later"), true);
    // The reading connection is open on the file the restore replaces.
    {
        auto held = heldGroup(store(), [] {});
        auto beside = whileHeld(*held, [&] { return titles(store().notes(filter, "")); });
        ASSERT_TRUE(beside.has_value());
        EXPECT_EQ(*beside, (std::vector<std::string>{"Later", "Restored"}));
    }
    store().restore(snapshot);
    EXPECT_EQ(titles(store().notes(filter, "")), std::vector<std::string>{"Restored"});
    auto held = heldGroup(store(), [&] { store().save(note("# Unseen"), true); });
    auto beside = whileHeld(*held, [&] { return titles(store().notes(filter, "")); });
    ASSERT_TRUE(beside.has_value());
    EXPECT_EQ(*beside, std::vector<std::string>{"Restored"});
    held->release();
    EXPECT_EQ(titles(store().notes(filter, "")), (std::vector<std::string>{"Restored", "Unseen"}));
}
