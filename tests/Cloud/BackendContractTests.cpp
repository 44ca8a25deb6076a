// The server rules every backend keeps, checked on each backend through its
// own interface.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "CloudTestSupport.hpp"

namespace yelk::cloud::testing {
namespace {

using Code = CloudError::Code;

// Checks the server rules that every backend kind must keep, with one test run per kind. SetUp
// skips a kind that reports a reason it is unavailable. Otherwise it builds a test server in a
// scratch folder, driven by a manual clock, and one test device "a" whose backend every test
// calls. The helpers `saved` and `failure` wrap a one-record save and expect exactly one success
// or exactly one failure. The tests cover zone existence, change tags and dates, paged change
// feeds, field round trips, asset checks, owner isolation, the test hooks and watches.
class BackendContract : public ::testing::TestWithParam<BackendKind> {
protected:
    // The skip comes first, so `make` is never called for an unavailable kind. The server must
    // exist before the device, because the device is built on `*server`.
    void SetUp() override {
        if (auto reason = GetParam().unavailable()) GTEST_SKIP() << *reason;
        server = GetParam().make(scratch.path(), clock);
        device = std::make_unique<TestDevice>(*server, scratch.path(), "a", executor);
        backend = device->backend;
    }

    Record record(const std::string& name, const std::string& payload = "{}") { return makeRecord(*device, name, payload); }

    /// Saves and expects success; the saved record.
    Record saved(const Record& record) {
        // Returns the server's copy, which carries the new tag and dates. If nothing was saved it
        // returns the input, so the test goes on after the failed expectation instead of reading
        // an empty vector.
        auto results = backend->saveRecords(owner, zone, {record}, {});
        EXPECT_EQ(results.failed.size(), 0u);
        EXPECT_EQ(results.saved.size(), 1u);
        return results.saved.empty() ? record : results.saved.front();
    }

    /// The one failure of saving `record`.
    CloudError failure(const Record& record) {
        auto results = backend->saveRecords(owner, zone, {record}, {});
        EXPECT_EQ(results.saved.size(), 0u);
        // When there is not exactly one failure, it reports that and returns internalError as a
        // placeholder, so the caller's code check fails without indexing an empty list.
        if (results.failed.size() != 1) {
            ADD_FAILURE() << "expected one failure";
            return CloudError(Code::internalError);
        }
        // Also checks that the failure belongs to this record and not to some other one.
        EXPECT_EQ(results.failed.front().record.recordID(), record.recordID());
        return results.failed.front().error;
    }

    // Members are destroyed in reverse order: device, then server, then executor and clock, then
    // the scratch folder. So the folder outlives everything that uses its path.
    yelk::testing::TemporaryFolder scratch;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<ManualExecutor> executor = std::make_shared<ManualExecutor>();
    std::unique_ptr<TestServer> server;
    std::unique_ptr<TestDevice> device;
    // Borrowed from `device` and never owned here; it is only valid while `device` lives.
    CloudBackend* backend = nullptr;
};

TEST_P(BackendContract, FirstFetchOnAnEmptyServerFindsNothing) {
    auto changes = backend->fetchDatabaseChanges(owner, std::nullopt);
    EXPECT_TRUE(changes.modifiedZones.empty());
    EXPECT_TRUE(changes.deletedZones.empty());
    // Fetching again from the first fetch's token must also find no zones.
    EXPECT_TRUE(backend->fetchDatabaseChanges(owner, changes.token).modifiedZones.empty());
}

TEST_P(BackendContract, AMissingZoneGivesZoneNotFoundOnFetchAndSave) {
    // The zone was never saved, so each operation must report 26: fetching changes, saving,
    // deleting and fetching one record.
    try {
        backend->fetchZoneChanges(owner, zone, std::nullopt, 10);
        ADD_FAILURE() << "fetched a zone that does not exist";
    } catch (const CloudError& error) {
        EXPECT_EQ(error.codeValue(), 26);
    }
    EXPECT_EQ(failure(record("note-1")).codeValue(), 26);
    // A delete in a missing zone is reported in `failedDeletes` rather than thrown.
    auto results = backend->saveRecords(owner, zone, {}, {RecordID{"note-1", libraryZone}});
    ASSERT_EQ(results.failedDeletes.size(), 1u);
    EXPECT_EQ(results.failedDeletes.front().error.codeValue(), 26);
    try {
        backend->fetchRecord(owner, RecordID{"note-1", libraryZone});
        ADD_FAILURE() << "fetched a record of a zone that does not exist";
    } catch (const CloudError& error) {
        EXPECT_EQ(error.codeValue(), 26);
    }
}

TEST_P(BackendContract, ASaveGetsAFreshTagAndALaterDateEvenWhenTheClockStandsStill) {
    backend->saveZone(owner, zone);
    auto first = saved(record("note-1", "one"));
    ASSERT_TRUE(first.recordChangeTag());
    ASSERT_TRUE(first.modificationDate());
    EXPECT_EQ(first.creationDate(), first.modificationDate());
    // Saving again with the clock unchanged must still give a new tag and a strictly later
    // modification date, while the creation date stays put.
    auto second = saved(first);
    ASSERT_TRUE(second.recordChangeTag());
    EXPECT_NE(*second.recordChangeTag(), *first.recordChangeTag());
    EXPECT_GT(*second.modificationDate(), *first.modificationDate());
    EXPECT_EQ(second.creationDate(), first.creationDate());
    // Once the clock moves, the modification date must equal the clock's time exactly.
    clock->advance(60);
    auto third = saved(second);
    EXPECT_EQ(*third.modificationDate(), clock->now());
}

TEST_P(BackendContract, SavingAnExistingRecordNeedsItsCurrentTag) {
    backend->saveZone(owner, zone);
    auto current = saved(record("note-1", "server version"));
    // `stale` keeps the first saved state; saving `current` again makes stale's tag outdated.
    auto stale = current;
    current = saved(current);

    struct Case {
        const char* name;
        std::optional<std::string> tag;
    };
    // No tag, an outdated tag and an unknown tag must each fail with 14. The failure carries the
    // server's current record, with its tag, date, title and payload "server version".
    for (const auto& c : {Case{"no tag", std::nullopt}, Case{"a stale tag", stale.recordChangeTag()},
                          Case{"a made-up tag", std::string("0123456789abcdef")}}) {
        SCOPED_TRACE(c.name);
        auto attempt = record("note-1", "local version");
        attempt.setSystemFields(c.tag, std::nullopt, std::nullopt);
        auto error = failure(attempt);
        EXPECT_EQ(error.codeValue(), 14);
        ASSERT_NE(error.serverRecord(), nullptr);
        EXPECT_EQ(error.serverRecord()->recordChangeTag(), current.recordChangeTag());
        EXPECT_EQ(error.serverRecord()->modificationDate(), current.modificationDate());
        EXPECT_EQ(assetText(*error.serverRecord()), "server version");
        EXPECT_EQ(error.serverRecord()->string("title"), "Title of note-1");
    }
    auto attempt = record("note-1", "local version");
    // Only the current tag lets the save through, and it replaces the payload.
    attempt.setSystemFields(current.recordChangeTag(), std::nullopt, std::nullopt);
    saved(attempt);
    EXPECT_EQ(assetText(backend->fetchRecord(owner, attempt.recordID())), "local version");
}

TEST_P(BackendContract, ARecordThatDoesNotExistIsCreatedEvenWithAStaleTag) {
    backend->saveZone(owner, zone);
    auto stale = saved(record("note-1", "before"));
    // After the deletion nothing is stored under `note-1`, so the stale tag leads to a new record
    // rather than a conflict.
    backend->saveRecords(owner, zone, {}, {stale.recordID()});
    auto again = record("note-1", "after deletion");
    again.setSystemFields(stale.recordChangeTag(), std::nullopt, std::nullopt);
    auto created = saved(again);
    EXPECT_NE(created.recordChangeTag(), stale.recordChangeTag());
    EXPECT_GT(*created.modificationDate(), *stale.modificationDate());
}

TEST_P(BackendContract, ADeletedZoneGivesZoneNotFoundUntilItIsSavedAgain) {
    backend->saveZone(owner, zone);
    auto stale = saved(record("note-1", "old"));
    // This token is taken while the zone exists, so later change fetches from it cover the
    // deletion.
    auto before = backend->fetchDatabaseChanges(owner, std::nullopt).token;
    backend->deleteZone(owner, zone);

    EXPECT_EQ(failure(stale).codeValue(), 26);
    EXPECT_THROW(backend->fetchZoneChanges(owner, zone, std::nullopt, 10), CloudError);
    // Since `before`, the zone shows up only as deleted.
    auto changes = backend->fetchDatabaseChanges(owner, before);
    ASSERT_EQ(changes.deletedZones.size(), 1u);
    EXPECT_EQ(changes.deletedZones.front().zoneName, zone);
    EXPECT_TRUE(changes.modifiedZones.empty());

    // Once saved again, the zone is empty, and the database changes since `before` list both the
    // deletion and the new modification.
    backend->saveZone(owner, zone);
    EXPECT_TRUE(backend->fetchZoneChanges(owner, zone, std::nullopt, 10).modified.empty()) << "the zone comes back empty";
    saved(stale);  // the old tag no longer names anything: created
    changes = backend->fetchDatabaseChanges(owner, before);
    EXPECT_EQ(changes.deletedZones.size(), 1u) << "a device that missed the deletion still learns of it";
    EXPECT_EQ(changes.modifiedZones.size(), 1u);
}

TEST_P(BackendContract, ZoneChangesComeInPagesEachRecordOnceInItsLatestState) {
    backend->saveZone(owner, zone);
    // Five records in pages of two give pages of 2, 2 and 1. The last page holds only note-5 and
    // has `moreComing` false.
    for (int i = 1; i <= 5; ++i) saved(record("note-" + std::to_string(i), "v1"));
    auto first = backend->fetchZoneChanges(owner, zone, std::nullopt, 2);
    EXPECT_EQ(first.modified.size(), 2u);
    EXPECT_TRUE(first.moreComing);
    auto second = backend->fetchZoneChanges(owner, zone, first.token, 2);
    auto third = backend->fetchZoneChanges(owner, zone, second.token, 2);
    EXPECT_EQ(third.modified.size(), 1u);
    EXPECT_FALSE(third.moreComing);
    EXPECT_EQ(third.modified.front().recordID().recordName, "note-5");

    // Later: one record changed twice, one deleted; each shows once.
    auto changed = backend->fetchRecord(owner, RecordID{"note-2", libraryZone});
    changed = saved(changed);
    saved(changed);
    backend->saveRecords(owner, zone, {}, {RecordID{"note-4", libraryZone}});
    auto later = backend->fetchZoneChanges(owner, zone, third.token, 10);
    ASSERT_EQ(later.modified.size(), 1u);
    EXPECT_EQ(later.modified.front().recordID().recordName, "note-2");
    EXPECT_EQ(assetText(later.modified.front()), "v1");
    ASSERT_EQ(later.deleted.size(), 1u);
    EXPECT_EQ(later.deleted.front().recordID.recordName, "note-4");
    EXPECT_EQ(later.deleted.front().recordType, "Note");
    EXPECT_TRUE(backend->fetchZoneChanges(owner, zone, later.token, 10).modified.empty());

    // A fetch with no token lists the four remaining records and no deletions.
    auto fresh = backend->fetchZoneChanges(owner, zone, std::nullopt, 10);
    EXPECT_EQ(fresh.modified.size(), 4u);
    EXPECT_TRUE(fresh.deleted.empty()) << "a first fetch has no use for deletions";
}

TEST_P(BackendContract, FieldsComeBackAsTheyWereSaved) {
    backend->saveZone(owner, zone);
    auto original = record("attachment-1", "{\"id\":1}");
    original.set("ratio", 0.25);
    // The length 8 is given explicitly, so the string keeps its embedded NUL and its 0xff byte.
    original.set("file", Asset(device->file(std::string("\0binary\xff", 8))));
    saved(original);
    auto fetched = backend->fetchRecord(owner, original.recordID());
    EXPECT_EQ(fetched.recordType(), "Note");
    EXPECT_EQ(fetched.string("title"), "Title of attachment-1");
    EXPECT_EQ(fetched.integer("deleted"), 0);
    EXPECT_EQ(std::get<double>(*fetched.value("ratio")), 0.25);
    EXPECT_EQ(assetText(fetched), "{\"id\":1}");
    EXPECT_EQ(assetText(fetched, "file"), std::string("\0binary\xff", 8));
    // The fetched asset must point to a different file from the one that was uploaded.
    EXPECT_NE(fetched.asset("file")->fileURL(), original.asset("file")->fileURL()) << "fetched assets are local copies";

    auto downloaded = fetched.asset("payload")->fileURL();
    // Replacing `fetched` drops the last record that holds the downloaded asset, and the file must
    // go with it.
    fetched = Record("Note", RecordID{"other", libraryZone});
    EXPECT_FALSE(std::filesystem::exists(downloaded)) << "a downloaded file goes with its last asset";
}

TEST_P(BackendContract, FetchingOneRecordThatDoesNotExistGivesUnknownItem) {
    backend->saveZone(owner, zone);
    auto existing = saved(record("note-1"));
    backend->saveRecords(owner, zone, {}, {existing.recordID()});
    // A deleted record and a name that was never saved must both give 11.
    for (const auto& name : {"note-1", "note-never"}) {
        try {
            backend->fetchRecord(owner, RecordID{name, libraryZone});
            ADD_FAILURE() << name << " was found";
        } catch (const CloudError& error) {
            EXPECT_EQ(error.codeValue(), 11) << name;
        }
    }
}

TEST_P(BackendContract, AMissingAssetFailsOnlyItsRecord) {
    backend->saveZone(owner, zone);
    auto missing = record("note-1");
    missing.set("payload", Asset(scratch.path() / "no such file"));
    auto fine = record("note-2", "fine");
    // Only the record whose asset file does not exist fails, with 16; `note-2` in the same batch
    // is still saved.
    auto results = backend->saveRecords(owner, zone, {missing, fine}, {});
    ASSERT_EQ(results.failed.size(), 1u);
    EXPECT_EQ(results.failed.front().record.recordID(), missing.recordID());
    EXPECT_EQ(results.failed.front().error.codeValue(), 16);
    ASSERT_EQ(results.saved.size(), 1u);
    EXPECT_EQ(results.saved.front().recordID(), fine.recordID());
}

TEST_P(BackendContract, AnAssetOverTheLimitIsRefusedBeforeItIsRead) {
    backend->saveZone(owner, zone);
    // A sparse file far over the limit: reading it would take long and fill memory.
    auto huge = scratch.path() / "huge";
    std::ofstream(huge).put('x');
    // One byte is written, then `resize_file` extends the file to 4 GiB (4 << 30) without writing
    // data. The refusal with 27 must come within five seconds, so the size has to be checked
    // before the file is read.
    std::filesystem::resize_file(huge, 4ull << 30);
    auto large = record("note-1");
    large.set("payload", Asset(huge));
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(failure(large).codeValue(), 27);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST_P(BackendContract, EachOwnerHasADatabaseOfItsOwn) {
    backend->saveZone(owner, zone);
    saved(record("note-1"));
    // Another owner's database sees no zones and cannot fetch `note-1`.
    auto other = DeviceAccount::userRecordName("someone.else@example.com");
    EXPECT_TRUE(backend->fetchDatabaseChanges(other, std::nullopt).modifiedZones.empty());
    EXPECT_THROW(backend->fetchRecord(other, RecordID{"note-1", libraryZone}), CloudError);
}

TEST_P(BackendContract, TheFailNextSaveHookFailsOneSaveWithItsCode) {
    backend->saveZone(owner, zone);
    // The hook fails every record of the next `saveRecords` call, and quotaExceeded must come out
    // as 25. Nothing is stored, and the save that follows succeeds, so the hook acts only once.
    backend->failNextSave(Code::quotaExceeded);
    auto results = backend->saveRecords(owner, zone, {record("note-1"), record("note-2")}, {});
    ASSERT_EQ(results.failed.size(), 2u);
    for (const auto& failed : results.failed) EXPECT_EQ(failed.error.codeValue(), 25);
    EXPECT_THROW(backend->fetchRecord(owner, RecordID{"note-1", libraryZone}), CloudError);
    saved(record("note-1"));
}

TEST_P(BackendContract, AnotherDeviceWritesWithoutTags) {
    backend->saveZone(owner, zone);
    auto mine = saved(record("note-1", "mine"));
    // A write from another device changes the server's tag, so a later save of `mine` conflicts
    // with 14 and returns "theirs". A delete from another device removes the record.
    backend->saveAsAnotherDevice(owner, zone, {record("note-1", "theirs")}, {});
    auto error = failure(mine);
    EXPECT_EQ(error.codeValue(), 14);
    ASSERT_NE(error.serverRecord(), nullptr);
    EXPECT_EQ(assetText(*error.serverRecord()), "theirs");
    backend->saveAsAnotherDevice(owner, zone, {}, {mine.recordID()});
    EXPECT_THROW(backend->fetchRecord(owner, mine.recordID()), CloudError);
}

TEST_P(BackendContract, AWatchHearsOfOtherDevicesChangesButNotItsOwn) {
    backend->saveZone(owner, zone);
    // The mutex guards `heard`, which the watch callback and the test thread both use.
    std::mutex mutex;
    std::set<std::string> heard;
    auto watch = backend->watch([&](const std::set<std::string>& owners) {
        std::lock_guard lock(mutex);
        heard.insert(owners.begin(), owners.end());
    });
    auto heardOwner = [&] {
        std::lock_guard lock(mutex);
        return heard.count(owner) > 0;
    };
    saved(record("note-1"));
    // After 300 ms the device's own save must still be unheard.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(heardOwner()) << "its own save";

    backend->saveAsAnotherDevice(owner, zone, {record("note-2")}, {});
    // Polls every 10 ms, up to a two-second deadline, until the other device's save is heard.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!heardOwner() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(heardOwner()) << "another device's save";
}

// One instance of every test runs for each kind in `backendKinds()`, named by `backendName`.
INSTANTIATE_TEST_SUITE_P(Backends, BackendContract, ::testing::ValuesIn(backendKinds()), backendName);

}  // namespace
}  // namespace yelk::cloud::testing
