#pragma once
// A test server on PostgreSQL: a database of its own on the server that
// YELK_TEST_PG_URI names (a role that may create databases and roles; its
// password in a password file), with the server's tables and one account
// role that test devices connect as. Everything is dropped at the end.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Support/Cloud/TestServers.hpp"
#include "Platform/Cloud/PostgresConnection.hpp"
#include "Platform/Cloud/PostgresServer.hpp"

namespace yelk::cloud::testing {

class PostgresTestServer final : public TestServer {
public:
    /// The environment variable naming the server.
    static constexpr const char* variable = "YELK_TEST_PG_URI";
    /// Why no such server can be made; nothing when one can.
    static std::optional<std::string> unavailable();

    /// The account the test devices sign in as.
    static constexpr const char* testAccount = "tester@example.com";

    /// A test database with the server's tables at `schemaVersion` and an
    /// account role; from the version on which the owner binds accounts to
    /// roles, the role serves `testAccount`.
    PostgresTestServer(std::filesystem::path scratch, std::shared_ptr<Clock> clock,
                       int schemaVersion = PostgresServer::currentSchemaVersion);
    ~PostgresTestServer() override;

    /// A device of the test account, connecting through containerIdentifier().
    std::unique_ptr<CloudBackend> connect(const std::string& deviceName) override;
    /// A PostgreSQL URI naming the test database and the test account's role
    /// (its password comes from the test's password file).
    std::string containerIdentifier() const override;
    /// A device signing in as `role`.
    std::unique_ptr<PostgresServer> connectAs(const std::string& role, const std::string& deviceName);
    /// The options of a device signing in as `role`.
    PostgresServer::Options optionsFor(const std::string& role, const std::string& deviceName) const;
    /// A new login role with its password in the test's password file; an
    /// account role (a member of "yelk_account") unless `account` is false.
    /// It serves no account until one is bound to it (bindAccount).
    std::string addRole(bool account = true);
    /// Binds `role` to the account `accountName` as the administrator does
    /// (yelk.add_account); its user record name.
    std::string bindAccount(const std::string& role, const std::string& accountName);
    /// A new account role bound to the account `accountName`.
    std::string addAccount(const std::string& accountName);
    /// The libpq parameters of a connection to the test database as `role`.
    postgres::Settings settingsFor(const std::string& role) const;
    /// Ends every other connection to the test database, as a failing
    /// network or server would; how many it ended.
    std::int64_t endConnections();
    /// The administrator's connection to the test database.
    postgres::Connection& admin() { return *admin_; }
    /// The options of a device signing in as the administrator, who owns the
    /// server's tables.
    PostgresServer::Options ownerOptions(const std::string& deviceName) const;

    const std::string& database() const { return database_; }
    const std::string& accountRole() const { return accountRole_; }

private:
    std::filesystem::path scratch_;
    std::shared_ptr<Clock> clock_;
    std::string uri_;
    std::string database_;
    std::filesystem::path passwordFile_;
    std::unique_ptr<postgres::Connection> maintenance_;
    std::unique_ptr<postgres::Connection> admin_;
    std::vector<std::string> roles_;
    /// What libpq needs to reach the server, from YELK_TEST_PG_URI.
    postgres::Settings server_;
    std::string accountRole_;
};

}  // namespace yelk::cloud::testing
