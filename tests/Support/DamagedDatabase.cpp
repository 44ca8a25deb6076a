/*
 * Damages a closed SQLite file on purpose so tests can watch how the engine meets it. Pages are
 * located by asking SQLite itself, through the sqlite_master schema and the dbstat page table, on
 * a throwaway copy opened read-only. The bytes are then changed in the real file with plain writes
 * that are flushed before returning. The page arithmetic used everywhere is that page n starts at
 * byte (n - 1) * pageSize, and that page 1's b-tree header follows the 100-byte file header.
 * Callers get back the page or byte they damaged, so a test can check that the engine reports that
 * exact spot.
 */
#include "Support/DamagedDatabase.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string_view>
#include <random>
#include <stdexcept>

#include <sqlite3.h>

#include "Platform/Types.hpp"

namespace yelk::testing {

namespace fs = std::filesystem;

namespace {

/// Runs `read` on a copy of `file` (SQLite may write to what it opens), then removes the copy.
template <class F>
auto onCopy(const fs::path& file, F&& read) {
    // The copy sits in the same folder under a random name, so probes running side by side never
    // share a file. Only the main file is copied, so the probe sees the pages the main file holds,
    // never those in a write-ahead log beside it.
    const fs::path copy = file.parent_path() / (".damage-probe-" + Uuid::random().string());
    fs::copy_file(file, copy);
    // Declared before Close, so it is destroyed after it: the connection is closed before its
    // files are removed, along with any log or journal SQLite made next to the copy.
    struct Remove {
        fs::path copy;
        ~Remove() {
            std::error_code ignored;
            for (const char* suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(copy.string() + suffix, ignored);
        }
    } remove{copy};
    sqlite3* db = nullptr;
    // A failed open may still hand back a handle, which must be closed before throwing.
    if (sqlite3_open_v2(copy.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        throw std::runtime_error("cannot open " + copy.string());
    }
    struct Close {
        sqlite3* db;
        ~Close() { sqlite3_close(db); }
    } close{db};
    return read(db);
}

/// Each row of `sql` with the text `argument` bound, as (integer, text) of its two columns.
std::vector<std::pair<std::int64_t, std::string>> rows(sqlite3* db, const char* sql, const std::string& argument) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
        throw std::runtime_error(sqlite3_errmsg(db));
    }
    // SQLITE_TRANSIENT makes SQLite keep its own copy of the text, so `argument` need not outlive
    // the statement.
    sqlite3_bind_text(statement, 1, argument.c_str(), -1, SQLITE_TRANSIENT);
    std::vector<std::pair<std::int64_t, std::string>> out;
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        // Column 1 is read as text whatever its type: dbstat's ncell count arrives here as digits
        // and is parsed by the caller.
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 1));
        out.emplace_back(sqlite3_column_int64(statement, 0), text ? text : "");
    }
    sqlite3_finalize(statement);
    // Any result other than SQLITE_DONE means the loop stopped on an error, not at the end of the
    // rows.
    if (rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
    return out;
}

/// Writes `bytes` at `offset` of `file` and flushes it.
void writeAt(const fs::path& file, std::uint64_t offset, const std::vector<char>& bytes) {
    const int fd = ::open(file.c_str(), O_WRONLY);
    if (fd < 0) throw std::runtime_error("cannot open " + file.string());
    // pwrite writes at the offset without moving a file position. The result is checked only after
    // fsync and close, so the descriptor is released even when the write falls short.
    const auto written = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    ::fsync(fd);
    ::close(fd);
    if (written != static_cast<ssize_t>(bytes.size())) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace

std::uint32_t DamagedDatabase::pageSize() const {
    std::ifstream in(file_, std::ios::binary);
    unsigned char header[18] = {};
    in.read(reinterpret_cast<char*>(header), sizeof header);
    // Bytes 16 and 17 of the header hold the page size, big-endian. The value 1 stands for 65536,
    // which cannot fit in two bytes. For example, 0x10 0x00 gives 4096.
    const std::uint32_t size = (header[16] << 8) | header[17];
    return size == 1 ? 65536 : size;
}

std::uint32_t DamagedDatabase::rootPage(const std::string& name) const {
    return onCopy(file_, [&](sqlite3* db) {
        const auto found = rows(db, "SELECT rootpage, type FROM sqlite_master WHERE name = ?", name);
        // A view or trigger has root page 0, so it counts as having no b-tree, just like a name
        // that is absent.
        if (found.empty() || found[0].first <= 0) throw std::runtime_error("no b-tree named " + name);
        return static_cast<std::uint32_t>(found[0].first);
    });
}

std::vector<std::uint32_t> DamagedDatabase::pages(const std::string& name, const std::string& kind) const {
    return onCopy(file_, [&](sqlite3* db) {
        std::vector<std::uint32_t> out;
        // ORDER BY path lists the pages in tree order, so a caller taking the middle of the result
        // gets a page from the middle of the tree.
        for (const auto& [page, type] : rows(db, "SELECT pageno, pagetype FROM dbstat WHERE name = ? ORDER BY path", name)) {
            if (kind.empty() || type == kind) out.push_back(static_cast<std::uint32_t>(page));
        }
        return out;
    });
}

void DamagedDatabase::overwritePage(std::uint32_t page, int fill) const {
    std::vector<char> bytes(pageSize());
    if (fill < 0) {
        // Seeding with the page number gives the same bytes on every run for the same page, so a
        // failure can be reproduced.
        std::mt19937 random(page);
        for (auto& byte : bytes) byte = static_cast<char>(random());
        // Whatever else it holds, its first byte names no kind of page.
        bytes[page == 1 ? 100 : 0] = static_cast<char>(0xE7);
    } else {
        std::fill(bytes.begin(), bytes.end(), static_cast<char>(fill));
    }
    // For example, page 3 with 4096-byte pages is written at byte 8192.
    writeAt(file_, static_cast<std::uint64_t>(page - 1) * pageSize(), bytes);
}

std::uint32_t DamagedDatabase::damageLeaf(const std::string& name) const {
    auto leaves = pages(name, "leaf");
    if (leaves.empty()) throw std::runtime_error("no leaf page in " + name);
    // The middle leaf is chosen, not the first or last, so the damage has intact pages on both
    // sides.
    const auto page = leaves[leaves.size() / 2];
    overwritePage(page);
    return page;
}

std::uint32_t DamagedDatabase::damageRoot(const std::string& name) const {
    const auto page = rootPage(name);
    overwritePage(page);
    return page;
}

std::vector<DamagedDatabase::ChildPointer> DamagedDatabase::childPointers(const std::string& name) const {
    std::vector<ChildPointer> out;
    const std::uint32_t size = pageSize();
    std::ifstream in(file_, std::ios::binary);
    for (const std::uint32_t page : pages(name, "internal")) {
        std::vector<unsigned char> bytes(size);
        // Reading the file directly relies on the main file holding these pages, as the dbstat
        // probe on the copy also assumes.
        in.seekg(static_cast<std::streamoff>(std::uint64_t{page - 1} * size));
        in.read(reinterpret_cast<char*>(bytes.data()), size);
        // On page 1 the b-tree header starts after the 100-byte file header. Cell offsets stay
        // measured from the page start.
        const std::size_t start = page == 1 ? 100 : 0;
        const auto big16 = [&](std::size_t at) { return std::size_t{bytes[at]} << 8 | bytes[at + 1]; };
        const auto big32 = [&](std::size_t at) {
            return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 |
                   std::uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
        };
        const std::uint64_t base = std::uint64_t{page - 1} * size;
        // An interior page header gives its cell count at bytes 3 and 4. Its cell pointer array
        // starts at byte 12, and each cell begins with the 4-byte number of its left child.
        for (std::size_t cell = 0; cell < big16(start + 3); ++cell) {
            const std::size_t at = big16(start + 12 + 2 * cell);
            out.push_back({base + at, big32(at)});
        }
        // Bytes 8 to 11 of an interior page header hold the right-most child, which no cell
        // carries.
        out.push_back({base + start + 8, big32(start + 8)});
    }
    return out;
}

void DamagedDatabase::pointChildAt(std::uint64_t offset, std::uint32_t page) const {
    // The page number is written big-endian, as SQLite stores it. Passing a value that differs in
    // one bit from the old child is how a single flipped bit is imitated.
    writeAt(file_, offset,
            {static_cast<char>(page >> 24), static_cast<char>(page >> 16), static_cast<char>(page >> 8),
             static_cast<char>(page)});
}

void DamagedDatabase::commitToLogOnly(const std::string& sql) const {
    sqlite3* db = nullptr;
    const int opened = sqlite3_open_v2(file_.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    // Closing folds nothing: the log stays as the commit left it.
    if (opened == SQLITE_OK) sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    const std::string all = "PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0; " + sql;
    const int rc = opened == SQLITE_OK ? sqlite3_exec(db, all.c_str(), nullptr, nullptr, nullptr) : opened;
    // The message is taken before closing, because the handle it comes from is freed by
    // sqlite3_close.
    const std::string message = sqlite3_errmsg(db);
    sqlite3_close(db);
    if (rc != SQLITE_OK) throw std::runtime_error("cannot commit to the log of " + file_.string() + ": " + message);
}

void DamagedDatabase::zeroHeader() const { writeAt(file_, 0, std::vector<char>(100, 0)); }

std::uint64_t DamagedDatabase::flipBit(const std::string& name, const std::string& bytes, std::size_t at,
                                       int bit) const {
    // Only bits 0 to 7 exist in a byte, and `at` must fall inside the searched bytes.
    if (bytes.empty() || at >= bytes.size() || bit < 0 || bit > 7) throw std::invalid_argument("no byte to flip");
    const std::uint32_t size = pageSize();
    std::ifstream in(file_, std::ios::binary);
    std::vector<char> page(size);
    std::optional<std::uint64_t> found;
    for (const std::uint32_t number : pages(name)) {
        const std::uint64_t start = static_cast<std::uint64_t>(number - 1) * size;
        in.seekg(static_cast<std::streamoff>(start));
        in.read(page.data(), size);
        const std::string_view text(page.data(), size);
        // The search resumes one byte past each match, so overlapping occurrences count as more
        // than one. A match that crosses a page boundary is not found, because each page is
        // searched on its own.
        for (auto place = text.find(bytes); place != std::string_view::npos; place = text.find(bytes, place + 1)) {
            if (found) throw std::runtime_error("the bytes lie more than once in " + name);
            // For example, a match at byte 200 of page 3 with 4096-byte pages and `at` 2 gives
            // 8192 + 200 + 2 = 8394.
            found = start + place + at;
        }
    }
    if (!found) throw std::runtime_error("the bytes lie nowhere in " + name);
    in.seekg(static_cast<std::streamoff>(*found));
    char byte = 0;
    in.read(&byte, 1);
    // The read stream is closed before writeAt opens the file for writing.
    in.close();
    writeAt(file_, *found, {static_cast<char>(byte ^ (1 << bit))});
    return *found;
}

void DamagedDatabase::cut(double fraction) const {
    const auto size = fs::file_size(file_);
    const auto page = pageSize();
    // Pages are counted by whole pages first, and the product is truncated. For example, 7 pages
    // with a fraction of 0.5 keeps 3 pages, and a trailing partial page is always dropped.
    const auto pages = static_cast<std::uint64_t>(static_cast<double>(size / page) * fraction);
    fs::resize_file(file_, pages * page);
}

namespace {

/// The four bytes at `offset` of `file`, read as the big-endian number SQLite writes.
std::uint32_t numberAt(const fs::path& file, std::uint64_t offset) {
    std::ifstream in(file, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    unsigned char bytes[4] = {};
    in.read(reinterpret_cast<char*>(bytes), sizeof bytes);
    // A short read, such as an offset past the end of the file, throws instead of returning a
    // partial number.
    if (!in) throw std::runtime_error("cannot read " + file.string());
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) | bytes[3];
}

}  // namespace

std::uint32_t DamagedDatabase::flipOverflowChainBit(const std::string& name, int bit) const {
    for (const auto page : pages(name, "overflow")) {
        const std::uint64_t at = static_cast<std::uint64_t>(page - 1) * pageSize();
        // The first four bytes of an overflow page name the next page of its chain.
        const std::uint32_t next = numberAt(file_, at);
        if (next == 0) continue;  // the last page of its chain
        // For example, a next page of 5 with bit 1 flipped becomes 7.
        const std::uint32_t flipped = next ^ (std::uint32_t{1} << bit);
        writeAt(file_, at,
                {static_cast<char>(flipped >> 24), static_cast<char>(flipped >> 16), static_cast<char>(flipped >> 8),
                 static_cast<char>(flipped)});
        return page;
    }
    // Reached when every overflow page is the last of its chain, including when there are no
    // overflow pages at all.
    throw std::runtime_error("no overflow chain of two pages in " + name);
}

std::uint32_t DamagedDatabase::freeListTrunk() const {
    // The header names the first trunk page at byte 32.
    return numberAt(file_, 32);
}

std::uint32_t DamagedDatabase::damageFreeListTrunk() const {
    const std::uint32_t trunk = freeListTrunk();
    if (trunk == 0) throw std::runtime_error("the free list of " + file_.string() + " is empty");
    overwritePage(trunk);
    return trunk;
}

void DamagedDatabase::flipBitAt(std::uint64_t offset, int bit) const {
    std::ifstream in(file_, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    char byte = 0;
    in.read(&byte, 1);
    // Checked before writing, so an offset past the end fails instead of being written as a flip
    // of 0.
    if (!in) throw std::runtime_error("cannot read " + file_.string());
    writeAt(file_, offset, {static_cast<char>(byte ^ (1 << bit))});
}

std::uint64_t DamagedDatabase::flipRecordHeaderBit(const std::string& name, int bit) const {
    const auto leaves = pages(name, "leaf");
    if (leaves.empty()) throw std::runtime_error("no leaf page in " + name);
    // The same middle leaf damageLeaf would pick.
    const std::uint32_t page = leaves[leaves.size() / 2];
    const std::uint64_t start = static_cast<std::uint64_t>(page - 1) * pageSize();
    std::vector<unsigned char> bytes(pageSize());
    {
        std::ifstream in(file_, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(start));
        in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!in) throw std::runtime_error("cannot read " + file_.string());
    }
    const std::size_t header = page == 1 ? 100 : 0;
    // 0x0D marks a table leaf and 0x0A an index leaf. Only table leaf cells carry a row id after
    // the payload size.
    const bool tableLeaf = bytes[header] == 0x0D;
    if (!tableLeaf && bytes[header] != 0x0A) throw std::runtime_error("no leaf page");
    // A leaf page header is 8 bytes, so bytes 8 and 9 are the first cell pointer, giving the
    // offset of the first cell within the page.
    std::size_t at = (std::size_t{bytes[header + 8]} << 8) | bytes[header + 9];
    // The payload's size, then (in a table) the row id, each a varint.
    for (int varint = 0; varint < (tableLeaf ? 2 : 1); ++varint) {
        while (bytes[at] & 0x80) ++at;
        // This steps past the last byte of the varint, whose high bit is clear. For example, a
        // table cell starting 0x81 0x05 0x03 has a two-byte size and a one-byte row id, so `at`
        // moves 3 bytes to the record's header-size byte.
        ++at;
    }
    flipBitAt(start + at, bit);
    return start + at;
}

std::uint32_t DamagedDatabase::flipFreeListLeafCountBit(int bit) const {
    const std::uint32_t trunk = numberAt(file_, 32);
    if (trunk == 0) throw std::runtime_error("the free list of " + file_.string() + " is empty");
    // A trunk page holds the next trunk at bytes 0 to 3 and its count of leaf pages at bytes 4 to
    // 7, big-endian. Byte 7 is the count's lowest byte, so bit 0 changes the count by one.
    flipBitAt(static_cast<std::uint64_t>(trunk - 1) * pageSize() + 7, bit);
    return trunk;
}

TablePages pagesOfTable(const fs::path& path, const std::string& table) {
    const DamagedDatabase file(path);
    TablePages pages;
    pages.root = file.rootPage(table);
    // Each lookup makes its own copy: rootPage probes one copy, and this probe of the leaves and
    // their cell counts uses another.
    onCopy(path, [&](sqlite3* db) {
        const char* sql = "SELECT pageno, ncell FROM dbstat WHERE name = ? AND pagetype = 'leaf' ORDER BY path";
        for (const auto& [page, cells] : rows(db, sql, table)) {
            pages.leaves.push_back(static_cast<std::uint32_t>(page));
            pages.rowsOnLeaf.push_back(static_cast<std::size_t>(std::stoul(cells)));
        }
        // onCopy returns whatever the reader returns, so the reader must return a value. The
        // result is discarded.
        return 0;
    });
    return pages;
}

// These helpers make a DamagedDatabase for a single call, for tests that need one kind of damage.
std::uint32_t pageSizeOf(const fs::path& path) { return DamagedDatabase(path).pageSize(); }

void damagePage(const fs::path& path, std::uint32_t pageNumber) { DamagedDatabase(path).overwritePage(pageNumber); }

void zeroHeader(const fs::path& path) { DamagedDatabase(path).zeroHeader(); }

void cutInHalf(const fs::path& path) { DamagedDatabase(path).cut(0.5); }

}  // namespace yelk::testing
