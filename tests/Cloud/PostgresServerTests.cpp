// The PostgreSQL server beyond the contract every backend keeps: how a URI
// becomes connection parameters, how failures map to the platform's codes,
// what a connection insists on (TLS to another machine, limits, keepalives),
// accounts kept apart by row-level security, lost connections, writers
// racing a reader, and a database of the previous version brought up to date.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "Platform/Cloud/ServerRecords.hpp"
#include "YelkCore/Sync/SyncCoordinator.hpp"
#include "PostgresTestSupport.hpp"
#include "Support/Cloud/TcpRelay.hpp"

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

TEST(PostgresURI, HostsOtherThanLoopbackNeedAVerifiedCertificateUnlessTheURIAsksForLess) {
    yelk::testing::TemporaryFolder home;  // without a ~/.postgresql/root.crt of its own
    ScopedEnvironment homeFolder("HOME", home.path().string());
    ScopedEnvironment noRootCertificate("PGSSLROOTCERT", std::nullopt);
    ScopedEnvironment noHostAddress("PGHOSTADDR", std::nullopt);
    ScopedEnvironment noHost("PGHOST", std::nullopt);
    struct Case {
        const char* uri;
        const char* sslmode;  // what the connection uses; "" leaves libpq's default
        bool systemAuthorities;  // whether it trusts the system's certificate authorities
    };
    const Case cases[] = {
        {"postgresql://alice@db.example.com/yelk", "verify-full", true},
        {"postgresql://alice@db.example.com/yelk?sslmode=verify-full", "verify-full", true},
        {"postgresql://alice@db.example.com/yelk?sslmode=verify-ca", "verify-ca", true},
        {"postgresql://alice@db.example.com/yelk?sslmode=require", "require", false},
        {"postgresql://alice@db.example.com/yelk?sslmode=disable", "require", false},
        {"postgresql://alice@db.example.com/yelk?sslmode=prefer", "require", false},
        {"postgresql://alice@db.example.com/yelk?sslrootcert=%2Fetc%2Fyelk%2Fca.crt", "verify-full", false},
        {"postgresql://alice@10.0.0.7:5433/yelk", "verify-full", true},
        {"postgresql://alice@localhost,db.example.com/yelk", "verify-full", true},
        {"postgresql://alice@localhost/yelk?hostaddr=192.0.2.1", "verify-full", true},
        {"postgresql://alice@localhost/yelk", "", false},
        {"postgresql://alice@127.0.0.1:5433/yelk", "", false},
        {"postgresql://alice@[::1]/yelk", "", false},
        {"postgresql://alice@%2Fvar%2Frun%2Fpostgresql/yelk", "", false},
        {"postgresql:///yelk", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        auto settings = postgres::connectionSettings(c.uri);
        EXPECT_EQ(setting(settings, "sslmode"), c.sslmode);
        auto authorities = setting(settings, "sslrootcert");
        EXPECT_EQ(!authorities.empty() && authorities != "/etc/yelk/ca.crt", c.systemAuthorities) << authorities;
    }

    // libpq's environment names the host when the URI names none.
    ScopedEnvironment elsewhere("PGHOSTADDR", "192.0.2.1");
    EXPECT_EQ(setting(postgres::connectionSettings("postgresql://alice@localhost/yelk"), "sslmode"), "verify-full");
    // A certificate authority the environment or libpq's own file names is left to libpq.
    {
        ScopedEnvironment named("PGSSLROOTCERT", "/etc/yelk/ca.crt");
        EXPECT_EQ(setting(postgres::connectionSettings("postgresql://alice@db.example.com/yelk"), "sslrootcert"), "");
    }
    std::filesystem::create_directories(home.path() / ".postgresql");
    yelk::testing::writeText(home.path() / ".postgresql" / "root.crt", "");
    EXPECT_EQ(setting(postgres::connectionSettings("postgresql://alice@db.example.com/yelk"), "sslrootcert"), "");
}

TEST(PostgresURI, PeersOnThisMachineAreLoopbackAddressesAndLocalSockets) {
    struct Case {
        int family;
        const char* address;
        bool local;
    };
    const Case cases[] = {
        {AF_INET, "127.0.0.1", true},       {AF_INET, "127.8.9.10", true},  {AF_INET, "192.0.2.2", false},
        {AF_INET, "0.0.0.0", false},        {AF_INET6, "::1", true},        {AF_INET6, "::ffff:127.0.0.1", true},
        {AF_INET6, "::ffff:192.0.2.2", false}, {AF_INET6, "fe80::1", false}, {AF_INET6, "fd00::2", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        sockaddr_storage storage{};
        if (c.family == AF_INET) {
            auto& v4 = reinterpret_cast<sockaddr_in&>(storage);
            v4.sin_family = AF_INET;
            ASSERT_EQ(inet_pton(AF_INET, c.address, &v4.sin_addr), 1);
        } else {
            auto& v6 = reinterpret_cast<sockaddr_in6&>(storage);
            v6.sin6_family = AF_INET6;
            ASSERT_EQ(inet_pton(AF_INET6, c.address, &v6.sin6_addr), 1);
        }
        EXPECT_EQ(postgres::reachesOnlyThisMachine(reinterpret_cast<const sockaddr&>(storage)), c.local);
    }
    sockaddr_storage socket{};
    socket.ss_family = AF_UNIX;
    EXPECT_TRUE(postgres::reachesOnlyThisMachine(reinterpret_cast<const sockaddr&>(socket)));
}

TEST(PostgresURI, ConnectingGivesUpAfterATimeoutUnlessTheURISetsOne) {
    EXPECT_EQ(setting(postgres::connectionSettings("postgresql://alice@localhost/yelk"), "connect_timeout"), "10");
    EXPECT_EQ(setting(postgres::connectionSettings("postgresql://alice@localhost/yelk?connect_timeout=3"),
                      "connect_timeout"),
              "3");
}

TEST(PostgresURI, SecretsAreRefusedAndNeverShown) {
    struct Case {
        const char* uri;
        bool readable;  // an unreadable one's error from libpq would quote the secret
    };
    for (const auto& c : {Case{"postgresql://alice:s3cret@db.example.com/yelk", true},
                          Case{"postgresql://alice@db.example.com/yelk?password=s3cret", true},
                          Case{"postgresql://alice@db.example.com/yelk?sslkey=key.pem&sslpassword=s3cret", true},
                          Case{"postgresql://alice@db.example.com/yelk?sslpa%73sword=s3cret", true},
                          Case{"postgresql://alice@db.example.com/yelk?pass%77ord=s3cret&sslmode=require", true},
                          Case{"postgresql://alice:s3cret@[::1/yelk", false},
                          Case{"postgresql://alice:s3cret%zz@db.example.com/yelk", false},
                          Case{"postgresql://alice@db.example.com/yelk?password=s3cret%zz", false},
                          Case{"postgresql://alice@db.example.com/yelk?sslpassword=s3cret%zz", false},
                          Case{"postgresql://alice@db.example.com/yelk?SSLPASSWORD=s3cret", false}}) {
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
    // A secret the code adds is refused as well.
    EXPECT_THROW(postgres::connectionSettings("postgresql://alice@db.example.com/yelk", {{"sslpassword", "s3cret"}}),
                 CloudError);

    struct Shown {
        const char* uri;
        const char* shown;
    };
    for (const auto& c : {
             Shown{"postgresql://alice:s3cret@db.example.com:5432/yelk?sslmode=require",
                   "postgresql://alice:***@db.example.com:5432/yelk?sslmode=require"},
             Shown{"postgresql://db.example.com/yelk?user=alice&password=s3cret&sslmode=require",
                   "postgresql://db.example.com/yelk?user=alice&password=***&sslmode=require"},
             Shown{"postgresql://db.example.com/yelk?sslpassword=s3cret", "postgresql://db.example.com/yelk?sslpassword=***"},
             Shown{"postgresql://db.example.com/yelk?SslPassWord=s3cret&x=1", "postgresql://db.example.com/yelk?SslPassWord=***&x=1"},
             Shown{"postgresql://db.example.com/yelk?pass%77ord=s3cret", "postgresql://db.example.com/yelk?pass%77ord=***"},
             Shown{"postgresql://db.example.com/yelk?mypassword=public", "postgresql://db.example.com/yelk?mypassword=public"},
             Shown{"postgresql://alice@db.example.com/yelk", "postgresql://alice@db.example.com/yelk"},
             Shown{"password=s3cret host=db sslpassword=s3cret $(x)", "password=*** host=db sslpassword=*** $(x)"},
         }) {
        EXPECT_EQ(postgres::redactedURI(c.uri), c.shown);
    }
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

TEST_F(PostgresServerTest, AnAccountSeesAndChangesOnlyItsOwnZone) {
    auto mine = server->connectAs(server->accountRole(), "mine");
    mine->saveZone(owner, zone);
    ASSERT_EQ(mine->saveRecords(owner, zone, {record("note-1", "private")}, {}).saved.size(), 1u);

    // Another account names the first one's owner in every request.
    auto theirs = server->connectAs(server->addAccount("intruder@example.com"), "theirs");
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

    // Nor can a role reach an account it was not bound to, even one that has no role yet.
    for (const auto& name : {owner, DeviceAccount::userRecordName("nobody.yet@example.com")}) {
        auto lateDevice = server->connectAs(server->addRole(), "late-" + name);
        EXPECT_EQ(errorOf([&] { lateDevice->fetchDatabaseChanges(name, std::nullopt); }).code(), Code::permissionFailure);
    }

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

TEST_F(PostgresServerTest, AServerCertificateWeCannotTrustIsSaidAsSuchAndSyncTriesAgainLater) {
    const char* testAuthority = std::getenv("YELK_TEST_PG_CA");
    if (!testAuthority || !*testAuthority) GTEST_SKIP() << "the test server offers no TLS (YELK_TEST_PG_CA is not set)";
    // An authority made here, which never signed the server's certificate.
    auto stranger = scratch.path() / "stranger.crt";
    auto made = std::system(("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=Stranger -keyout '" +
                             (scratch.path() / "stranger.key").string() + "' -out '" + stranger.string() +
                             "' >/dev/null 2>&1")
                                .c_str());
    ASSERT_EQ(made, 0);
    std::string password;
    {
        std::ifstream passwords(scratch.path() / "pgpass");
        for (std::string line; std::getline(passwords, line);) {
            if (line.find(":" + server->accountRole() + ":") != std::string::npos) password = line.substr(line.rfind(':') + 1);
        }
    }
    ASSERT_FALSE(password.empty());
    struct Case {
        const char* name;
        std::string host;
        std::string authority;
    };
    const Case cases[] = {
        {"an authority we do not trust", "localhost", stranger.string()},
        {"a certificate for another host", "db.invalid", testAuthority},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto options = server->optionsFor(server->accountRole(), "device");
        options.overrides.insert(options.overrides.end(), {{"host", c.host},
                                                           {"hostaddr", "127.0.0.1"},
                                                           {"sslmode", "verify-full"},
                                                           {"sslrootcert", c.authority}});
        auto error = errorOf([&] { PostgresServer device(options); });
        EXPECT_EQ(error.code(), Code::serviceUnavailable) << error.what();
        const auto& shown = error.userMessage();
        EXPECT_EQ(shown.rfind("The server's certificate is not trusted for " + c.host + ": ", 0), 0u) << shown;
        EXPECT_EQ(SyncCoordinator::userMessage(std::make_exception_ptr(error)), shown);
        for (const std::string& text : {std::string(error.what()), shown}) {
            EXPECT_EQ(text.find(password), std::string::npos) << "a secret is shown";
            EXPECT_EQ(text.find("iCloud"), std::string::npos) << text;
        }
    }
    // The same server, trusted, signs in.
    auto options = server->optionsFor(server->accountRole(), "trusted");
    options.overrides.insert(options.overrides.end(), {{"host", "localhost"},
                                                       {"hostaddr", "127.0.0.1"},
                                                       {"sslmode", "verify-full"},
                                                       {"sslrootcert", testAuthority}});
    EXPECT_NO_THROW(PostgresServer device(options));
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


// --- What every connection insists on -----------------------------------------------

TEST_F(PostgresServerTest, EveryConnectionBoundsItsWaitsAndNoticesADeadServer) {
    struct Limits {
        const char* query;  // added to the test server's URI
        const char* lockTimeout;
        int keepaliveIdle;
    };
    for (const auto& c : {Limits{"", postgres::lockTimeout, 30},
                          Limits{"options=-c%20lock_timeout%3D1s&keepalives_idle=5", "1s", 5}}) {
        SCOPED_TRACE(c.query);
        std::string uri = std::getenv(PostgresTestServer::variable);
        uri += std::string(uri.find('?') == std::string::npos ? "?" : "&") + c.query;
        postgres::Connection connection(postgres::connectionSettings(uri));
        EXPECT_EQ(connection.execute("SHOW lock_timeout").text(0, 0), c.lockTimeout);
        EXPECT_EQ(connection.execute("SHOW statement_timeout").text(0, 0), postgres::statementTimeout);
        EXPECT_EQ(connection.execute("SHOW idle_in_transaction_session_timeout").text(0, 0), postgres::idleTimeout);

        struct Option {
            int level;
            int name;
            int value;
        };
        int socket = PQsocket(connection.native());
        for (const auto& option : {Option{SOL_SOCKET, SO_KEEPALIVE, 1}, Option{IPPROTO_TCP, TCP_KEEPIDLE, c.keepaliveIdle},
                                   Option{IPPROTO_TCP, TCP_KEEPINTVL, 10}, Option{IPPROTO_TCP, TCP_KEEPCNT, 3},
                                   Option{IPPROTO_TCP, TCP_USER_TIMEOUT, 60000}}) {
            int value = -1;
            socklen_t length = sizeof value;
            ASSERT_EQ(getsockopt(socket, option.level, option.name, &value, &length), 0);
            EXPECT_EQ(value, option.value) << "socket option " << option.name;
        }
    }
}

/// Reaches the test server from an address of this machine that is no
/// loopback one, as a server on another machine is reached; the server
/// offers TLS with a certificate for "localhost" that the test's own
/// certificate authority signed.
class PostgresTransport : public PostgresServerTest {
protected:
    void SetUp() override {
        PostgresServerTest::SetUp();
        if (IsSkipped()) return;
        const char* authority = std::getenv("YELK_TEST_PG_CA");
        if (!authority || !*authority) GTEST_SKIP() << "the test server offers no TLS (YELK_TEST_PG_CA is not set)";
        auto address = TcpRelay::outsideAddress();
        if (!address) GTEST_SKIP() << "this machine has no address but loopback";
        outside = *address;
        certificateAuthority = authority;
        auto port = std::stoi(setting(postgres::connectionSettings(std::getenv(PostgresTestServer::variable)), "port"));
        relay = std::make_unique<TcpRelay>(outside, port);
    }

    /// A connection to the test database through the relay as the account,
    /// with `uri` naming nothing but what the case adds.
    std::unique_ptr<postgres::Connection> connect(const std::string& uri) {
        auto settings = postgres::connectionSettings(uri, {{"user", server->accountRole()}});
        settings.emplace_back("passfile", (scratch.path() / "pgpass").string());
        return std::make_unique<postgres::Connection>(settings);
    }

    static bool encrypted(postgres::Connection& connection) {
        return connection.execute("SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()").boolean(0, 0);
    }

    std::string outside;
    std::string certificateAuthority;
    std::unique_ptr<TcpRelay> relay;
    // Only what each case sets decides: not the machine's own settings.
    ScopedEnvironment home{"HOME", scratch.path().string()};
    ScopedEnvironment rootCertificate{"PGSSLROOTCERT", std::nullopt};
    ScopedEnvironment sslMode{"PGSSLMODE", std::nullopt};
    ScopedEnvironment hostAddress{"PGHOSTADDR", std::nullopt};
    ScopedEnvironment service{"PGSERVICEFILE", std::nullopt};
};

TEST_F(PostgresTransport, NoConnectionToAnotherMachineGoesWithoutTLSWhateverNamesItsAddress) {
    const std::string database = server->database();
    const std::string port = std::to_string(relay->port());
    yelk::testing::writeText(scratch.path() / "pg_service.conf",
                             "[relayed]\nhostaddr=" + outside + "\nport=" + port + "\n");
    struct Case {
        const char* name;
        std::string uri;
        std::optional<std::string> hostAddress;  // PGHOSTADDR
        bool serviceFile;                        // PGSERVICEFILE names the one written above
    };
    const Case cases[] = {
        {"a loopback name, the address from the environment",
         "postgresql://localhost:" + port + "/" + database + "?sslmode=disable", outside, false},
        {"a loopback name, the address from a service file",
         "postgresql://localhost/" + database + "?service=relayed&sslmode=disable", std::nullopt, true},
        {"the address itself", "postgresql://" + outside + ":" + port + "/" + database + "?sslmode=disable",
         std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnvironment address("PGHOSTADDR", c.hostAddress);
        ScopedEnvironment services("PGSERVICEFILE", c.serviceFile ? std::optional((scratch.path() / "pg_service.conf").string())
                                                                 : std::nullopt);
        try {
            auto connection = connect(c.uri);
            EXPECT_TRUE(encrypted(*connection)) << "reached another machine in plain text";
        } catch (const CloudError& error) {
            EXPECT_EQ(error.code(), Code::permissionFailure) << error.what();
            EXPECT_NE(std::string(error.what()).find("without TLS"), std::string::npos) << error.what();
        }
    }
}

TEST_F(PostgresTransport, AServerOnAnotherMachineShowsACertificateWeTrustUnlessTheURIAsksForLess) {
    auto base = "postgresql://localhost:" + std::to_string(relay->port()) + "/" + server->database() +
                "?hostaddr=" + outside;
    auto authority = "&sslrootcert=" + certificateAuthority;
    // The system's certificate authorities never signed the test server's certificate.
    auto error = errorOf([&] { connect(base); });
    EXPECT_NE(std::string(error.what()).find("certificate"), std::string::npos) << error.what();
    for (const auto& query : {authority, "&sslmode=verify-ca" + authority, std::string("&sslmode=require")}) {
        SCOPED_TRACE(query);
        std::unique_ptr<postgres::Connection> connection;
        ASSERT_NO_THROW(connection = connect(base + query));
        EXPECT_TRUE(encrypted(*connection));
    }
}

// --- A database of the previous version -------------------------------------------------

TEST(PostgresSchema, TheOwnersFirstConnectionBringsADatabaseOfThePreviousVersionUpToDate) {
    if (auto reason = PostgresTestServer::unavailable()) GTEST_SKIP() << *reason;
    yelk::testing::TemporaryFolder scratch;
    PostgresTestServer server(scratch.path(), Clock::system(), 1);
    auto plain = [&](const std::string& role) {
        return std::make_unique<postgres::Connection>(
            postgres::connectionSettings(std::getenv(PostgresTestServer::variable), server.settingsFor(role)));
    };

    // An account's device of the previous version wrote a note with a file.
    Record note("Note", RecordID{"note-1", libraryZone});
    note.set("title", "Written before");
    yelk::testing::writeText(scratch.path() / "payload", "old");
    note.set("payload", Asset(scratch.path() / "payload"));
    auto old = plain(server.accountRole());
    old->execute("INSERT INTO yelk.accounts (owner, position) VALUES ($1, 2)", {owner});
    old->execute("INSERT INTO yelk.zones (owner, name, is_deleted, position, device) VALUES ($1, $2, false, 2, 'old')",
                 {owner, zone});
    old->execute("INSERT INTO yelk.records (owner, zone, name, type, fields, change_tag, created, modified, is_deleted, "
                 "position, device) VALUES ($1, $2, 'note-1', 'Note', $3::jsonb, 'tag-1', 1, 1, false, 1, 'old')",
                 {owner, zone, json::dump(server::encodeFields(note))});
    old->execute("INSERT INTO yelk.assets (owner, zone, record, field, bytes) VALUES ($1, $2, 'note-1', 'payload', $3)",
                 {owner, zone, Data{'o', 'l', 'd'}});
    // Another account squatted a name through the group role and planted a note under it.
    auto squatter = plain(server.addRole());
    auto squatted = DeviceAccount::userRecordName("late@example.com");
    squatter->executeScript("SET ROLE yelk_account");
    squatter->execute("INSERT INTO yelk.accounts (owner) VALUES ($1)", {squatted});
    squatter->execute("INSERT INTO yelk.zones (owner, name, is_deleted, position, device) VALUES ($1, $2, false, 1, 'x')",
                      {squatted, zone});
    squatter.reset();
    old.reset();

    // A device of this version cannot use the tables until the owner connected.
    auto refused = [&] { PostgresServer device(server.optionsFor(server.accountRole(), "early")); };
    EXPECT_THROW(refused(), CloudError);
    PostgresServer ownerDevice(server.ownerOptions("owner"));
    EXPECT_EQ(PostgresServer::schemaVersion(server.admin()), PostgresServer::currentSchemaVersion);

    auto device = server.connectAs(server.accountRole(), "device");
    auto fetched = device->fetchRecord(owner, RecordID{"note-1", libraryZone});
    EXPECT_EQ(fetched.string("title"), "Written before");
    EXPECT_EQ(assetText(fetched), "old");
    EXPECT_EQ(fetched.recordChangeTag(), "tag-1");
    auto changes = device->fetchDatabaseChanges(owner, ChangeToken{1});
    EXPECT_EQ(changes.modifiedZones.size(), 1u);
    EXPECT_EQ(changes.token.position, 2);

    // The squatted name is free, and nothing planted under it is left.
    auto late = server.connectAs(server.addAccount("late@example.com"), "late");
    EXPECT_TRUE(late->fetchDatabaseChanges(squatted, std::nullopt).modifiedZones.empty());
    // The account's channel is a secret, not a name anyone could work out.
    auto channel = plain(server.accountRole())->execute("SELECT channel FROM yelk.accounts").text(0, 0);
    EXPECT_EQ(channel.size(), 37u);
    EXPECT_EQ(channel.rfind("yelk_", 0), 0u);
    EXPECT_NE(channel, plain(server.accountRole())->execute("SELECT 'yelk_' || md5(current_user::text)").text(0, 0));
}

TEST(PostgresSchema, RolesKeepTheAccountsTheyClaimedBeforeOnlyTheOwnerBoundAccounts) {
    if (auto reason = PostgresTestServer::unavailable()) GTEST_SKIP() << *reason;
    yelk::testing::TemporaryFolder scratch;
    PostgresTestServer server(scratch.path(), Clock::system(), 2);
    auto plain = [&](const std::string& role) {
        return std::make_unique<postgres::Connection>(
            postgres::connectionSettings(std::getenv(PostgresTestServer::variable), server.settingsFor(role)));
    };
    auto errorOf = [](const std::function<void()>& call) {
        try {
            call();
        } catch (const CloudError& error) {
            return error;
        }
        ADD_FAILURE() << "no error";
        return CloudError(Code::internalError);
    };
    // A device of the previous version claimed the account's name for its role.
    auto old = plain(server.accountRole());
    ASSERT_EQ(old->execute("SELECT yelk.claim($1)", {owner}).text(0, 0), owner);
    old.reset();
    // Another account's role had never synced.
    auto idle = server.addRole();

    PostgresServer ownerDevice(server.ownerOptions("owner"));
    EXPECT_EQ(PostgresServer::schemaVersion(server.admin()), PostgresServer::currentSchemaVersion);

    auto device = server.connectAs(server.accountRole(), "device");
    device->saveZone(owner, zone);
    EXPECT_EQ(device->saveRecords(owner, zone, {Record("Note", RecordID{"note-1", libraryZone})}, {}).saved.size(), 1u);

    // A role that never claimed reaches nothing until the owner binds it, and then its own account only.
    auto idleOwner = DeviceAccount::userRecordName("idle@example.com");
    auto error = errorOf([&] { server.connectAs(idle, "idle")->fetchDatabaseChanges(idleOwner, std::nullopt); });
    EXPECT_EQ(error.code(), Code::permissionFailure) << error.what();
    EXPECT_FALSE(error.userMessage().empty());
    EXPECT_EQ(server.bindAccount(idle, "idle@example.com"), idleOwner);
    auto bound = server.connectAs(idle, "bound");
    EXPECT_TRUE(bound->fetchDatabaseChanges(idleOwner, std::nullopt).modifiedZones.empty());
    EXPECT_EQ(errorOf([&] { server.connectAs(idle, "other")->saveZone(owner, zone); }).code(),
              Code::permissionFailure);
}

}  // namespace
}  // namespace yelk::cloud::testing
