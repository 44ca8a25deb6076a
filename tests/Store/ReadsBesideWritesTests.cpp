// The store's reads never wait for a write of another thread: while one runs
// (an import's save, a whole group of them), the window's reads of notes,
// lists, tags, attachments, history and metadata return the last committed
// state at once; what the write does shows in the first read after its commit.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include "StoreFixture.hpp"

using namespace yelk;
using namespace yelk::testing;

namespace {

/// A group of the store's operations held open on a thread of its own until
/// `release()`: `body` runs inside it first.
class HeldGroup {
public:
    HeldGroup(NoteRepository& store, std::function<void()> body) {
        thread_ = std::thread([&store, this, body = std::move(body)] {
            store.inOneTransaction([&] {
                body();
                opened_.set_value();
                released_.get_future().wait();
            });
        });
        opened_.get_future().wait();
    }
    ~HeldGroup() { release(); }
    void release() {
        if (!thread_.joinable()) return;
        released_.set_value();
        thread_.join();
    }

private:
    std::promise<void> opened_;
    std::promise<void> released_;
    std::thread thread_;
};

/// What `read` returns on another thread while `held` stays open; nothing
/// when it had not returned after a generous minute (it waited for the
/// write, which is then released so that the test ends).
template <class Read>
auto whileHeld(HeldGroup& held, Read read) -> std::optional<decltype(read())> {
    auto result = std::async(std::launch::async, read);
    if (result.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
        held.release();
        result.wait();
        return std::nullopt;
    }
    return result.get();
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

    HeldGroup held(store(), [&] {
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
    auto seen = whileHeld(held, [&] {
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

    held.release();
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
        HeldGroup held(store(), [&] { store().save(note("# Open " + std::to_string(round)), true); });
        auto list = whileHeld(held, [&] { return titles(store().notes(filter, "")); });
        ASSERT_TRUE(list.has_value());
        lists.push_back(*list);
        held.release();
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
        HeldGroup held(store(), [] {});
        ASSERT_TRUE(whileHeld(held, [&] { return store().notes(filter, ""); }).has_value());
    }
    NoteRepositoryProbe::reopenDatabase(store(), [&] {
        std::filesystem::rename(other / "Library.sqlite", folder.path() / "Library" / "Library.sqlite");
    });
    EXPECT_EQ(titles(store().notes(filter, "")), std::vector<std::string>{"Exchanged"});
    HeldGroup held(store(), [] {});
    auto beside = whileHeld(held, [&] { return titles(store().notes(filter, "")); });
    ASSERT_TRUE(beside.has_value());
    EXPECT_EQ(*beside, std::vector<std::string>{"Exchanged"});
}
