#pragma once
// Two app controllers, each a device with its own data folder, preferences
// and cloud account setting, syncing through one embedded server; sync is
// switched on and off through the controller, as the settings screen does.
// Its helpers wait long, since a sync round trip on a loaded machine may.

#include <QCoreApplication>
#include <QEventLoop>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "YelkMobile/MobileLibraryTestSupport.hpp"
#include "Library/MobileMainExecutor.hpp"
#include "Library/MobileSyncDelegate.hpp"
#include "Platform/Cloud/DeviceAccount.hpp"
#include "Support/Cloud/FaultyBackend.hpp"
#include "Support/Cloud/TestServers.hpp"
#include "Support/TemporaryFolder.hpp"

namespace yelk {
inline void PrintTo(const SyncCoordinator::Status& status, std::ostream* out) {
    *out << "Status(" << static_cast<int>(status.kind()) << ", \"" << status.label() << "\")";
}
}  // namespace yelk

namespace yelk::uitest::twodevices {

using Status = SyncCoordinator::Status;
using FetchResult = MobileSyncDelegate::FetchResult;

inline const std::string firstAccount = "tester@example.com";
inline const std::string secondAccount = "other@example.com";
inline const std::string password = "correct horse";

/// How long a wait for the other side of a sync may take on a loaded machine;
/// a wait that succeeds ends as soon as its condition holds.
constexpr double patience = 60;

/// Whether `condition` came true while the event loop ran, within `seconds`.
inline bool eventually(const std::function<bool()>& condition, double seconds = patience) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QTest::qWait(2);
    }
    return true;
}

/// The message of `error`; empty for none.
inline std::string errorOfPointer(const std::exception_ptr& error) {
    if (!error) return "";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        return failure.what();
    }
}

/// Runs an operation taking a completion and waits for the completion.
inline bool awaited(const std::function<void(std::function<void()>)>& operation) {
    auto finished = std::make_shared<bool>(false);
    operation([finished] { *finished = true; });
    return eventually([finished] { return *finished; });
}

/// A device's key store: its items in memory, and a test's hook where a
/// key is forgotten.
class WatchedKeyStore final : public KeyStore {
public:
    explicit WatchedKeyStore(std::shared_ptr<MemoryKeyStore> inner) : inner_(std::move(inner)) {}
    void add(const std::string& service, const std::string& account, const SymmetricKey& secret) override {
        inner_->add(service, account, secret);
    }
    SymmetricKey read(const std::string& service, const std::string& account, const std::string& reason) override {
        return inner_->read(service, account, reason);
    }
    void remove(const std::string& service, const std::string& account) noexcept override {
        if (onRemove) onRemove();
        inner_->remove(service, account);
    }
    /// Runs, on the calling thread, before each removal.
    std::function<void()> onRemove;

private:
    std::shared_ptr<MemoryKeyStore> inner_;
};

/// One device: a controller over its own data folder, with its own
/// preferences and account setting, and its sync delegate.
struct Device {
    Device(const std::string& name, const std::filesystem::path& folder, cloud::testing::TestServer& server,
           std::shared_ptr<ManualClock> clock, bool seed = false)
        : name(name), folder(folder), server(server), clock(std::move(clock)) {
        std::filesystem::create_directories(folder);
        account->setAccount(firstAccount);
        info["YelkCloudContainer"] = server.containerIdentifier();
        preferences.setValue(QStringLiteral("mobileCloudEnabled"), true);
        reopen(seed);
    }

    MobileLibraryEnvironment environment() {
        MobileLibraryEnvironment result{preferences,
                                        YelkLaunchArguments::parse(QStringList{QStringLiteral("yelk")}),
                                        folder / "support",
                                        platform::InfoProperties(info),
                                        scheduler,
                                        clock,
                                        [](const std::string&) -> std::optional<std::filesystem::path> { return {}; },
                                        keyStore,
                                        {}};
        if (asBuilt) return result;
        result.cloud = [this] {
            cloud::CloudEnvironment cloudEnvironment;
            cloudEnvironment.callbacks = MobileMainExecutor::shared();
            cloudEnvironment.work = std::make_shared<cloud::ThreadExecutor>();
            cloudEnvironment.account = account;
            // The session may connect on its worker after this device is gone
            // (a push registration still on its way), so nothing of the
            // device is reached through `this` there.
            cloudEnvironment.connect = [server = &server, name = name, broken = pushBroken](
                                           const std::string&) -> std::unique_ptr<cloud::CloudBackend> {
                auto connection = std::make_unique<cloud::testing::FaultyBackend>(server->connect(name));
                connection->failWatchesWhile([broken] { return broken->load(); });
                return connection;
            };
            return cloudEnvironment;
        };
        return result;
    }

    void reopen(bool seed = false) {
        delegate.reset();
        library.reset();
        library = std::make_unique<MobileLibrary>(environment(), std::nullopt, seed);
        delegate = std::make_unique<MobileSyncDelegate>(*library);
        statusTrail.clear();
        QObject::connect(library.get(), &MobileLibrary::syncStatusChanged, library.get(),
                         [this] { statusTrail.push_back(library->syncLabel().toStdString()); });
    }

    /// Whether the sync status is, or comes to be, of `kind` within `seconds`;
    /// it is looked at each time it changes.
    bool reaches(Status::Kind kind, double seconds = patience) {
        if (library->syncStatus().kind() == kind) return true;
        QEventLoop loop;
        QObject::connect(library.get(), &MobileLibrary::syncStatusChanged, &loop, [&] {
            if (library->syncStatus().kind() == kind) loop.quit();
        });
        QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
        loop.exec();
        return library->syncStatus().kind() == kind;
    }

    /// The statuses shown since the controller was made, oldest first; for failure messages.
    std::string trail() const {
        std::string text;
        for (const auto& label : statusTrail) text += (text.empty() ? "" : " -> ") + label;
        return name + ": " + (text.empty() ? "(no status change)" : text);
    }

    /// Switches sync on and waits for its first sync to settle.
    void startSync() {
        ASSERT_TRUE(awaited([this](auto done) { library->toggleCloud(true, done); })) << name;
        // The engine may already be fetching on its own; that fetch settles too.
        ASSERT_TRUE(reaches(Status::Kind::synced)) << trail();
    }
    /// Switches sync on and waits for its start to end, however it ends.
    void startSyncAllowingFailure() {
        ASSERT_TRUE(awaited([this](auto done) { library->toggleCloud(true, done); })) << name;
    }
    void syncNow() { ASSERT_TRUE(awaited([this](auto done) { library->syncNow(done); })) << name; }

    /// A new note saved through the controller, as typing into it does.
    Uuid write(const QString& text) {
        const auto id = library->create();
        EXPECT_TRUE(id);
        library->edit(text);
        EXPECT_TRUE(library->flush());
        return *id;
    }
    std::optional<Note> stored(const Uuid& id) const { return library->repository()->note(id); }
    bool lists(const std::string& title) const {
        for (const auto& note : library->allNotes()) {
            if (note.title == title) return true;
        }
        return false;
    }

    std::string name;
    std::filesystem::path folder;
    cloud::testing::TestServer& server;
    std::shared_ptr<ManualClock> clock;
    YelkPreferences preferences = *YelkPreferences::suite(QString::fromStdString("sync-" + name));
    std::shared_ptr<cloud::DeviceAccount> account =
        std::make_shared<cloud::DeviceAccount>(folder / "config" / "Account.json");
    std::shared_ptr<MemoryKeyStore> keys = std::make_shared<MemoryKeyStore>();
    std::shared_ptr<WatchedKeyStore> keyStore = std::make_shared<WatchedKeyStore>(keys);
    std::shared_ptr<VirtualScheduler> scheduler = std::make_shared<VirtualScheduler>();
    json::Json info = json::Json::object();
    /// While set, every registration for push on this device fails, as
    /// when the server cannot be reached to listen; syncing itself works.
    std::shared_ptr<std::atomic<bool>> pushBroken = std::make_shared<std::atomic<bool>>(false);
    /// Whether the device talks to the app's own cloud environment (the
    /// desktop user's folders and account) in place of the test's server.
    bool asBuilt = false;
    std::unique_ptr<MobileLibrary> library;
    std::unique_ptr<MobileSyncDelegate> delegate;
    std::vector<std::string> statusTrail;
};

/// Two devices of one account, `a` and `b`, over one embedded server, with
/// preferences in a configuration folder of their own.
struct SyncedDevices {
    ScopedConfigFolder config;
    yelk::testing::TemporaryFolder scratch;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(Date{800000000});
    std::unique_ptr<cloud::testing::TestServer> server =
        cloud::testing::embeddedBackend().make(scratch / "server", clock);
    Device a{"a", scratch / "a", *server, clock};
    Device b{"b", scratch / "b", *server, clock};
};

class MobileLibrarySyncTest : public ::testing::Test, protected SyncedDevices {};

}  // namespace yelk::uitest::twodevices
