#include "Platform/Database.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <exception>
#include <limits>
#include <set>
#include <unordered_map>
#include <utility>

#include "Platform/DatabaseDisk.hpp"
#include "Platform/Files.hpp"
#include "Platform/Log.hpp"
#include "Platform/StorageFailure.hpp"

namespace yelk::db {

namespace {

/// `failure` of the database file at `path` in words ("Couldn't save
/// "Library.sqlite": the disk is full."); SQLite's own `message` goes to the log.
/// The database file at `path` as the user knows it: "\"Library.sqlite\"".
std::string shownDatabase(const std::string& path) {
    // A database built in a temporary beside its file is told as that file.
    const std::string name = files::shownName(path);
    if (name.empty()) return "the database";
    std::string shown(1, '"');
    shown += name;
    shown += '"';
    return shown;
}

std::string worded(const std::string& verb, platform::StorageFailure failure, int code, const std::string& path,
                   const std::string& message) {
    platform::log::detail("database", path + ": " + message);
    return verb + " " + shownDatabase(path) + ": " + platform::describeDatabase(failure, code) + ".";
}

/// Blocks of this thread that only read, running now (Database::inspect and
/// the read blocks): whatever they run changes nothing in the file.
thread_local int readingBlocks = 0;

/// Whether `statement` changes nothing in the file: a query, a check, not
/// a statement that ends a transaction (which writes what it holds).
bool onlyReads(sqlite3_stmt* statement) {
    if (!statement || !sqlite3_stmt_readonly(statement)) return false;
    const char* sql = sqlite3_sql(statement);
    if (!sql) return true;
    while (std::isspace(static_cast<unsigned char>(*sql))) ++sql;
    for (const char* keyword : {"BEGIN", "COMMIT", "END", "ROLLBACK", "SAVEPOINT", "RELEASE"}) {
        if (sqlite3_strnicmp(sql, keyword, static_cast<int>(std::strlen(keyword))) == 0) return false;
    }
    return true;
}

/// What a failing call was doing, for telling its failure's cause.
struct Attempt {
    /// Whether it only read (a query, a check, a blob read).
    bool onlyReads = false;
    /// What the disk had refused on this thread before it began.
    db::disk::Refusals before = db::disk::refusals();
};

/// The failure `code` that SQLite reported on `handle` (null when none
/// opened) of the database at `path`, for `attempt`: classified, and worded
/// with what the user can act on where it is such a failure (SQLite's own
/// words then go to the log only), with `verb` when given ("Couldn't open")
/// unless it is damage, which is always met reading. Anything else keeps
/// SQLite's words, after `context` when given.
DatabaseError failure(sqlite3* handle, int code, const std::string& path, const Attempt& attempt,
                      const char* verb = nullptr, const std::string& context = {}) {
    std::string message = handle ? sqlite3_errmsg(handle) : sqlite3_errstr(code);
    const int systemCode = handle ? sqlite3_system_errno(handle) : 0;
    const auto refused = db::disk::refusals();
    const bool reads = attempt.onlyReads || readingBlocks > 0;
    const auto found = platform::storageFailureOfDatabase(platform::DatabaseFailure{
        code, systemCode, message, reads, refused.space != attempt.before.space, refused.temporarySpace,
        handle && sqlite3_db_readonly(handle, "main") == 1, path});
    // SQLite reports a read the disk refused as damage in general: it is a
    // part of the file the disk couldn't read.
    if (found == platform::StorageFailure::damaged && refused.reads != attempt.before.reads) code = SQLITE_IOERR_READ;
    if (found) {
        // Damage is met reading, whatever the attempt was; a disk without
        // room or a read-only one refuses a change; room for temporary files
        // and another connection's hold fail what was being done.
        using platform::StorageFailure;
        if (*found == StorageFailure::damaged) {
            verb = "Couldn't read";
        } else if (!verb) {
            const bool ofTheAttempt = *found == StorageFailure::temporarySpaceFull || *found == StorageFailure::busy;
            verb = ofTheAttempt && reads ? "Couldn't read" : "Couldn't save";
        }
        return DatabaseError(worded(verb, *found, code, path, message), code, systemCode, found);
    }
    // Anything else (a broken rule, a statement in error: the program's
    // faults) keeps SQLite's words, which say which.
    if (!context.empty()) message = context + ": " + message;
    return DatabaseError(message, code, systemCode, std::nullopt);
}

[[noreturn]] void fail(sqlite3* handle, int code, const std::string& context = {}, const Attempt& attempt = {}) {
    const char* path = handle ? sqlite3_db_filename(handle, "main") : nullptr;
    throw failure(handle, code, path ? path : "", attempt, nullptr, context);
}

}  // namespace

DatabaseError DatabaseError::damagedFile(const std::filesystem::path& path, const std::string& verb, bool unreadable) {
    const int code = unreadable ? SQLITE_IOERR_READ : SQLITE_CORRUPT;
    return DatabaseError(worded(verb, platform::StorageFailure::damaged, code, path.string(), "found damaged"), code, 0,
                         platform::StorageFailure::damaged);
}

DatabaseError DatabaseError::stoppedBy(const std::filesystem::path& path, const std::string& verb,
                                       platform::StorageFailure failure) {
    using platform::StorageFailure;
    const int code = failure == StorageFailure::diskFull || failure == StorageFailure::temporarySpaceFull ? SQLITE_FULL
                     : failure == StorageFailure::busy                                                   ? SQLITE_BUSY
                     : failure == StorageFailure::damaged                                                ? SQLITE_CORRUPT
                                                                                                         : SQLITE_READONLY;
    return DatabaseError(worded(verb, failure, code, path.string(), "stopped"), code, 0, failure);
}

/// Prepared statements of one connection, kept free by their SQL text for
/// the next run of the same text. A statement in use is out of the cache, so
/// a statement run again while it steps (from a row callback) gets a fresh one.
class StatementCache {
public:
    ~StatementCache() { clear(); }

    /// A free statement prepared from exactly `sql`, taken out; null when there is none.
    sqlite3_stmt* take(std::string_view sql) {
        auto it = free_.find(sql);
        if (it == free_.end()) return nullptr;
        sqlite3_stmt* statement = it->second;
        free_.erase(it);
        return statement;
    }

    /// Keeps `statement`, prepared from `sql` and done with, for the next take.
    void give(std::string_view sql, sqlite3_stmt* statement) {
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
        if (free_.size() >= capacity) clear();
        if (!free_.emplace(std::string(sql), statement).second) sqlite3_finalize(statement);
    }

    void clear() {
        for (auto& [sql, statement] : free_) sqlite3_finalize(statement);
        free_.clear();
    }

private:
    /// Enough for every text the library runs often; an odd burst of
    /// one-off texts only empties it.
    static constexpr std::size_t capacity = 256;
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    std::unordered_map<std::string, sqlite3_stmt*, Hash, std::equal_to<>> free_;
};

namespace {

bool onlyWhiteSpace(const char* from, const char* end) {
    for (; from < end; ++from) {
        if (!std::isspace(static_cast<unsigned char>(*from))) return false;
    }
    return true;
}

/// A prepared statement of the text at `sql`, which moves past it. When
/// `cache` is given and the text holds just this one statement, it comes
/// from the cache and goes back there when it goes out of scope; any other
/// statement is finalized then.
class Statement {
public:
    Statement(sqlite3* handle, const char*& sql, const char* end, StatementCache* cache = nullptr)
        : handle_(handle) {
        const std::string_view whole(sql, static_cast<std::size_t>(end - sql));
        if (cache && (statement_ = cache->take(whole))) {
            cache_ = cache;
            key_ = whole;
            sql = end;
            return;
        }
        const char* tail = nullptr;
        int rc = sqlite3_prepare_v2(handle, sql, static_cast<int>(end - sql), &statement_, &tail);
        if (rc != SQLITE_OK) fail(handle, rc, {}, Attempt{true});
        if (cache && statement_ && onlyWhiteSpace(tail, end)) {
            cache_ = cache;
            key_ = whole;
        }
        sql = tail;
    }
    ~Statement() {
        if (cache_) {
            cache_->give(key_, statement_);
        } else {
            sqlite3_finalize(statement_);
        }
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    sqlite3_stmt* get() const { return statement_; }
    bool empty() const { return statement_ == nullptr; }

    /// Binds this statement's parameters from `arguments`, starting at `next`.
    /// Text and bytes are bound in place, not copied: `arguments` outlive the
    /// statement, which is finalized before the call that bound them returns.
    void bind(const std::vector<Value>& arguments, std::size_t& next) {
        int count = sqlite3_bind_parameter_count(statement_);
        for (int i = 1; i <= count; ++i) {
            if (next >= arguments.size()) throw DatabaseError("Too few arguments for the SQL statement.");
            const Value& v = arguments[next++];
            int rc = SQLITE_OK;
            if (std::holds_alternative<std::nullptr_t>(v)) {
                rc = sqlite3_bind_null(statement_, i);
            } else if (auto* n = std::get_if<std::int64_t>(&v)) {
                rc = sqlite3_bind_int64(statement_, i, *n);
            } else if (auto* d = std::get_if<double>(&v)) {
                rc = sqlite3_bind_double(statement_, i, *d);
            } else if (auto* s = std::get_if<std::string>(&v)) {
                rc = sqlite3_bind_text64(statement_, i, s->data(), s->size(), SQLITE_STATIC, SQLITE_UTF8);
            } else if (auto* b = std::get_if<Data>(&v)) {
                // An empty blob stays a blob: a null pointer would bind NULL.
                rc = b->empty() ? sqlite3_bind_zeroblob(statement_, i, 0)
                                : sqlite3_bind_blob64(statement_, i, b->data(), b->size(), SQLITE_STATIC);
            }
            if (rc != SQLITE_OK) fail(handle_, rc);
        }
    }

    /// Steps once; true while a row is available.
    bool step() {
        const auto before = disk::refusals();
        int rc = sqlite3_step(statement_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        fail(handle_, rc, {}, Attempt{onlyReads(statement_), before});
    }

    std::shared_ptr<const std::map<std::string, int>> columns() {
        if (!columns_) {
            auto map = std::make_shared<std::map<std::string, int>>();
            int count = sqlite3_column_count(statement_);
            for (int i = 0; i < count; ++i) map->emplace(sqlite3_column_name(statement_, i), i);
            columns_ = map;
        }
        return columns_;
    }

    Value column(int i) const {
        switch (sqlite3_column_type(statement_, i)) {
            case SQLITE_INTEGER: return static_cast<std::int64_t>(sqlite3_column_int64(statement_, i));
            case SQLITE_FLOAT: return sqlite3_column_double(statement_, i);
            case SQLITE_TEXT: {
                auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, i));
                return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement_, i)));
            }
            case SQLITE_BLOB: {
                auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_, i));
                auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement_, i));
                return bytes ? Data(bytes, bytes + size) : Data{};
            }
            default: return nullptr;
        }
    }

private:
    sqlite3* handle_;
    sqlite3_stmt* statement_ = nullptr;
    StatementCache* cache_ = nullptr;
    std::string_view key_;
    std::shared_ptr<const std::map<std::string, int>> columns_;
};


}  // namespace

int libraryVersion() { return sqlite3_libversion_number(); }

DatabaseError DatabaseError::ofRead(const std::filesystem::path& path, int code, const std::string& detail) {
    const auto failure = platform::storageFailureOfDatabase(platform::DatabaseFailure{code, 0, detail, true});
    if (failure) return DatabaseError(worded("Couldn't read", *failure, code, path.string(), detail), code, 0, failure);
    platform::log::detail("database", path.string() + ": " + detail);
    return DatabaseError("Couldn't read " + shownDatabase(path.string()) + ".", code, 0, std::nullopt);
}

// --- Row ----------------------------------------------------------------------

bool Row::has(const std::string& column) const { return columns_ && columns_->count(column) > 0; }

const Value& Row::operator[](const std::string& column) const {
    auto it = columns_->find(column);
    if (it == columns_->end()) throw DatabaseError("No column named \"" + column + "\" in the result.");
    return values_[static_cast<std::size_t>(it->second)];
}

namespace {

/// A column read as a kind it does not hold: every column is written as one
/// kind, so only the stored bytes make it hold another (a row of another
/// table met through a page pointer gone astray, say). That is damage,
/// wherever it is met.
DatabaseError storedKindError(const std::string& column, const char* kind) {
    return DatabaseError("Column \"" + column + "\" does not hold " + kind + ".", SQLITE_CORRUPT);
}

}  // namespace

bool Row::isNull(const std::string& column) const { return std::holds_alternative<std::nullptr_t>((*this)[column]); }

std::string Row::text(const std::string& column) const {
    const auto& v = (*this)[column];
    if (auto* s = std::get_if<std::string>(&v)) return *s;
    if (auto* b = std::get_if<Data>(&v)) return std::string(b->begin(), b->end());
    if (auto* n = std::get_if<std::int64_t>(&v)) return std::to_string(*n);
    if (auto* d = std::get_if<double>(&v)) return std::to_string(*d);
    return "";
}

Data Row::data(const std::string& column) const {
    const auto& v = (*this)[column];
    if (auto* b = std::get_if<Data>(&v)) return *b;
    if (auto* s = std::get_if<std::string>(&v)) return Data(s->begin(), s->end());
    if (std::holds_alternative<std::nullptr_t>(v)) return {};
    throw storedKindError(column, "bytes");
}

std::optional<std::string> Row::optionalText(const std::string& column) const {
    return isNull(column) ? std::nullopt : std::optional(text(column));
}

std::optional<std::int64_t> Row::optionalInteger(const std::string& column) const {
    return isNull(column) ? std::nullopt : std::optional(integer(column));
}

std::int64_t Row::integer(const std::string& column) const {
    const auto& v = (*this)[column];
    if (auto* n = std::get_if<std::int64_t>(&v)) return *n;
    if (auto* d = std::get_if<double>(&v)) return static_cast<std::int64_t>(*d);
    if (std::holds_alternative<std::nullptr_t>(v)) return 0;
    throw storedKindError(column, "an integer");
}

double Row::real(const std::string& column) const {
    const auto& v = (*this)[column];
    if (auto* d = std::get_if<double>(&v)) return *d;
    if (auto* n = std::get_if<std::int64_t>(&v)) return static_cast<double>(*n);
    if (std::holds_alternative<std::nullptr_t>(v)) return 0;
    throw storedKindError(column, "a number");
}

// --- Connection ---------------------------------------------------------------

std::int64_t Connection::lastInsertRowid() const { return sqlite3_last_insert_rowid(handle_); }

std::filesystem::path Connection::path() const {
    const char* name = handle_ ? sqlite3_db_filename(handle_, "main") : nullptr;
    return name ? std::filesystem::path(name) : std::filesystem::path();
}

namespace {

/// The open database file of `handle`, as SQLite's file system layer holds it.
sqlite3_file* databaseFile(sqlite3* handle) {
    sqlite3_file* file = nullptr;
    const int rc = sqlite3_file_control(handle, "main", SQLITE_FCNTL_FILE_POINTER, &file);
    if (rc != SQLITE_OK) fail(handle, rc);
    if (!file || !file->pMethods) throw DatabaseError("The database file is not open.");
    return file;
}

/// The write-ahead log SQLite has open for the database file of `handle`;
/// null when it has none open.
sqlite3_file* logFile(sqlite3* handle) {
    sqlite3_file* file = nullptr;
    const int rc = sqlite3_file_control(handle, "main", SQLITE_FCNTL_JOURNAL_POINTER, &file);
    if (rc != SQLITE_OK) fail(handle, rc);
    if (!file || !file->pMethods) return nullptr;
    // In rollback-journal mode this names the journal, which is no log.
    int mode = 0;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(handle, "PRAGMA main.journal_mode", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        mode = text && std::string_view(text) == "wal" ? 1 : 0;
    }
    sqlite3_finalize(statement);
    return mode == 1 ? file : nullptr;
}

}  // namespace

std::optional<std::uint64_t> Connection::logSize() {
    sqlite3_file* file = logFile(handle_);
    if (!file) return std::nullopt;
    sqlite3_int64 size = 0;
    const int rc = file->pMethods->xFileSize(file, &size);
    if (rc != SQLITE_OK) fail(handle_, rc);
    return static_cast<std::uint64_t>(size);
}

bool Connection::readLog(std::uint64_t offset, std::uint8_t* into, std::size_t count) {
    sqlite3_file* file = logFile(handle_);
    if (!file) throw DatabaseError("The database has no write-ahead log open.");
    return readThrough(file, offset, into, count);
}

bool Connection::copyLog(const std::filesystem::path& into) {
    const auto size = logSize();
    if (!size || *size == 0) return false;
    files::writeNewFile(into, [&](const files::ChunkWriter& write) {
        Data chunk(std::size_t(1) << 16);
        for (std::uint64_t offset = 0; offset < *size; offset += chunk.size()) {
            const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), *size - offset));
            if (!readLog(offset, chunk.data(), count)) {
                throw DatabaseError("Couldn't read the log of \"" + path().filename().string() + "\".",
                                    SQLITE_IOERR_READ, EIO);
            }
            write(chunk.data(), count);
        }
    });
    return true;
}

std::uint64_t Connection::fileSize() {
    sqlite3_file* file = databaseFile(handle_);
    sqlite3_int64 size = 0;
    const int rc = file->pMethods->xFileSize(file, &size);
    if (rc != SQLITE_OK) fail(handle_, rc);
    return static_cast<std::uint64_t>(size);
}

bool Connection::readFile(std::uint64_t offset, std::uint8_t* into, std::size_t count) {
    return readThrough(databaseFile(handle_), offset, into, count);
}

bool Connection::readThrough(sqlite3_file* file, std::uint64_t offset, std::uint8_t* into, std::size_t count) {
    const int rc = file->pMethods->xRead(file, into, static_cast<int>(count), static_cast<sqlite3_int64>(offset));
    // A read past the end fills the rest with zeros.
    if (rc == SQLITE_OK || rc == SQLITE_IOERR_SHORT_READ) return true;
    if (platform::isUnreadablePart(rc)) return false;
    fail(handle_, rc);
}

void Connection::writeFile(std::uint64_t offset, const std::uint8_t* bytes, std::size_t count) {
    sqlite3_file* file = databaseFile(handle_);
    int rc = file->pMethods->xWrite(file, bytes, static_cast<int>(count), static_cast<sqlite3_int64>(offset));
    if (rc == SQLITE_OK) rc = file->pMethods->xSync(file, SQLITE_SYNC_NORMAL);
    if (rc != SQLITE_OK) fail(handle_, rc);
}

// --- Blob ---------------------------------------------------------------------

Blob::Blob(Connection& connection, const char* table, const char* column, std::int64_t rowid, bool writable)
    : handle_(connection.handle()) {
    int rc = sqlite3_blob_open(handle_, "main", table, column, rowid, writable ? 1 : 0, &blob_);
    if (rc != SQLITE_OK) {
        sqlite3_blob_close(blob_);
        fail(handle_, rc, "Opening a stored value", Attempt{true});
    }
}

Blob::~Blob() { sqlite3_blob_close(blob_); }

std::int64_t Blob::size() const { return sqlite3_blob_bytes(blob_); }

void Blob::read(std::int64_t offset, std::uint8_t* out, std::size_t count) {
    int rc = sqlite3_blob_read(blob_, out, static_cast<int>(count), static_cast<int>(offset));
    if (rc != SQLITE_OK) fail(handle_, rc, "Reading a stored value", Attempt{true});
}

void Blob::write(std::int64_t offset, const std::uint8_t* bytes, std::size_t count) {
    int rc = sqlite3_blob_write(blob_, bytes, static_cast<int>(count), static_cast<int>(offset));
    if (rc != SQLITE_OK) fail(handle_, rc, "Writing a stored value");
}

void Connection::execute(const std::string& sql, const std::vector<Value>& arguments) {
    const char* cursor = sql.c_str();
    const char* end = cursor + sql.size();
    std::size_t next = 0;
    while (cursor < end) {
        Statement statement(handle_, cursor, end, cache_);
        if (statement.empty()) continue;  // white space or a comment
        statement.bind(arguments, next);
        while (statement.step()) {
        }
    }
    if (next != arguments.size()) throw DatabaseError("Too many arguments for the SQL statement.");
}

namespace {

/// Prepares the one statement `sql`, binds `arguments` and calls `each` after every step that gave a row.
void stepEachRow(sqlite3* handle, StatementCache* cache, const std::string& sql, const std::vector<Value>& arguments,
                 const std::function<void(Statement&)>& each) {
    const char* cursor = sql.c_str();
    const char* end = cursor + sql.size();
    Statement statement(handle, cursor, end, cache);
    if (statement.empty()) return;
    std::size_t next = 0;
    statement.bind(arguments, next);
    if (next != arguments.size()) throw DatabaseError("Too many arguments for the SQL statement.");
    while (statement.step()) each(statement);
}

}  // namespace

void Connection::forEachRow(const std::string& sql, const std::vector<Value>& arguments,
                            const std::function<void(const Row&)>& each) {
    Row row;
    stepEachRow(handle_, cache_, sql, arguments, [&](Statement& statement) {
        if (!row.columns_) row.columns_ = statement.columns();
        row.values_.clear();
        for (std::size_t i = 0; i < row.columns_->size(); ++i) {
            row.values_.push_back(statement.column(static_cast<int>(i)));
        }
        each(row);
    });
}

std::int64_t ColumnReader::integer(int column) const { return sqlite3_column_int64(statement_, column); }

double ColumnReader::real(int column) const { return sqlite3_column_double(statement_, column); }

std::string_view ColumnReader::text(int column) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    if (!text) return {};
    return {text, static_cast<std::size_t>(sqlite3_column_bytes(statement_, column))};
}

ByteView ColumnReader::bytes(int column) const {
    const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_, column));
    if (!bytes) return {};
    return {bytes, static_cast<std::size_t>(sqlite3_column_bytes(statement_, column))};
}

void Connection::forEachRowInPlace(const std::string& sql, const std::vector<Value>& arguments,
                                   const std::function<void(const ColumnReader&)>& each) {
    stepEachRow(handle_, cache_, sql, arguments, [&](Statement& statement) { each(ColumnReader(statement.get())); });
}

std::vector<Row> Connection::rows(const std::string& sql, const std::vector<Value>& arguments) {
    std::vector<Row> out;
    forEachRow(sql, arguments, [&](const Row& row) { out.push_back(row); });
    return out;
}

std::optional<Row> Connection::row(const std::string& sql, const std::vector<Value>& arguments) {
    std::optional<Row> out;
    forEachRow(sql, arguments, [&](const Row& row) {
        if (!out) out = row;
    });
    return out;
}

void Connection::readValueInPieces(const std::string& table, const std::string& column, std::int64_t rowid,
                                   const std::function<void(const std::uint8_t*, std::size_t)>& each) {
    sqlite3_blob* blob = nullptr;
    if (int rc = sqlite3_blob_open(handle_, "main", table.c_str(), column.c_str(), rowid, 0, &blob); rc != SQLITE_OK) {
        sqlite3_blob_close(blob);
        fail(handle_, rc, {}, Attempt{true});
    }
    std::unique_ptr<sqlite3_blob, int (*)(sqlite3_blob*)> open(blob, sqlite3_blob_close);
    const int size = sqlite3_blob_bytes(blob);
    constexpr int piece = 1 << 18;
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min(size, piece)));
    for (int offset = 0; offset < size;) {
        const int count = std::min(piece, size - offset);
        if (int rc = sqlite3_blob_read(blob, buffer.data(), count, offset); rc != SQLITE_OK) {
            fail(handle_, rc, {}, Attempt{true});
        }
        each(buffer.data(), static_cast<std::size_t>(count));
        offset += count;
    }
}

std::vector<std::string> Connection::fullTextTokens(const std::string& tokenizer, const std::string& text) {
    // The FTS5 extension hands out its API through a pointer-typed argument.
    fts5_api* api = nullptr;
    {
        const char* sql = "SELECT fts5(?1)";
        Statement statement(handle_, sql, sql + std::strlen(sql));
        sqlite3_bind_pointer(statement.get(), 1, &api, "fts5_api_ptr", nullptr);
        sqlite3_step(statement.get());
    }
    if (!api) throw DatabaseError("The full-text search extension is not available.");

    std::vector<std::string> words;
    for (std::size_t start = 0; start < tokenizer.size();) {
        std::size_t end = tokenizer.find(' ', start);
        if (end == std::string::npos) end = tokenizer.size();
        if (end > start) words.push_back(tokenizer.substr(start, end - start));
        start = end + 1;
    }
    if (words.empty()) throw DatabaseError("No full-text tokenizer was named.");
    std::vector<const char*> arguments;
    for (std::size_t i = 1; i < words.size(); ++i) arguments.push_back(words[i].c_str());

    void* context = nullptr;
    fts5_tokenizer methods{};
    int rc = api->xFindTokenizer(api, words[0].c_str(), &context, &methods);
    if (rc != SQLITE_OK) throw DatabaseError("Unknown full-text tokenizer \"" + words[0] + "\".", rc);
    Fts5Tokenizer* instance = nullptr;
    rc = methods.xCreate(context, arguments.data(), static_cast<int>(arguments.size()), &instance);
    if (rc != SQLITE_OK) throw DatabaseError("The full-text tokenizer \"" + tokenizer + "\" is not valid.", rc);

    if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        methods.xDelete(instance);
        throw DatabaseError("The text is too long to tokenize.");
    }
    std::vector<std::string> tokens;
    auto collect = [](void* out, int, const char* token, int length, int, int) {
        static_cast<std::vector<std::string>*>(out)->emplace_back(token, static_cast<std::size_t>(length));
        return SQLITE_OK;
    };
    rc = methods.xTokenize(instance, &tokens, FTS5_TOKENIZE_QUERY, text.data(), static_cast<int>(text.size()),
                           collect);
    methods.xDelete(instance);
    if (rc != SQLITE_OK) throw DatabaseError("The text could not be tokenized.", rc);
    return tokens;
}

// --- Database -----------------------------------------------------------------

namespace {

/// Opens a connection to `path` with `flags` (besides no mutex and no
/// links followed); throws DatabaseError.
sqlite3* openHandle(const std::filesystem::path& path, int flags) {
    sqlite3* handle = nullptr;
    const Attempt attempt{true};
    int rc = sqlite3_open_v2(path.c_str(), &handle, flags | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
                             disk::vfsName());
    if (rc != SQLITE_OK) {
        const auto error = failure(handle, handle ? sqlite3_extended_errcode(handle) : rc, path.string(), attempt,
                                   "Couldn't open", "Couldn't open the database");
        sqlite3_close(handle);
        throw error;
    }
    sqlite3_extended_result_codes(handle, 1);
    sqlite3_busy_timeout(handle, 5000);
    return handle;
}

}  // namespace

void Database::Link::close(bool keepLog) {
    statements.reset();  // a connection with statements left does not close
    if (handle && keepLog) sqlite3_db_config(handle, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    if (handle) sqlite3_close(handle);
    handle = nullptr;
    connection = Connection(nullptr);
}

Database::Database(const std::filesystem::path& path, std::vector<Migration> migrations,
                   std::function<void(Connection&)> prepare, Reads reads)
    : path_(path), migrations_(std::move(migrations)), prepare_(std::move(prepare)), reads_(reads) {
    open(migrations_);
}

void Database::open(const std::vector<Migration>& migrations) {
    writer_.handle = openHandle(path_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    writer_.statements = std::make_unique<StatementCache>();
    writer_.connection = Connection(writer_.handle, writer_.statements.get());
    try {
        writer_.connection.execute("PRAGMA foreign_keys = ON");
        if (prepare_) prepare_(writer_.connection);
        if (reads_ == Reads::besideWrites) {
            // In place of the automatic checkpoint, which leaves pages in the log.
            sqlite3_wal_hook(
                writer_.handle,
                [](void* context, sqlite3* handle, const char* name, int pages) {
                    // The commit stands either way; a checkpoint that fails
                    // (or finds a read that outlasts the wait) is made after
                    // the next commit, or when the last connection closes.
                    if (pages > 0 && !static_cast<Database*>(context)->keepsLog()) {
                        sqlite3_wal_checkpoint_v2(handle, name, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
                    }
                    return SQLITE_OK;
                },
                this);
        }
        migrate(migrations);
        if (reads_ == Reads::besideWrites) {
            // After the migrations, so that a file refused as newer is left
            // as it was. Readers then see the last commit while a writer
            // writes, and the writer does not wait for them. A file system
            // without shared memory keeps the rollback journal: reads still
            // run beside the writes and wait only while a commit writes the file.
            writer_.connection.execute("PRAGMA journal_mode = WAL");
        }
    } catch (const DatabaseError& error) {
        // A file found damaged as it opens keeps its log as it is.
        writer_.close(keepsLog() || error.failure() == platform::StorageFailure::damaged);
        throw;
    } catch (...) {
        writer_.close(keepsLog());
        throw;
    }
}

void Database::openReader() {
    if (reader_.handle) return;
    // Never creating the file: the writing connection made it.
    reader_.handle = openHandle(path_, SQLITE_OPEN_READWRITE);
    reader_.statements = std::make_unique<StatementCache>();
    reader_.connection = Connection(reader_.handle, reader_.statements.get());
    try {
        if (prepare_) prepare_(reader_.connection);
        reader_.connection.execute("PRAGMA query_only = ON");
    } catch (...) {
        reader_.close(true);  // the writing connection is open: nothing to fold
        throw;
    }
}

Database::~Database() {
    // The reader first: the last connection to close folds the log into the
    // file, unless the file was found damaged.
    const bool keepLog = keepsLog();
    reader_.close(keepLog);
    writer_.close(keepLog);
}

void Database::reopen(const std::function<void()>& whileClosed,
                      const std::function<void(Connection&)>& beforeClosing) {
    const auto self = std::this_thread::get_id();
    if (writer_.owner.load() == self || reader_.owner.load() == self) {
        throw DatabaseError("The database can't be reopened inside one of its blocks.");
    }
    std::scoped_lock both(writer_.mutex, reader_.mutex);
    if (beforeClosing) {
        openAgain();
        // Held like a block, so that a block started inside it is refused.
        writer_.owner.store(self);
        struct Release {
            Link& link;
            ~Release() { link.owner.store(std::thread::id()); }
        } release{writer_};
        beforeClosing(writer_.connection);
    }
    // The reader first: the last connection to close folds the log into
    // the file and removes it, unless the file was found damaged.
    const bool keepLog = keepsLog();
    reader_.close(keepLog);
    writer_.close(keepLog);
    std::exception_ptr failed;
    try {
        if (whileClosed) whileClosed();
    } catch (...) {
        failed = std::current_exception();
    }
    try {
        openAgain();
    } catch (...) {
        // The next block opens it; until then no block uses the file that was replaced.
    }
    if (failed) std::rethrow_exception(failed);
}

void Database::watchChanges(std::function<void(std::string_view table, std::int64_t rowid)> changed,
                            std::function<void()> rolledBack) {
    std::lock_guard guard(writer_.mutex);
    changed_ = std::move(changed);
    rolledBack_ = std::move(rolledBack);
    installWatchers();
}

void Database::onReopen(std::function<void(Connection&)> reopened) {
    std::lock_guard guard(writer_.mutex);
    reopened_ = std::move(reopened);
}

void Database::openAgain() {
    if (writer_.handle) return;
    open(migrations_);
    installWatchers();
    if (reopened_) {
        try {
            reopened_(writer_.connection);
        } catch (...) {
            writer_.close(keepsLog());  // opened again, set up included, by the next block
            throw;
        }
    }
}

void Database::installWatchers() {
    if (!changed_ && !rolledBack_) return;
    sqlite3_update_hook(
        writer_.handle,
        [](void* context, int, const char*, const char* table, sqlite3_int64 rowid) {
            auto* database = static_cast<Database*>(context);
            if (database->changed_) database->changed_(table, rowid);
        },
        this);
    sqlite3_rollback_hook(
        writer_.handle,
        [](void* context) {
            auto* database = static_cast<Database*>(context);
            if (database->rolledBack_) database->rolledBack_();
        },
        this);
}

Database::Access::Access(Database& database, Mode mode) : database_(database), mode_(mode), link_(&database.writer_) {
    const auto self = std::this_thread::get_id();
    if (database_.reader_.owner.load() == self) {
        throw DatabaseError("A database block was started inside another block on the same connection.");
    }
    const bool turnTakesBlock = database_.writer_.owner.load() == self && database_.turnHeld_ &&
                                !database_.turnBlockOpen_ && mode_ != Mode::turn;
    if (turnTakesBlock) {
        // A block of the turn: the turn holds the connection for it.
        inTurn_ = true;
        database_.turnBlockOpen_ = true;
    } else if (database_.writer_.owner.load() == self) {
        // Only a group takes blocks inside it, and not every kind.
        if (database_.groupDepth_ == 0 || mode_ == Mode::none || mode_ == Mode::group || mode_ == Mode::inspect) {
            throw DatabaseError("A database block was started inside another block on the same connection.");
        }
        if (mode_ == Mode::write) {
            savepoint_ = "nested" + std::to_string(database_.groupDepth_);
            link_->connection.execute("SAVEPOINT " + savepoint_);
        }
        ++database_.groupDepth_;
        nested_ = true;
        countReading();
        return;
    }
    if (inTurn_) {
        // Held already.
    } else if (mode_ == Mode::read && database_.reads_ == Reads::besideWrites &&
               !database_.writer_.mutex.try_lock()) {
        // The writing connection is busy: the read runs beside it.
        link_ = &database_.reader_;
        link_->mutex.lock();
        try {
            database_.openReader();
        } catch (...) {
            link_->mutex.unlock();
            throw;
        }
    } else if (mode_ != Mode::read || database_.reads_ != Reads::besideWrites) {
        if (!link_->mutex.try_lock()) {
            if (database_.waiting_) database_.waiting_();
            link_->mutex.lock();
        }
    }
    link_->owner.store(self);
    try {
        // Tested with the connection held: a block that waited for it while
        // writes became refused writes nothing.
        if (!onlyReads(mode_) && database_.refusesWrites()) {
            refused_ = true;
            database_.checkWritable(mode_);
        }
        // A reopen whose opening failed: the next block opens the file.
        if (link_ == &database_.writer_) database_.openAgain();
        if (!link_->handle) throw DatabaseError("The database is closed: it could not be opened again.");
        if (mode_ == Mode::read || mode_ == Mode::readInTurn) {
            // The reading connection stays query-only; the writing one only for the block.
            link_->connection.execute(link_ == &database_.reader_ ? "BEGIN DEFERRED"
                                                                  : "BEGIN DEFERRED; PRAGMA query_only = ON");
        }
        if (mode_ == Mode::write || mode_ == Mode::group) link_->connection.execute("BEGIN IMMEDIATE");
        if (mode_ == Mode::group) database_.groupDepth_ = 1;
        if (mode_ == Mode::turn) database_.turnHeld_ = true;
        countReading();
    } catch (...) {
        try {
            throw;
        } catch (const DatabaseError& error) {
            // Told before another block can take the connection.
            failed(error);
        } catch (...) {
        }
        link_->damageTold = false;
        if (link_->handle && reads() && !sqlite3_get_autocommit(link_->handle)) {
            sqlite3_exec(link_->handle, queryOnlyOff() ? "PRAGMA query_only = OFF; ROLLBACK" : "ROLLBACK", nullptr,
                         nullptr, nullptr);
        }
        if (inTurn_) {
            database_.turnBlockOpen_ = false;
            throw;
        }
        link_->owner.store(std::thread::id());
        link_->mutex.unlock();
        throw;
    }
}

bool Database::Access::reads() const { return mode_ == Mode::read || mode_ == Mode::readInTurn; }

bool Database::Access::queryOnlyOff() const { return reads() && link_ == &database_.writer_; }

void Database::Access::succeed() {
    if (nested_) {
        if (!savepoint_.empty()) link_->connection.execute("RELEASE " + savepoint_);
    } else if (mode_ == Mode::write || mode_ == Mode::group) {
        // Refused while it ran: rolled back, as one that waited is refused.
        if (database_.refusesWrites()) {
            refused_ = true;
            database_.checkWritable(mode_);
        }
        link_->connection.execute("COMMIT");
    } else if (reads()) {
        try {
            link_->connection.execute(queryOnlyOff() ? "PRAGMA query_only = OFF; COMMIT" : "COMMIT");
        } catch (const DatabaseError& error) {
            // A read that met a damaged page (and read on past it) cannot
            // commit, but SQLite has ended the transaction, which changed nothing.
            if (error.failure() != platform::StorageFailure::damaged || !sqlite3_get_autocommit(link_->handle)) throw;
        }
    }
    succeeded_ = true;
}

void Database::Access::countReading() {
    if (!onlyReads(mode_)) return;
    ++readingBlocks;
    counted_ = true;
}

Database::Access::~Access() {
    if (counted_) --readingBlocks;
    if (nested_) {
        // A savepoint undone alone: the rollback hook only hears of whole transactions.
        if (!succeeded_ && !savepoint_.empty()) {
            auto undo = "ROLLBACK TO " + savepoint_ + "; RELEASE " + savepoint_;
            sqlite3_exec(link_->handle, undo.c_str(), nullptr, nullptr, nullptr);
            if (database_.rolledBack_) database_.rolledBack_();
        }
        --database_.groupDepth_;
        return;
    }
    if (!succeeded_) {
        if (queryOnlyOff()) sqlite3_exec(link_->handle, "PRAGMA query_only = OFF", nullptr, nullptr, nullptr);
        if (mode_ != Mode::none && mode_ != Mode::turn && !sqlite3_get_autocommit(link_->handle)) {
            sqlite3_exec(link_->handle, "ROLLBACK", nullptr, nullptr, nullptr);
        }
        if ((mode_ == Mode::write || mode_ == Mode::group) && database_.reads_ == Reads::besideWrites &&
            !database_.keepsLog()) {
            // A commit whose flush of the log failed left its frames, commit
            // mark included, in the log, where nothing reads them now but the
            // recovery at the next opening would: emptying the log (every
            // earlier commit was folded into the file) takes them out.
            sqlite3_wal_checkpoint_v2(link_->handle, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
        }
    }
    if (link_->damageToTell && !link_->damageTold) {
        try {
            database_.tellDamage();
        } catch (...) {
            // The watcher's failure is not the block's.
        }
    }
    link_->damageToTell = false;
    link_->damageTold = false;
    if (link_ == &database_.writer_) database_.groupDepth_ = 0;
    if (inTurn_) {
        database_.turnBlockOpen_ = false;
        return;
    }
    if (mode_ == Mode::turn) database_.turnHeld_ = false;
    link_->owner.store(std::thread::id());
    link_->mutex.unlock();
}

void Database::Access::failed(const DatabaseError& error) {
    if (mode_ == Mode::inspect || refused_ || link_->damageTold) return;
    if (error.failure() != platform::StorageFailure::damaged) return;
    link_->damageTold = true;
    database_.tellDamage();
}

void Database::onDamage(std::function<void()> met) {
    std::lock_guard guard(damageLock_);
    damageMet_ = std::move(met);
}

void Database::tellDamageAtEnd() {
    const auto self = std::this_thread::get_id();
    Link& link = reader_.owner.load() == self ? reader_ : writer_;
    if (link.owner.load() != self) throw DatabaseError("Damage is told at the end of a block only inside one.");
    link.damageToTell = true;
}

void Database::refuseWrites(std::optional<std::string> message) {
    std::lock_guard guard(damageLock_);
    if (message) {
        ++refusals_;
    } else {
        damageSeen_ = false;
    }
    writesRefused_ = std::move(message);
}

std::uint64_t Database::refusals() const {
    std::lock_guard guard(damageLock_);
    return refusals_;
}

bool Database::liftRefusal(std::uint64_t mark) {
    std::lock_guard guard(damageLock_);
    if (refusals_ != mark) return false;
    writesRefused_.reset();
    damageSeen_ = false;
    return true;
}

bool Database::keepsLog() const {
    std::lock_guard guard(damageLock_);
    return writesRefused_.has_value() || damageSeen_;
}

void Database::whenWaiting(std::function<void()> waiting) {
    std::lock_guard guard(writer_.mutex);
    waiting_ = std::move(waiting);
}

bool Database::refusesWrites() const {
    std::lock_guard guard(damageLock_);
    return writesRefused_.has_value();
}

void Database::checkWritable(Mode mode) const {
    if (onlyReads(mode)) return;
    std::lock_guard guard(damageLock_);
    if (writesRefused_) throw DatabaseError(*writesRefused_, SQLITE_CORRUPT);
}

void Database::tellDamage() {
    std::function<void()> met;
    {
        std::lock_guard guard(damageLock_);
        damageSeen_ = true;
        met = damageMet_;
    }
    if (met) met();
}

bool Database::inGroup() const { return writer_.owner.load() == std::this_thread::get_id() && groupDepth_ > 0; }

std::vector<std::string> Database::appliedMigrations() {
    return read([](Connection& c) { return recordedMigrations(c); });
}

std::vector<std::string> Database::recordedMigrations(Connection& c) {
    std::vector<std::string> out;
    for (const auto& row : c.rows("SELECT identifier FROM migrations ORDER BY rowid")) out.push_back(row.text("identifier"));
    return out;
}

void Database::migrate(const std::vector<Migration>& migrations) {
    // Run while nothing else can use the writing connection (opening it), so
    // its transactions are begun here rather than through blocks.
    Connection& c = writer_.connection;
    const auto inTransaction = [&](const char* begin, const std::function<void()>& body) {
        c.execute(begin);
        try {
            body();
            c.execute("COMMIT");
        } catch (...) {
            if (!sqlite3_get_autocommit(writer_.handle)) sqlite3_exec(writer_.handle, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    };
    std::set<std::string> known;
    for (const auto& m : migrations) known.insert(m.identifier);
    inTransaction("BEGIN IMMEDIATE",
                  [&] { c.execute("CREATE TABLE IF NOT EXISTS migrations (identifier TEXT NOT NULL PRIMARY KEY)"); });
    std::vector<std::string> recorded;
    inTransaction("BEGIN DEFERRED", [&] { recorded = recordedMigrations(c); });
    std::set<std::string> applied;
    for (const auto& identifier : recorded) {
        if (known.count(identifier)) applied.insert(identifier);
    }
    for (const auto& identifier : recorded) {
        if (known.count(identifier)) continue;
        // A newer version made every change this one knows before its own;
        // a change of its own where a known one is missing is a name the
        // disk changed, not a newer library.
        if (applied.size() < known.size()) throw DatabaseError::damagedFile(path_, "Couldn't read");
        throw DatabaseError("This library was saved by a newer version of Yelk (it has the change \"" + identifier +
                            "\"). Update Yelk to open it.");
    }
    for (const auto& m : migrations) {
        if (applied.count(m.identifier)) continue;
        inTransaction("BEGIN IMMEDIATE", [&] {
            m.apply(c);
            c.execute("INSERT INTO migrations (identifier) VALUES (?)", args(m.identifier));
        });
    }
}

}  // namespace yelk::db
