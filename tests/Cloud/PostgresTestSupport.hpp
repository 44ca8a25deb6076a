#pragma once
// What the PostgreSQL tests share: a test server per test, records with a
// payload, the error a call throws, plain libpq connections made as another
// program (an attacker's) would make them, and environment variables set for
// the length of a test.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CloudTestSupport.hpp"
#include "Support/Cloud/PostgresTestServer.hpp"

namespace yelk::cloud::testing {

class PostgresServerTest : public ::testing::Test {
protected:
    void SetUp() override;

    /// A record of `libraryZone` with `payload` as its asset.
    Record record(const std::string& name, const std::string& payload);
    /// The CloudError `call` throws; fails the test when it throws none.
    static CloudError errorOf(const std::function<void()>& call);

    /// A plain libpq connection to the test database as `role`, with no
    /// limits of its own: lock waits, statements and idle transactions last
    /// as long as it likes, as another program's would.
    std::unique_ptr<postgres::Connection> plainConnection(const std::string& role) const;
    /// The code of the error `sql` fails with, run on `connection` in a
    /// transaction that is then rolled back; none when it runs.
    static std::optional<CloudError::Code> refusal(postgres::Connection& connection, const std::string& sql,
                                                   const std::vector<postgres::Parameter>& parameters = {});

    yelk::testing::TemporaryFolder scratch;
    std::unique_ptr<PostgresTestServer> server;
    std::shared_ptr<ManualExecutor> executor = std::make_shared<ManualExecutor>();
    int files = 0;
};

/// Sets (or, with no value, unsets) an environment variable until dropped.
class ScopedEnvironment {
public:
    ScopedEnvironment(std::string name, const std::optional<std::string>& value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

}  // namespace yelk::cloud::testing
