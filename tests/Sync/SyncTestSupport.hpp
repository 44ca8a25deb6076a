#pragma once
// Two libraries on one server (the embedded server by default, or any test
// server), each acting as a device with its own account setting, library
// folder and coordinator. Everything runs on one manual executor, so a test
// decides when any step happens; or each device runs as the app does, on
// threads of its own.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Cloud/Container.hpp"
#include "Platform/Cloud/CloudBackend.hpp"
#include "Platform/KeyStore.hpp"
#include "YelkCore/Store/EncryptionService.hpp"
#include "Support/Cloud/FaultyBackend.hpp"
#include "Support/Cloud/TestServers.hpp"
#include "Support/TemporaryFolder.hpp"
#include "YelkCore/Store/NoteRepository.hpp"
#include "YelkCore/Sync/SyncCoordinator.hpp"

namespace yelk {
/// Shows a status by its case and label when an expectation fails.
inline void PrintTo(const SyncCoordinator::Status& status, std::ostream* out) {
    *out << "Status(" << static_cast<int>(status.kind()) << ", \"" << status.label() << "\")";
}
}  // namespace yelk

namespace yelk::testing {

/// The library's zone on the server.
inline const cloud::RecordZoneID zone{"YelkLibrary"};

/// `bytes` read as text.
inline std::string text(const Data& bytes) { return std::string(bytes.begin(), bytes.end()); }

inline const std::string accountName = "tester@example.com";

/// One device: its library, its account setting and (once made) its coordinator.
class SyncDevice {
public:
    /// A device on `server` whose every step runs on `executor`.
    SyncDevice(cloud::testing::TestServer& server, const std::filesystem::path& scratch, const std::string& name,
               std::shared_ptr<cloud::ManualExecutor> executor, std::shared_ptr<ManualClock> clock);
    /// A device on `server` running as the app does: the coordinator on a
    /// thread of its own (the app's main thread), server calls on another.
    SyncDevice(cloud::testing::TestServer& server, const std::filesystem::path& scratch, const std::string& name,
               std::shared_ptr<ManualClock> clock);
    ~SyncDevice();

    /// Runs `body` where the coordinator runs (at once on a manual device)
    /// and returns what it returns.
    template <class F>
    auto onDevice(F&& body) const -> decltype(body());
    /// Whether `condition`, checked where the coordinator runs, held within `timeout`.
    bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

    /// Makes a new coordinator (dropping the old one) with recording callbacks.
    SyncCoordinator& makeCoordinator();
    /// Makes a coordinator when there is none, starts it and runs until idle.
    void start();
    /// syncNow() run to its end.
    void sync();
    /// stop() run to its end.
    void stop();

    /// A new unprotected note saved with queuing.
    Note write(const std::string& markdown);
    /// Saves an edit of the stored note `id` with queuing.
    Note edit(const Uuid& id, const std::string& markdown);
    /// Attaches a file holding `bytes` named `name` to the note `noteID`.
    Attachment attach(const Uuid& noteID, const std::string& name, const std::string& bytes);
    /// Protects the stored note `id` with `password` (few rounds) and returns it.
    Note protect(const Uuid& id, const std::string& password);
    /// The encryption service of the device's key store, with few rounds.
    EncryptionService encryption() const { return EncryptionService(keys, 100000); }
    /// Hands `event` to the coordinator as the engine would.
    void deliver(const cloud::SyncEngine::Event& event);
    /// A file in the device's scratch folder holding `bytes`.
    std::filesystem::path scratchFile(const std::string& bytes);
    /// The bytes of an attachment's stored file.
    std::string fileText(const Attachment& attachment) const;
    /// The notes not marked deleted, by id text.
    std::vector<Note> liveNotes() const;
    /// Queue entries by record name.
    std::optional<PendingChange> queued(const std::string& recordName) const;
    /// Names in the uploads folder.
    std::vector<std::string> uploadFiles() const;
    /// A connection of its own to the server, for looking at it directly.
    cloud::CloudBackend& server();
    /// The user record name of the device's account.
    std::string owner() const;
    /// The coordinator's own connection, once it made one; it can be made to fail.
    cloud::testing::FaultyBackend* connection = nullptr;

    /// The executor of a manual device; none on a device with threads of its own.
    std::shared_ptr<cloud::ManualExecutor> executor;
    /// Where the coordinator runs and where server calls run.
    std::shared_ptr<cloud::Executor> callbacks;
    std::shared_ptr<cloud::Executor> work;
    std::shared_ptr<ManualClock> clock;
    std::shared_ptr<cloud::DeviceAccount> account;
    std::shared_ptr<MemoryKeyStore> keys = std::make_shared<MemoryKeyStore>();
    std::unique_ptr<NoteRepository> repository;
    std::unique_ptr<SyncCoordinator> coordinator;

    std::vector<SyncCoordinator::Status> statuses;
    std::vector<std::optional<std::string>> accountChanges;
    std::vector<std::string> accountsReady;
    std::vector<std::pair<Uuid, Note>> conflictCopies;
    int changes = 0;
    bool allowApply = true;

    cloud::CloudEnvironment environment();

private:
    /// Runs `operation` to its end where the coordinator runs.
    void await(const std::function<void(SyncCoordinator::Done)>& operation, const std::string& what);

    cloud::testing::TestServer& server_;
    std::filesystem::path scratch_;
    std::string name_;
    std::unique_ptr<cloud::CloudBackend> direct_;
    int files_ = 0;
};

template <class F>
auto SyncDevice::onDevice(F&& body) const -> decltype(body()) {
    if (executor) return body();
    std::packaged_task<decltype(body())()> task(std::forward<F>(body));
    auto result = task.get_future();
    callbacks->post([&task] { task(); });
    return result.get();
}

/// A scratch folder, one executor and clock, and two devices on one server.
class TwoDevices : public ::testing::Test {
protected:
    /// Two devices on a server of `kind`, on the shared manual executor or
    /// (with `ownThreads`) each on threads of its own; neither server nor
    /// devices when `kind` cannot be tested here (`skipReason` says why).
    explicit TwoDevices(const cloud::testing::BackendKind& kind = cloud::testing::embeddedBackend(),
                        bool ownThreads = false);

    TemporaryFolder scratch;
    std::shared_ptr<cloud::ManualExecutor> executor = std::make_shared<cloud::ManualExecutor>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(Date{800000000});
    std::optional<std::string> skipReason;
    std::unique_ptr<cloud::testing::TestServer> server;
    std::unique_ptr<SyncDevice> a;
    std::unique_ptr<SyncDevice> b;
};

/// Two devices on each backend in turn; skipped where a backend cannot be tested.
class TwoDevicesOnEachBackend : public TwoDevices, public ::testing::WithParamInterface<cloud::testing::BackendKind> {
protected:
    explicit TwoDevicesOnEachBackend(bool ownThreads = false) : TwoDevices(GetParam(), ownThreads) {}
    void SetUp() override {
        if (skipReason) GTEST_SKIP() << *skipReason;
    }
};

}  // namespace yelk::testing
