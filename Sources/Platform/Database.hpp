#pragma once
// A thin access layer over SQLite: one serialized connection, read-only and
// IMMEDIATE write transactions, "?" arguments, rows read by column name, and
// an ordered list of named migrations recorded in the same file. A database
// may also read beside its writes, on a second connection that sees the last
// committed state (Reads::besideWrites).

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "Platform/StorageFailure.hpp"
#include "Platform/Types.hpp"

struct sqlite3;
struct sqlite3_file;
struct sqlite3_stmt;
struct sqlite3_blob;

namespace yelk::db {

/// A database failure. `what()` holds SQLite's message, or the failure in
/// words when it is one the user can act on (a full disk, a read-only
/// folder, a damaged file: see StorageFailure), never SQLite's then;
/// `code()` is its result code (a read the disk refused, which SQLite
/// reports as damage, is SQLITE_IOERR_READ).
class DatabaseError : public std::runtime_error {
public:
    /// A failure of result code `code`, classified by that code alone.
    DatabaseError(const std::string& message, int code = 0, int systemCode = 0)
        : DatabaseError(message, code, systemCode, platform::storageFailureOfDatabase(code, systemCode)) {}
    /// A failure classified already (platform::storageFailureOfDatabase).
    DatabaseError(const std::string& message, int code, int systemCode,
                  std::optional<platform::StorageFailure> failure)
        : std::runtime_error(message), code_(code), systemCode_(systemCode), failure_(failure) {}
    /// The failure of a database file found damaged by a check of its own
    /// (not by SQLite meeting it): "Couldn't `verb` "<file name>": the file is
    /// damaged.", or with `unreadable` (a part the disk couldn't read) "...:
    /// the disk couldn't read part of the library's file."
    static DatabaseError damagedFile(const std::filesystem::path& path, const std::string& verb,
                                     bool unreadable = false);
    /// The failure of a database file whose work the disk's state stopped,
    /// found by other means than a statement failing: "Couldn't `verb`
    /// "<file name>": the disk is full." and the like (see describe).
    static DatabaseError stoppedBy(const std::filesystem::path& path, const std::string& verb,
                                   platform::StorageFailure failure);
    /// A read of the database file at `path` that failed with result code
    /// `code`, found by other means than a statement failing (a check's
    /// report, say), classified and worded as a statement's failure;
    /// `detail`, SQLite's own words, goes to the log only.
    static DatabaseError ofRead(const std::filesystem::path& path, int code, const std::string& detail);
    int code() const { return code_; }
    /// The errno of the system call that failed under it; 0 when none did.
    int systemCode() const { return systemCode_; }
    /// What the failure is, where the user can act on it.
    std::optional<platform::StorageFailure> failure() const { return failure_; }

private:
    int code_;
    int systemCode_;
    std::optional<platform::StorageFailure> failure_;
};

/// The SQLite library's version number (3042000 for 3.42.0), for features
/// that depend on the release.
int libraryVersion();

/// A value bound to a "?" argument or read from a column.
using Value = std::variant<std::nullptr_t, std::int64_t, double, std::string, Data>;

/// Helpers that keep call sites short: `args(id, 3, data)`.
inline Value value(std::nullptr_t) { return nullptr; }
inline Value value(int v) { return std::int64_t{v}; }
inline Value value(std::int64_t v) { return v; }
inline Value value(double v) { return v; }
inline Value value(bool v) { return std::int64_t{v ? 1 : 0}; }
inline Value value(const char* v) { return std::string(v); }
inline Value value(std::string v) { return v; }
inline Value value(Data v) { return v; }
template <class T>
Value value(const std::optional<T>& v) { return v ? value(*v) : Value{nullptr}; }
template <class... T>
std::vector<Value> args(T&&... values) { return {value(std::forward<T>(values))...}; }

/// One result row, read by column name.
class Row {
public:
    bool has(const std::string& column) const;
    bool isNull(const std::string& column) const;
    /// Text of a column (NULL reads as ""; bytes are taken as they are).
    std::string text(const std::string& column) const;
    /// The column's text; nothing when it is NULL.
    std::optional<std::string> optionalText(const std::string& column) const;
    /// Bytes of a column; an empty blob reads as empty bytes, NULL as empty too.
    /// A column of another kind (here and in integer and real) throws a
    /// DatabaseError classed as damage: only the stored bytes make one.
    Data data(const std::string& column) const;
    std::int64_t integer(const std::string& column) const;
    /// The column's integer; nothing when it is NULL.
    std::optional<std::int64_t> optionalInteger(const std::string& column) const;
    double real(const std::string& column) const;
    const Value& operator[](const std::string& column) const;

private:
    friend class Connection;
    std::shared_ptr<const std::map<std::string, int>> columns_;
    std::vector<Value> values_;
};

/// The row a statement stands on, read in place by column position (0 is
/// the first); only valid during the call it is handed to.
class ColumnReader {
public:
    std::int64_t integer(int column) const;
    double real(int column) const;
    /// The column's text (NULL reads as ""), valid during the call only.
    std::string_view text(int column) const;
    /// The column's bytes (NULL reads as none), valid during the call only.
    ByteView bytes(int column) const;

private:
    friend class Connection;
    explicit ColumnReader(sqlite3_stmt* statement) : statement_(statement) {}
    sqlite3_stmt* statement_;
};

class StatementCache;

/// The open connection, handed to blocks. Only valid inside the block.
class Connection {
public:
    /// With `cache`, a statement of one SQL text is prepared once and reused.
    explicit Connection(sqlite3* handle, StatementCache* cache = nullptr) : handle_(handle), cache_(cache) {}

    /// Runs `sql`, which may hold several statements; the arguments are
    /// consumed in order by the statements' "?" placeholders.
    void execute(const std::string& sql, const std::vector<Value>& arguments = {});
    /// Calls `each` for every row of one statement, read in place: for long
    /// lists of small columns, where building a `Row` per row would dominate.
    void forEachRowInPlace(const std::string& sql, const std::vector<Value>& arguments,
                           const std::function<void(const ColumnReader&)>& each);
    /// The rows of one statement.
    std::vector<Row> rows(const std::string& sql, const std::vector<Value>& arguments = {});
    /// Calls `each` for every row of one statement without collecting them.
    void forEachRow(const std::string& sql, const std::vector<Value>& arguments,
                    const std::function<void(const Row&)>& each);
    /// The first row, if any.
    std::optional<Row> row(const std::string& sql, const std::vector<Value>& arguments = {});
    /// Hands the bytes of the value in `column` of row `rowid` of the table
    /// `table` to `each`, a piece at a time, without holding the whole value.
    void readValueInPieces(const std::string& table, const std::string& column, std::int64_t rowid,
                           const std::function<void(const std::uint8_t*, std::size_t)>& each);
    /// The tokens the full-text tokenizer `tokenizer` (its name and arguments,
    /// as in "unicode61 remove_diacritics 2") makes of `text` in a query; an
    /// empty list when the text holds nothing the tokenizer indexes. Throws
    /// DatabaseError for an unknown tokenizer or bad arguments.
    std::vector<std::string> fullTextTokens(const std::string& tokenizer, const std::string& text);
    /// The rowid of the row the last INSERT on this connection made.
    std::int64_t lastInsertRowid() const;
    /// The path of the connection's database file; empty for one in memory.
    std::filesystem::path path() const;
    /// The size of the connection's database file, as SQLite's file system
    /// layer gives it (its write-ahead log aside).
    std::uint64_t fileSize();
    /// Reads `count` bytes at `offset` of the connection's database file
    /// through SQLite's file system layer, as its own reads of the file meet
    /// the disk (past its cache and its write-ahead log); bytes past the end
    /// read as zeros. False when the disk will not give them (a part it
    /// couldn't read); any other failure throws DatabaseError.
    bool readFile(std::uint64_t offset, std::uint8_t* into, std::size_t count);
    /// The size of the write-ahead log SQLite has open beside the
    /// connection's database file, as its file system layer gives it;
    /// nothing when it has none open (no log, or a rollback journal).
    std::optional<std::uint64_t> logSize();
    /// Reads `count` bytes at `offset` of that log through SQLite's file
    /// system layer, as readFile does the database file: nothing of the
    /// library's files is opened beside SQLite, whose locks a close of any
    /// other descriptor would drop. False when the disk will not give them.
    bool readLog(std::uint64_t offset, std::uint8_t* into, std::size_t count);
    /// Writes a copy of that log, read so, into the new file `into`
    /// (files::writeNewFile); false, writing nothing, when there is none or
    /// it is empty. Throws DatabaseError (a part the disk will not read) or
    /// files::FileError.
    bool copyLog(const std::filesystem::path& into);
    /// Writes `count` bytes at `offset` of the connection's database file
    /// through SQLite's file system layer and flushes them to the disk, past
    /// its cache and its write-ahead log: only over a part that nothing of
    /// SQLite's holds (a page no b-tree and no log frame holds), while this
    /// connection holds the write lock. Throws DatabaseError.
    void writeFile(std::uint64_t offset, const std::uint8_t* bytes, std::size_t count);
    sqlite3* handle() const { return handle_; }

private:
    /// Reads through the file layer's `file` as readFile does.
    bool readThrough(sqlite3_file* file, std::uint64_t offset, std::uint8_t* into, std::size_t count);

    sqlite3* handle_;
    StatementCache* cache_;
};

/// One blob of one row, opened for reading or writing a piece at a time, so
/// a value too large to hold in memory is streamed in or out. A blob to be
/// written is made at its full size first (zeroblob(n)). Only valid inside
/// the block of its connection, and while the row is left alone.
class Blob {
public:
    /// Opens the blob in `column` of the row `rowid` of `table`; throws DatabaseError.
    Blob(Connection& connection, const char* table, const char* column, std::int64_t rowid, bool writable);
    ~Blob();
    Blob(const Blob&) = delete;
    Blob& operator=(const Blob&) = delete;

    std::int64_t size() const;
    /// Reads `count` bytes at `offset` into `out`.
    void read(std::int64_t offset, std::uint8_t* out, std::size_t count);
    /// Writes `count` bytes at `offset`; the blob does not grow.
    void write(std::int64_t offset, const std::uint8_t* bytes, std::size_t count);

private:
    sqlite3* handle_;
    sqlite3_blob* blob_ = nullptr;
};

/// A named schema step, applied once in its own write transaction.
struct Migration {
    std::string identifier;
    std::function<void(Connection&)> apply;
};

/// How the read blocks of a database meet its writes.
enum class Reads {
    /// Every block runs on the one connection, one after another: a read
    /// waits for the write before it.
    inTurn,
    /// The file is kept in write-ahead-log mode, and a read block that would
    /// wait for a block of another thread runs instead on a second, read-only
    /// connection, which sees what the last commit left and never waits for a
    /// write (where the file system can't keep that mode, it waits only while
    /// a commit writes the file). Writes, groups, blocks outside a transaction
    /// and readInTurn() stay on the one writing connection. After every
    /// commit the log is folded into the file and emptied (waiting for reads
    /// still on an earlier state), so that neither keeps a page the commit
    /// replaced, as with the rollback journal, which a commit deletes.
    besideWrites,
};

/// One serialized connection to a database file, with a second one for
/// reads beside the writes when asked for.
class Database {
public:
    /// Opens (creating) the file, runs `prepare` on the new connection
    /// (foreign keys are already on) and applies the migrations not yet
    /// recorded in `migrations(identifier TEXT PRIMARY KEY)`, in order.
    /// A file that records a migration not in `migrations` was written by a
    /// newer version: it is refused and left untouched. With
    /// Reads::besideWrites the file is switched to write-ahead-log mode
    /// after `prepare`, and `prepare` runs on the reading connection too.
    Database(const std::filesystem::path& path, std::vector<Migration> migrations,
             std::function<void(Connection&)> prepare = {}, Reads reads = Reads::inTurn);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    /// Runs `block` inside a read-only transaction. With Reads::besideWrites
    /// it never waits for another thread's write: it may run on the reading
    /// connection, and then sees the state of the last commit.
    template <class F>
    auto read(F&& block) { return run(Mode::read, std::forward<F>(block)); }
    /// Runs `block` inside a read-only transaction on the writing connection,
    /// in turn with the writes: no write block of this database runs while it
    /// does (a read that takes leases or sets a flag that writes test).
    template <class F>
    auto readInTurn(F&& block) { return run(Mode::readInTurn, std::forward<F>(block)); }
    /// Runs `block` inside an IMMEDIATE write transaction that commits when
    /// it returns and rolls back everything when it throws.
    template <class F>
    auto write(F&& block) { return run(Mode::write, std::forward<F>(block)); }
    /// Runs `block` outside any transaction (VACUUM, checkpoints).
    template <class F>
    auto outsideTransaction(F&& block) { return run(Mode::none, std::forward<F>(block)); }
    /// Runs `block`, which only reads, outside any transaction on the writing
    /// connection, in turn with the writes, also while writes are refused: for
    /// a check of the file, whose statements may fail on damage without
    /// leaving a transaction that will not end. Damage it meets is not told
    /// (onDamage): finding it is its purpose.
    template <class F>
    auto inspect(F&& block) { return run(Mode::inspect, std::forward<F>(block)); }
    /// Runs `block` inside one IMMEDIATE write transaction that the blocks
    /// this thread starts inside it join: a write() runs as a savepoint of
    /// its own, undone alone when it throws (as its own transaction would
    /// be), a read() sees what the group wrote so far; everything commits
    /// when `block` returns and is rolled back when it throws. Anywhere
    /// else a block inside a block is refused, and so are groups inside a
    /// group and outsideTransaction() inside one.
    template <class F>
    auto group(F&& block) { return run(Mode::group, std::forward<F>(block)); }
    /// Whether this thread runs a group() of this database.
    bool inGroup() const;
    /// Runs `block` holding the writing connection: the blocks this thread
    /// starts inside it (of any kind but another turn) run one after
    /// another, each in its own transaction as anywhere else, and no block
    /// of another thread runs between them. For work whose reads must end
    /// before its writes begin (a read that met damage fails the writes of
    /// its transaction) while no other write comes between. Refused while
    /// writes are refused, and inside a block.
    template <class F>
    auto inOneTurn(F&& block) {
        Access access(*this, Mode::turn);
        if constexpr (std::is_void_v<decltype(block())>) {
            block();
            access.succeed();
        } else {
            auto result = block();
            access.succeed();
            return result;
        }
    }

    /// The migrations recorded in the file, in the order applied.
    std::vector<std::string> appliedMigrations();

    /// Calls `changed` with the table name and rowid of every row this
    /// connection inserts, updates or deletes, as it does so (not for rows a
    /// DELETE without WHERE empties at once, nor rows an OR REPLACE conflict
    /// removes), and `rolledBack` after every rollback; both run on the thread
    /// of the block and must not use the connection. Replaces earlier watchers.
    void watchChanges(std::function<void(std::string_view table, std::int64_t rowid)> changed,
                      std::function<void()> rolledBack);
    const std::filesystem::path& path() const { return path_; }

    /// Whether `connection` is the reading connection of Reads::besideWrites,
    /// whose blocks see committed state only and keep no temporary tables or
    /// watchers of the writing connection.
    bool readsBeside(const Connection& connection) const { return &connection == &reader_.connection; }
    /// Closes both connections once the blocks running now have ended, runs
    /// `whileClosed`, and opens the file at path() again as the constructor
    /// does (the reading connection on the next read that needs it); the
    /// watchers move over and `reopened` (onReopen) runs before any other
    /// block on the writing connection. For exchanging the file at the path
    /// for another: a connection reads the file it was opened on, and a
    /// write-ahead log belongs to its file by name, so the file may be
    /// exchanged only while no connection is open, in `whileClosed`, where the
    /// last connection's closing has folded the log into the file and removed
    /// it. `beforeClosing`, when given, runs first, on the writing connection
    /// outside any transaction, with no other block running (to read the file
    /// for the last time); when it throws, nothing changed. When `whileClosed`
    /// throws, the file it left is opened again and its exception rethrown.
    /// When opening fails, the next block tries it again (and fails as long
    /// as it fails), so no block ever uses a file that was replaced. Refused
    /// inside a block.
    void reopen(const std::function<void()>& whileClosed = {},
                const std::function<void(Connection&)>& beforeClosing = {});
    /// What the owner sets up on each new connection after reopen (its
    /// temporary tables, say); runs outside any transaction, on the thread
    /// that opened it, and must not start blocks.
    void onReopen(std::function<void(Connection&)> reopened);

    /// Calls `met` whenever a block fails because the file is damaged (as
    /// platform::storageFailureOfDatabase tells it: the file's own bytes, or
    /// a part the disk couldn't read), on the thread of the block, after
    /// its transaction was rolled back and before another block of the
    /// writing connection starts (once for a group and the blocks inside it);
    /// `met` must not start blocks of this database. Replaces an earlier one.
    void onDamage(std::function<void()> met);
    /// Inside a block that met damage and went on without what it could not
    /// read: `met` (onDamage) is told once the outermost block has ended,
    /// after its commit, before another block of its connection starts.
    void tellDamageAtEnd();
    /// While `message` is set, every block but a read is refused, with a
    /// DatabaseError of a damaged file carrying `message`, so nothing more is
    /// written into the file: a block that waits for the writing connection
    /// is refused once it has it, and a write that runs rolls back in place
    /// of its commit. No message lifts it. While writes are refused, and once
    /// a block met damage until they are lifted, no connection folds the
    /// write-ahead log into the file, not even at closing: the file and its
    /// log stay as the damage found them.
    void refuseWrites(std::optional<std::string> message);
    /// How many times writes were refused so far: the mark liftRefusal takes.
    std::uint64_t refusals() const;
    /// Lifts the refusal of writes, unless refuseWrites refused them again
    /// after refusals() gave `mark`; whether writes are allowed now.
    bool liftRefusal(std::uint64_t mark);
    /// Whether writes are refused (refuseWrites).
    bool refusesWrites() const;
    /// Calls `waiting` on the thread of a block that finds the writing
    /// connection busy, before it waits for it: for tests that order threads.
    void whenWaiting(std::function<void()> waiting);

private:
    enum class Mode { read, readInTurn, write, none, group, inspect, turn };

    template <class F>
    auto run(Mode mode, F&& block) {
        // Refused, and damage met while opening the block told, by Access.
        Access access(*this, mode);
        try {
            if constexpr (std::is_void_v<decltype(block(std::declval<Connection&>()))>) {
                block(access.connection());
                access.succeed();
            } else {
                auto result = block(access.connection());
                access.succeed();
                return result;
            }
        } catch (const DatabaseError& error) {
            // Told while the connection is still held.
            access.failed(error);
            throw;
        }
    }
    static bool onlyReads(Mode mode) { return mode == Mode::read || mode == Mode::readInTurn || mode == Mode::inspect; }
    /// Throws the refusal of refuseWrites for a block of `mode` that may write.
    void checkWritable(Mode mode) const;
    /// Tells the damage watcher that a block met damage.
    void tellDamage();
    /// Whether no connection may fold the log into the file (refuseWrites).
    bool keepsLog() const;

    /// One SQLite connection with its statements, serialized by its lock.
    struct Link {
        sqlite3* handle = nullptr;
        std::unique_ptr<StatementCache> statements;
        Connection connection{nullptr};
        std::mutex mutex;
        std::atomic<std::thread::id> owner{};
        /// Damage met by the block on this connection, told already (or, with
        /// `damageToTell`, to be told when the outermost block ends).
        bool damageTold = false;
        bool damageToTell = false;
        /// Closes the connection (its statements first); stays closed. With
        /// `keepLog`, the closing folds nothing of the write-ahead log into the file.
        void close(bool keepLog = false);
    };

    /// Holds the connection for one block and ends its transaction.
    class Access {
    public:
        Access(Database& database, Mode mode);
        ~Access();
        void succeed();
        /// The block threw `error`: damage it met is told now.
        void failed(const DatabaseError& error);
        Connection& connection() { return link_->connection; }

    private:
        /// Counts the block among this thread's blocks that only read.
        void countReading();
        /// Whether the block is a read; and one on the writing connection,
        /// which is query-only for the block alone.
        bool reads() const;
        bool queryOnlyOff() const;

        Database& database_;
        Mode mode_;
        /// The connection the block runs on.
        Link* link_;
        bool succeeded_ = false;
        /// Refused by refuseWrites: no damage met.
        bool refused_ = false;
        /// The savepoint of a write inside a group; empty otherwise.
        std::string savepoint_;
        bool nested_ = false;
        /// Counted among this thread's blocks that only read.
        bool counted_ = false;
        /// A block of the turn (inOneTurn) that holds the connection already.
        bool inTurn_ = false;
    };

    void migrate(const std::vector<Migration>& migrations);
    static std::vector<std::string> recordedMigrations(Connection& c);
    /// Opens the writing connection and brings the file up to date.
    void open(const std::vector<Migration>& migrations);
    /// Opens the writing connection when it is closed (a reopen whose
    /// opening failed), with its watchers and what onReopen sets up; its
    /// lock is held. Throws, leaving it closed, when that fails.
    void openAgain();
    /// Opens the reading connection when it is not open; its lock is held.
    void openReader();
    /// Installs the watchers on the writing connection.
    void installWatchers();

    std::filesystem::path path_;
    std::vector<Migration> migrations_;
    std::function<void(Connection&)> prepare_;
    std::function<void(Connection&)> reopened_;
    Reads reads_;
    /// The writing connection: every write and whatever runs in turn with them.
    Link writer_;
    /// The reading connection of Reads::besideWrites, opened when first needed.
    Link reader_;
    /// Blocks open inside the group of the thread owning the writer (0: no group).
    int groupDepth_ = 0;
    /// The thread owning the writer holds it for a turn (inOneTurn), and
    /// whether a block of that turn runs now.
    bool turnHeld_ = false;
    bool turnBlockOpen_ = false;
    std::function<void(std::string_view, std::int64_t)> changed_;
    std::function<void()> rolledBack_;
    std::function<void()> waiting_;
    /// The damage watcher and the write refusal, guarded by their own lock:
    /// read by blocks of any thread.
    mutable std::mutex damageLock_;
    std::function<void()> damageMet_;
    std::optional<std::string> writesRefused_;
    std::uint64_t refusals_ = 0;
    /// A block met damage since writes were last lifted (liftRefusal).
    bool damageSeen_ = false;
};

}  // namespace yelk::db
