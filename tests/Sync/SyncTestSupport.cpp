/*
 * Builds test devices that each own a library folder, an account file and, once made, a
 * coordinator whose callbacks record statuses, changes, account events and conflict copies into
 * public fields. A manual device, one with an executor, runs steps inline and drains that
 * executor. A device with threads of its own posts each step to its callbacks executor and blocks
 * on a future. onDevice, await and waitFor hide that difference from tests. start() must come
 * before sync(), stop() or deliver(), since those dereference the coordinator.
 */
#include "SyncTestSupport.hpp"

#include <algorithm>
#include <thread>

#include "Platform/Files.hpp"
#include "YelkCore/Store/AttachmentService.hpp"

namespace yelk::testing {

// On a manual device, callbacks and work are both the manual executor, so coordinator steps and
// server calls interleave only when a test drains it. The threaded constructor passes a null
// executor and replaces both afterwards.
SyncDevice::SyncDevice(cloud::testing::TestServer& server, const std::filesystem::path& scratch,
                       const std::string& name, std::shared_ptr<cloud::ManualExecutor> executor,
                       std::shared_ptr<ManualClock> clock)
    : executor(executor), callbacks(executor), work(executor), clock(std::move(clock)), server_(server),
      scratch_(scratch), name_(name) {
    files::createFolders(scratch_ / ("device-" + name_));
    account = std::make_shared<cloud::DeviceAccount>(scratch_ / ("device-" + name_) / "Account.json");
    account->setAccount(accountName);
    // Uses this->clock because the parameter was moved into the member; the parameter is empty by
    // now.
    repository = std::make_unique<NoteRepository>(scratch_ / ("library-" + name_) / "Local", this->clock);
}

SyncDevice::SyncDevice(cloud::testing::TestServer& server, const std::filesystem::path& scratch,
                       const std::string& name, std::shared_ptr<ManualClock> clock)
    : SyncDevice(server, scratch, name, nullptr, std::move(clock)) {
    // Two separate executors, so coordinator steps and server calls never share one.
    callbacks = std::make_shared<cloud::ThreadExecutor>();
    work = std::make_shared<cloud::ThreadExecutor>();
}

SyncDevice::~SyncDevice() {
    // The coordinator is destroyed on the executor it runs on, after any step already posted
    // there.
    onDevice([this] { coordinator.reset(); });
    if (executor) executor->runUntilIdle();
    // What is still queued finds the coordinator gone; the threads end here.
    work.reset();
    callbacks.reset();
}

cloud::CloudEnvironment SyncDevice::environment() {
    cloud::CloudEnvironment environment;
    environment.callbacks = callbacks;
    environment.work = work;
    environment.account = account;
    // Each connect wraps a fresh server connection named after the device. It keeps only a raw
    // pointer in connection, because the returned unique_ptr takes ownership.
    environment.connect = [this](const std::string& identifier) -> std::unique_ptr<cloud::CloudBackend> {
        EXPECT_EQ(identifier, server_.containerIdentifier());
        auto faulty = std::make_unique<cloud::testing::FaultyBackend>(server_.connect(name_));
        connection = faulty.get();
        return faulty;
    };
    return environment;
}

SyncCoordinator& SyncDevice::makeCoordinator() {
    coordinator.reset();
    // Cleared so that no pointer into the dropped coordinator's backend survives; it is set again
    // on the new coordinator's first connect.
    connection = nullptr;
    coordinator =
        std::make_unique<SyncCoordinator>(*repository, server_.containerIdentifier(), environment(), clock, keys);
    coordinator->onStatus = [this](const SyncCoordinator::Status& status) { statuses.push_back(status); };
    coordinator->onChange = [this] { ++changes; };
    coordinator->onAccountChange = [this](const std::optional<std::string>& identity) {
        accountChanges.push_back(identity);
    };
    coordinator->onAccountReady = [this](const std::string& identity) { accountsReady.push_back(identity); };
    // Answers with allowApply at each call, so a test changes the answer just by setting the
    // field.
    coordinator->onWillApplyRemote = [this] { return allowApply; };
    coordinator->onConflictCopy = [this](const Uuid& id, const Note& copy) { conflictCopies.emplace_back(id, copy); };
    return *coordinator;
}

void SyncDevice::await(const std::function<void(SyncCoordinator::Done)>& operation, const std::string& what) {
    if (executor) {
        bool finished = false;
        operation([&] { finished = true; });
        executor->runUntilIdle();
        EXPECT_TRUE(finished) << what << " did not finish";
        return;
    }
    // The promise is shared with the completion callback, so it stays alive even if the callback
    // fires after the 60-second wait has given up.
    auto finished = std::make_shared<std::promise<void>>();
    auto ended = finished->get_future();
    onDevice([&] { operation([finished] { finished->set_value(); }); });
    EXPECT_EQ(ended.wait_for(std::chrono::seconds(60)), std::future_status::ready) << what << " did not finish";
}

// Each attempt checks the condition before the deadline is tested, so even a zero timeout gets one
// check. A manual device runs its executor for up to 20 ms per attempt; a threaded device checks
// on the device and then sleeps 20 ms.
bool SyncDevice::waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        if (executor) {
            if (executor->runUntil(condition, std::chrono::milliseconds(20))) return true;
        } else if (onDevice(condition)) {
            return true;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (std::chrono::steady_clock::now() > deadline) return false;
    }
}

void SyncDevice::start() {
    onDevice([this] {
        // An existing coordinator is kept, so starting a stopped device reuses it.
        if (!coordinator) makeCoordinator();
    });
    await([this](SyncCoordinator::Done done) { coordinator->start(std::move(done)); }, "start()");
}

void SyncDevice::sync() {
    await([this](SyncCoordinator::Done done) { coordinator->syncNow(std::move(done)); }, "syncNow()");
}

void SyncDevice::stop() {
    await([this](SyncCoordinator::Done done) { coordinator->stop(std::move(done)); }, "stop()");
}

Note SyncDevice::write(const std::string& markdown) {
    return onDevice([&] { return repository->save(Note(Uuid::random(), markdown, clock->now()), true); });
}

Note SyncDevice::edit(const Uuid& id, const std::string& markdown) {
    return onDevice([&] {
        auto note = repository->note(id);
        EXPECT_TRUE(note);
        note->markdown = markdown;
        return repository->save(*note, true);
    });
}

Attachment SyncDevice::attach(const Uuid& noteID, const std::string& name, const std::string& bytes) {
    // A numbered folder per attachment lets the same file name be attached twice. files_ is shared
    // with scratchFile(), so no number repeats between the two.
    auto folder = scratch_ / ("device-" + name_) / ("file-" + std::to_string(++files_));
    files::createFolders(folder);
    writeText(folder / name, bytes);
    return onDevice([&] { return AttachmentService().insert(folder / name, noteID, *repository); });
}

Note SyncDevice::protect(const Uuid& id, const std::string& password) {
    // Runs on the calling thread, not through onDevice().
    encryption().protect(*repository->note(id), password, *repository);
    return *repository->note(id);
}

void SyncDevice::deliver(const cloud::SyncEngine::Event& event) {
    // Called directly on the calling thread, with the coordinator's current engine; it needs a
    // started coordinator.
    coordinator->handleEvent(event, *coordinator->engine());
}

std::filesystem::path SyncDevice::scratchFile(const std::string& bytes) {
    auto path = scratch_ / ("device-" + name_) / ("scratch-" + std::to_string(++files_));
    writeText(path, bytes);
    return path;
}

std::string SyncDevice::fileText(const Attachment& attachment) const {
    return readText(repository->assetURL(attachment));
}

std::vector<Note> SyncDevice::liveNotes() const {
    auto notes = onDevice([this] { return repository->allNotes(false); });
    // Sorted by id text, so the order does not depend on the repository.
    std::sort(notes.begin(), notes.end(), [](const Note& x, const Note& y) { return x.id.string() < y.id.string(); });
    return notes;
}

std::optional<PendingChange> SyncDevice::queued(const std::string& recordName) const {
    for (const auto& change : repository->pendingChanges()) {
        if (change.recordName == recordName) return change;
    }
    return std::nullopt;
}

std::vector<std::string> SyncDevice::uploadFiles() const {
    auto folder = repository->root() / SyncCoordinator::uploadsFolder;
    // No uploads folder yields an empty list.
    if (!files::isFolder(folder)) return {};
    return files::contents(folder);
}

cloud::CloudBackend& SyncDevice::server() {
    // Made once, on first use, under the name "inspect-" plus the device name. It stays apart from
    // the coordinator's FaultyBackend, so failures set on that backend do not affect it.
    if (!direct_) direct_ = server_.connect("inspect-" + name_);
    return *direct_;
}

std::string SyncDevice::owner() const { return cloud::DeviceAccount::userRecordName(accountName); }

TwoDevices::TwoDevices(const cloud::testing::BackendKind& kind, bool ownThreads) {
    // When the kind is unavailable, server, a and b stay null; TwoDevicesOnEachBackend then skips
    // the test in SetUp().
    skipReason = kind.unavailable();
    if (skipReason) return;
    server = kind.make(scratch.path(), Clock::system());
    // Both devices share the server, scratch folder and clock; their names keep their folders
    // apart.
    for (auto [device, name] : {std::pair{&a, "a"}, std::pair{&b, "b"}}) {
        *device = ownThreads ? std::make_unique<SyncDevice>(*server, scratch.path(), name, clock)
                             : std::make_unique<SyncDevice>(*server, scratch.path(), name, executor, clock);
    }
}

}  // namespace yelk::testing
