// The container: account status, the user record, push registration, and the
// embedded server's file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "CloudTestSupport.hpp"
#include "PostgresTestSupport.hpp"
#include "Platform/Cloud/EmbeddedServer.hpp"
#include "Platform/Database.hpp"

namespace yelk::cloud::testing {
namespace {

class ContainerTest : public ::testing::Test {
protected:
    void SetUp() override {
        server = backendKinds().front().make(scratch.path(), Clock::system());
        device = std::make_unique<TestDevice>(*server, scratch.path(), "a", executor);
    }

    template <class T>
    Result<T> await(const std::function<void(Completion<T>)>& call) {
        std::optional<Result<T>> outcome;
        call([&](Result<T> result) { outcome = std::move(result); });
        executor->runUntilIdle();
        EXPECT_TRUE(outcome);
        return outcome ? *outcome : Result<T>::failure(std::make_exception_ptr(CloudError(CloudError::Code::internalError)));
    }

    Result<AccountStatus> status(const Container& container) {
        return await<AccountStatus>([&](Completion<AccountStatus> done) { container.accountStatus(std::move(done)); });
    }

    yelk::testing::TemporaryFolder scratch;
    std::shared_ptr<ManualExecutor> executor = std::make_shared<ManualExecutor>();
    std::unique_ptr<TestServer> server;
    std::unique_ptr<TestDevice> device;
};

TEST_F(ContainerTest, TheAccountStatusFollowsTheDeviceSetting) {
    struct Case {
        const char* name;
        std::optional<std::string> content;  // none: no setting file
        AccountStatus status;
    };
    const Case cases[] = {
        {"no setting", std::nullopt, AccountStatus::noAccount},
        {"signed out", "{}", AccountStatus::noAccount},
        {"an empty name", "{\"name\":\"\"}", AccountStatus::noAccount},
        {"signed in", "{\"name\":\"tester@example.com\"}", AccountStatus::available},
        {"restricted", "{\"name\":\"tester@example.com\",\"restricted\":true}", AccountStatus::restricted},
        {"to be confirmed", "{\"name\":\"tester@example.com\",\"temporarilyUnavailable\":true}",
         AccountStatus::temporarilyUnavailable},
        {"damaged", "{\"name\":", AccountStatus::couldNotDetermine},
        {"a name of the wrong type", "{\"name\":7}", AccountStatus::couldNotDetermine},
    };
    auto file = scratch.path() / "device-a" / "Account.json";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(file);
        if (c.content) yelk::testing::writeText(file, *c.content);
        EXPECT_EQ(status(*device->container).value(), c.status);
        auto user = await<RecordID>([&](Completion<RecordID> done) { device->container->userRecordID(std::move(done)); });
        EXPECT_EQ(user.succeeded(), c.status == AccountStatus::available);
        if (c.status == AccountStatus::temporarilyUnavailable) {
            EXPECT_EQ(cloudErrorOf(user.error()).codeValue(), 36);
        } else if (c.status != AccountStatus::available) {
            EXPECT_EQ(cloudErrorOf(user.error()).codeValue(), 9);
        }
    }
}

TEST_F(ContainerTest, WithoutASettingTheDeviceIsSignedInAsItsDefaultAccount) {
    const auto file = scratch.path() / "default-account" / "Account.json";
    std::filesystem::create_directories(file.parent_path());
    const DeviceAccount account(file, "me");
    struct Case {
        const char* name;
        std::optional<std::string> content;  // none: no setting file
        AccountStatus status;
        std::optional<std::string> user;
    };
    const Case cases[] = {
        {"no setting", std::nullopt, AccountStatus::available, DeviceAccount::userRecordName("me")},
        {"another account named", "{\"name\":\"other@example.com\"}", AccountStatus::available,
         DeviceAccount::userRecordName("other@example.com")},
        {"signed out", "{}", AccountStatus::noAccount, std::nullopt},
        {"signed out by a null name", "{\"name\":null}", AccountStatus::noAccount, std::nullopt},
        {"the default account restricted", "{\"name\":\"me\",\"restricted\":true}", AccountStatus::restricted,
         std::nullopt},
        {"damaged", "{\"name\":", AccountStatus::couldNotDetermine, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(file);
        if (c.content) yelk::testing::writeText(file, *c.content);
        EXPECT_EQ(account.current().status, c.status);
        EXPECT_EQ(account.current().userRecordName, c.user);
    }

    // Signing out is kept; removing the setting signs the default account in again.
    account.setAccount(std::nullopt);
    EXPECT_EQ(DeviceAccount(file, "me").status(), AccountStatus::noAccount);
    std::filesystem::remove(file);
    EXPECT_EQ(account.status(), AccountStatus::available);
    EXPECT_EQ(DeviceAccount(file, "").status(), AccountStatus::noAccount) << "an empty default is none";

    // The app's environment signs in as the user running it, with nothing written.
    const auto login = DeviceAccount::loginName();
    ASSERT_TRUE(login && !login->empty());
    const ScopedEnvironment config("XDG_CONFIG_HOME", (scratch.path() / "config").string());
    const auto standard = CloudEnvironment::standard(executor, scratch.path() / "downloads-standard");
    const auto current = standard.account->current();
    EXPECT_EQ(current.status, AccountStatus::available);
    EXPECT_EQ(current.userRecordName, DeviceAccount::userRecordName(*login));
    EXPECT_FALSE(std::filesystem::exists(scratch.path() / "config" / "yelk-cloud" / "Account.json"));
}

TEST_F(ContainerTest, TheUserRecordNameIsDerivedFromTheAccountName) {
    auto user = await<RecordID>([&](Completion<RecordID> done) { device->container->userRecordID(std::move(done)); });
    // "_" and the first 32 hex digits of SHA-256("tester@example.com").
    EXPECT_EQ(user.value().recordName, DeviceAccount::userRecordName("tester@example.com"));
    EXPECT_EQ(DeviceAccount::userRecordName("abc"), "_ba7816bf8f01cfea414140de5dae2223");
    EXPECT_NE(DeviceAccount::userRecordName("abd"), DeviceAccount::userRecordName("abc"));
}

TEST_F(ContainerTest, AnUnusableIdentifierGivesBadContainer) {
    // A server URI must be readable and keep its password out (in a password file).
    for (const auto* identifier : {"", "$(CLOUD_CONTAINER)", "a/b", "..", "cloud.$(TEAM).yelk",
                                   "postgresql://alice:s3cret@db.example.com/yelk",
                                   "postgresql://alice@db.example.com/yelk?password=s3cret", "postgresql://[::1/yelk",
                                   "postgres://alice@db.example.com/yelk?sslmode=nonsense"}) {
        SCOPED_TRACE(identifier);
        TestDevice bad(*server, scratch.path(), "bad", executor, identifier);
        auto error = cloudErrorOf(status(*bad.container).error());
        EXPECT_EQ(error.codeValue(), 5);
        EXPECT_EQ(std::string(error.what()).find("s3cret"), std::string::npos) << "the message shows no password";
        std::optional<CloudError> failure;
        auto registration = bad.container->registerForRemoteNotifications(
            [] { ADD_FAILURE() << "notified"; }, [&](const CloudError& error) { failure = error; },
            [] { ADD_FAILURE() << "registered"; });
        executor->runUntilIdle();
        ASSERT_TRUE(failure) << "the registration reports its failure";
        EXPECT_EQ(failure->codeValue(), 5);
        auto fetched = await<Record>([&](Completion<Record> done) {
            bad.container->privateCloudDatabase().fetchRecord(RecordID{"note-1", libraryZone}, std::move(done));
        });
        EXPECT_EQ(cloudErrorOf(fetched.error()).codeValue(), 5);
    }
}

TEST_F(ContainerTest, FetchingOneRecord) {
    auto owner = DeviceAccount::userRecordName("tester@example.com");
    device->backend->saveZone(owner, libraryZone.zoneName);
    device->backend->saveAsAnotherDevice(owner, libraryZone.zoneName, {makeRecord(*device, "note-1", "content")}, {});
    auto database = device->container->privateCloudDatabase();
    auto fetch = [&](const std::string& name) {
        return await<Record>([&](Completion<Record> done) { database.fetchRecord(RecordID{name, libraryZone}, std::move(done)); });
    };
    EXPECT_EQ(assetText(fetch("note-1").value()), "content");
    EXPECT_EQ(cloudErrorOf(fetch("note-2").error()).codeValue(), 11);
    device->account->setAccount(std::nullopt);
    EXPECT_EQ(cloudErrorOf(fetch("note-1").error()).codeValue(), 9);
}

TEST_F(ContainerTest, TheServerFileIsOwnerOnlyAndWriteAhead) {
    auto path = scratch.path() / "server" / EmbeddedServer::fileName;
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(path.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    db::Database database(path, {{"v1", [](db::Connection&) {}}});
    auto mode = database.outsideTransaction([](db::Connection& c) { return c.row("PRAGMA journal_mode")->text("journal_mode"); });
    EXPECT_EQ(mode, "wal");
}

TEST_F(ContainerTest, ManyDevicesMayOpenANewServerFileAtOnce) {
    for (int round = 0; round < 5; ++round) {
        auto folder = scratch.path() / ("fresh-" + std::to_string(round));
        std::vector<std::thread> threads;
        std::atomic<int> opened{0};
        for (int i = 0; i < 4; ++i) {
            threads.emplace_back([&, i] {
                try {
                    EmbeddedServer::Options options;
                    options.folder = folder;
                    options.downloads = folder / ("downloads-" + std::to_string(i));
                    EmbeddedServer server(options);
                    server.saveZone("_owner", "YelkLibrary");
                    ++opened;
                } catch (const std::exception& error) {
                    ADD_FAILURE() << error.what();
                }
            });
        }
        for (auto& thread : threads) thread.join();
        EXPECT_EQ(opened.load(), 4);
    }
}

TEST_F(ContainerTest, AnAppInAnotherProcessIsAnotherDeviceOnTheSameServer) {
    auto owner = DeviceAccount::userRecordName("tester@example.com");
    device->makeEngine();
    ASSERT_FALSE(device->fetch());
    bool notified = false;
    int registered = 0;
    auto registration = device->container->registerForRemoteNotifications(
        [&] {
            notified = true;
            device->engine->fetchChanges(nullptr);
        },
        [](const CloudError& error) { ADD_FAILURE() << error.what(); }, [&] { ++registered; });
    executor->runUntilIdle();
    EXPECT_EQ(registered, 1) << "told once that the registration is in place";

    auto payload = device->file("from another process");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int status = 1;
        try {
            EmbeddedServer::Options options;
            options.folder = scratch.path() / "server";
            options.downloads = scratch.path() / "downloads-child";
            EmbeddedServer other(options);
            other.saveZone(owner, libraryZone.zoneName);
            Record record("Note", RecordID{"note-1", libraryZone});
            record.set("payload", Asset(payload));
            status = other.saveRecords(owner, libraryZone.zoneName, {record}, {}).saved.size() == 1 ? 0 : 2;
        } catch (...) {
            status = 3;
        }
        _exit(status);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    EXPECT_TRUE(executor->runUntil([&] { return !device->delegate.fetchedNames().empty(); }, std::chrono::seconds(2)));
    EXPECT_TRUE(notified);
    auto fetched = device->delegate.eventsOf<SyncEngine::FetchedRecordZoneChanges>();
    ASSERT_FALSE(fetched.empty());
    EXPECT_EQ(assetText(fetched.front().modifications.front()), "from another process");
}

}  // namespace
}  // namespace yelk::cloud::testing
