#include "Platform/Cloud/PostgresConnection.hpp"

#include <arpa/inet.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <openssl/x509.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <set>

#include "Platform/Files.hpp"

namespace yelk::cloud::postgres {

namespace {

using Code = CloudError::Code;

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

std::vector<std::string> splitList(const std::string& list) {
    std::vector<std::string> items;
    std::size_t start = 0;
    while (true) {
        auto comma = list.find(',', start);
        items.push_back(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) return items;
        start = comma + 1;
    }
}

/// Whether a host or address reaches this machine only: a socket folder,
/// "localhost", 127.0.0.0/8 or ::1. An empty one is libpq's default, a socket.
bool isLoopback(const std::string& host) {
    if (host.empty() || host.front() == '/' || host.front() == '@' || host == "localhost") return true;
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

bool isStrongSSLMode(const std::string& mode) { return mode == "require" || mode == "verify-ca" || mode == "verify-full"; }

std::string lastValue(const Settings& settings, const std::string& keyword) {
    std::string value;
    for (const auto& [key, setting] : settings) {
        if (key == keyword && !setting.empty()) value = setting;
    }
    return value;
}

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

/// Whether libpq's failure to connect is the server's certificate failing
/// its check: signed by an authority we do not trust, issued for another
/// host name, or with no authorities at hand to check it against. (A client
/// certificate the server refuses is an authentication failure instead.)
bool serverCertificateRefused(const std::string& message) {
    for (const char* refusal : {"certificate verify failed", "server certificate", "root certificate file",
                                "SSL certificate's"}) {
        if (message.find(refusal) != std::string::npos) return true;
    }
    return false;
}

/// The code of a failure to connect, from what libpq tells of it.
Code codeForConnectFailure(pg_conn* connection, const std::string& message) {
    // Not the account's fault, nor one its sign-in could mend: a server that
    // cannot be trusted counts as unavailable, and sync tries again later.
    if (serverCertificateRefused(message)) return Code::serviceUnavailable;
    if (connection && PQconnectionNeedsPassword(connection)) return Code::notAuthenticated;
    for (const char* authentication : {"authentication failed", "role \"", "no pg_hba.conf entry", "certificate"}) {
        if (message.find(authentication) != std::string::npos) return Code::notAuthenticated;
    }
    if (message.find("permission denied") != std::string::npos) return Code::permissionFailure;
    for (const char* busy : {"too many", "starting up", "shutting down", "recovery", "reserved"}) {
        if (message.find(busy) != std::string::npos) return Code::serviceUnavailable;
    }
    if (message.find("database \"") != std::string::npos) return Code::badContainer;
    return Code::networkFailure;
}

/// The names of libpq's parameters that carry a secret: those whose values
/// libpq itself hides ("password", "sslpassword").
const std::set<std::string>& secretKeywords() {
    static const std::set<std::string> keywords = [] {
        std::set<std::string> found{"password", "sslpassword"};
        if (PQconninfoOption* options = PQconndefaults()) {
            for (auto* option = options; option->keyword; ++option) {
                if (option->dispchar && option->dispchar[0] == '*') found.insert(option->keyword);
            }
            PQconninfoFree(options);
        }
        return found;
    }();
    return keywords;
}

std::string lowercased(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

/// `text` with its percent-escapes decoded (a broken one is kept as it is).
std::string percentDecoded(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        int value = 0;
        if (text[i] == '%' && i + 2 < text.size() &&
            std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16).ptr == text.data() + i + 3) {
            out += static_cast<char>(value);
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

/// The environment variable `variable` ("" when unset), as libpq reads it
/// for a parameter the URI leaves out.
std::string fromEnvironment(const char* variable) {
    const char* value = std::getenv(variable);
    return value ? value : "";
}

/// Whether libpq finds a root certificate of the user's own without being
/// told: ~/.postgresql/root.crt.
bool hasOwnRootCertificate() {
    std::string home = fromEnvironment("HOME");
    if (home.empty()) {
        if (const passwd* entry = ::getpwuid(::geteuid())) home = entry->pw_dir ? entry->pw_dir : "";
    }
    return !home.empty() && files::itemExists(std::filesystem::path(home) / ".postgresql" / "root.crt");
}

/// The file of certificate authorities the system trusts, as OpenSSL finds it.
std::string systemTrustStore() {
    std::string chosen = fromEnvironment(X509_get_default_cert_file_env());
    return chosen.empty() ? X509_get_default_cert_file() : chosen;
}

/// "-c name=value" settings for libpq's "options".
std::string sessionLimits() {
    return std::string("-c lock_timeout=") + lockTimeout + " -c statement_timeout=" + statementTimeout +
           " -c idle_in_transaction_session_timeout=" + idleTimeout;
}

std::string toText(double value) {
    char buffer[64];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    return std::string(buffer, end);
}

}  // namespace

bool isServerURI(std::string_view identifier) {
    return startsWith(identifier, "postgresql://") || startsWith(identifier, "postgres://");
}

std::string redactedURI(std::string_view uri) {
    std::string text(uri);
    // The password of the user information: scheme://user:password@host.
    auto scheme = text.find("://");
    if (scheme != std::string::npos) {
        auto authorityStart = scheme + 3;
        auto authorityEnd = text.find_first_of("/?", authorityStart);
        auto authority = text.substr(authorityStart, authorityEnd == std::string::npos ? std::string::npos
                                                                                         : authorityEnd - authorityStart);
        auto at = authority.rfind('@');
        if (at != std::string::npos) {
            auto colon = authority.find(':');
            if (colon != std::string::npos && colon < at) {
                text.replace(authorityStart + colon, at - colon, ":***");
            }
        }
    }
    // A secret among the query parameters (or a key=value string's), by
    // the name libpq reads there (percent-escapes decoded), in any case,
    // since a misspelt one is a secret all the same.
    std::size_t begin = 0;
    while (begin < text.size()) {
        auto end = std::min(text.find_first_of("?& ", begin), text.size());
        auto equals = text.find('=', begin);
        if (equals < end && secretKeywords().count(lowercased(percentDecoded(text.substr(begin, equals - begin))))) {
            text.replace(equals + 1, end - equals - 1, "***");
            end = equals + 4;
        }
        begin = end + 1;
    }
    return text;
}

Settings connectionSettings(const std::string& uri, const Settings& overrides) {
    auto shown = redactedURI(uri);
    if (!isServerURI(uri)) throw CloudError(Code::badContainer, "\"" + shown + "\" is no PostgreSQL URI.");
    char* failure = nullptr;
    PQconninfoOption* options = PQconninfoParse(uri.c_str(), &failure);
    if (!options) {
        std::string reason = failure ? trimmed(failure) : "it cannot be read";
        PQfreemem(failure);
        // libpq quotes the part it could not read at the end, which may be a secret: left out.
        if (auto quoted = reason.rfind(": \""); quoted != std::string::npos && reason.back() == '"') {
            reason.erase(quoted);
        }
        throw CloudError(Code::badContainer, "The server URI \"" + shown + "\" is not valid: " + reason);
    }
    // Without these, a server that never answers, or one that died, would
    // hold the caller until the operating system gives up.
    Settings settings{{"connect_timeout", "10"},  {"keepalives", "1"},       {"keepalives_idle", "30"},
                      {"keepalives_interval", "10"}, {"keepalives_count", "3"}, {"tcp_user_timeout", "60000"}};
    for (auto* option = options; option->keyword; ++option) {
        if (option->val && *option->val) settings.emplace_back(option->keyword, option->val);
    }
    PQconninfoFree(options);
    settings.insert(settings.end(), overrides.begin(), overrides.end());
    for (const auto& keyword : secretKeywords()) {
        if (lastValue(settings, keyword).empty()) continue;
        throw CloudError(Code::badContainer, "The server URI \"" + shown + "\" carries a secret (" + keyword +
                                                 "); keep passwords in a password file (~/.pgpass) and other "
                                                 "secrets in a service file instead.");
    }

    // The server-side limits first: options the URI (or PGOPTIONS) gives come after them and win.
    auto own = lastValue(settings, "options");
    if (own.empty()) own = fromEnvironment("PGOPTIONS");
    std::erase_if(settings, [](const auto& setting) { return setting.first == "options"; });
    settings.emplace_back("options", own.empty() ? sessionLimits() : sessionLimits() + " " + own);

    // Where libpq will connect: the URI's hosts, else its environment's. A
    // service file's are seen only once connected (requireSafeTransport).
    bool remote = false;
    for (const auto& [key, variable] : {std::pair{"host", "PGHOST"}, std::pair{"hostaddr", "PGHOSTADDR"}}) {
        auto value = lastValue(settings, key);
        if (value.empty()) value = fromEnvironment(variable);
        for (const auto& host : splitList(value)) remote = remote || !isLoopback(host);
    }
    auto mode = lastValue(settings, "sslmode");
    if (!mode.empty() && !isStrongSSLMode(mode) && mode != "disable" && mode != "allow" && mode != "prefer") {
        throw CloudError(Code::badContainer, "The server URI \"" + shown + "\" has an unknown sslmode.");
    }
    if (remote) {
        // Only the URI may ask for less than a verified certificate, and never for less than TLS.
        mode = mode.empty() ? "verify-full" : isStrongSSLMode(mode) ? mode : "require";
        settings.emplace_back("sslmode", mode);
    }
    bool verifying = mode == "verify-full" || mode == "verify-ca";
    if (verifying && lastValue(settings, "sslrootcert").empty() && fromEnvironment("PGSSLROOTCERT").empty() &&
        !hasOwnRootCertificate()) {
        settings.emplace_back("sslrootcert", systemTrustStore());
    }
    return settings;
}

bool reachesOnlyThisMachine(const sockaddr& address) {
    switch (address.sa_family) {
        case AF_UNIX:
            return true;
        case AF_INET: {
            const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
            return (ntohl(v4.sin_addr.s_addr) >> 24) == 127;
        }
        case AF_INET6: {
            const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address).sin6_addr;
            return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
        }
        default:
            return false;
    }
}

CloudError::Code codeForState(std::string_view state) {
    if (state.size() != 5) return Code::internalError;
    auto classOf = state.substr(0, 2);
    if (state == "57P03" || state == "53300" || state == "53200" || state == "40001" || state == "40P01" ||
        state == "55P03" || state == "57014") {
        return Code::serviceUnavailable;  // starting up, too many connections, out of memory, contention, timeouts
    }
    if (state == "53100") return Code::quotaExceeded;  // disk full
    if (state == "54000") return Code::limitExceeded;  // a value larger than the server takes
    if (state == "42501") return Code::permissionFailure;
    if (classOf == "28") return Code::notAuthenticated;
    if (classOf == "08" || classOf == "57") return Code::networkFailure;  // connection failures, server shutting down
    return Code::internalError;
}

// --- Rows ------------------------------------------------------------------------

Rows::Rows(pg_result* result) : result_(result, PQclear), size_(static_cast<std::size_t>(PQntuples(result))) {}

bool Rows::isNull(std::size_t row, int column) const { return PQgetisnull(result_.get(), static_cast<int>(row), column); }

std::string Rows::text(std::size_t row, int column) const {
    auto r = static_cast<int>(row);
    return std::string(PQgetvalue(result_.get(), r, column), static_cast<std::size_t>(PQgetlength(result_.get(), r, column)));
}

std::optional<std::string> Rows::optionalText(std::size_t row, int column) const {
    if (isNull(row, column)) return std::nullopt;
    return text(row, column);
}

std::int64_t Rows::integer(std::size_t row, int column) const {
    return std::strtoll(PQgetvalue(result_.get(), static_cast<int>(row), column), nullptr, 10);
}

std::optional<std::int64_t> Rows::optionalInteger(std::size_t row, int column) const {
    if (isNull(row, column)) return std::nullopt;
    return integer(row, column);
}

double Rows::real(std::size_t row, int column) const {
    return std::strtod(PQgetvalue(result_.get(), static_cast<int>(row), column), nullptr);
}

bool Rows::boolean(std::size_t row, int column) const {
    return PQgetvalue(result_.get(), static_cast<int>(row), column)[0] == 't';
}

std::string_view Rows::view(std::size_t row, int column) const {
    auto r = static_cast<int>(row);
    return std::string_view(PQgetvalue(result_.get(), r, column),
                            static_cast<std::size_t>(PQgetlength(result_.get(), r, column)));
}

Data Rows::bytes(std::size_t row, int column) const {
    if (PQfformat(result_.get(), column) == 1) {
        auto raw = view(row, column);
        return Data(raw.begin(), raw.end());
    }
    std::size_t length = 0;
    auto* raw = PQunescapeBytea(
        reinterpret_cast<const unsigned char*>(PQgetvalue(result_.get(), static_cast<int>(row), column)), &length);
    if (!raw) throw CloudError(Code::internalError, "A stored file could not be decoded.");
    Data data(raw, raw + length);
    PQfreemem(raw);
    return data;
}

// --- Connection --------------------------------------------------------------------

Connection::Connection(Settings settings) : settings_(std::move(settings)) {
    for (const char* key : {"host", "port", "dbname", "user"}) {
        auto value = lastValue(settings_, key);
        if (!value.empty()) shown_ += (shown_.empty() ? "" : " ") + std::string(key) + "=" + value;
    }
    open();
}

Connection::~Connection() {
    if (connection_) PQfinish(connection_);
}

void Connection::open() {
    if (connection_) PQfinish(connection_);
    connection_ = nullptr;
    std::vector<const char*> keys;
    std::vector<const char*> values;
    for (const auto& [key, value] : settings_) {
        keys.push_back(key.c_str());
        values.push_back(value.c_str());
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);
    connection_ = PQconnectdbParams(keys.data(), values.data(), 0);
    if (!connection_) throw CloudError(Code::internalError, "Out of memory while connecting.");
    if (PQstatus(connection_) != CONNECTION_OK) {
        auto message = trimmed(PQerrorMessage(connection_));
        auto code = codeForConnectFailure(connection_, message);
        std::string shownToUser;
        if (serverCertificateRefused(message)) {
            const char* tried = PQhost(connection_);
            std::string host = tried && *tried ? tried : lastValue(settings_, "host");
            // libpq opens with where it connected; the reason is what follows.
            auto reason = message;
            if (auto failed = reason.rfind("failed: "); failed != std::string::npos) reason.erase(0, failed + 8);
            std::replace(reason.begin(), reason.end(), '\n', ' ');
            while (!reason.empty() && (reason.back() == '.' || reason.back() == ' ')) reason.pop_back();
            shownToUser = "The server's certificate is not trusted for " + host + ": " + reason +
                          ". Sync will try again later.";
        }
        // Closed at once: a server process left waiting for a password holds up others.
        PQfinish(connection_);
        connection_ = nullptr;
        throw CloudError(code, "Could not connect to the server (" + shown_ + "): " + message, shownToUser);
    }
    requireSafeTransport();
    // Server messages in the plain form the error mapping and logs expect.
    execute("SET client_min_messages = warning");
}

void Connection::requireSafeTransport() {
    // The address connected to, not the name asked for: a loopback name may
    // come with another machine's address (hostaddr, from the environment
    // or a service file).
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    const auto& address = reinterpret_cast<const sockaddr&>(peer);
    if (::getpeername(PQsocket(connection_), reinterpret_cast<sockaddr*>(&peer), &length) == 0 &&
        reachesOnlyThisMachine(address)) {
        return;
    }
    std::string mode;
    if (PQconninfoOption* used = PQconninfo(connection_)) {
        for (auto* option = used; option->keyword; ++option) {
            if (std::strcmp(option->keyword, "sslmode") == 0 && option->val) mode = option->val;
        }
        PQconninfoFree(used);
    }
    if (PQsslInUse(connection_) && isStrongSSLMode(mode)) return;
    PQfinish(connection_);
    connection_ = nullptr;
    char text[INET6_ADDRSTRLEN] = "another machine";
    if (address.sa_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(peer).sin_addr, text, sizeof text);
    } else if (address.sa_family == AF_INET6) {
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(peer).sin6_addr, text, sizeof text);
    }
    throw CloudError(Code::permissionFailure, "The server (" + shown_ + ") was reached at " + text +
                                                  " without TLS; set sslmode=verify-full (or at least require).");
}

void Connection::reconnect() { open(); }

bool Connection::lost() const { return !connection_ || PQstatus(connection_) != CONNECTION_OK; }

int Connection::serverProcess() const { return connection_ ? PQbackendPID(connection_) : 0; }

CloudError Connection::connectionError(const std::string& doing) const {
    auto message = connection_ ? trimmed(PQerrorMessage(connection_)) : std::string("not connected");
    return CloudError(Code::networkFailure, "The connection to the server (" + shown_ + ") failed while " + doing + ": " +
                                                message);
}

namespace {

/// Parameters as libpq takes them: bytes in binary, the rest as text.
struct Bound {
    explicit Bound(const std::vector<Parameter>& parameters)
        : texts(parameters.size()), values(parameters.size(), nullptr), lengths(parameters.size(), 0),
          formats(parameters.size(), 0) {
        for (std::size_t i = 0; i < parameters.size(); ++i) {
            const auto& parameter = parameters[i];
            if (auto* s = std::get_if<std::string>(&parameter)) texts[i] = *s;
            if (auto* n = std::get_if<std::int64_t>(&parameter)) texts[i] = std::to_string(*n);
            if (auto* d = std::get_if<double>(&parameter)) texts[i] = toText(*d);
            if (auto* b = std::get_if<bool>(&parameter)) texts[i] = *b ? "true" : "false";
            if (auto* bytes = std::get_if<Data>(&parameter)) {
                values[i] = reinterpret_cast<const char*>(bytes->data());
                lengths[i] = static_cast<int>(bytes->size());
                formats[i] = 1;
            } else if (!std::holds_alternative<std::nullptr_t>(parameter)) {
                values[i] = texts[i].c_str();
            }
        }
    }
    int count() const { return static_cast<int>(values.size()); }

    std::vector<std::string> texts;
    std::vector<const char*> values;
    std::vector<int> lengths;
    std::vector<int> formats;
};

}  // namespace

Rows Connection::execute(const std::string& sql, const std::vector<Parameter>& parameters) {
    return query(sql, parameters, 0);
}

Rows Connection::executeBinary(const std::string& sql, const std::vector<Parameter>& parameters) {
    return query(sql, parameters, 1);
}

Rows Connection::query(const std::string& sql, const std::vector<Parameter>& parameters, int resultFormat) {
    if (!connection_) throw connectionError("starting a request");
    Bound bound(parameters);
    return checked(PQexecParams(connection_, sql.c_str(), bound.count(), nullptr, bound.values.data(),
                                bound.lengths.data(), bound.formats.data(), resultFormat));
}

void Connection::executeAll(const std::vector<Statement>& statements) {
    if (statements.empty()) return;
    if (!connection_ || !PQenterPipelineMode(connection_)) throw connectionError("starting a request");
    std::optional<CloudError> failure;
    bool sent = true;
    for (const auto& statement : statements) {
        Bound bound(statement.parameters);
        if (!PQsendQueryParams(connection_, statement.sql.c_str(), bound.count(), nullptr, bound.values.data(),
                               bound.lengths.data(), bound.formats.data(), 0)) {
            sent = false;
            break;
        }
    }
    if (!sent || !PQpipelineSync(connection_)) {
        auto error = connectionError("sending a request");
        PQexitPipelineMode(connection_);
        throw error;
    }
    // Each statement's result, then the end of its results; last the sync.
    for (std::size_t i = 0; i < statements.size() && !lost(); ++i) {
        pg_result* result = PQgetResult(connection_);
        if (!result) break;
        if (PQresultStatus(result) == PGRES_FATAL_ERROR && !failure) {
            try {
                checked(result);
            } catch (const CloudError& error) {
                failure = error;
            }
        } else {
            PQclear(result);
        }
        while (pg_result* rest = PQgetResult(connection_)) PQclear(rest);
    }
    while (!lost()) {
        pg_result* result = PQgetResult(connection_);
        if (!result) continue;
        bool synced = PQresultStatus(result) == PGRES_PIPELINE_SYNC;
        PQclear(result);
        if (synced) break;
    }
    if (lost()) throw connectionError("reading the answers to a request");
    PQexitPipelineMode(connection_);
    if (failure) throw *failure;
}

void Connection::executeScript(const std::string& sql) {
    if (!connection_) throw connectionError("starting a request");
    checked(PQexec(connection_, sql.c_str()));
}

Rows Connection::checked(pg_result* result) {
    if (!result) throw connectionError("sending a request");
    auto status = PQresultStatus(result);
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return Rows(result);
    const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
    const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
    std::string message = primary ? primary : trimmed(PQresultErrorMessage(result));
    auto code = state ? codeForState(state) : Code::networkFailure;
    if (lost()) code = Code::networkFailure;
    PQclear(result);
    throw CloudError(code, "The server (" + shown_ + ") answered: " + message);
}

void Connection::rollbackQuietly() {
    if (lost()) return;
    try {
        execute("ROLLBACK");
    } catch (const CloudError&) {
        // The connection is gone or the transaction already ended; the server rolls back either way.
    }
}

}  // namespace yelk::cloud::postgres
