// Engines on one server, each on its device, as the sync coordinator uses them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "CloudTestSupport.hpp"

namespace yelk::cloud::testing {
namespace {

using Code = CloudError::Code;
using Kind = PendingRecordZoneChange::Kind;

// Each test runs once per BackendKind. Devices a and b sit on the same server and share one
// ManualExecutor, so simulated time and queued work move only when a test drives the executor.
class SyncEngineContract : public ::testing::TestWithParam<BackendKind> {
protected:
    void SetUp() override {
        // A skipped backend leaves server, a and b null. GTEST_SKIP returns before any of them is
        // built.
        if (auto reason = GetParam().unavailable()) GTEST_SKIP() << *reason;
        server = GetParam().make(scratch.path(), Clock::system());
        a = std::make_unique<TestDevice>(*server, scratch.path(), "a", executor);
        b = std::make_unique<TestDevice>(*server, scratch.path(), "b", executor);
        a->makeEngine();
        b->makeEngine();
    }

    /// Five records sent by a, and b's engine made anew to fetch two per page.
    SyncEngine::Timing fiveRecordsInPagesOfTwo() {
        // All five are sent in one send, so the server holds them before b's new engine fetches.
        for (int i = 1; i <= 5; ++i) a->save(makeRecord(*a, "note-" + std::to_string(i), "x"));
        EXPECT_FALSE(a->send());
        SyncEngine::Timing small;
        small.fetchPageSize = 2;
        // std::nullopt gives b no stored state, so its fetch starts from the beginning. false
        // keeps it from syncing on its own. With a page size of 2, the five records arrive as
        // pages of 2, 2 and 1.
        b->makeEngine(std::nullopt, false, small);
        return small;
    }

    std::size_t pendingSaves(TestDevice& device) {
        std::size_t count = 0;
        // Only saveRecord entries are counted; pending deletions are left out. Each comparison
        // adds 0 or 1.
        for (const auto& change : device.engine->state().pendingRecordZoneChanges()) count += change.kind == Kind::saveRecord;
        return count;
    }

    /// Makes b's engine anew, syncing on its own and fetching as soon as a push arrives.
    void makeAutomaticB() {
        SyncEngine::Timing timing;
        // A zero fetchDelay with advance(0) lets the new automatic engine's first work run now
        // instead of waiting for simulated time to pass.
        timing.fetchDelay = 0;
        b->makeEngine(std::nullopt, true, timing);
        executor->advance(0);
    }
    /// Whether a record a sends reaches b's engine within two seconds without b asking.
    bool aPushReachesB() {
        a->save(makeRecord(*a, "note-1", "pushed"));
        EXPECT_FALSE(a->send());
        // runUntil keeps evaluating the lambda until it returns true or two seconds pass, and
        // reports which happened. advance(0) inside it runs whatever is due now, such as the fetch
        // a push triggers, since fetchDelay is zero.
        return executor->runUntil(
            [&] {
                executor->advance(0);
                return !b->delegate.fetchedNames().empty();
            },
            std::chrono::seconds(2));
    }

    yelk::testing::TemporaryFolder scratch;
    std::shared_ptr<ManualExecutor> executor = std::make_shared<ManualExecutor>();
    std::unique_ptr<TestServer> server;
    std::unique_ptr<TestDevice> a;
    std::unique_ptr<TestDevice> b;
};

TEST_P(SyncEngineContract, AFirstFetchOnAnEmptyServerSucceeds) {
    // On an empty server the fetch still starts, giving one WillFetchChanges. With no zone to
    // read, it reports no record-zone page and no zone end.
    EXPECT_FALSE(b->fetch());
    EXPECT_EQ(b->delegate.eventsOf<SyncEngine::WillFetchChanges>().size(), 1u);
    EXPECT_TRUE(b->delegate.eventsOf<SyncEngine::FetchedRecordZoneChanges>().empty());
    EXPECT_TRUE(b->delegate.eventsOf<SyncEngine::DidFetchRecordZoneChanges>().empty());
}

TEST_P(SyncEngineContract, TwoEnginesExchangeSavesAndDeletions) {
    a->save(makeRecord(*a, "note-1", "first"));
    a->save(makeRecord(*a, "note-2", "second", "Attachment"));
    EXPECT_FALSE(a->send());
    auto sent = a->delegate.eventsOf<SyncEngine::SentRecordZoneChanges>();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent.front().savedRecords.size(), 2u);
    // The server stamps each saved record with a change tag. b's fetched copy must carry the same
    // tag, as checked below.
    EXPECT_TRUE(sent.front().savedRecords.front().recordChangeTag());
    // The first send also creates the zone, which is reported once in SentDatabaseChanges.
    EXPECT_EQ(a->delegate.eventsOf<SyncEngine::SentDatabaseChanges>().front().savedZones.size(), 1u);
    EXPECT_TRUE(a->engine->state().pendingRecordZoneChanges().empty()) << "saved records leave the pending set";
    EXPECT_TRUE(a->engine->state().pendingDatabaseChanges().empty());

    EXPECT_FALSE(b->fetch());
    auto fetched = b->delegate.eventsOf<SyncEngine::FetchedRecordZoneChanges>();
    ASSERT_EQ(fetched.size(), 1u);
    ASSERT_EQ(fetched.front().modifications.size(), 2u);
    const auto& note = fetched.front().modifications.front();
    EXPECT_EQ(note.recordID().recordName, "note-1");
    EXPECT_EQ(assetText(note), "first");
    EXPECT_EQ(note.recordChangeTag(), sent.front().savedRecords.front().recordChangeTag());
    auto done = b->delegate.eventsOf<SyncEngine::DidFetchRecordZoneChanges>();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_FALSE(done.front().error);

    // B edits what it fetched, with the fetched tag; A deletes the other record.
    auto edited = note;
    // The edit keeps the tag b fetched, so it matches the server's and the save goes through; the
    // stale-tag test shows the refused case.
    edited.set("payload", Asset(b->file("edited on b")));
    b->save(edited);
    EXPECT_FALSE(b->send());
    EXPECT_TRUE(b->delegate.eventsOf<SyncEngine::SentRecordZoneChanges>().back().failedRecordSaves.empty());
    a->remove(RecordID{"note-2", libraryZone});
    EXPECT_FALSE(a->send());
    EXPECT_EQ(a->delegate.eventsOf<SyncEngine::SentRecordZoneChanges>().back().deletedRecordIDs.size(), 1u);

    a->delegate.events.clear();
    EXPECT_FALSE(a->fetch());
    auto changes = a->delegate.eventsOf<SyncEngine::FetchedRecordZoneChanges>();
    ASSERT_EQ(changes.size(), 1u);
    ASSERT_EQ(changes.front().modifications.size(), 1u);
    EXPECT_EQ(assetText(changes.front().modifications.front()), "edited on b");
    // a has never fetched before. note-2 was deleted before this fetch, so a learns only the
    // records that remain.
    EXPECT_TRUE(changes.front().deletions.empty()) << "a first fetch learns the zone as it is now";

    b->delegate.events.clear();
    EXPECT_FALSE(b->fetch());
    auto deletions = b->delegate.eventsOf<SyncEngine::FetchedRecordZoneChanges>();
    ASSERT_EQ(deletions.size(), 1u);
    ASSERT_EQ(deletions.front().deletions.size(), 1u);
    EXPECT_EQ(deletions.front().deletions.front().recordID.recordName, "note-2");
    // b fetched note-2 earlier, so its deletion is reported, carrying the record type it was saved
    // under.
    EXPECT_EQ(deletions.front().deletions.front().recordType, "Attachment");
}

TEST_P(SyncEngineContract, AStaleOrMissingTagGivesServerRecordChangedWithTheServersRecord) {
    a->save(makeRecord(*a, "note-1", "original"));
    ASSERT_FALSE(a->send());
    ASSERT_FALSE(b->fetch());
    // b's copy holds the tag from a's first save.
    auto fetched = b->delegate.eventsOf<SyncEngine::FetchedRecordZoneChanges>().front().modifications.front();

    auto update = a->delegate.eventsOf<SyncEngine::SentRecordZoneChanges>().front().savedRecords.front();
    update.set("payload", Asset(a->file("newer on a")));
    a->save(update);
    ASSERT_FALSE(a->send());
    // current holds the tag after a's second save; this is the tag the server's copy must show in
    // each failure.
    auto current = a->delegate.eventsOf<SyncEngine::SentRecordZoneChanges>().back().savedRecords.front();

    auto stale = fetched;
    stale.set("payload", Asset(b->file("stale on b")));
    auto untagged = makeRecord(*b, "note-1", "untagged on b");
    // stale has an outdated tag and untagged has none. Both must fail with the
    // server-record-changed code 14 and carry the server's latest copy, so the caller can merge
    // it.
    for (const auto& attempt : {stale, untagged}) {
        b->save(attempt);
        EXPECT_FALSE(b->send()) << "a failed record is no failed send";
        auto failed = b->delegate.eventsOf<SyncEngine::SentRecordZoneChanges>().back().failedRecordSaves;
        ASSERT_EQ(failed.size(), 1u);
        EXPECT_EQ(failed.front().error.codeValue(), 14);
        ASSERT_NE(failed.front().error.serverRecord(), nullptr);
        EXPECT_EQ(failed.front().error.serverRecord()->recordChangeTag(), current.recordChangeTag());
        EXPECT_EQ(assetText(*failed.front().error.serverRecord()), "newer on a");
        EXPECT_TRUE(b->engine->state().pendingRecordZoneChanges().empty()) << "a failed record leaves the pending set";
    }
}

TEST_P(SyncEngineContract, ADeletedZoneGivesZoneNotFoundUntilSavedAgainAndThenTheRecordIsCreated) {
    a->save(makeRecord(*a, "note-1", "before"));
    ASSERT_FALSE(a->send());
    ASSERT_FALSE(b->fetch());
    auto cached = a->delegate.eventsOf<SyncEngine::SentRecordZoneChanges>().front().savedRecords.front();
    // The zone is deleted through the backend directly, so a's engine still believes the zone
    // exists.
    a->backend->deleteZone(owner, libraryZone.zoneName);

    // The record goes back into the outbox and the pending set with its old tag, so the send tries
    // it against the missing zone.
    a->delegate.outbox.insert_or_assign(cached.recordID(), cached);
    a->engine->state().add({PendingRecordZoneChange::saveRecord(cached.recordID())});
    ASSERT_FALSE(a->send());
    auto failed = a->delegate.eventsOf<SyncEngine::SentRecordZoneChanges>().back().failedRecordSaves;
    ASSERT_EQ(failed.size(), 1u);
    // 26 is the zone-not-found code named by the test; the record is not saved.
    EXPECT_EQ(failed.front().error.codeValue(), 26);

    ASSERT_FALSE(b->fetch());
    auto zoneChanges = b->delegate.eventsOf<SyncEngine::FetchedDatabaseChanges>();
    // Events were not cleared, so there are two: the earlier fetch saw the zone created, and this
    // one sees it deleted.
    ASSERT_EQ(zoneChanges.size(), 2u);
    ASSERT_EQ(zoneChanges.back().deletions.size(), 1u);
    EXPECT_EQ(zoneChanges.back().deletions.front(), libraryZone);

    // As the coordinator answers 26: save the zone, then the record with its old system fields.
    a->save(cached);
    // The send is expected to create the zone again and then the record. The server takes the
    // record as new, so its tag differs from the cached one.
    ASSERT_FALSE(a->send());
    auto sent = a->delegate.eventsOf<SyncEngine::SentRecordZoneChanges>().back();
    EXPECT_TRUE(sent.failedRecordSaves.empty());
    ASSERT_EQ(sent.savedRecords.size(), 1u);
    EXPECT_NE(sent.savedRecords.front().recordChangeTag(), cached.recordChangeTag());

    b->delegate.events.clear();
    ASSERT_FALSE(b->fetch());
    EXPECT_EQ(b->delegate.fetchedNames(), std::vector<std::string>{"note-1"}) << "the new zone is fetched afresh";
}

TEST_P(SyncEngineContract, TheStateSurvivesARestartAndAnUndecodableOneStartsAfresh) {
    for (int i = 1; i <= 3; ++i) a->save(makeRecord(*a, "note-" + std::to_string(i), "x"));
    ASSERT_FALSE(a->send());
    ASSERT_FALSE(b->fetch());
    // This pending save exists only to check that pending changes survive a restart; no record for
    // note-9 is built here.
    b->engine->state().add({PendingRecordZoneChange::saveRecord(RecordID{"note-9", libraryZone})});
    // Running the executor lets the engine report its changed state, which lastState then returns.
    executor->runUntilIdle();
    auto stored = b->lastState();
    ASSERT_TRUE(stored);
    // The state goes round trip through its encoded bytes, as a stored state would be read back
    // after a restart.
    auto decoded = SyncEngine::State::Serialization::decode(stored->encoded());
    ASSERT_TRUE(decoded);

    b->delegate.events.clear();
    b->makeEngine(decoded);
    EXPECT_EQ(b->engine->state().pendingRecordZoneChanges().size(), 1u);
    ASSERT_FALSE(b->fetch());
    EXPECT_TRUE(b->delegate.fetchedNames().empty()) << "nothing new since the stored tokens";

    // Each of these inputs must decode to nothing instead of to a state: text that is not JSON, an
    // object without the fields, an unknown version, and an array.
    for (const auto& garbage : {std::string("not json"), std::string("{}"), std::string("{\"version\":99}"),
                                std::string("[1,2,3]"), std::string("")}) {
        EXPECT_FALSE(SyncEngine::State::Serialization::decode(Data(garbage.begin(), garbage.end()))) << garbage;
    }
    b->delegate.events.clear();
    // With no stored state, b fetches everything again, so all three records come back.
    b->makeEngine(std::nullopt);
    ASSERT_FALSE(b->fetch());
    EXPECT_EQ(b->delegate.fetchedNames().size(), 3u);
}

TEST_P(SyncEngineContract, APagesTokenIsKeptOnlyAfterTheDelegateHandledIt) {
    auto small = fiveRecordsInPagesOfTwo();

    // The second page's handling is cut short: the engine is cancelled while it runs.
    int pages = 0;
    // Cancelling while the second page's event is being handled means that page counts as not
    // handled, so its token must not be kept.
    b->delegate.onEvent = [&](const SyncEngine::Event& event, SyncEngine& engine) {
        if (std::holds_alternative<SyncEngine::FetchedRecordZoneChanges>(event) && ++pages == 2) {
            engine.cancelOperations(nullptr);
        }
    };
    auto error = b->fetch();
    // 20 is the code that cancelled operations end with, as CancellingDropsTheWaitingOperations
    // also checks. The first two pages were delivered, giving four names.
    EXPECT_EQ(cloudErrorOf(error).codeValue(), 20);
    EXPECT_EQ(b->delegate.fetchedNames().size(), 4u);
    // The page's token came after the page was handled, in a later state update.
    bool pageSeen = false;
    bool updateAfterPage = false;
    // pageSeen latches at the first page event, so updateAfterPage becomes true only if some
    // StateUpdate comes after a page.
    for (const auto& event : b->delegate.events) {
        pageSeen |= std::holds_alternative<SyncEngine::FetchedRecordZoneChanges>(event);
        updateAfterPage |= pageSeen && std::holds_alternative<SyncEngine::StateUpdate>(event);
    }
    EXPECT_TRUE(updateAfterPage);

    b->delegate.onEvent = nullptr;
    auto stored = b->lastState();
    b->delegate.events.clear();
    // Restored from the last stored state, b resumes after page one: note-3 and note-4 come again,
    // followed by note-5.
    b->makeEngine(stored, false, small);
    ASSERT_FALSE(b->fetch());
    EXPECT_EQ(b->delegate.fetchedNames(), (std::vector<std::string>{"note-3", "note-4", "note-5"}))
        << "the page whose handling was cut short comes again";
}

TEST_P(SyncEngineContract, ARefusedPageKeepsTheOldTokenAndEndsTheFetchWithTheRefusal) {
    fiveRecordsInPagesOfTwo();

    // The second page is refused: the zone's fetch ends there.
    int pages = 0;
    b->delegate.onEvent = [&](const SyncEngine::Event& event, SyncEngine& engine) {
        if (std::holds_alternative<SyncEngine::FetchedRecordZoneChanges>(event) && ++pages == 2) {
            // Refusing from inside the handler ends this zone's fetch with the given error, and
            // the fetch reports that error.
            engine.refuseFetchedChanges(std::make_exception_ptr(CloudError(Code::quotaExceeded, "refused")));
        }
    };
    auto error = b->fetch();
    EXPECT_EQ(cloudErrorOf(error).code(), Code::quotaExceeded);
    // Four names: both pages were delivered to the delegate, but only the first one's token was
    // kept.
    EXPECT_EQ(b->delegate.fetchedNames().size(), 4u);
    auto ended = b->delegate.eventsOf<SyncEngine::DidFetchChanges>();
    ASSERT_EQ(ended.size(), 1u);
    ASSERT_TRUE(ended[0].error);
    EXPECT_EQ(ended[0].error->code(), Code::quotaExceeded);

    // The next fetch starts with the refused page.
    b->delegate.onEvent = nullptr;
    b->delegate.events.clear();
    // The same engine is used with no restart. The refused page comes again, and then a further
    // fetch finds nothing new.
    ASSERT_FALSE(b->fetch());
    EXPECT_EQ(b->delegate.fetchedNames(), (std::vector<std::string>{"note-3", "note-4", "note-5"}));
    b->delegate.events.clear();
    ASSERT_FALSE(b->fetch());
    EXPECT_TRUE(b->delegate.fetchedNames().empty()) << "once taken, the page is not fetched again";
}

// The state holds every pending change; a send changes it with each batch
// and tells it once, after its last batch, with nothing it sent left pending.
TEST_P(SyncEngineContract, ASendTellsItsStateOnceWhenItEnds) {
    // 250 saves give three SentRecordZoneChanges events, so the send splits them into three
    // batches.
    for (int i = 1; i <= 250; ++i) a->save(makeRecord(*a, "note-" + std::to_string(i), "x"));
    // This runs the work the saves queued, including their state updates, before clearing, so only
    // the send's own events are counted.
    executor->runUntilIdle();
    a->delegate.events.clear();
    ASSERT_FALSE(a->send());
    EXPECT_EQ(a->delegate.eventsOf<SyncEngine::SentRecordZoneChanges>().size(), 3u);
    auto updates = a->delegate.eventsOf<SyncEngine::StateUpdate>();
    ASSERT_EQ(updates.size(), 1u);
    // The single update is the last event, after every batch.
    EXPECT_TRUE(std::holds_alternative<SyncEngine::StateUpdate>(a->delegate.events.back()));
    // Restoring from that update shows that no sent record was left pending.
    a->makeEngine(updates[0].stateSerialization);
    EXPECT_TRUE(a->engine->state().pendingRecordZoneChanges().empty());
}

TEST_P(SyncEngineContract, ABatchTheDelegateReturnsEmptyEndsTheSend) {
    a->save(makeRecord(*a, "note-1", "x"));
    // An empty batch from the delegate ends the send with nothing sent, though one DidSendChanges
    // is still reported.
    a->delegate.batches = [](const SyncEngine::SendChangesContext&) { return SyncEngine::RecordZoneChangeBatch{}; };
    ASSERT_FALSE(a->send());
    EXPECT_EQ(a->delegate.batchRequests, 1);
    EXPECT_TRUE(a->delegate.eventsOf<SyncEngine::SentRecordZoneChanges>().empty());
    EXPECT_EQ(a->delegate.eventsOf<SyncEngine::DidSendChanges>().size(), 1u);
    EXPECT_EQ(pendingSaves(*a), 1u) << "what was not sent stays pending";

    // Returning no batch at all also ends the send. batchRequests counts across sends, hence 2.
    a->delegate.batches = [](const SyncEngine::SendChangesContext&) { return std::nullopt; };
    ASSERT_FALSE(a->send());
    EXPECT_EQ(a->delegate.batchRequests, 2);
}

TEST_P(SyncEngineContract, ARecordFailingAgainAndAgainIsTriedOncePerSend) {
    // The delegate puts every failed record back, as the coordinator does, and
    // builds no record for a pending save whose item is gone.
    auto broken = makeRecord(*a, "note-1", "x");
    // This asset file is never written, so the save of note-1 fails. note-2 is pending without any
    // record in the outbox.
    broken.set("payload", Asset(scratch.path() / "gone"));
    a->save(broken);
    a->engine->state().add({PendingRecordZoneChange::saveRecord(RecordID{"note-2", libraryZone})});
    a->delegate.onEvent = [](const SyncEngine::Event& event, SyncEngine& engine) {
        if (auto* sent = std::get_if<SyncEngine::SentRecordZoneChanges>(&event)) {
            for (const auto& failed : sent->failedRecordSaves) {
                engine.state().add({PendingRecordZoneChange::saveRecord(failed.record.recordID())});
            }
        }
    };
    ASSERT_FALSE(a->send());
    // The first batch holds note-1, which fails and is put back. The second request offers the
    // same record again, and the send stops there instead of looping.
    EXPECT_EQ(a->delegate.batchRequests, 2) << "asked again for the untried save, and the same record again ends the send";
    auto sent = a->delegate.eventsOf<SyncEngine::SentRecordZoneChanges>();
    ASSERT_EQ(sent.size(), 1u);
    // 16 is the code the missing asset file gives.
    EXPECT_EQ(sent.front().failedRecordSaves.front().error.codeValue(), 16);
    // Both saves stay pending: the handler put note-1 back, and note-2 was never built.
    EXPECT_EQ(pendingSaves(*a), 2u);
}

TEST_P(SyncEngineContract, EventsNeverArriveFromInsideACall) {
    auto before = a->delegate.events.size();
    a->save(makeRecord(*a, "note-1", "x"));
    bool finished = false;
    // Both calls only queue work. Events and completions come later, from the executor.
    a->engine->fetchChanges([&](std::exception_ptr) { finished = true; });
    a->engine->sendChanges([&](std::exception_ptr) {});
    EXPECT_EQ(a->delegate.events.size(), before);
    EXPECT_FALSE(finished);
    // The first queued task is the state update the save caused.
    executor->runOne();
    ASSERT_EQ(a->delegate.events.size(), before + 1);
    EXPECT_TRUE(std::holds_alternative<SyncEngine::StateUpdate>(a->delegate.events.back()));
    executor->runUntilIdle();
    EXPECT_TRUE(finished);
    // The fetch ran to its end before the send began.
    std::optional<std::size_t> fetchEnded;
    std::optional<std::size_t> sendBegan;
    // fetchEnded keeps the index of the last WillFetchChanges and sendBegan the index of the first
    // WillSendChanges. The first must come before the second, so the queued fetch was taken before
    // the send.
    for (std::size_t i = 0; i < a->delegate.events.size(); ++i) {
        const auto& event = a->delegate.events[i];
        if (std::holds_alternative<SyncEngine::WillFetchChanges>(event)) fetchEnded = i;
        if (std::holds_alternative<SyncEngine::WillSendChanges>(event) && !sendBegan) sendBegan = i;
    }
    ASSERT_TRUE(fetchEnded && sendBegan);
    EXPECT_LT(*fetchEnded, *sendBegan);
}

TEST_P(SyncEngineContract, CancellingDropsTheWaitingOperations) {
    std::vector<int> codes;
    // 0 stands for success; otherwise this is the CloudError's numeric code.
    auto record = [&](std::exception_ptr error) { codes.push_back(error ? cloudErrorOf(error).codeValue() : 0); };
    a->engine->fetchChanges(record);
    a->engine->sendChanges(record);
    bool cancelled = false;
    a->engine->cancelOperations([&] { cancelled = true; });
    executor->runUntilIdle();
    // Both waiting operations end with 20, and neither one starts.
    EXPECT_EQ(codes, (std::vector<int>{20, 20}));
    EXPECT_TRUE(cancelled);
    EXPECT_TRUE(a->delegate.eventsOf<SyncEngine::WillFetchChanges>().empty());
    EXPECT_FALSE(a->fetch()) << "the engine works on after a cancel";
}

TEST_P(SyncEngineContract, DroppingTheEngineEndsEveryDelivery) {
    a->save(makeRecord(*a, "note-1", "x"));
    bool finished = false;
    a->engine->sendChanges([&](std::exception_ptr) { finished = true; });
    // The engine is destroyed while its send is queued. Running the executor afterwards must
    // deliver no event and call no completion.
    a->engine.reset();
    a->delegate.events.clear();
    executor->runUntilIdle();
    EXPECT_TRUE(a->delegate.events.empty());
    EXPECT_FALSE(finished);
}

TEST_P(SyncEngineContract, TheAutomaticEngineSendsShortlyAfterSavesAndBacksOffAfterAFailure) {
    SyncEngine::Timing timing;  // sends 1 s after saves; retries after 2 s, then 4 s
    a->makeEngine(std::nullopt, true, timing);
    a->delegate.onEvent = [](const SyncEngine::Event& event, SyncEngine& engine) {
        if (auto* sent = std::get_if<SyncEngine::SentRecordZoneChanges>(&event)) {
            for (const auto& failed : sent->failedRecordSaves) {
                engine.state().add({PendingRecordZoneChange::saveRecord(failed.record.recordID())});
            }
        }
    };
    // The clock now reads 1.0 s.
    executor->advance(1.0);  // the first fetch
    EXPECT_EQ(a->delegate.eventsOf<SyncEngine::WillFetchChanges>().size(), 1u);

    // The save happens at 1.0 s. At 1.9 s nothing has been sent, because the send waits 1 s. At
    // 2.1 s the send at 2.0 s has happened, and its rate-limited failure arrives as code 7.
    a->backend->failNextSave(Code::requestRateLimited);
    a->save(makeRecord(*a, "note-1", "x"));
    executor->advance(0.9);
    EXPECT_TRUE(a->delegate.eventsOf<SyncEngine::WillSendChanges>().empty()) << "not yet";
    executor->advance(0.2);
    auto sent = a->delegate.eventsOf<SyncEngine::SentRecordZoneChanges>();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent.front().failedRecordSaves.front().error.codeValue(), 7);

    // The 2 s back-off from the failure at 2.0 s puts the retry at 4.0 s: at 3.6 s it has not run,
    // and at 4.2 s it has.
    executor->advance(1.5);
    EXPECT_EQ(a->delegate.eventsOf<SyncEngine::SentRecordZoneChanges>().size(), 1u) << "backing off";
    executor->advance(0.6);
    sent = a->delegate.eventsOf<SyncEngine::SentRecordZoneChanges>();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent.back().savedRecords.size(), 1u);
    EXPECT_EQ(pendingSaves(*a), 0u);
    // The retry emptied the pending set, so 600 s more brings no further send and the 4 s step is
    // never used.
    executor->advance(600);
    EXPECT_EQ(a->delegate.eventsOf<SyncEngine::WillSendChanges>().size(), 2u) << "nothing left to send";
}

// A fetch nobody waits for (the engine's own) has only its end to tell how it went.
TEST_P(SyncEngineContract, TheEndOfAFetchTellsItsFirstFailure) {
    // Returns the last DidFetchChanges. When there is none, the test fails and an empty one is
    // returned.
    const auto lastEnd = [](TestDevice& device) {
        auto ends = device.delegate.eventsOf<SyncEngine::DidFetchChanges>();
        EXPECT_FALSE(ends.empty());
        return ends.empty() ? SyncEngine::DidFetchChanges{} : ends.back();
    };
    // Every database fetch fails until this is cleared at the end of the test.
    a->backend->failDatabaseFetches(CloudError(Code::serviceUnavailable));
    EXPECT_EQ(cloudErrorOf(a->fetch()).code(), Code::serviceUnavailable);
    ASSERT_TRUE(lastEnd(*a).error);
    EXPECT_EQ(lastEnd(*a).error->code(), Code::serviceUnavailable);

    SyncEngine::Timing timing;
    timing.fetchDelay = 0;
    // A new automatic engine with zero fetchDelay fetches by itself at advance(0). Nothing waits
    // on that fetch, so its error shows only in DidFetchChanges.
    a->makeEngine(std::nullopt, true, timing);
    a->delegate.events.clear();
    executor->advance(0);
    ASSERT_TRUE(lastEnd(*a).error) << "the engine's own fetch";
    EXPECT_EQ(lastEnd(*a).error->code(), Code::serviceUnavailable);

    // Once fetches succeed again, the end of the fetch carries no error.
    a->backend->failDatabaseFetches(std::nullopt);
    EXPECT_FALSE(a->fetch());
    EXPECT_FALSE(lastEnd(*a).error);
}

TEST_P(SyncEngineContract, APushReachesTheOtherEngineWithinTwoSeconds) {
    ASSERT_FALSE(b->fetch());
    int notifications = 0;
    // Each push starts a fetch. A failed registration fails the test.
    auto registration = b->container->registerForRemoteNotifications(
        [&] {
            ++notifications;
            b->engine->fetchChanges(nullptr);
        },
        [](const CloudError& error) { ADD_FAILURE() << error.what(); });
    executor->runUntilIdle();  // the registration is in place

    a->save(makeRecord(*a, "note-1", "pushed"));
    ASSERT_FALSE(a->send());
    // The test passes only if the push arrives and b's fetch brings note-1 within two seconds.
    auto arrived = executor->runUntil([&] { return !b->delegate.fetchedNames().empty(); }, std::chrono::seconds(2));
    EXPECT_TRUE(arrived);
    EXPECT_GE(notifications, 1);

    registration.cancel();
    notifications = 0;
    a->save(makeRecord(*a, "note-2", "not pushed"));
    ASSERT_FALSE(a->send());
    // The lambda is never true, so this just runs the executor for 300 ms.
    executor->runUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(notifications, 0) << "a cancelled registration hears nothing";
}

TEST_P(SyncEngineContract, AnAutomaticEngineFetchesWhenAPushArrives) {
    makeAutomaticB();
    EXPECT_TRUE(aPushReachesB());
}

TEST_P(SyncEngineContract, AnAutomaticEngineWhosePushFailedToRegisterRegistersAgainAtTheNextFetch) {
    std::atomic<bool> broken{true};
    // Watch registrations fail as long as broken is true, so the automatic engine's first
    // registration fails.
    b->backend->failWatchesWhile([&] { return broken.load(); });
    makeAutomaticB();
    executor->runUntilIdle();
    broken = false;
    // With watches working again, the explicit fetch registers the push.
    ASSERT_FALSE(b->fetch());
    EXPECT_TRUE(aPushReachesB()) << "the push registered at the fetch brings a's record";
}

TEST_P(SyncEngineContract, AccountChangesReachTheEngine) {
    using ChangeType = SyncEngine::AccountChange::ChangeType;
    ASSERT_FALSE(a->fetch());
    auto changes = a->delegate.eventsOf<SyncEngine::AccountChange>();
    // A new engine's first fetch reports one signIn for the owner.
    ASSERT_EQ(changes.size(), 1u) << "a fresh engine signs in";
    EXPECT_EQ(changes.front().changeType, ChangeType::signIn);
    EXPECT_EQ(changes.front().currentUser->recordName, owner);

    ASSERT_FALSE(a->fetch());
    EXPECT_EQ(a->delegate.eventsOf<SyncEngine::AccountChange>().size(), 1u) << "the same account is no change";

    a->account->setAccount("other@example.com");
    // This pending save is dropped when the account switches, as checked below.
    a->engine->state().add({PendingRecordZoneChange::saveRecord(RecordID{"note-1", libraryZone})});
    ASSERT_FALSE(a->fetch());
    changes = a->delegate.eventsOf<SyncEngine::AccountChange>();
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes.back().changeType, ChangeType::switchAccounts);
    EXPECT_EQ(changes.back().previousUser->recordName, owner);
    EXPECT_EQ(changes.back().currentUser->recordName, DeviceAccount::userRecordName("other@example.com"));
    EXPECT_TRUE(a->engine->state().pendingRecordZoneChanges().empty()) << "another account starts afresh";

    a->account->setAccount(std::nullopt);
    // With no account, the send ends with code 9 and reports signOut.
    EXPECT_EQ(cloudErrorOf(a->send()).codeValue(), 9);
    changes = a->delegate.eventsOf<SyncEngine::AccountChange>();
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_EQ(changes.back().changeType, ChangeType::signOut);
    EXPECT_FALSE(changes.back().currentUser);

    // The fetch also ends with code 9, but signOut is not reported a second time.
    EXPECT_EQ(cloudErrorOf(a->fetch()).codeValue(), 9);
    EXPECT_EQ(a->delegate.eventsOf<SyncEngine::AccountChange>().size(), 3u);
}

// backendKinds lists the backends that are run, and backendName names each instance after its
// backend.
INSTANTIATE_TEST_SUITE_P(Backends, SyncEngineContract, ::testing::ValuesIn(backendKinds()), backendName);

}  // namespace
}  // namespace yelk::cloud::testing
