#include "SyncTestSupport.hpp"

#include <algorithm>

#include "Platform/Files.hpp"
#include "YelkCore/Store/AttachmentService.hpp"

namespace yelk::testing {

std::filesystem::path serverFolder(const std::filesystem::path& scratch) { return scratch / "server"; }

SyncDevice::SyncDevice(const std::filesystem::path& scratch, const std::string& name,
                       std::shared_ptr<cloud::ManualExecutor> executor, std::shared_ptr<ManualClock> clock)
    : executor(std::move(executor)), clock(std::move(clock)), scratch_(scratch), name_(name) {
    files::createFolders(scratch_ / ("device-" + name_));
    account = std::make_shared<cloud::DeviceAccount>(scratch_ / ("device-" + name_) / "Account.json");
    account->setAccount(accountName);
    repository = std::make_unique<NoteRepository>(scratch_ / ("library-" + name_) / "Local", this->clock);
}

SyncDevice::~SyncDevice() {
    coordinator.reset();
    executor->runUntilIdle();
}

cloud::CloudEnvironment SyncDevice::environment() {
    cloud::CloudEnvironment environment;
    environment.callbacks = executor;
    environment.work = executor;
    environment.account = account;
    environment.connect = [this](const std::string&) -> std::unique_ptr<cloud::CloudBackend> {
        cloud::EmbeddedServer::Options options;
        options.folder = serverFolder(scratch_);
        options.downloads = scratch_ / ("downloads-" + name_);
        options.pollInterval = 0.05;
        auto server = std::make_unique<cloud::EmbeddedServer>(std::move(options));
        connection = server.get();
        return server;
    };
    return environment;
}

SyncCoordinator& SyncDevice::makeCoordinator() {
    coordinator.reset();
    connection = nullptr;
    coordinator = std::make_unique<SyncCoordinator>(*repository, "cloud.app.yelk.tests", environment(), clock, keys);
    coordinator->onStatus = [this](const SyncCoordinator::Status& status) { statuses.push_back(status); };
    coordinator->onChange = [this] { ++changes; };
    coordinator->onAccountChange = [this](const std::optional<std::string>& identity) {
        accountChanges.push_back(identity);
    };
    coordinator->onAccountReady = [this](const std::string& identity) { accountsReady.push_back(identity); };
    coordinator->onWillApplyRemote = [this] { return allowApply; };
    coordinator->onConflictCopy = [this](const Uuid& id, const Note& copy) { conflictCopies.emplace_back(id, copy); };
    return *coordinator;
}

void SyncDevice::start() {
    if (!coordinator) makeCoordinator();
    bool finished = false;
    coordinator->start([&] { finished = true; });
    executor->runUntilIdle();
    EXPECT_TRUE(finished) << "start() did not finish";
}

void SyncDevice::sync() {
    bool finished = false;
    coordinator->syncNow([&] { finished = true; });
    executor->runUntilIdle();
    EXPECT_TRUE(finished) << "syncNow() did not finish";
}

void SyncDevice::stop() {
    bool finished = false;
    coordinator->stop([&] { finished = true; });
    executor->runUntilIdle();
    EXPECT_TRUE(finished) << "stop() did not finish";
}

Note SyncDevice::write(const std::string& markdown) {
    return repository->save(Note(Uuid::random(), markdown, clock->now()), true);
}

Note SyncDevice::edit(const Uuid& id, const std::string& markdown) {
    auto note = repository->note(id);
    EXPECT_TRUE(note);
    note->markdown = markdown;
    return repository->save(*note, true);
}

Attachment SyncDevice::attach(const Uuid& noteID, const std::string& name, const std::string& bytes) {
    auto folder = scratch_ / ("device-" + name_) / ("file-" + std::to_string(++files_));
    files::createFolders(folder);
    writeText(folder / name, bytes);
    return AttachmentService().insert(folder / name, noteID, *repository);
}

Note SyncDevice::protect(const Uuid& id, const std::string& password) {
    encryption().protect(*repository->note(id), password, *repository);
    return *repository->note(id);
}

void SyncDevice::deliver(const cloud::SyncEngine::Event& event) {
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
    auto notes = repository->allNotes(false);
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
    if (!files::isFolder(folder)) return {};
    return files::contents(folder);
}

cloud::EmbeddedServer& SyncDevice::server() {
    if (!direct_) {
        cloud::EmbeddedServer::Options options;
        options.folder = serverFolder(scratch_);
        options.downloads = scratch_ / ("inspect-" + name_);
        direct_ = std::make_unique<cloud::EmbeddedServer>(std::move(options));
    }
    return *direct_;
}

std::string SyncDevice::owner() const { return cloud::DeviceAccount::userRecordName(accountName); }

TwoDevices::TwoDevices() {
    a = std::make_unique<SyncDevice>(scratch.path(), "a", executor, clock);
    b = std::make_unique<SyncDevice>(scratch.path(), "b", executor, clock);
}

}  // namespace yelk::testing
