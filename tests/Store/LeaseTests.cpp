/*
 * Tests the backup leases a store keeps on attachment files and the restore flag that keeps a
 * library replacement from overlapping them. Leases are counted per file, so a file taken twice
 * needs two releases. A leased file survives cleanRetiredAssets, and a replacement cannot begin
 * while any lease is held. Every NoteRepository opened on the same folder shares this state,
 * whatever the path spelling. A fresh opening starts without it. HeldOperation parks a save or a
 * cleanup at a named hook step on its own thread, so the last two tests can show the lease calls
 * are not kept waiting meanwhile.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "Platform/Files.hpp"
#include "StoreFixture.hpp"

namespace yelk::testing {
namespace {

using namespace std::chrono_literals;

// Each call draws new random ids, so two results for one path differ in their ids; the tests below
// show leases still match them by relative path.
Attachment fileNamed(const std::string& relativePath) {
    return Attachment(Uuid::random(), Uuid::random(), relativePath, relativePath, "public.png");
}

class BackupLeases : public StoreTest {
protected:
    // Puts a real file in the assets folder and lists its name in retiredAssets, so
    // cleanRetiredAssets will try to delete it unless it is leased.
    void retire(NoteRepository& on, const std::string& name) {
        testing::writeText(on.assetsURL() / name, "bytes");
        NoteRepositoryProbe::execute(on, "INSERT INTO retiredAssets VALUES (?)", db::args(name));
    }
};

TEST_F(BackupLeases, LeasesAddUpPerFileAndBlockAReplacement) {
    auto& s = store();
    std::vector<Attachment> backup{fileNamed("A.png"), fileNamed("B.png")};
    // A is taken twice and B once, so the counts are A=2 and B=1.
    ASSERT_TRUE(NoteRepositoryProbe::takeLeases(s, backup, false));
    ASSERT_TRUE(NoteRepositoryProbe::takeLeases(s, {backup[0]}, false));
    EXPECT_FALSE(NoteRepositoryProbe::beginLibraryReplacement(s));

    retire(s, "A.png");
    retire(s, "B.png");
    // Releasing the whole backup once leaves A at 1 and B at 0.
    NoteRepositoryProbe::releaseLeases(s, backup);
    EXPECT_TRUE(NoteRepositoryProbe::isLeased(s, "A.png"));
    EXPECT_FALSE(NoteRepositoryProbe::isLeased(s, "B.png"));
    // Only B, retired and no longer leased, is deleted.
    s.cleanRetiredAssets();
    EXPECT_TRUE(files::itemExists(s.assetsURL() / "A.png"));
    EXPECT_FALSE(files::itemExists(s.assetsURL() / "B.png"));

    // This release brings A's count to 0.
    NoteRepositoryProbe::releaseLeases(s, {backup[0]});
    NoteRepositoryProbe::releaseLeases(s, {backup[0]});  // one release too many changes nothing
    EXPECT_FALSE(NoteRepositoryProbe::isLeased(s, "A.png"));
    s.cleanRetiredAssets();
    EXPECT_FALSE(files::itemExists(s.assetsURL() / "A.png"));

    // With no lease left, the replacement begins, and a second begin fails while it is active.
    ASSERT_TRUE(NoteRepositoryProbe::beginLibraryReplacement(s));
    EXPECT_FALSE(NoteRepositoryProbe::beginLibraryReplacement(s));
    // During a replacement an ordinary take fails, but a take with the last argument true still
    // succeeds.
    EXPECT_FALSE(NoteRepositoryProbe::takeLeases(s, backup, false));
    EXPECT_TRUE(NoteRepositoryProbe::takeLeases(s, backup, true));
    NoteRepositoryProbe::releaseLeases(s, backup);
    NoteRepositoryProbe::endLibraryReplacement(s);
    // Ending the replacement lets ordinary takes succeed again.
    EXPECT_TRUE(NoteRepositoryProbe::takeLeases(s, backup, false));
}

TEST_F(BackupLeases, EveryStoreOpenOnTheFolderSharesLeasesAndTheRestoreFlag) {
    auto& first = store();
    // The same folder under another spelling of its path.
    NoteRepository second(folder.path() / "." / "Library" / ".." / "Library", clock);

    // A lease taken through the first store protects a file that the second store retires and
    // cleans.
    ASSERT_TRUE(NoteRepositoryProbe::takeLeases(first, {fileNamed("HELD.png")}, false));
    retire(second, "HELD.png");
    second.cleanRetiredAssets();
    EXPECT_TRUE(files::itemExists(second.assetsURL() / "HELD.png"));
    EXPECT_FALSE(NoteRepositoryProbe::beginLibraryReplacement(second));
    // The released Attachment has new random ids, so the release matches the lease by path.
    NoteRepositoryProbe::releaseLeases(first, {fileNamed("HELD.png")});
    second.cleanRetiredAssets();
    EXPECT_FALSE(files::itemExists(second.assetsURL() / "HELD.png"));

    // A replacement begun through one store makes a save through the other throw this YelkError.
    ASSERT_TRUE(NoteRepositoryProbe::beginLibraryReplacement(first));
    try {
        second.save(note("# Edit"), true);
        FAIL() << "saved during a restore";
    } catch (const YelkError& error) {
        EXPECT_STREQ(error.what(),
                     "Yelk is restoring this library. Your edit has not been saved yet; try again when restoration "
                     "finishes.");
    }
    NoteRepositoryProbe::endLibraryReplacement(first);
    EXPECT_NO_THROW(second.save(note("# Edit"), true));

    // Another folder has its own state.
    NoteRepository elsewhere(folder.path() / "Other", clock);
    // The flag belongs to the first folder only, so a store on the Other folder still saves.
    ASSERT_TRUE(NoteRepositoryProbe::beginLibraryReplacement(first));
    EXPECT_NO_THROW(elsewhere.save(note("# Elsewhere"), true));
    NoteRepositoryProbe::endLibraryReplacement(first);
}

TEST_F(BackupLeases, AStoreOpenedAfreshStartsWithoutLeases) {
    ASSERT_TRUE(NoteRepositoryProbe::takeLeases(store(), {fileNamed("A.png")}, false));
    // Reopening drops both the leases and the replacement begun before it.
    reopen();
    EXPECT_FALSE(NoteRepositoryProbe::isLeased(store(), "A.png"));
    ASSERT_TRUE(NoteRepositoryProbe::beginLibraryReplacement(store()));
    reopen();
    EXPECT_NO_THROW(store().save(note("# Fresh"), true));
}

/// Holds a store operation at a named step until released, on its own thread.
class HeldOperation {
public:
    // The hook is set before the thread starts, so the operation cannot pass the step before it is
    // hooked. At the step, the hook signals reached_ and waits up to 10s for finish. The limit
    // keeps a stuck test from hanging forever.
    HeldOperation(NoteRepository& store, std::string step, std::function<void()> operation) : store_(store) {
        NoteRepositoryProbe::setFaultHook(store, [this, step](std::string_view at) {
            if (at != step) return;
            reached_.set_value();
            release_.get_future().wait_for(10s);
        });
        // Exceptions are caught on the worker so they set failed_ and do not escape the thread,
        // which would terminate the process.
        thread_ = std::thread([this, operation] {
            try {
                operation();
            } catch (...) {
                failed_ = true;
            }
        });
    }
    // A failed ASSERT can leave the object unfinished. Destroying a joinable std::thread
    // terminates, so it is finished here.
    ~HeldOperation() {
        if (thread_.joinable()) finish();
    }
    // The future of a promise can be taken only once, so reached can be called at most once per
    // object.
    bool reached() { return reached_.get_future().wait_for(10s) == std::future_status::ready; }
    /// Lets the operation go on and waits for it; true when it succeeded.
    bool finish() {
        release_.set_value();
        thread_.join();
        // The hook is cleared only after the join, so later calls on the store pass the step
        // freely.
        NoteRepositoryProbe::setFaultHook(store_, {});
        return !failed_;
    }

private:
    NoteRepository& store_;
    std::promise<void> reached_;
    std::promise<void> release_;
    std::thread thread_;
    // Written by the worker and read only after join, which orders the two.
    bool failed_ = false;
};

/// Whether the lease operations finish while another thread is inside a database block.
bool leaseWorkRunsAlongside(NoteRepository& store) {
    // If a lease call waits on a lock the parked operation holds, the task does not finish within
    // 5s and the result is false.
    auto work = std::async(std::launch::async, [&store] {
        auto backup = std::vector<Attachment>{fileNamed("X.png")};
        bool taken = NoteRepositoryProbe::takeLeases(store, backup, false);
        NoteRepositoryProbe::releaseLeases(store, backup);
        bool began = NoteRepositoryProbe::beginLibraryReplacement(store);
        NoteRepositoryProbe::endLibraryReplacement(store);
        return taken && began;
    });
    return work.wait_for(5s) == std::future_status::ready && work.get();
}

TEST_F(BackupLeases, TheLeaseLockIsFreeWhileASaveRunsItsTransaction) {
    auto& s = store();
    Note n = s.save(note("# Held"), true);
    n.markdown = "# Held\nedited";
    // The save is parked at "save.write", the step the test takes as inside its database
    // transaction.
    HeldOperation save(s, "save.write", [&] { s.save(n, true); });
    ASSERT_TRUE(save.reached());
    EXPECT_TRUE(leaseWorkRunsAlongside(s));
    EXPECT_TRUE(save.finish());
    // After release the save completes, so parking it lost nothing.
    EXPECT_EQ(s.note(n.id)->markdown, "# Held\nedited");
}

TEST_F(BackupLeases, TheLeaseLockIsFreeWhileRetiredFilesAreDeleted) {
    auto& s = store();
    retire(s, "OLD.png");
    // The cleanup is parked at "cleanRetiredAssets.delete", while it deletes retired files.
    HeldOperation clean(s, "cleanRetiredAssets.delete", [&] { s.cleanRetiredAssets(); });
    ASSERT_TRUE(clean.reached());
    EXPECT_TRUE(leaseWorkRunsAlongside(s));
    EXPECT_TRUE(clean.finish());
    EXPECT_FALSE(files::itemExists(s.assetsURL() / "OLD.png"));
}

}  // namespace
}  // namespace yelk::testing
