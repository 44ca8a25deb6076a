// The coordinator's life cycle, account binding, status and upload, with two
// libraries on one server acting as two devices (the embedded server; what
// must hold on every backend, on each in turn).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <numeric>

#include "Platform/Cloud/CloudError.hpp"
#include "Platform/Files.hpp"
#include "Store/Probe.hpp"
#include "Support/DesktopWording.hpp"
#include "Support/Errors.hpp"
#include "Support/PeakMemory.hpp"
#include "SyncTestSupport.hpp"
#include "YelkCore/Store/AttachmentService.hpp"
#include "YelkCore/Sync/ConflictResolver.hpp"

namespace yelk::testing {
namespace {

using Status = SyncCoordinator::Status;
using Code = cloud::CloudError::Code;


/// The note the server holds under `id`.
std::optional<Note> serverNote(SyncDevice& device, const Uuid& id) {
    // Fetches the record named "note-" plus the id from the fixture's zone under the device's
    // owner, then parses the file of its "payload" asset back into a Note. Only a CloudError, such
    // as a record the server does not hold, becomes nullopt, so tests can assert that a note is
    // absent; other exceptions propagate.
    try {
        auto record = device.server().fetchRecord(device.owner(), cloud::RecordID{"note-" + id.string(), zone});
        return Note::fromPayload(files::readFile(record.asset("payload")->fileURL()));
    } catch (const cloud::CloudError&) {
        return std::nullopt;
    }
}


// Each Status factory is paired with its exact label. Pending picks the singular for a count of 1
// and the plural otherwise ("1 change", "12 changes"). A failed status shows its message word for
// word. The syncing label ends in the single ellipsis character U+2026, not three dots.
TEST(SyncStatus, LabelsAreTheFixedTexts) {
    const std::vector<std::pair<Status, std::string>> cases = {
        {Status::pending(1), "1 change pending"},
        {Status::pending(12), "12 changes pending"},
        {Status::synced(Date{5}), "Up to date on the server"},
        {Status::failed("Offline. Your changes will sync when connected."),
         "Offline. Your changes will sync when connected."},
        {Status::disabled(), "Saved on this device"},
        {Status::syncing(), "Syncing with the server\u2026"},
        {Status::accountChanged(), "Sync account changed"},
    };
    for (const auto& [status, label] : cases) EXPECT_EQ(status.label(), label);
    // Equality compares what a status carries as well as its kind, so two pending statuses with
    // different counts differ, and so do two synced statuses with different dates.
    EXPECT_EQ(Status::pending(2), Status::pending(2));
    EXPECT_NE(Status::pending(2), Status::pending(3));
    EXPECT_NE(Status::synced(Date{1}), Status::synced(Date{2}));
}

// userMessage takes an exception_ptr and returns the sentence shown to the user. Several codes
// share one sentence. Codes without a sentence of their own get "Sync failed (N). Retry when
// ready.", with N differing per code, for example 7 for requestRateLimited and 14 for
// serverRecordChanged.
TEST(SyncStatus, ErrorsBecomeSentences) {
    const std::vector<std::pair<Code, std::string>> cases = {
        {Code::networkUnavailable, "Offline. Your changes will sync when connected."},
        {Code::networkFailure, "Offline. Your changes will sync when connected."},
        {Code::badContainer, "Sync is not configured for this build."},
        {Code::missingEntitlement, "Sync is not configured for this build."},
        {Code::permissionFailure, "Sync is not configured for this build."},
        {Code::notAuthenticated, "Sign in to the sync server to resume syncing."},
        {Code::quotaExceeded, "The sync server is full. Your changes are saved on this device."},
        {Code::requestRateLimited, "Sync failed (7). Retry when ready."},
        {Code::serverRecordChanged, "Sync failed (14). Retry when ready."},
    };
    for (const auto& [code, sentence] : cases) {
        EXPECT_EQ(SyncCoordinator::userMessage(std::make_exception_ptr(cloud::CloudError(code))), sentence);
    }
    // A library error that is not a CloudError also maps to its own sentence.
    EXPECT_EQ(SyncCoordinator::userMessage(std::make_exception_ptr(YelkError::invalidAttachment())),
              "This attachment is missing or its path is invalid.");
    // A failure that says itself what is wrong is shown as it says it.
    EXPECT_EQ(SyncCoordinator::userMessage(std::make_exception_ptr(
                  cloud::CloudError(Code::permissionFailure, "role x", "Ask the server's administrator."))),
              "Ask the server's administrator.");
}

// Collects every status label, plus the userMessage for each code from 0 to 40, then checks that
// none of them names a phone service (as phoneServicesNamedIn finds them) or sends the user to
// "device settings".
TEST(SyncStatus, NoTextNamesAPhoneServiceTheDesktopLacks) {
    std::vector<std::string> texts;
    for (const auto& status : {Status::pending(1), Status::synced(Date{1}), Status::disabled(), Status::syncing(),
                               Status::accountChanged()}) {
        texts.push_back(status.label());
    }
    // Code(code) casts each integer directly, so the check does not depend on which enumerators
    // are defined.
    for (int code = 0; code <= 40; ++code) {
        texts.push_back(SyncCoordinator::userMessage(std::make_exception_ptr(cloud::CloudError(Code(code)))));
    }
    for (const auto& text : texts) {
        EXPECT_THAT(testing::phoneServicesNamedIn(text), ::testing::IsEmpty()) << text;
        EXPECT_EQ(text.find("device settings"), std::string::npos) << text;
    }
}

// The fixture supplies devices `a` and `b` and the shared `executor` that later tests advance
// directly.
class SyncCoordinatorTest : public TwoDevices {};

/// What two devices do through any backend.
class SyncAcrossBackends : public TwoDevicesOnEachBackend {};
// Each TEST_P of this suite runs once per entry of backendKinds(), and backendName names each run.
INSTANTIATE_TEST_SUITE_P(Backends, SyncAcrossBackends, ::testing::ValuesIn(cloud::testing::backendKinds()),
                         cloud::testing::backendName);

// start() only queues work on the device's executor. The test steps through it to see what is
// published before the account is known and what is published after.
TEST_F(SyncCoordinatorTest, AFirstStartBindsTheLibraryToTheAccountAndSendsTheQueue) {
    Note note = a->write("Hello\n\nfrom a");
    a->makeCoordinator();
    a->coordinator->start();
    // Waiting for the account and the user record changes nothing yet.
    a->executor->runOne();
    EXPECT_TRUE(a->statuses.empty());
    EXPECT_EQ(a->coordinator->status(), Status::disabled());
    a->executor->runUntilIdle();

    // The account is reported ready exactly once, and its owner name is stored under
    // "cloud-account", which binds the library to that account.
    EXPECT_EQ(a->accountsReady, std::vector<std::string>{a->owner()});
    EXPECT_EQ(text(*a->repository->metadata("cloud-account")), a->owner());
    ASSERT_FALSE(a->statuses.empty());
    // The single written note makes the first published status pending(1). Once the queue is sent,
    // the status settles to synced, stamped with the device clock's current time.
    EXPECT_EQ(a->statuses.front(), Status::pending(1)) << "scheduling the queue comes first";
    EXPECT_EQ(a->coordinator->status(), Status::synced(a->clock->now()));
    EXPECT_TRUE(a->coordinator->isRunning());
    EXPECT_TRUE(a->repository->pendingChanges().empty());
    EXPECT_TRUE(a->uploadFiles().empty()) << "payload files go once the server confirmed them";
    ASSERT_TRUE(serverNote(*a, note.id));
    EXPECT_EQ(serverNote(*a, note.id)->markdown, "Hello\n\nfrom a");
    // After the upload, the coordinator keeps the server record's fields under "record-note-<id>"
    // and saves the engine state under "sync-state".
    EXPECT_TRUE(a->repository->metadata("record-note-" + note.id.string()));
    EXPECT_TRUE(a->repository->metadata("sync-state"));
}

// The library is bound to "_other" before start. The start must then stop with accountChanged,
// report the current owner once through accountChanges, and create no engine. It must leave the
// binding, the queue and the missing sync-state exactly as they were.
TEST_F(SyncCoordinatorTest, ALibraryOfAnotherAccountStopsSyncAndWritesNothing) {
    a->repository->setMetadata("cloud-account", Data{'_', 'o', 't', 'h', 'e', 'r'});
    a->write("Not for this account");
    // A snapshot of the queue before start, compared afterwards to prove nothing was sent or
    // dropped.
    auto queue = a->repository->pendingChanges();
    a->start();
    EXPECT_EQ(a->coordinator->status(), Status::accountChanged());
    EXPECT_EQ(a->coordinator->status().label(), "Sync account changed");
    EXPECT_EQ(a->accountChanges, std::vector<std::optional<std::string>>{a->owner()});
    EXPECT_FALSE(a->coordinator->isRunning());
    EXPECT_EQ(a->coordinator->engine(), nullptr);
    EXPECT_EQ(text(*a->repository->metadata("cloud-account")), "_other");
    EXPECT_EQ(a->repository->pendingChanges(), queue);
    EXPECT_FALSE(a->repository->metadata("sync-state"));
    EXPECT_TRUE(a->accountsReady.empty());
}

// Setting no account makes start() end in a failed status. That status names this device's
// Account.json under scratch/device-a, and nothing is bound to the library.
TEST_F(SyncCoordinatorTest, WithoutAnAccountTheStatusAsksToSignIn) {
    a->account->setAccount(std::nullopt);
    a->start();
    // Naming the very file this device's account is read from.
    EXPECT_EQ(a->coordinator->status(), Status::failed("Sign in to sync: name your account in " +
                                                       (scratch / "device-a" / "Account.json").string() +
                                                       ", then choose Sync now."));
    EXPECT_FALSE(a->coordinator->isRunning());
    EXPECT_FALSE(a->repository->metadata("cloud-account"));
}

// "sync-state" holds two bytes that do not parse. The start must still reach synced and send the
// queued note.
TEST_F(SyncCoordinatorTest, ACorruptSavedStateDoesNotStopTheStart) {
    a->repository->setMetadata("sync-state", Data{'{', 'x'});
    Note note = a->write("Still sent");
    a->start();
    EXPECT_EQ(a->coordinator->status().kind(), Status::Kind::synced);
    EXPECT_TRUE(serverNote(*a, note.id));
}

// A stale file sits in the uploads folder under the library root. The folder is already gone right
// after makeCoordinator(), before start() is called.
TEST_F(SyncCoordinatorTest, StartingAndStoppingDeletesLeftoverUploads) {
    auto folder = a->repository->root() / SyncCoordinator::uploadsFolder;
    files::createFolders(folder);
    writeText(folder / "LEFTOVER", "stale payload");
    a->makeCoordinator();
    EXPECT_FALSE(files::itemExists(folder));
}

// Device a writes and attaches, then sends on start. Device b fetches on its own start and must
// receive the same markdown, the same revision and the file bytes.
TEST_P(SyncAcrossBackends, NotesWithAttachmentsArriveOnTheOtherDevice) {
    Note note = a->write("Trip\n\nphotos");
    auto photo = a->attach(note.id, "beach.jpeg", "jpeg bytes");
    a->start();
    b->start();
    auto arrived = b->repository->note(note.id);
    ASSERT_TRUE(arrived);
    EXPECT_EQ(arrived->markdown, "Trip\n\nphotos");
    EXPECT_EQ(arrived->revision, note.revision);
    auto attachment = b->repository->attachment(photo.id);
    ASSERT_TRUE(attachment);
    EXPECT_EQ(b->fileText(*attachment), "jpeg bytes");
    // The received attachment is stored under a path that isFreshName accepts with the ".jpeg"
    // extension.
    EXPECT_TRUE(files::isFreshName(attachment->relativePath, "", ".jpeg")) << attachment->relativePath;
    // Changes applied from the server are not queued again, and b counts at least one received
    // change.
    EXPECT_TRUE(b->repository->pendingChanges().empty()) << "what arrives is not sent back";
    EXPECT_EQ(b->coordinator->status().kind(), Status::Kind::synced);
    EXPECT_GE(b->changes, 1);
}

// b edits without sending while a edits and sends. When b syncs, it takes a's text and keeps its
// own edit as a conflict copy, and the copy and its duplicated attachment are sent. When a syncs
// next, it receives the copy and makes none of its own.
TEST_P(SyncAcrossBackends, AnUnsentLocalEditSurvivesAsAConflictCopyOnBothDevices) {
    Note note = a->write("Shared\n\nfirst");
    a->attach(note.id, "plan.txt", "plan");
    a->start();
    b->start();
    b->edit(note.id, "Shared\n\nedited on b");  // not sent yet
    a->edit(note.id, "Shared\n\nedited on a");
    a->sync();
    b->sync();

    EXPECT_EQ(b->repository->note(note.id)->markdown, "Shared\n\nedited on a");
    ASSERT_EQ(b->conflictCopies.size(), 1u);
    // Each conflictCopies entry pairs the id of the original note with the copy that was made for
    // it.
    const auto& [id, copy] = b->conflictCopies.front();
    EXPECT_EQ(id, note.id);
    EXPECT_EQ(copy.title, "Shared (conflict copy)");
    // The copy's markdown is "# " plus the copy title, a blank line, then b's whole unsent text;
    // for "Shared" that gives "# Shared (conflict copy)\n\nShared\n\nedited on b".
    EXPECT_EQ(copy.markdown, "# Shared (conflict copy)\n\nShared\n\nedited on b");
    auto copied = b->repository->attachments(copy.id);
    ASSERT_EQ(copied.size(), 1u);
    EXPECT_EQ(b->fileText(copied.front()), "plan");
    EXPECT_TRUE(b->repository->pendingChanges().empty()) << "the copy and its attachment were sent";

    // a's next sync brings in the copy that b sent, together with its attachment.
    a->sync();
    auto onA = a->repository->note(copy.id);
    ASSERT_TRUE(onA);
    EXPECT_EQ(onA->markdown, copy.markdown);
    ASSERT_EQ(a->repository->attachments(copy.id).size(), 1u);
    EXPECT_EQ(a->fileText(a->repository->attachments(copy.id).front()), "plan");
    EXPECT_TRUE(a->conflictCopies.empty());
}

// After start, 150 queue rows are inserted whose notes were never written, then 250 real notes. A
// batch built directly must hold the first 100 real notes in write order. It skips the 150 dead
// rows even though they were queued first, and it holds no deletions.
TEST_F(SyncCoordinatorTest, ABatchHoldsAtMostAHundredRecordsAndDeadEntriesTakeNoPlace) {
    a->start();
    // 150 entries whose notes do not exist, queued first, then 250 notes.
    for (int i = 0; i < 150; ++i) {
        // Raw insert through the probe: a random "note-" record name, the string "Note" and 1. No
        // note row exists for that name.
        NoteRepositoryProbe::execute(*a->repository, "INSERT INTO pending VALUES (?,?,?)",
                                     db::args("note-" + Uuid::random().string(), std::string("Note"), 1));
    }
    std::vector<Note> notes;
    for (int i = 0; i < 250; ++i) notes.push_back(Note(Uuid::random(), "Note " + std::to_string(i), a->clock->now()));
    NoteRepositoryProbe::writeAll(*a->repository, notes, true);

    // Calls the engine delegate method directly with an empty context, so only the batch selection
    // is exercised, without a send.
    auto batch = a->coordinator->nextRecordZoneChangeBatch(cloud::SyncEngine::SendChangesContext{},
                                                           *a->coordinator->engine());
    ASSERT_TRUE(batch);
    ASSERT_EQ(batch->recordsToSave.size(), 100u);
    for (std::size_t i = 0; i < 100; ++i) {
        EXPECT_EQ(batch->recordsToSave[i].recordID().recordName, "note-" + notes[i].id.string());
    }
    EXPECT_TRUE(batch->recordIDsToDelete.empty());

    // The whole queue goes up; only the dead entries stay.
    a->sync();
    // After a full sync all 250 notes are on the server. The 150 dead rows stay queued, and they
    // alone make up the pending(150) status.
    EXPECT_EQ(a->repository->pendingChanges().size(), 150u);
    EXPECT_TRUE(serverNote(*a, notes.back().id));
    EXPECT_EQ(a->coordinator->status(), Status::pending(150));
}

/// Attaches to `noteID` a file of `megabytes` MB of zeros (sparse: written
/// without taking room, read as zeros).
Attachment attachLarge(SyncDevice& device, const Uuid& noteID, int megabytes) {
    // Creates an empty scratch file and then sets its length, so the file reads as zeros. The size
    // is megabytes times 1,000,000, computed in std::uintmax_t; 30 gives 30,000,000 bytes.
    auto source = device.scratchFile("");
    std::filesystem::resize_file(source, static_cast<std::uintmax_t>(megabytes) * 1'000'000);
    auto renamed = source;
    renamed += ".bin";
    // The rename adds a ".bin" extension before AttachmentService inserts the file. The insert
    // runs through onDevice, in the device's context.
    std::filesystem::rename(source, renamed);
    return device.onDevice([&] { return AttachmentService().insert(renamed, noteID, *device.repository); });
}

// A batch's files add up to 64 MB at most, as a fetched page's do; a single
// file larger than that goes alone.
TEST_F(SyncCoordinatorTest, ABatchIsCappedByTheBytesOfItsFiles) {
    // Five attachments of 30, 30, 30, 100 and 1 MB go on one note. Two 30 MB files add up to
    // 60,000,000 bytes, within the cap, and a third would bring the batch to 90,000,000, past it.
    // The 100 MB file exceeds the cap by itself, so only a batch of one may hold it.
    a->start();
    Note note = a->write("Files");
    for (int megabytes : {30, 30, 30, 100, 1}) attachLarge(*a, note.id, megabytes);
    // Acknowledging the note's own entry first leaves only the five attachment records in the
    // queue.
    a->repository->acknowledge(*a->queued("note-" + note.id.string()));
    std::vector<std::size_t> sizes;
    // Each record is acknowledged as if the server had confirmed it, so the next call moves on.
    // The loop ends when no batch is returned.
    while (auto batch = a->coordinator->nextRecordZoneChangeBatch(cloud::SyncEngine::SendChangesContext{},
                                                                   *a->coordinator->engine())) {
        std::uint64_t bytes = 0;
        for (const auto& record : batch->recordsToSave) {
            // Sums the on-disk size of each record's "file" asset.
            bytes += files::existingProperties(record.asset("file")->fileURL()).size;
            a->repository->acknowledge(*a->queued(record.recordID().recordName));
        }
        sizes.push_back(batch->recordsToSave.size());
        EXPECT_TRUE(batch->recordsToSave.size() == 1 || bytes <= 64'000'000) << bytes;
    }
    EXPECT_EQ(std::accumulate(sizes.begin(), sizes.end(), std::size_t{0}), 5u);
    // Every record appears in exactly one batch, five in all. Fewer than five batches proves that
    // some files shared a batch.
    EXPECT_LT(sizes.size(), 5u) << "smaller files share batches";
}

// Files go to the server and come back as streams: neither direction holds
// a batch's or a page's files in memory, whatever their sizes.
TEST_P(SyncAcrossBackends, LargeAttachmentsGoAcrossWithoutBeingHeldInMemory) {
    // The same 64,000,000-byte bound as a batch's files. Memory growth must stay below it while
    // sending and while receiving.
    constexpr std::int64_t allowed = 64'000'000;
    a->start();
    b->start();
    // Six 20 MB files make 120 MB, more than one batch can carry. One 100 MB file is larger than
    // the cap on its own.
    const struct {
        const char* name;
        int count;
        int megabytes;
    } cases[] = {{"six files of 20 MB", 6, 20}, {"one file of 100 MB", 1, 100}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Note note = a->write(c.name);
        for (int i = 0; i < c.count; ++i) attachLarge(*a, note.id, c.megabytes);
        // peakMemoryGrowth returns no value where the process's peak memory cannot be measured,
        // and the test is then skipped.
        auto upload = peakMemoryGrowth([&] { a->sync(); });
        if (!upload) GTEST_SKIP() << "the peak memory of this process cannot be measured here";
        EXPECT_LT(*upload, allowed) << "sending";
        EXPECT_TRUE(a->repository->pendingChanges().empty());
        auto download = peakMemoryGrowth([&] { b->sync(); });
        EXPECT_LT(*download, allowed) << "receiving";
        auto received = b->repository->attachments(note.id);
        ASSERT_EQ(received.size(), static_cast<std::size_t>(c.count));
        for (const auto& attachment : received) {
            // Each received file must have the full size that was written, megabytes times
            // 1,000,000 bytes.
            EXPECT_EQ(files::existingProperties(b->repository->assetURL(attachment)).size,
                      static_cast<std::uint64_t>(c.megabytes) * 1'000'000);
        }
    }
}

// The note is sent. Once its payload file exists, the record is in a batch, and the note is then
// edited before the send finishes.
TEST_F(SyncCoordinatorTest, AnEditMadeDuringTheSendStaysQueuedAndIsSentNext) {
    a->start();
    Note note = a->write("Draft\n\none");
    a->coordinator->localChangesAvailable();
    a->coordinator->syncNow();
    // Run until the record went into a batch (its payload file exists).
    while (a->uploadFiles().empty() && a->executor->runOne()) {
    }
    ASSERT_FALSE(a->uploadFiles().empty());
    Note edited = a->edit(note.id, "Draft\n\ntwo");
    a->executor->runUntilIdle();

    // The server keeps the revision that was batched. The queue entry now carries the edited
    // revision, the upload files are removed, and one change remains pending.
    EXPECT_EQ(serverNote(*a, note.id)->revision, note.revision);
    auto entry = a->queued("note-" + note.id.string());
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->revision, edited.revision);
    EXPECT_TRUE(a->uploadFiles().empty());
    EXPECT_EQ(a->coordinator->status(), Status::pending(1));

    a->sync();
    EXPECT_FALSE(a->queued("note-" + note.id.string()));
    EXPECT_EQ(serverNote(*a, note.id)->markdown, "Draft\n\ntwo");
}

/// Sends the queue of `device` until the server holds revision `revision` of
/// note `id`, then stops the coordinator before the confirmation is handled
/// and makes a new one: the server saved the record, but the library never
/// learned it.
void sendAndStopBeforeTheConfirmation(SyncDevice& device, const Uuid& id, std::int64_t revision) {
    // Runs tasks one at a time until the server holds the wanted revision. It then stops and
    // replaces the coordinator, so the fresh coordinator works over a library whose queue still
    // lists the saved revision.
    device.coordinator->syncNow();
    while (!(serverNote(device, id) && serverNote(device, id)->revision == revision) && device.executor->runOne()) {
    }
    ASSERT_EQ(serverNote(device, id)->revision, revision);
    device.stop();
    device.makeCoordinator();
}

// The server saved a record but its confirmation was lost; the note was
// edited again. When the device's own earlier upload comes back, by the next
// fetch or in the answer to the newer save, it is an acknowledgement: the
// local text stays, no copy is made, and the newer revision goes up.
TEST_F(SyncCoordinatorTest, AConfirmationLostAfterTheSaveIsNoConflictWhenTheRecordComesBack) {
    // Two ways to lose a confirmation, each run on device a in turn. In the first, the coordinator
    // is restarted and fetches its own record back. In the second, the save's answer is dropped,
    // and the next save is sent without a fetch so that the server refuses it with its current
    // record.
    const struct {
        const char* name;
        std::function<void(const Uuid&, std::int64_t)> loseConfirmation;
        std::function<void()> thenSync;
    } cases[] = {
        {"stopped before the confirmation, then fetched",
         [&](const Uuid& id, std::int64_t revision) { sendAndStopBeforeTheConfirmation(*a, id, revision); },
         [&] { a->start(); }},
        {"the answer lost, then the newer save refused with it",
         [&](const Uuid&, std::int64_t) {
             // The server stores the save, but the device never receives the answer.
             a->connection->loseNextSaveAnswer();
             a->sync();
         },
         [&] {
             a->coordinator->localChangesAvailable();
             // Sending without a fetch makes the save of the third revision meet the server's copy
             // of the second.
             a->coordinator->engine()->sendChanges([](std::exception_ptr) {});
             a->executor->runUntilIdle();
             a->sync();
         }},
    };
    // Device a is reused across both cases, so the second case adds a second note to the same
    // library and server.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Note note = a->write("Lost\n\nfirst");
        // In the first case the coordinator may not exist yet; afterwards it is still running from
        // the earlier case's start, so a plain sync sends the new note.
        if (a->coordinator && a->coordinator->isRunning()) {
            a->sync();
        } else {
            a->start();
        }
        Note second = a->edit(note.id, "Lost\n\nsecond");
        c.loseConfirmation(note.id, second.revision);
        // The server holds the second revision, while the local queue has not learned that it was
        // saved.
        ASSERT_EQ(serverNote(*a, note.id)->revision, second.revision);
        Note third = a->edit(note.id, "Lost\n\nthird");
        c.thenSync();

        // The local third text wins and no copy is made. The server ends up with the third
        // revision, the queue is empty, and the status is synced.
        EXPECT_EQ(a->repository->note(note.id)->markdown, "Lost\n\nthird");
        EXPECT_TRUE(a->conflictCopies.empty());
        EXPECT_EQ(serverNote(*a, note.id)->markdown, "Lost\n\nthird");
        EXPECT_EQ(serverNote(*a, note.id)->revision, third.revision);
        EXPECT_TRUE(a->repository->pendingChanges().empty());
        EXPECT_EQ(a->coordinator->status().kind(), Status::Kind::synced);
    }
    // The other device sees the newest texts and no copy either.
    b->start();
    // One note from each case, both with their newest texts.
    EXPECT_EQ(b->liveNotes().size(), 2u);
    EXPECT_TRUE(b->conflictCopies.empty());
}

// A version of the same revision from another device is no acknowledgement:
// the unsent local edit is kept as a copy.
TEST_F(SyncCoordinatorTest, AnotherDevicesVersionOfTheSentRevisionIsStillAConflict) {
    // a's second revision reaches the server but is never confirmed. b then syncs its own edit and
    // keeps a conflict copy. Later, a fetches b's third version, not its own earlier upload, and
    // so treats it as a conflict.
    Note note = a->write("Twice\n\nfirst");
    a->start();
    b->start();
    Note second = a->edit(note.id, "Twice\n\nsecond on a");
    // a's coordinator is left made but not started, so a receives nothing until its start further
    // on.
    sendAndStopBeforeTheConfirmation(*a, note.id, second.revision);
    b->edit(note.id, "Twice\n\nsecond on b");
    b->sync();
    ASSERT_EQ(b->conflictCopies.size(), 1u) << "b met a's upload with its own unsent edit";
    a->edit(note.id, "Twice\n\nthird on a");
    b->edit(note.id, "Twice\n\nthird on b");
    b->sync();
    // Starting a fetches b's third version. b's text wins, and a's unsent third edit becomes the
    // copy.
    a->start();
    EXPECT_EQ(a->repository->note(note.id)->markdown, "Twice\n\nthird on b");
    ASSERT_EQ(a->conflictCopies.size(), 1u);
    EXPECT_EQ(a->conflictCopies.front().second.markdown, "# Twice (conflict copy)\n\nTwice\n\nthird on a");
}

// b starts a sync and is stopped once the fetch has begun. Nothing from the fetch may be applied,
// no upload files may remain, and the status must end as disabled.
TEST_F(SyncCoordinatorTest, StopDuringAFetchAppliesNothingAndEndsDisabled) {
    a->start();
    b->start();
    Note note = a->write("Arrives later");
    a->sync();

    // syncNow's own "syncing", then the engine's will-fetch "syncing".
    auto before = b->statuses.size();
    b->coordinator->syncNow();
    // The loop waits for exactly two more statuses: syncNow's own syncing and the engine's syncing
    // at the start of the fetch. runOne returning false bounds it.
    while (b->statuses.size() < before + 2 && b->executor->runOne()) {
    }
    ASSERT_EQ(b->statuses.size(), before + 2);
    // stop() publishes disabled as its last status.
    b->stop();
    EXPECT_EQ(b->coordinator->status(), Status::disabled());
    EXPECT_EQ(b->statuses.back(), Status::disabled());
    EXPECT_FALSE(b->coordinator->isRunning());
    EXPECT_FALSE(b->repository->note(note.id));
    EXPECT_TRUE(b->uploadFiles().empty());

    // A stopped coordinator does nothing on syncNow(), not even "syncing".
    auto count = b->statuses.size();
    // After stop, sync publishes no status, and the note still does not arrive.
    b->sync();
    EXPECT_EQ(b->statuses.size(), count);
    EXPECT_FALSE(b->repository->note(note.id));
}

// stop() while start() waits for the account leaves stop()'s status, unless
// the account turns out to be missing: signing in is still what is needed.
TEST_F(SyncCoordinatorTest, StopDuringTheAccountRequestLeavesItDisabledUnlessSignedOut) {
    // stop() runs before the executor handles start's account request. With an account present,
    // the status stays disabled. With none, the sign-in failure replaces it.
    const struct {
        std::optional<std::string> account;
        Status status;
    } cases[] = {
        {accountName, Status::disabled()},
        {std::nullopt, Status::failed("Sign in to sync: name your account in " +
                                      (scratch / "device-a" / "Account.json").string() + ", then choose Sync now.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.account.value_or("no account"));
        a->account->setAccount(c.account);
        a->makeCoordinator();
        bool started = false;
        // start's completion must still run although stop comes first. No engine is created, and
        // no binding is written.
        a->coordinator->start([&] { started = true; });
        a->stop();
        a->executor->runUntilIdle();
        EXPECT_TRUE(started);
        EXPECT_EQ(a->coordinator->status(), c.status);
        EXPECT_EQ(a->coordinator->engine(), nullptr);
        EXPECT_FALSE(a->repository->metadata("cloud-account"));
    }

    // A coordinator that never started does nothing on syncNow() either.
    b->makeCoordinator();
    b->sync();
    EXPECT_TRUE(b->statuses.empty());
}

// An owner may drop a coordinator as soon as its stop() has ended (the app
// does); every operation under way has ended by then, so no caller waits for good.
TEST_F(SyncCoordinatorTest, StopEndsAfterTheOperationsUnderWay) {
    // Each operation is left waiting, and then stop() is called. Its completion destroys the
    // coordinator. The operation's completion must run first, and nothing may run after the reset.
    struct Case {
        const char* name;
        bool started;
        std::function<void(SyncCoordinator&, SyncCoordinator::Done)> operation;
    };
    const Case cases[] = {
        {"start waiting for the account", false,
         [](SyncCoordinator& coordinator, SyncCoordinator::Done done) { coordinator.start(done); }},
        {"syncNow waiting for the engine", true,
         [](SyncCoordinator& coordinator, SyncCoordinator::Done done) { coordinator.syncNow(done); }},
        {"resolveProtection waiting for the account", true,
         [](SyncCoordinator& coordinator, SyncCoordinator::Done done) {
             // resolveProtection is called with a random id and empty strings. Its completion
             // takes an exception_ptr, so it is wrapped to call done whether or not it failed.
             coordinator.resolveProtection(Uuid::random(), "", "", [done](std::exception_ptr) { done(); });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        a->makeCoordinator();
        if (c.started) a->start();
        std::vector<std::string> order;
        c.operation(*a->coordinator, [&] { order.push_back("operation"); });
        a->coordinator->stop([&] {
            order.push_back("stop");
            // Resetting the owner's pointer inside stop's own completion is the early drop that
            // the comment above describes.
            a->coordinator.reset();
        });
        // Drains the fixture's shared executor, not the device's own.
        executor->runUntilIdle();
        EXPECT_EQ(order, (std::vector<std::string>{"operation", "stop"}));
        EXPECT_FALSE(a->coordinator);
    }
}

// a's edit reaches the server, and b then sends its offline edit without a fetch. b must apply a's
// text, keep its own edit as a copy, and on the next sync send the copy while the server keeps a's
// text.
TEST_F(SyncCoordinatorTest, ARecordChangedOnTheServerIsAppliedAndTheLocalEditKeptAsACopy) {
    Note note = a->write("Race\n\nstart");
    a->start();
    b->start();
    a->edit(note.id, "Race\n\na wins the server");
    a->sync();
    b->edit(note.id, "Race\n\nb was offline");
    // b sends without fetching first: the server answers with code 14.
    b->coordinator->localChangesAvailable();
    bool sent = false;
    // sent turns true once sendChanges completes, whatever error it carries.
    b->coordinator->engine()->sendChanges([&](std::exception_ptr) { sent = true; });
    b->executor->runUntilIdle();
    ASSERT_TRUE(sent);

    EXPECT_EQ(b->repository->note(note.id)->markdown, "Race\n\na wins the server");
    ASSERT_EQ(b->conflictCopies.size(), 1u);
    EXPECT_EQ(b->conflictCopies.front().second.markdown, "# Race (conflict copy)\n\nRace\n\nb was offline");
    b->sync();
    EXPECT_TRUE(b->repository->pendingChanges().empty());
    EXPECT_TRUE(serverNote(*b, b->conflictCopies.front().second.id));
    EXPECT_EQ(serverNote(*b, note.id)->markdown, "Race\n\na wins the server");
}

// b cannot apply incoming changes, because allowApply is false, when its save meets a newer server
// record. The record is held back, the local text stays, and the failure asks for attention.
TEST_F(SyncCoordinatorTest, ARecordChangedOnTheServerWhileDraftsCannotBeSavedIsHeldBack) {
    Note note = a->write("Held\n\nstart");
    a->start();
    b->start();
    a->edit(note.id, "Held\n\nnewer");
    a->sync();
    b->edit(note.id, "Held\n\nlocal");
    // allowApply=false makes the apply step refuse, which leads to the drafts message.
    b->allowApply = false;
    b->coordinator->localChangesAvailable();
    b->coordinator->engine()->sendChanges([](std::exception_ptr) {});
    b->executor->runUntilIdle();

    const std::string drafts =
        "Save every open draft before applying incoming sync changes. Those changes remain pending.";
    // The failed save says why; the closing rule then reports the held-back record.
    EXPECT_NE(std::find(b->statuses.begin(), b->statuses.end(), Status::failed(drafts)), b->statuses.end());
    // The drafts failure appears among the published statuses. The final status is the attention
    // message, published after it.
    EXPECT_EQ(b->coordinator->status(),
              Status::failed("A remote change needs attention. Resolve protection changes in Settings, then retry sync."));
    // The held-back record names are stored as a JSON array of strings, for example ["note-<id>"].
    EXPECT_EQ(text(*b->repository->metadata("sync-deferred-incoming")), "[\"note-" + note.id.string() + "\"]");
    EXPECT_EQ(b->repository->note(note.id)->markdown, "Held\n\nlocal");
    EXPECT_TRUE(b->uploadFiles().empty());

    // Held back, the name is neither scheduled nor sent, and the failure
    // stays, now with the retry's reason.
    b->sync();
    // On retry the drafts failure returns. The server still has a's newer text, and b's entry
    // stays queued.
    EXPECT_EQ(b->coordinator->status(), Status::failed(drafts));
    EXPECT_EQ(serverNote(*b, note.id)->markdown, "Held\n\nnewer");
    EXPECT_TRUE(b->queued("note-" + note.id.string()));
}

// The zone is deleted behind the coordinator's back. The first direct send fails, drops the cached
// record fields and keeps the entry queued. The second send then succeeds.
TEST_F(SyncCoordinatorTest, AZoneMissingOnSaveIsSavedAgainWithAFreshRecord) {
    Note note = a->write("Zone\n\none");
    a->start();
    a->server().deleteZone(a->owner(), "YelkLibrary");
    a->edit(note.id, "Zone\n\ntwo");
    a->coordinator->localChangesAvailable();
    // Send without fetching, so the save meets the missing zone (code 26).
    a->coordinator->engine()->sendChanges([](std::exception_ptr) {});
    a->executor->runUntilIdle();
    // With the cached fields gone, the next save builds the record from scratch instead of from a
    // record that belonged to the deleted zone.
    EXPECT_FALSE(a->repository->metadata("record-note-" + note.id.string())) << "the cached fields are dropped";
    EXPECT_TRUE(a->queued("note-" + note.id.string()));
    EXPECT_TRUE(a->uploadFiles().empty());

    a->coordinator->engine()->sendChanges([](std::exception_ptr) {});
    a->executor->runUntilIdle();
    EXPECT_FALSE(a->queued("note-" + note.id.string()));
    EXPECT_EQ(serverNote(*a, note.id)->markdown, "Zone\n\ntwo");
}

// The zone is deleted after everything was confirmed. The next sync must send the whole library
// again, both notes and the attachment, even though the queue was empty.
TEST_F(SyncCoordinatorTest, AZoneDeletedOnTheServerQueuesTheWholeLibraryAgain) {
    Note first = a->write("One");
    Note second = a->write("Two");
    a->attach(second.id, "a.txt", "file");
    a->start();
    ASSERT_TRUE(a->repository->pendingChanges().empty());
    a->server().deleteZone(a->owner(), "YelkLibrary");
    // Deleting the zone removes the notes from the server.
    EXPECT_FALSE(serverNote(*a, first.id));

    a->sync();
    EXPECT_TRUE(serverNote(*a, first.id));
    EXPECT_TRUE(serverNote(*a, second.id));
    EXPECT_TRUE(a->repository->pendingChanges().empty());
    b->start();
    ASSERT_EQ(b->repository->attachments(second.id).size(), 1u);
    EXPECT_EQ(b->fileText(b->repository->attachments(second.id).front()), "file");
}

// A single failed save shows the quota sentence and keeps the entry queued. The following sync
// goes through.
TEST_F(SyncCoordinatorTest, AnotherFailedSaveReportsItsSentenceAndKeepsTheEntry) {
    a->start();
    Note note = a->write("Quota");
    // Only the next save fails, so the second sync can succeed.
    a->connection->failNextSave(Code::quotaExceeded);
    a->sync();
    EXPECT_EQ(a->coordinator->status(),
              Status::failed("The sync server is full. Your changes are saved on this device."));
    EXPECT_TRUE(a->queued("note-" + note.id.string()));
    EXPECT_TRUE(a->uploadFiles().empty());
    a->sync();
    EXPECT_EQ(a->coordinator->status().kind(), Status::Kind::synced);
}

// After the account is removed, the next sync reports accountChanged and passes nullopt to
// accountChanges. The stored binding still names the old owner.
TEST_F(SyncCoordinatorTest, ASignOutEventStopsTheCoordinator) {
    a->start();
    a->account->setAccount(std::nullopt);
    a->sync();
    EXPECT_EQ(a->coordinator->status(), Status::accountChanged());
    EXPECT_EQ(a->accountChanges, std::vector<std::optional<std::string>>{std::nullopt});
    // The binding is not erased, so a later sign-in to a different account is detected as a
    // change.
    EXPECT_EQ(text(*a->repository->metadata("cloud-account")), a->owner());
}

}  // namespace
}  // namespace yelk::testing

namespace yelk::testing {
namespace {

// The engine fetches on its own after it was made and after a push; such a
// fetch with nothing to send afterwards settles the status like syncNow() does.
TEST_F(SyncCoordinatorTest, AFetchTheEngineRunsOnItsOwnSettlesTheStatus) {
    // After both devices start, b writes and sends a note. Advancing the shared executor by 5 lets
    // a's engine fetch on its own, without syncNow.
    a->start();
    b->start();
    ASSERT_EQ(a->coordinator->status().kind(), Status::Kind::synced);
    b->write("From b");
    b->sync();

    const std::size_t before = a->statuses.size();
    // The first status published by that fetch is syncing. It then settles to synced, and b's note
    // is present.
    executor->advance(5);  // the engine's own fetch, with b's note in it
    ASSERT_GT(a->statuses.size(), before) << "the engine fetched";
    EXPECT_EQ(a->statuses[before], Status::syncing());
    EXPECT_EQ(a->coordinator->status().kind(), Status::Kind::synced)
        << a->coordinator->status().label();
    EXPECT_EQ(a->liveNotes().size(), 1u);
}

// A failure of such a fetch shows as the same fetch's failure shows after
// syncNow(), and stays until a fetch goes through.
TEST_F(SyncCoordinatorTest, AFetchTheEngineRunsOnItsOwnShowsItsFailure) {
    // a's database fetches fail with networkFailure. The engine's own fetch, and the retry of that
    // fetch, leave the offline sentence, which matches what a following syncNow shows, and no note
    // arrives.
    a->start();
    b->start();
    ASSERT_EQ(a->coordinator->status().kind(), Status::Kind::synced);
    b->write("From b");
    b->sync();
    const Status offline = Status::failed("Offline. Your changes will sync when connected.");
    a->connection->failDatabaseFetches(cloud::CloudError(Code::networkFailure));

    const std::size_t before = a->statuses.size();
    executor->advance(5);  // the engine's own fetch, and its retry
    ASSERT_GT(a->statuses.size(), before) << "the engine fetched";
    EXPECT_EQ(a->statuses[before], Status::syncing());
    EXPECT_EQ(a->coordinator->status(), offline) << a->coordinator->status().label();
    a->sync();
    EXPECT_EQ(a->coordinator->status(), offline) << "what syncNow() shows for the same failure";
    EXPECT_TRUE(a->liveNotes().empty());

    // Clearing the failure with nullopt lets the retry, reached by advancing 10 more, go through.
    // The status becomes synced and b's note arrives.
    a->connection->failDatabaseFetches(std::nullopt);
    executor->advance(10);  // the retry after the failure goes through
    EXPECT_EQ(a->coordinator->status().kind(), Status::Kind::synced) << a->coordinator->status().label();
    EXPECT_EQ(a->liveNotes().size(), 1u);
}

}  // namespace
}  // namespace yelk::testing
