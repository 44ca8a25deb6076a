// Sync workloads: a library applying a page of fetched records (new and
// edited notes, an attachment, deletions, conflict copies and a record held
// back), and a library sending a batch and acknowledging it. The cloud server
// ("Server", a file of its own) and the devices' download folders stand for
// other machines: only the library's own operations are stopped at. What the
// library is then is compared as for every workload (its record caches,
// held-back set and sync state are metadata rows); beyond that, the next sync,
// run uninterrupted from what the stop left, must bring both libraries to the
// same notes as after an uninterrupted run, and a new device must find them
// on the server.

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>

#include "LibraryState.hpp"
#include "Platform/Cloud/DeviceAccount.hpp"
#include "Platform/Cloud/EmbeddedServer.hpp"
#include "Platform/Files.hpp"
#include "Platform/KeyStore.hpp"
#include "Workloads.hpp"
#include "YelkCore/Sync/SyncCoordinator.hpp"

namespace yelk::crash {

namespace {

constexpr const char* serverFolder = "Server";
constexpr const char* accountsFolder = "Accounts";
constexpr const char* senderLibrary = "Sender";
constexpr const char* observerLibrary = "Observer";
constexpr const char* containerName = "cloud.app.yelk.crash";
constexpr const char* accountName = "crash@example.com";
constexpr const char* zoneName = SyncCoordinator::zoneName;

std::string downloads(const std::string& device) { return "Downloads-" + device; }

/// The folders a sync workload keeps beside the library that stand for other machines.
std::vector<std::string> outsideFolders() {
    return {serverFolder, accountsFolder, downloads("receiver"), downloads("sender"), downloads("observer")};
}

/// One device: a coordinator of `store` on the run's server, with its
/// account, everything on one manual executor.
class Device {
public:
    Device(const std::filesystem::path& folder, const std::string& name, NoteRepository& store,
           std::shared_ptr<ManualClock> clock)
        : executor_(std::make_shared<cloud::ManualExecutor>()) {
        cloud::CloudEnvironment environment;
        environment.callbacks = executor_;
        environment.work = executor_;
        environment.account = std::make_shared<cloud::DeviceAccount>(folder / accountsFolder / (name + ".json"));
        environment.connect = [folder, name, clock](const std::string&) -> std::unique_ptr<cloud::CloudBackend> {
            cloud::EmbeddedServer::Options options;
            options.folder = folder / serverFolder;
            options.downloads = folder / downloads(name);
            options.clock = clock;
            return std::make_unique<cloud::EmbeddedServer>(std::move(options));
        };
        coordinator_ = std::make_unique<SyncCoordinator>(store, containerName, environment, clock,
                                                         std::make_shared<MemoryKeyStore>());
        coordinator_->onStatus = [this](const SyncCoordinator::Status& status) {
            if (status.kind() == SyncCoordinator::Status::Kind::failed) failures_.push_back(status.message());
        };
    }
    ~Device() {
        coordinator_.reset();
        executor_->runUntilIdle();
    }
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    /// Starts sync (a fetch, then a send) and runs it to its end; throws the
    /// first failure it reported, except a record held back for a
    /// protection change made on another device, which is the design's.
    void sync() {
        bool finished = false;
        coordinator_->start([&] { finished = true; });
        executor_->runUntilIdle();
        for (const auto& failure : failures_) {
            if (failure.rfind("A remote change needs attention. \u201C", 0) != 0) throw std::runtime_error(failure);
        }
        if (!finished) throw std::runtime_error("sync did not finish");
    }

    SyncCoordinator& coordinator() { return *coordinator_; }

private:
    std::shared_ptr<cloud::ManualExecutor> executor_;
    std::unique_ptr<SyncCoordinator> coordinator_;
    std::vector<std::string> failures_;
};

/// Both devices' account settings, signed in to one account.
void prepareAccounts(const std::filesystem::path& folder) {
    for (const char* name : {"receiver", "sender", "observer"}) {
        cloud::DeviceAccount(folder / accountsFolder / (std::string(name) + ".json")).setAccount(accountName);
    }
}

/// Runs one uninterrupted sync of the library at `library` as device `name`.
void syncLibrary(const std::filesystem::path& folder, const std::filesystem::path& library, const std::string& name,
                 const std::shared_ptr<ManualClock>& clock) {
    NoteRepository store(library, clock);
    Device(folder, name, store, clock).sync();
}

std::string body(int n, const std::string& words) {
    return "# Note " + std::to_string(n) + "\n\n" + words + " about #topic/" + std::to_string(n % 3) +
           " and [[Note " + std::to_string(n + 1) + "]].\n";
}

void save(NoteRepository& store, const std::shared_ptr<ManualClock>& clock, int n, const std::string& words) {
    clock->advance(60);
    auto note = store.note(fixedId(n));
    if (!note) note = Note(fixedId(n), "", clock->now());
    note->markdown = body(n, words);
    note->modifiedAt = clock->now();
    store.save(*note, true);
}

/// Marks note `n` deleted, queued for sending.
void markDeleted(NoteRepository& store, int n) {
    auto note = *store.note(fixedId(n));
    note.isDeleted = true;
    store.save(note, true);
}

std::filesystem::path pickedFile(const std::filesystem::path& folder, const std::string& name, const std::string& text) {
    auto path = folder / "Picked" / name;
    files::createFolders(path.parent_path());
    files::writeAtomically(path, Data(text.begin(), text.end()));
    return path;
}

/// The notes of a library as lines, leaving out `except`.
std::map<std::string, std::string> noteLines(const NoteRepository& store, const std::set<std::string>& except) {
    std::map<std::string, std::string> lines;
    for (const auto& note : store.allNotes(true)) {
        if (except.count(note.id.string())) continue;
        // A deleted note keeps whatever text each device last had.
        lines[note.id.string()] = note.isDeleted ? "deleted" : maskFreshIds(json::dump(note.toJson()));
    }
    return lines;
}

/// Replaces, in the observed state, the change tags of cached records by "~"
/// (the server draws them afresh; the cached modification date still tells
/// one version from another), and reports payload files of unconfirmed
/// uploads as leftovers; then syncs a copy of the run's folder without
/// interruption (receiver, sender, receiver again) and checks that both
/// libraries hold the same notes, but for those held back for a protection
/// change, which must be in the receiver's held-back set and issue list. The
/// notes reached join the observed state, so they are compared with those
/// an uninterrupted run reaches; then a new device syncs and must see every
/// note the library holds, but for those deleted, and no other.
void observeSync(const std::filesystem::path& folder, Observation& observation) {
    static const std::regex tag("\"changeTag\":\"[0-9a-f]+\"");
    for (auto& line : observation.state) {
        if (line.find("\"changeTag\"") != std::string::npos) line = std::regex_replace(line, tag, "\"changeTag\":\"~\"");
    }
    std::sort(observation.state.begin(), observation.state.end());
    auto uploads = folder / "Library" / SyncCoordinator::uploadsFolder;
    // After a failure too: the coordinator keeps an unconfirmed record's
    // payload files until it is confirmed or sync starts again.
    if (!observation.afterFailure && files::isFolder(uploads) && !files::contents(uploads).empty()) {
        observation.leftovers.push_back("payload files of an upload not confirmed, removed when sync starts again");
    }

    auto scratch = folder.parent_path() / (folder.filename().string() + "-next-sync");
    files::removeRecursively(scratch);
    std::filesystem::copy(folder, scratch, std::filesystem::copy_options::recursive);
    auto clock = std::make_shared<ManualClock>(Date{720000000});
    try {
        syncLibrary(scratch, scratch / "Library", "receiver", clock);
        syncLibrary(scratch, scratch / senderLibrary, "sender", clock);
        syncLibrary(scratch, scratch / "Library", "receiver", clock);
        NoteRepository receiver(scratch / "Library", clock);
        NoteRepository sender(scratch / senderLibrary, clock);
        std::set<std::string> heldBack;
        if (auto stored = receiver.metadata("sync-deferred-incoming")) {
            for (const auto& name : json::parse(*stored)) heldBack.insert(name.get<std::string>());
        }
        std::set<std::string> issues;
        if (auto stored = receiver.metadata("sync-protection-issues")) {
            for (const auto& issue : json::parse(*stored)) issues.insert(issue["id"].get<std::string>());
        }
        for (const auto& id : issues) {
            if (!heldBack.count("note-" + id)) {
                observation.violations.push_back("after the next sync, note " + maskFreshIds(id) +
                                                 " has a protection issue but is not held back");
            }
        }
        for (const auto& name : heldBack) {
            if (name.rfind("note-", 0) == 0 && !issues.count(name.substr(5))) {
                observation.violations.push_back("after the next sync, " + maskFreshIds(name) +
                                                 " is still held back without a protection issue");
            }
        }
        auto received = noteLines(receiver, issues);
        auto sent = noteLines(sender, issues);
        // What both reach must not depend on where the stop fell: the same
        // notes as after an uninterrupted run and the same next sync (the
        // reference's states carry these lines too).
        for (const auto& [id, line] : received) observation.add("after the next sync|" + maskFreshIds(id) + "|" + line);
        // A device that never held the library before sees on the server
        // the same notes, but for those deleted.
        syncLibrary(scratch, scratch / observerLibrary, "observer", clock);
        NoteRepository observer(scratch / observerLibrary, clock);
        auto seen = noteLines(observer, issues);
        for (const auto& [id, line] : received) {
            if (line == "deleted") continue;
            if (!seen.count(id) || seen.at(id) != line) {
                observation.violations.push_back("after the next sync, a new device does not see note " +
                                                 maskFreshIds(id) + " as the library holds it");
            }
        }
        for (const auto& [id, line] : seen) {
            if (line != "deleted" && (!received.count(id) || received.at(id) == "deleted")) {
                observation.violations.push_back("after the next sync, a new device sees note " + maskFreshIds(id) +
                                                 " that the library does not hold");
            }
        }
        if (received != sent) {
            std::string differing;
            for (const auto& [id, line] : received) {
                if (!sent.count(id) || sent.at(id) != line) differing += " " + maskFreshIds(id);
            }
            for (const auto& [id, line] : sent) {
                if (!received.count(id)) differing += " " + maskFreshIds(id);
            }
            observation.violations.push_back("the next sync does not converge: the libraries differ in notes" + differing);
        }
        if (files::isFolder(scratch / "Library" / SyncCoordinator::uploadsFolder) &&
            !files::contents(scratch / "Library" / SyncCoordinator::uploadsFolder).empty()) {
            observation.violations.push_back("payload files of confirmed uploads survive the next sync");
        }
    } catch (const std::exception& error) {
        observation.violations.push_back(std::string("the next sync failed: ") + error.what());
    }
    files::removeRecursively(scratch);
}

/// A workload over the receiving library ("Library") and a sending one beside
/// it, both synced once at first.
Workload syncWorkload(std::string name) {
    Workload workload;
    workload.name = std::move(name);
    workload.untouchedFolders = outsideFolders();
    workload.ownItems = {SyncCoordinator::uploadsFolder};
    workload.observe = observeSync;
    return workload;
}

/// The sender's notes 1..6 (note 1 with a photo) synced to both libraries.
void prepareSyncedLibraries(const std::filesystem::path& folder, const std::shared_ptr<ManualClock>& clock) {
    prepareAccounts(folder);
    {
        NoteRepository sender(folder / senderLibrary, clock);
        for (int n = 1; n <= 6; ++n) save(sender, clock, n, "First words");
        quietAttachments().insert(pickedFile(folder, "photo.jpeg", "photo bytes"), fixedId(1), sender);
    }
    syncLibrary(folder, folder / senderLibrary, "sender", clock);
    syncLibrary(folder, folder / "Library", "receiver", clock);
}

}  // namespace

Workload applyFetchedPage() {
    auto workload = syncWorkload("apply a fetched page");
    // The page is applied in one transaction, its downloads are not flushed.
    workload.minimumEvents = 450;
    workload.prepare = [](const std::filesystem::path& folder) {
        auto clock = std::make_shared<ManualClock>(Date{690000000});
        prepareSyncedLibraries(folder, clock);
        {
            // The sender edits, adds a note with a file, marks one deleted,
            // protects one (which the receiver holds back) and edits one the
            // receiver edits too (a conflict copy).
            NoteRepository sender(folder / senderLibrary, clock);
            save(sender, clock, 1, "Edited words");
            save(sender, clock, 7, "A new note");
            quietAttachments().insert(pickedFile(folder, "scan.pdf", "scanned pages"), fixedId(7), sender);
            markDeleted(sender, 3);
            quickEncryption().protect(*sender.note(fixedId(2)), workloadPassword, sender);
            save(sender, clock, 5, "Words from the sender");
        }
        syncLibrary(folder, folder / senderLibrary, "sender", clock);
        {
            // Another device deletes two notes; the receiver has an unsent
            // edit of one of them (a conflict copy) and of note 5.
            cloud::EmbeddedServer::Options options;
            options.folder = folder / serverFolder;
            options.downloads = folder / downloads("observer");
            options.clock = clock;
            cloud::EmbeddedServer server(std::move(options));
            auto owner = cloud::DeviceAccount::userRecordName(accountName);
            std::vector<cloud::RecordID> gone;
            for (int n : {4, 6}) gone.push_back(cloud::RecordID{"note-" + fixedId(n).string(), cloud::RecordZoneID{zoneName}});
            server.saveAsAnotherDevice(owner, zoneName, {}, gone);
            NoteRepository receiver(folder / "Library", clock);
            save(receiver, clock, 5, "Words from the receiver");
            save(receiver, clock, 6, "Unsent words");
        }
    };
    workload.steps = {{"fetch and apply a page, then send the conflict copies",
                       [](Session& s) { Device(s.folder(), "receiver", s.store(), s.clock()).sync(); }, false}};
    return workload;
}

Workload acknowledgeSentBatch() {
    auto workload = syncWorkload("acknowledge a sent batch");
    // The batch's outcome is stored in one transaction, its payloads are not flushed.
    workload.minimumEvents = 100;
    workload.prepare = [](const std::filesystem::path& folder) {
        auto clock = std::make_shared<ManualClock>(Date{690000000});
        prepareSyncedLibraries(folder, clock);
        // "Library" sends here: edits, a new note with a file, a deletion and a tag preference.
        NoteRepository library(folder / "Library", clock);
        save(library, clock, 1, "Edited here");
        save(library, clock, 2, "Edited here too");
        save(library, clock, 8, "A note made here");
        quietAttachments().insert(pickedFile(folder, "drawing.png", "drawn lines"), fixedId(8), library);
        markDeleted(library, 3);
        library.saveTagPreference(TagPreference{fixedId(900), "topic/1", "star", true}, true);
    };
    workload.steps = {{"send a batch and acknowledge it",
                       [](Session& s) { Device(s.folder(), "receiver", s.store(), s.clock()).sync(); }, false}};
    return workload;
}

/// The loops that stop a sync: kills, power cuts (with and without the
/// one-step exchange) and stops while reopening. The coordinator turns an I/O
/// error into its status and carries on with the rest of the sync (the record
/// is held back or offered again), so the failure loop's rule, that a failed
/// operation leaves the library as it was, does not describe it.
void expectSyncCrashSafe(const Workload& workload) { expectCrashSafe(workload, false); }

TEST(CrashSafety, ApplyingAFetchedPage) { expectSyncCrashSafe(applyFetchedPage()); }

TEST(CrashSafety, AcknowledgingASentBatch) { expectSyncCrashSafe(acknowledgeSentBatch()); }

}  // namespace yelk::crash
