#pragma once
// Inside the cloud layer: one libpq connection to a PostgreSQL server, its
// results, and how its failures become the platform's error codes. Not for
// use outside Platform/Cloud.
//
// Credentials come only through libpq's own means (a password file, a
// service file, client certificates): a connection URI that carries a
// password or any other secret libpq knows is refused, and messages never
// show one. A server on another machine is reached only over TLS, with its
// certificate verified unless the URI asks for less (sslmode=require). Every
// connection bounds how long it waits for a lock, how long one statement
// runs and how long it stays idle inside a transaction, and sends TCP
// keepalives, so neither another account nor a dead server holds it for long.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "Platform/Cloud/CloudError.hpp"
#include "Platform/Types.hpp"

struct pg_conn;
struct pg_result;
struct sockaddr;

namespace yelk::cloud::postgres {

/// libpq connection parameters by keyword, in order; later ones win.
using Settings = std::vector<std::pair<std::string, std::string>>;

/// Whether a container identifier names a PostgreSQL server (a
/// "postgresql://" or "postgres://" URI).
bool isServerURI(std::string_view identifier);

/// `uri` without any secret (a password, a key's passphrase), for messages.
std::string redactedURI(std::string_view uri);

/// The parameters to connect with: the URI's, then `overrides`. Throws
/// badContainer for a URI libpq cannot read or one that carries a secret.
/// A host other than loopback, named by the URI or by libpq's environment
/// variables when the URI names none, gets sslmode=verify-full unless the
/// URI sets a mode (one weaker than require becomes require); a verifying
/// mode trusts the system's certificate authorities unless the URI,
/// PGSSLROOTCERT or libpq's own ~/.postgresql/root.crt names others. The URI
/// may set any of the defaults below otherwise:
/// - connecting gives up after 10 seconds (connect_timeout);
/// - TCP keepalives find a dead server within about a minute;
/// - the server ends a lock wait after `lockTimeout`, a statement after
///   `statementTimeout` and a transaction left idle after `idleTimeout`
///   (its own "options" come after these, so they win).
Settings connectionSettings(const std::string& uri, const Settings& overrides = {});

/// The server settings every connection starts with, as libpq's "options".
inline constexpr const char* lockTimeout = "5s";
inline constexpr const char* statementTimeout = "5min";
inline constexpr const char* idleTimeout = "30s";

/// Whether a connection's peer `address` is this machine: a local socket,
/// 127.0.0.0/8 or ::1 (an IPv4-mapped 127.x too).
bool reachesOnlyThisMachine(const sockaddr& address);

/// The platform code of a failure with SQLSTATE `state`.
CloudError::Code codeForState(std::string_view state);

/// A statement parameter: null, text, an integer, a real, a truth value or bytes.
using Parameter = std::variant<std::nullptr_t, std::string, std::int64_t, double, bool, Data>;

/// One statement with its parameters.
struct Statement {
    std::string sql;
    std::vector<Parameter> parameters;
};

/// The rows of one statement's result.
class Rows {
public:
    explicit Rows(pg_result* result);
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    bool isNull(std::size_t row, int column) const;
    std::string text(std::size_t row, int column) const;
    std::optional<std::string> optionalText(std::size_t row, int column) const;
    std::int64_t integer(std::size_t row, int column) const;
    std::optional<std::int64_t> optionalInteger(std::size_t row, int column) const;
    double real(std::size_t row, int column) const;
    bool boolean(std::size_t row, int column) const;
    /// A bytea column.
    Data bytes(std::size_t row, int column) const;
    /// A value as the server sent it, in place (a bytea's own bytes in a
    /// binary result); valid while these rows are.
    std::string_view view(std::size_t row, int column) const;

private:
    std::shared_ptr<pg_result> result_;
    std::size_t size_ = 0;
};

class Connection {
public:
    /// Connects; throws a CloudError with the code of the failure.
    explicit Connection(Settings settings);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    /// Runs one statement with `parameters` ($1, $2, ...); throws a CloudError.
    Rows execute(const std::string& sql, const std::vector<Parameter>& parameters = {});
    /// The same with the rows in binary form, for large bytea values: they
    /// come as they are (not as hexadecimal text, twice their size). Only
    /// text and bytea columns read the same in both forms.
    Rows executeBinary(const std::string& sql, const std::vector<Parameter>& parameters = {});
    /// Runs several statements without parameters; throws a CloudError.
    void executeScript(const std::string& sql);
    /// Runs `statements` in order in one round trip (libpq's pipeline mode),
    /// dropping their rows; throws the CloudError of the first that fails,
    /// after which the others do nothing.
    void executeAll(const std::vector<Statement>& statements);
    /// Runs `body` in a transaction opened by `begin` ("BEGIN ..."),
    /// committing when it returns and rolling back when it throws. A
    /// connection found lost when the transaction starts is opened again
    /// once, since nothing was done on it yet.
    template <class F>
    auto transaction(const std::string& begin, F&& body) -> decltype(body());

    /// Opens the connection again.
    void reconnect();
    /// Whether the connection is known to be lost.
    bool lost() const;
    /// The server process serving this connection.
    int serverProcess() const;
    /// The underlying connection, for LISTEN.
    pg_conn* native() const { return connection_; }
    /// The server URI as shown in messages (without a password).
    const std::string& shown() const { return shown_; }

    /// The CloudError of this connection's last failure (no result).
    CloudError connectionError(const std::string& doing) const;

private:
    void open();
    /// Refuses a connection that reached another machine without TLS or
    /// with a mode weaker than require (as a service file may leave it).
    void requireSafeTransport();
    void rollbackQuietly();
    /// One statement, its rows in text (0) or binary (1) form.
    Rows query(const std::string& sql, const std::vector<Parameter>& parameters, int resultFormat);
    /// The rows of `result`, or the CloudError of its failure (freeing it).
    Rows checked(pg_result* result);

    Settings settings_;
    std::string shown_;
    pg_conn* connection_ = nullptr;
};

template <class F>
auto Connection::transaction(const std::string& begin, F&& body) -> decltype(body()) {
    try {
        if (lost()) reconnect();
        execute(begin);
    } catch (const CloudError& error) {
        if (!lost()) throw;
        reconnect();
        execute(begin);
    }
    try {
        if constexpr (std::is_void_v<decltype(body())>) {
            body();
            execute("COMMIT");
        } else {
            auto result = body();
            execute("COMMIT");
            return result;
        }
    } catch (...) {
        rollbackQuietly();
        throw;
    }
}

}  // namespace yelk::cloud::postgres
