#include "Platform/DatabaseHeader.hpp"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <initializer_list>

#include "Platform/Database.hpp"
#include "Platform/DatabaseDisk.hpp"
#include "Platform/Files.hpp"

namespace yelk::db {

namespace {

constexpr std::size_t pageSizeOffset = 16;
constexpr std::size_t writeVersionOffset = 18;
constexpr std::size_t readVersionOffset = 19;
constexpr std::uint32_t storePageSize = 4096;

std::uint32_t field(const Header& header, std::size_t offset) {
    return (std::uint32_t(header[offset]) << 24) | (std::uint32_t(header[offset + 1]) << 16) |
           (std::uint32_t(header[offset + 2]) << 8) | header[offset + 3];
}

bool written(std::uint8_t version) { return version == 1 || version == 2; }

/// Whether the file at `path` has a write-ahead log (or rollback journal)
/// that holds pages, which the file's own size may not yet show.
bool logHoldsPages(const std::filesystem::path& path) {
    for (const char* suffix : {"-wal", "-journal"}) {
        const auto log = files::properties(path.string() + suffix);
        if (log && log->size > 0) return true;
    }
    return false;
}

/// A connection of its own to the file at `path`, the header read and
/// written through its file layer under SQLite's locks, which the unix
/// VFS shares with every other connection of this process to the file (a
/// close waits for theirs); released and closed when it ends.
class HeaderFile {
public:
    explicit HeaderFile(const std::filesystem::path& path) : path_(path) {
        const int rc = sqlite3_open_v2(path.c_str(), &handle_,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
                                       disk::vfsName());
        if (rc != SQLITE_OK) failOpening(handle_ ? sqlite3_extended_errcode(handle_) : rc);
        if (sqlite3_file_control(handle_, "main", SQLITE_FCNTL_FILE_POINTER, &file_) != SQLITE_OK || !file_ ||
            !file_->pMethods) {
            file_ = nullptr;
            failOpening(SQLITE_CANTOPEN);
        }
    }
    ~HeaderFile() {
        if (file_ && file_->pMethods) file_->pMethods->xUnlock(file_, SQLITE_LOCK_NONE);
        sqlite3_close(handle_);
    }
    HeaderFile(const HeaderFile&) = delete;
    HeaderFile& operator=(const HeaderFile&) = delete;

    /// Takes SQLite's lock `level` on the file; busy while another
    /// connection holds one that excludes it.
    void lock(int level) {
        const int rc = file_->pMethods->xLock(file_, level);
        if ((rc & 0xff) == SQLITE_BUSY) {
            throw DatabaseError::stoppedBy(path_, "Couldn't write", platform::StorageFailure::busy);
        }
        if (rc != SQLITE_OK) fail("Couldn't read", rc);
    }
    /// The header and the file's size, or nothing when it holds no header.
    std::optional<std::pair<Header, std::uint64_t>> read() {
        sqlite3_int64 size = 0;
        int rc = file_->pMethods->xFileSize(file_, &size);
        if (rc != SQLITE_OK) fail("Couldn't read", rc);
        if (size < static_cast<sqlite3_int64>(sizeof(Header))) return std::nullopt;
        Header header{};
        rc = file_->pMethods->xRead(file_, header.data(), static_cast<int>(header.size()), 0);
        if (rc != SQLITE_OK) fail("Couldn't read", rc);
        return std::make_pair(header, static_cast<std::uint64_t>(size));
    }
    /// Takes SQLite's exclusive lock, which no other connection's lock
    /// leaves to it: nothing else has the file open. Throws FileError when
    /// SQLite opened the file read-only.
    void exclusive() {
        if (sqlite3_db_readonly(handle_, "main") == 1) {
            // The system says why.
            const int code = ::access(path_.c_str(), W_OK) == 0 ? EACCES : errno;
            throw files::FileError::of("Couldn't write", path_, code);
        }
        lock(SQLITE_LOCK_RESERVED);
        lock(SQLITE_LOCK_EXCLUSIVE);
    }
    /// Writes `header` in place and flushes it; only under the exclusive lock.
    void write(const Header& header) {
        int rc = file_->pMethods->xWrite(file_, header.data(), static_cast<int>(header.size()), 0);
        if (rc == SQLITE_OK) rc = file_->pMethods->xSync(file_, SQLITE_SYNC_FULL);
        if (rc != SQLITE_OK) fail("Couldn't write", rc);
    }
    /// Back to SQLite's shared lock from the exclusive one: the file is
    /// still held, and other connections may open it beside this one.
    void share() {
        const int rc = file_->pMethods->xUnlock(file_, SQLITE_LOCK_SHARED);
        if (rc != SQLITE_OK) fail("Couldn't read", rc);
    }

private:
    DatabaseError failure(const std::string& verb, int rc) const {
        return DatabaseError(verb + " \"" + path_.filename().string() + "\".", rc,
                             handle_ ? sqlite3_system_errno(handle_) : 0);
    }
    [[noreturn]] void fail(const std::string& verb, int rc) { throw failure(verb, rc); }
    /// A constructor that throws runs no destructor: the connection closes here.
    [[noreturn]] void failOpening(int rc) {
        const auto error = failure("Couldn't open", rc);
        sqlite3_close(handle_);
        throw error;
    }

    std::filesystem::path path_;
    sqlite3* handle_ = nullptr;
    sqlite3_file* file_ = nullptr;
};

using HeaderChange = std::function<std::optional<Header>(const Header& found, std::uint64_t fileSize)>;

/// Changes the header of `file`, which holds SQLite's shared lock, as
/// `change` gives it from the header found (nothing: no change), alone on
/// the file, and leaves the file held shared: what it found and wrote,
/// nothing when it wrote nothing.
std::optional<HeaderMend> changeHeaderOf(HeaderFile& file, const HeaderChange& change) {
    const auto looked = file.read();
    if (!looked || !change(looked->first, looked->second)) return std::nullopt;
    // Alone on the file from here: what it holds now is what is changed.
    file.exclusive();
    std::optional<HeaderMend> done;
    try {
        if (const auto found = file.read()) {
            if (const auto changed = change(found->first, found->second)) {
                file.write(*changed);
                done = HeaderMend{found->first, *changed};
            }
        }
    } catch (...) {
        try {
            file.share();
        } catch (const std::exception&) {
            // Released whole as the connection closes.
        }
        throw;
    }
    file.share();
    return done;
}

/// changeHeaderOf for the file at `path`, through a connection of its own.
std::optional<HeaderMend> changeHeader(const std::filesystem::path& path, const HeaderChange& change) {
    const auto item = files::properties(path);
    if (!item || item->size < sizeof(Header)) return std::nullopt;
    HeaderFile file(path);
    file.lock(SQLITE_LOCK_SHARED);
    return changeHeaderOf(file, change);
}

/// changeHeader for the file of `database`, its connections closed and
/// opened again around the change (Database::reopen): a connection of its
/// own holds SQLite's shared lock from before they close until after they
/// open again, so that no other process takes the file for its alone
/// meanwhile and removes the log and the shared memory beneath them.
std::optional<HeaderMend> changeHeaderWhileOpen(Database& database, const HeaderChange& change) {
    const std::filesystem::path path = database.path();
    std::optional<HeaderFile> held;
    try {
        const auto item = files::properties(path);
        if (item && item->size >= sizeof(Header)) {
            held.emplace(path);
            held->lock(SQLITE_LOCK_SHARED);
            // Only a connection in write-ahead-log mode holds the file
            // between its transactions; one in rollback-journal mode would
            // find it held as it switches to the log.
            const auto found = held->read();
            if (!found || (found->first[writeVersionOffset] != 2 && found->first[readVersionOffset] != 2)) held.reset();
        }
    } catch (const std::exception&) {
        // Not held: the change itself says why, as on a closed file.
        held.reset();
    }
    std::optional<HeaderMend> done;
    database.reopen([&] { done = held ? changeHeaderOf(*held, change) : changeHeader(path, change); });
    return done;
}

}  // namespace

std::optional<std::uint32_t> pageSizeOf(const Header& header) {
    const std::uint32_t given = (std::uint32_t(header[pageSizeOffset]) << 8) | header[pageSizeOffset + 1];
    const std::uint32_t size = given == 1 ? 65536 : given;
    if (size < 512 || size > 65536 || (size & (size - 1)) != 0) return std::nullopt;
    return size;
}

std::optional<Header> mendedHeader(const Header& found, std::uint64_t fileSize, bool logHoldsPages) {
    if (fileSize < sizeof(Header)) return std::nullopt;
    const std::uint8_t write = found[writeVersionOffset], read = found[readVersionOffset];
    // Both versions above 2: a later format, which SQLite refuses as it does.
    if (write > 2 && read > 2) return std::nullopt;
    Header mended = found;
    int strays = 0;
    const auto put = [&](std::size_t offset, std::initializer_list<std::uint8_t> bytes) {
        if (std::equal(bytes.begin(), bytes.end(), found.begin() + static_cast<std::ptrdiff_t>(offset))) return;
        std::copy(bytes.begin(), bytes.end(), mended.begin() + static_cast<std::ptrdiff_t>(offset));
        ++strays;
    };
    // SQLite's magic, with its closing zero.
    put(0, {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', 0});
    // A page size SQLite does not read is the store's own, where the file's
    // size is a whole number of such pages; another one SQLite reads is left.
    std::uint32_t pageSize = 0;
    if (const auto given = pageSizeOf(found)) {
        pageSize = *given;
    } else {
        if (fileSize % storePageSize != 0) return std::nullopt;
        pageSize = storePageSize;
        put(pageSizeOffset, {storePageSize >> 8, storePageSize & 0xff});
    }
    // The versions as SQLite writes them: the journal mode the one still
    // written tells (the read version first), else the write-ahead log.
    if (!(write == read && written(write))) {
        const std::uint8_t mode = written(read) ? read : written(write) ? write : 2;
        put(writeVersionOffset, {mode, mode});
    }
    put(20, {0});            // no reserved bytes at the end of each page
    put(21, {64, 32, 32});   // the payload fractions
    put(44, {0, 0, 0, 4});   // schema format
    put(52, {0, 0, 0, 0});   // no auto-vacuum (its largest root page)
    put(56, {0, 0, 0, 1});   // UTF-8
    put(64, {0, 0, 0, 0});   // no incremental vacuum
    // The size in pages counts only while the change counters agree; then
    // it is the file's own, unless a log holds pages the file lacks yet.
    if (!logHoldsPages && field(found, 24) == field(found, 92) && fileSize % pageSize == 0) {
        const auto pages = static_cast<std::uint32_t>(fileSize / pageSize);
        put(28, {std::uint8_t(pages >> 24), std::uint8_t(pages >> 16), std::uint8_t(pages >> 8), std::uint8_t(pages)});
    }
    // More than one field astray: the header was overwritten, not changed.
    if (strays != 1) return std::nullopt;
    return mended;
}

bool headerStrays(Connection& db) {
    if (db.path().empty()) return false;  // a database in memory has no file
    Header header{};
    if (!db.readFile(0, header.data(), header.size())) return false;
    return mendedHeader(header, db.fileSize(), logHoldsPages(db.path())).has_value();
}

namespace {

HeaderChange mending(const std::filesystem::path& path) {
    return [path](const Header& found, std::uint64_t size) { return mendedHeader(found, size, logHoldsPages(path)); };
}

HeaderChange puttingBack(const HeaderMend& mend) {
    return [mend](const Header& found, std::uint64_t) -> std::optional<Header> {
        Header back = found;
        for (std::size_t i = 0; i < back.size(); ++i) {
            if (mend.found[i] != mend.mended[i] && found[i] == mend.mended[i]) back[i] = mend.found[i];
        }
        if (back == found) return std::nullopt;
        return back;
    };
}

}  // namespace

std::optional<HeaderMend> mendHeader(const std::filesystem::path& path) { return changeHeader(path, mending(path)); }

void putBackHeader(const std::filesystem::path& path, const HeaderMend& mend) { changeHeader(path, puttingBack(mend)); }

void whileAlone(const std::filesystem::path& path, const std::function<void()>& action) {
    HeaderFile file(path);
    file.lock(SQLITE_LOCK_SHARED);
    file.exclusive();
    action();
}

std::optional<HeaderMend> mendHeader(Database& database) {
    return changeHeaderWhileOpen(database, mending(database.path()));
}

void putBackHeader(Database& database, const HeaderMend& mend) { changeHeaderWhileOpen(database, puttingBack(mend)); }

}  // namespace yelk::db
