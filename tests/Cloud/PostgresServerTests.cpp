// The PostgreSQL server beyond the contract every backend keeps: how a URI
// becomes connection parameters, how failures map to the platform's codes,
// accounts kept apart by row-level security, lost connections, and writers
// racing a reader.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "CloudTestSupport.hpp"
#include "Support/Cloud/PostgresTestServer.hpp"

namespace yelk::cloud::testing {
namespace {

using Code = CloudError::Code;

std::string setting(const postgres::Settings& settings, const std::string& key) {
    std::string value;
    for (const auto& [k, v] : settings) {
        if (k == key) value = v;
    }
    return value;
}

// --- Without a server ---------------------------------------------------------------

TEST(PostgresURI, HostsOtherThanLoopbackNeedTLS) {
    struct Case {
        const char* uri;
        const char* sslmode;  // what the connection uses; "" leaves libpq's default
    };
    const Case cases[] = {
        {"postgresql://alice@db.example.com/yelk", "require"},
        {"postgresql://alice@db.example.com/yelk?sslmode=disable", "require"},
        {"postgresql://alice@db.example.com/yelk?sslmode=prefer", "require"},
        {"postgresql://alice@db.example.com/yelk?sslmode=verify-full", "verify-full"},
        {"postgresql://alice@10.0.0.7:5433/yelk", "require"},
        {"postgresql://alice@localhost,db.example.com/yelk", "require"},
        {"postgresql://alice@localhost/yelk", ""},
        {"postgresql://alice@127.0.0.1:5433/yelk", ""},
        {"postgresql://alice@[::1]/yelk", ""},
        {"postgresql://alice@%2Fvar%2Frun%2Fpostgresql/yelk", ""},
        {"postgresql:///yelk", ""},
        {"postgresql://alice@localhost/yelk?hostaddr=192.0.2.1", "require"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        EXPECT_EQ(setting(postgres::connectionSettings(c.uri), "sslmode"), c.sslmode);
    }
}

TEST(PostgresURI, ConnectingGivesUpAfterATimeoutUnlessTheURISetsOne) {
    EXPECT_EQ(setting(postgres::connectionSettings("postgresql://alice@localhost/yelk"), "connect_timeout"), "10");
    EXPECT_EQ(setting(postgres::connectionSettings("postgresql://alice@localhost/yelk?connect_timeout=3"),
                      "connect_timeout"),
              "3");
}

TEST(PostgresURI, APasswordIsRefusedAndNeverShown) {
    struct Case {
        const char* uri;
        bool readable;  // an unreadable one's error from libpq would quote the password
    };
    for (const auto& c : {Case{"postgresql://alice:s3cret@db.example.com/yelk", true},
                          Case{"postgresql://alice@db.example.com/yelk?password=s3cret", true},
                          Case{"postgresql://alice:s3cret@[::1/yelk", false},
                          Case{"postgresql://alice:s3cret%zz@db.example.com/yelk", false},
                          Case{"postgresql://alice@db.example.com/yelk?password=s3cret%zz", false}}) {
        SCOPED_TRACE(c.uri);
        try {
            postgres::connectionSettings(c.uri);
            ADD_FAILURE() << "taken";
        } catch (const CloudError& error) {
            std::string message = error.what();
            EXPECT_EQ(error.code(), Code::badContainer);
            EXPECT_EQ(message.find("s3cret"), std::string::npos) << message;
            EXPECT_EQ(message.find("password file") != std::string::npos, c.readable) << message;
        }
    }
    EXPECT_EQ(postgres::redactedURI("postgresql://alice:s3cret@db.example.com:5432/yelk?sslmode=require"),
              "postgresql://alice:***@db.example.com:5432/yelk?sslmode=require");
    EXPECT_EQ(postgres::redactedURI("postgresql://db.example.com/yelk?user=alice&password=s3cret&sslmode=require"),
              "postgresql://db.example.com/yelk?user=alice&password=***&sslmode=require");
    EXPECT_EQ(postgres::redactedURI("postgresql://alice@db.example.com/yelk"), "postgresql://alice@db.example.com/yelk");
}

TEST(PostgresURI, TheAppsEnvironmentConnectsToTheServerAURINames) {
    yelk::testing::TemporaryFolder scratch;
    auto environment = CloudEnvironment::standard(std::make_shared<ManualExecutor>(), scratch.path());
    // Nothing listens on port 1: the failure is the network's, not a folder's.
    try {
        environment.connect("postgresql://alice@127.0.0.1:1/yelk?connect_timeout=5");
        ADD_FAILURE() << "connected";
    } catch (const CloudError& error) {
        EXPECT_EQ(error.code(), Code::networkFailure) << error.what();
    }
}

TEST(PostgresErrors, ServerStatesMapToThePlatformCodes) {
    struct Case {
        const char* state;
        Code code;
    };
    const Case cases[] = {
        {"08006", Code::networkFailure},      {"08001", Code::networkFailure},
        {"57P01", Code::networkFailure},      {"28P01", Code::notAuthenticated},
        {"28000", Code::notAuthenticated},    {"42501", Code::permissionFailure},
        {"53100", Code::quotaExceeded},       {"53300", Code::serviceUnavailable},
        {"57P03", Code::serviceUnavailable},  {"40001", Code::serviceUnavailable},
        {"40P01", Code::serviceUnavailable},  {"55P03", Code::serviceUnavailable},
        {"57014", Code::serviceUnavailable},  {"54000", Code::limitExceeded},
        {"23505", Code::internalError},       {"", Code::internalError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        EXPECT_EQ(postgres::codeForState(c.state), c.code);
    }
}

// --- On a server ----------------------------------------------------------------------

class PostgresServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto reason = PostgresTestServer::unavailable()) GTEST_SKIP() << *reason;
        server = std::make_unique<PostgresTestServer>(scratch.path(), Clock::system());
    }

    Record record(const std::string& name, const std::string& payload) {
        Record made("Note", RecordID{name, libraryZone});
        auto file = scratch.path() / ("payload-" + std::to_string(++files));
        yelk::testing::writeText(file, payload);
        made.set("payload", Asset(file));
        return made;
    }

    static CloudError errorOf(const std::function<void()>& call) {
        try {
            call();
        } catch (const CloudError& error) {
            return error;
        }
        ADD_FAILURE() << "no error";
        return CloudError(Code::internalError);
    }

    yelk::testing::TemporaryFolder scratch;
    std::unique_ptr<PostgresTestServer> server;
    std::shared_ptr<ManualExecutor> executor = std::make_shared<ManualExecutor>();
    int files = 0;
};

TEST_F(PostgresServerTest, AnAccountSeesAndChangesOnlyItsOwnZone) {
    auto mine = server->connectAs(server->accountRole(), "mine");
    mine->saveZone(owner, zone);
    ASSERT_EQ(mine->saveRecords(owner, zone, {record("note-1", "private")}, {}).saved.size(), 1u);

    // Another account names the first one's owner in every request.
    auto theirs = server->connectAs(server->addRole(), "theirs");
    auto intruder = DeviceAccount::userRecordName("intruder@example.com");
    EXPECT_TRUE(theirs->fetchDatabaseChanges(intruder, std::nullopt).modifiedZones.empty());
    EXPECT_TRUE(theirs->fetchDatabaseChanges(owner, std::nullopt).modifiedZones.empty());
    EXPECT_EQ(errorOf([&] { theirs->fetchZoneChanges(owner, zone, std::nullopt, 10); }).code(), Code::zoneNotFound);
    EXPECT_EQ(errorOf([&] { theirs->fetchRecord(owner, RecordID{"note-1", libraryZone}); }).code(), Code::zoneNotFound);
    auto results = theirs->saveRecords(owner, zone, {record("note-1", "overwritten")}, {RecordID{"note-1", libraryZone}});
    ASSERT_EQ(results.failed.size(), 1u);
    EXPECT_EQ(results.failed.front().error.code(), Code::zoneNotFound);
    EXPECT_EQ(errorOf([&] { theirs->saveZone(owner, zone); }).code(), Code::permissionFailure);
    theirs->deleteZone(owner, zone);

    // Nor can a role claim a user record name another role holds.
    auto late = server->connectAs(server->addRole(), "late");
    EXPECT_EQ(errorOf([&] { late->fetchDatabaseChanges(owner, std::nullopt); }).code(), Code::permissionFailure);

    EXPECT_EQ(assetText(mine->fetchRecord(owner, RecordID{"note-1", libraryZone})), "private");
    EXPECT_EQ(mine->fetchDatabaseChanges(owner, std::nullopt).modifiedZones.size(), 1u);
}

TEST_F(PostgresServerTest, SigningInFailsWithTheCodeOfTheReason) {
    // A role outside "yelk_account" may sign in but not use the tables.
    auto outsider = server->addRole(false);
    EXPECT_EQ(errorOf([&] { server->connectAs(outsider, "outsider"); }).code(), Code::permissionFailure);

    // A role without a password in the password file, and one that does not exist.
    auto stranger = server->addRole();
    for (const auto& overrides : {postgres::Settings{{"user", "nobody_known"}},
                                  postgres::Settings{{"passfile", (scratch.path() / "none").string()}}}) {
        auto options = server->optionsFor(stranger, "stranger");
        options.overrides.insert(options.overrides.end(), overrides.begin(), overrides.end());
        auto error = errorOf([&] { PostgresServer connection(options); });
        EXPECT_EQ(error.code(), Code::notAuthenticated) << error.what();
    }
}

TEST_F(PostgresServerTest, ABusyServerGivesServiceUnavailableUntilItIsFree) {
    auto options = server->optionsFor(server->accountRole(), "impatient");
    options.overrides.emplace_back("options", "-c lock_timeout=100");
    PostgresServer impatient(options);
    impatient.saveZone(owner, zone);
    // Another device of the account holds the account's change log.
    postgres::Connection other(postgres::connectionSettings(std::getenv(PostgresTestServer::variable),
                                                            server->settingsFor(server->accountRole())));
    other.execute("BEGIN");
    other.execute("SELECT position FROM yelk.accounts FOR UPDATE");
    auto error = errorOf([&] { impatient.saveRecords(owner, zone, {record("note-1", "waiting")}, {}); });
    EXPECT_EQ(error.code(), Code::serviceUnavailable) << error.what();
    other.execute("ROLLBACK");
    EXPECT_EQ(impatient.saveRecords(owner, zone, {record("note-1", "saved")}, {}).saved.size(), 1u);
}

TEST_F(PostgresServerTest, AStatementFailingInAPipelineIsReportedAndTheConnectionGoesOn) {
    auto& c = server->admin();
    auto error = errorOf([&] { c.executeAll({{"SELECT 1", {}}, {"SELECT 1 / 0", {}}, {"SELECT $1::int", {std::int64_t{2}}}}); });
    EXPECT_EQ(error.code(), Code::internalError);
    EXPECT_NE(std::string(error.what()).find("division by zero"), std::string::npos) << error.what();
    EXPECT_EQ(c.execute("SELECT 3").integer(0, 0), 3);
}

TEST_F(PostgresServerTest, AKilledConnectionRecoversWithoutLosingAChange) {
    TestDevice a(*server, scratch.path(), "a", executor);
    TestDevice b(*server, scratch.path(), "b", executor);
    a.makeEngine();
    b.makeEngine();
    a.save(makeRecord(a, "note-1", "before"));
    ASSERT_FALSE(a.send());
    ASSERT_FALSE(b.fetch());
    int notifications = 0;
    auto registration = b.container->registerForRemoteNotifications(
        [&] {
            ++notifications;
            b.engine->fetchChanges(nullptr);
        },
        [](const CloudError& error) { ADD_FAILURE() << error.what(); });
    executor->runUntilIdle();

    // Every connection ends, the watch's too, as when the server restarts.
    EXPECT_GE(server->endConnections(), 3);
    a.save(makeRecord(a, "note-2", "after"));
    EXPECT_FALSE(a.send()) << "the send connects again";
    auto arrived = executor->runUntil(
        [&] {
            auto names = b.delegate.fetchedNames();
            return std::find(names.begin(), names.end(), "note-2") != names.end();
        },
        std::chrono::seconds(20));
    EXPECT_TRUE(arrived) << "the watch connects again and hears of the change";
    EXPECT_GE(notifications, 1);

    b.delegate.events.clear();
    b.makeEngine();
    ASSERT_FALSE(b.fetch());
    auto names = b.delegate.fetchedNames();
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), (std::set<std::string>{"note-1", "note-2"}));
}

TEST_F(PostgresServerTest, TheFirstFailureToListenIsTheRegistrationFailure) {
    TestDevice a(*server, scratch.path(), "a", executor);
    ASSERT_NO_THROW(a.backend->fetchDatabaseChanges(owner, std::nullopt));
    // The device is connected, but a new connection (the watch's) is refused.
    server->admin().execute("ALTER ROLE " + server->accountRole() + " NOLOGIN");
    std::optional<CloudError> failure;
    auto registration = a.container->registerForRemoteNotifications([] { ADD_FAILURE() << "notified"; },
                                                                    [&](const CloudError& error) { failure = error; });
    executor->runUntilIdle();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code(), Code::notAuthenticated) << failure->what();
}

TEST_F(PostgresServerTest, TwoWritersNeverMakeAReaderSkipAChange) {
    constexpr int batches = 40;
    constexpr int batchSize = 3;
    auto reader = server->connectAs(server->accountRole(), "reader");
    reader->saveZone(owner, zone);
    std::set<std::string> written;
    std::vector<std::vector<Record>> work[2];
    for (int w = 0; w < 2; ++w) {
        for (int b = 0; b < batches; ++b) {
            std::vector<Record> batch;
            for (int i = 0; i < batchSize; ++i) {
                auto name = "w" + std::to_string(w) + "-" + std::to_string(b) + "-" + std::to_string(i);
                batch.push_back(record(name, name));
                written.insert(name);
            }
            work[w].push_back(std::move(batch));
        }
    }
    std::atomic<int> running{2};
    std::vector<std::thread> writers;
    for (int w = 0; w < 2; ++w) {
        writers.emplace_back([&, w] {
            auto writer = server->connectAs(server->accountRole(), "writer-" + std::to_string(w));
            for (const auto& batch : work[w]) {
                auto results = writer->saveRecords(owner, zone, batch, {});
                EXPECT_EQ(results.saved.size(), batch.size());
            }
            --running;
        });
    }
    // The reader fetches on from its token while the writers work, never from the start.
    std::set<std::string> seen;
    std::optional<ChangeToken> token;
    auto readOn = [&] {
        ZoneChangesPage page;
        do {
            page = reader->fetchZoneChanges(owner, zone, token, 7);
            for (const auto& record : page.modified) seen.insert(record.recordID().recordName);
            token = page.token;
        } while (page.moreComing);
    };
    while (running > 0) readOn();
    for (auto& writer : writers) writer.join();
    readOn();
    std::vector<std::string> missed;
    std::set_difference(written.begin(), written.end(), seen.begin(), seen.end(), std::back_inserter(missed));
    EXPECT_TRUE(missed.empty()) << missed.size() << " changes skipped, the first " << missed.front();
}

}  // namespace
}  // namespace yelk::cloud::testing
