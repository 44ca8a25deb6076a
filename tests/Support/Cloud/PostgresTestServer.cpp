/*
 * Sets up a test database on the server named by YELK_TEST_PG_URI and tears it down again. The
 * database and each login role get random names, and each role's password is written to a password
 * file under the scratch folder. maintenance_ connects with the variable's settings to create and
 * drop the database and roles. admin_ connects to the new database to install the schema, bind
 * accounts and end connections. Device connections get their options from optionsFor(), which
 * keeps only the server-reaching settings of the variable and adds the test database, the role and
 * the password file.
 */
#include "Support/Cloud/PostgresTestServer.hpp"

#include <cctype>
#include <cstdlib>
#include <fstream>

#include "Platform/Crypto.hpp"
#include "Platform/Files.hpp"

namespace yelk::cloud::testing {

namespace {

// The prefix followed by eight random bytes in hex, so repeated and parallel runs do not collide
// on names.
std::string randomName(const std::string& prefix) { return prefix + crypto::hexString(crypto::randomData(8)); }

/// `text` percent-encoded for a URI's query.
std::string uriEncoded(const std::string& text) {
    // Unreserved characters are copied unchanged, and every other byte becomes % plus two
    // upper-case hex digits, high nibble first. For example, '/' (0x2F) gives "%2F" and '@' (0x40)
    // gives "%40".
    static const char* const hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

}  // namespace

std::optional<std::string> PostgresTestServer::unavailable() {
    const char* uri = std::getenv(variable);
    // An empty value counts as unset.
    if (uri && *uri) return std::nullopt;
    return std::string("no PostgreSQL server is configured: set ") + variable +
           " to the URI of a role that may create databases and roles (scripts/test.sh starts one)";
}

PostgresTestServer::PostgresTestServer(std::filesystem::path scratch, std::shared_ptr<Clock> clock, int schemaVersion)
    : scratch_(std::move(scratch)), clock_(std::move(clock)), uri_(std::getenv(variable)) {
    database_ = randomName("yelk_test_");
    passwordFile_ = scratch_ / "pgpass";
    // The password file starts empty with mode 0600, because libpq ignores a password file that
    // others can read.
    files::writeAtomically(passwordFile_, std::string_view(), 0600);
    for (const auto& [keyword, value] : postgres::connectionSettings(uri_)) {
        // Keeps only the settings that reach the server, such as host and port. user, dbname,
        // passfile and options are set per connection instead.
        if (keyword != "user" && keyword != "dbname" && keyword != "passfile" && keyword != "options") {
            server_.emplace_back(keyword, value);
        }
    }
    maintenance_ = std::make_unique<postgres::Connection>(postgres::connectionSettings(uri_));
    maintenance_->execute("CREATE DATABASE " + database_);
    admin_ = std::make_unique<postgres::Connection>(postgres::connectionSettings(uri_, {{"dbname", database_}}));
    PostgresServer::installSchema(*admin_, schemaVersion);
    // Schemas before version 3 cannot bind accounts, so there the role is created but left
    // unbound.
    accountRole_ = schemaVersion >= 3 ? addAccount(testAccount) : addRole();
}

PostgresTestServer::~PostgresTestServer() {
    // The administrator's connection is closed first, so it is not among the connections that the
    // forced drop has to end.
    admin_.reset();
    try {
        maintenance_->execute("DROP DATABASE IF EXISTS " + database_ + " WITH (FORCE)");
        // Roles are dropped only after the database, since nothing of the database may still
        // depend on them.
        for (const auto& role : roles_) maintenance_->execute("DROP ROLE IF EXISTS " + role);
    } catch (const std::exception& error) {
        ADD_FAILURE() << "could not drop the test database: " << error.what();
    }
}

std::string PostgresTestServer::addRole(bool account) {
    // The database's name goes into the role's name, which ties each role to its test database.
    auto role = randomName(database_ + "_");
    auto password = crypto::hexString(crypto::randomData(16));
    maintenance_->execute("CREATE ROLE " + role + " LOGIN PASSWORD '" + password + "'" +
                          (account ? " IN ROLE yelk_account" : ""));
    roles_.push_back(role);
    // Appends a line of the form host:port:database:user:password, with wildcards for host and
    // port, so libpq finds the password for this role on this database wherever the server is.
    std::ofstream(passwordFile_, std::ios::app) << "*:*:" << database_ << ":" << role << ":" << password << "\n";
    return role;
}

std::string PostgresTestServer::bindAccount(const std::string& role, const std::string& accountName) {
    // Reads the first column of the first row, the user record name that yelk.add_account returns.
    return admin_->execute("SELECT yelk.add_account($1, $2)", {role, accountName}).text(0, 0);
}

std::string PostgresTestServer::addAccount(const std::string& accountName) {
    auto role = addRole();
    bindAccount(role, accountName);
    return role;
}

postgres::Settings PostgresTestServer::settingsFor(const std::string& role) const {
    return {{"dbname", database_}, {"user", role}, {"passfile", passwordFile_.string()}};
}

std::unique_ptr<CloudBackend> PostgresTestServer::connect(const std::string& deviceName) {
    auto options = optionsFor(accountRole_, deviceName);
    // The device is given the URI form, which names the user and database itself, so only the
    // password file is overridden.
    options.uri = containerIdentifier();
    options.overrides = {{"passfile", passwordFile_.string()}};
    return std::make_unique<PostgresServer>(std::move(options));
}

std::string PostgresTestServer::containerIdentifier() const {
    std::string uri = "postgresql://" + accountRole_ + "@/" + database_;
    char separator = '?';
    for (const auto& [keyword, value] : server_) {
        uri += separator + keyword + "=" + uriEncoded(value);
        separator = '&';
    }
    return uri;
}

std::unique_ptr<PostgresServer> PostgresTestServer::connectAs(const std::string& role, const std::string& deviceName) {
    return std::make_unique<PostgresServer>(optionsFor(role, deviceName));
}

PostgresServer::Options PostgresTestServer::optionsFor(const std::string& role, const std::string& deviceName) const {
    PostgresServer::Options options;
    // The full URI is kept, and the overrides below replace its user, database and password file.
    options.uri = uri_;
    options.overrides = settingsFor(role);
    options.downloads = scratch_ / ("downloads-" + deviceName);
    options.clock = clock_;
    // Kept short so that tests which end connections do not wait long for a retry.
    options.longestRetry = 0.5;
    return options;
}

PostgresServer::Options PostgresTestServer::ownerOptions(const std::string& deviceName) const {
    auto options = optionsFor(accountRole_, deviceName);
    // Only the database is overridden, so the user and password come from YELK_TEST_PG_URI: the
    // role that installed the schema and owns its tables.
    options.overrides = {{"dbname", database_}};
    return options;
}

std::int64_t PostgresTestServer::endConnections() {
    // Leaves out this connection's own backend, so admin_ stays usable. count() counts each
    // matching backend.
    auto rows = admin_->execute(
        "SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE datname = $1 AND pid <> pg_backend_pid()",
        {database_});
    return rows.integer(0, 0);
}

}  // namespace yelk::cloud::testing
