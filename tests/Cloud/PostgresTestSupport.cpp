/*
 * Provides the shared fixture for the PostgreSQL tests. SetUp skips the test when no test server
 * can be used, and otherwise starts one in the scratch folder. The helpers then build records with
 * asset files, catch a thrown CloudError, open direct connections and check whether a statement is
 * refused. ScopedEnvironment sets or clears one environment variable and puts the earlier value
 * back when it is destroyed.
 */
#include "PostgresTestSupport.hpp"

#include <cstdlib>

namespace yelk::cloud::testing {

void PostgresServerTest::SetUp() {
    // unavailable() gives a reason only when the server can't be used. GTEST_SKIP returns from
    // SetUp, so `server` stays null and the test body does not run.
    if (auto reason = PostgresTestServer::unavailable()) GTEST_SKIP() << *reason;
    server = std::make_unique<PostgresTestServer>(scratch.path(), Clock::system());
}

Record PostgresServerTest::record(const std::string& name, const std::string& payload) {
    Record made("Note", RecordID{name, libraryZone});
    // The counter is incremented before use, so each call writes a fresh file (payload-1,
    // payload-2, …) and no two records share an asset file.
    auto file = scratch.path() / ("payload-" + std::to_string(++files));
    yelk::testing::writeText(file, payload);
    made.set("payload", Asset(file));
    return made;
}

CloudError PostgresServerTest::errorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const CloudError& error) {
        return error;
    }
    // This is reached only when `call` returned without throwing. ADD_FAILURE marks the test
    // failed but lets it go on, so a CloudError must still be returned; callers then see
    // internalError.
    ADD_FAILURE() << "no error";
    return CloudError(CloudError::Code::internalError);
}

std::unique_ptr<postgres::Connection> PostgresServerTest::plainConnection(const std::string& role) const {
    auto connection = std::make_unique<postgres::Connection>(
        postgres::connectionSettings(std::getenv(PostgresTestServer::variable), server->settingsFor(role)));
    // Zero turns each of these server-side timeouts off for this session only.
    connection->executeScript("SET lock_timeout = 0; SET statement_timeout = 0; "
                              "SET idle_in_transaction_session_timeout = 0");
    return connection;
}

std::optional<CloudError::Code> PostgresServerTest::refusal(postgres::Connection& connection, const std::string& sql,
                                                            const std::vector<postgres::Parameter>& parameters) {
    // The statement runs between BEGIN and ROLLBACK, so whatever it changes is undone whether it
    // succeeded or threw a CloudError.
    connection.execute("BEGIN");
    std::optional<CloudError::Code> code;
    try {
        connection.execute(sql, parameters);
    } catch (const CloudError& error) {
        code = error.code();
    }
    connection.execute("ROLLBACK");
    return code;
}

ScopedEnvironment::ScopedEnvironment(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    // The old value is read before anything changes, so the destructor can restore it. A variable
    // that was unset leaves previous_ empty and is unset again on destruction.
    if (const char* before = std::getenv(name_.c_str())) previous_ = before;
    if (value) {
        ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

ScopedEnvironment::~ScopedEnvironment() {
    if (previous_) {
        ::setenv(name_.c_str(), previous_->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

}  // namespace yelk::cloud::testing
