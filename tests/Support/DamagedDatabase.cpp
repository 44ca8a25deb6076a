#include "Support/DamagedDatabase.hpp"

#include <fstream>
#include <stdexcept>

#include <sqlite3.h>

namespace yelk::testing {

namespace fs = std::filesystem;

namespace {

/// Writes `bytes` at `offset` of the file `path`, which must exist.
void writeAt(const fs::path& path, std::uint64_t offset, const std::string& bytes) {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    if (!file) throw std::runtime_error("cannot open " + path.string());
    file.seekp(static_cast<std::streamoff>(offset));
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!file.flush()) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

std::vector<std::uint32_t> pagesOfTable(const fs::path& path, const std::string& table) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        throw std::runtime_error("cannot open " + path.string());
    }
    std::vector<std::uint32_t> pages;
    sqlite3_stmt* statement = nullptr;
    const char* sql = "SELECT pageno FROM dbstat WHERE name = ? AND pagetype = 'leaf' ORDER BY pageno";
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(statement, 1, table.c_str(), -1, SQLITE_TRANSIENT);
        while (sqlite3_step(statement) == SQLITE_ROW) {
            pages.push_back(static_cast<std::uint32_t>(sqlite3_column_int64(statement, 0)));
        }
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    if (pages.empty()) throw std::runtime_error("no pages of " + table + " in " + path.string());
    return pages;
}

std::uint32_t pageSizeOf(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    unsigned char size[2] = {};
    file.seekg(16);
    file.read(reinterpret_cast<char*>(size), 2);
    const std::uint32_t value = (std::uint32_t(size[0]) << 8) | size[1];
    return value == 1 ? 65536 : value;
}

void damagePage(const fs::path& path, std::uint32_t page) {
    const std::uint32_t size = pageSizeOf(path);
    std::string bytes(size, '\0');
    // A sector's worth of something else, over and over: no page type, no cells.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(0xE7 ^ (i * 13 % 256));
    writeAt(path, std::uint64_t(page - 1) * size, bytes);
}

void zeroHeader(const fs::path& path) { writeAt(path, 0, std::string(100, '\0')); }

void cutInHalf(const fs::path& path) { fs::resize_file(path, fs::file_size(path) / 2); }

}  // namespace yelk::testing
