#include "Support/DamagedDatabase.hpp"

#include <sqlite3.h>

#include <fstream>
#include <stdexcept>

namespace yelk::testing {

namespace fs = std::filesystem;

namespace {

/// The page size and the root page of `table`, read through SQLite.
std::pair<std::uint32_t, std::uint32_t> pageSizeAndRoot(const fs::path& path, const std::string& table) {
    sqlite3* handle = nullptr;
    if (sqlite3_open_v2(path.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(handle);
        throw std::runtime_error("cannot open " + path.string());
    }
    auto scalar = [&](const std::string& sql) -> std::int64_t {
        sqlite3_stmt* statement = nullptr;
        std::int64_t value = -1;
        if (sqlite3_prepare_v2(handle, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
            sqlite3_bind_text(statement, 1, table.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(statement) == SQLITE_ROW) value = sqlite3_column_int64(statement, 0);
        }
        sqlite3_finalize(statement);
        return value;
    };
    const auto pageSize = scalar("PRAGMA page_size");
    const auto root = scalar("SELECT rootpage FROM sqlite_master WHERE type='table' AND name=?");
    sqlite3_close(handle);
    if (pageSize <= 0 || root <= 0) throw std::runtime_error("no table " + table + " in " + path.string());
    return {static_cast<std::uint32_t>(pageSize), static_cast<std::uint32_t>(root)};
}

std::vector<std::uint8_t> readPage(const fs::path& path, std::uint32_t pageSize, std::uint32_t page) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes(pageSize);
    in.seekg(static_cast<std::streamoff>(page - 1) * pageSize);
    in.read(reinterpret_cast<char*>(bytes.data()), pageSize);
    if (!in) throw std::runtime_error("cannot read page " + std::to_string(page));
    return bytes;
}

std::uint32_t bigEndian(const std::vector<std::uint8_t>& bytes, std::size_t at, int count) {
    std::uint32_t value = 0;
    for (int i = 0; i < count; ++i) value = (value << 8) | bytes.at(at + static_cast<std::size_t>(i));
    return value;
}

/// Adds the leaves below `page` of a table b-tree, in key order.
void collectLeaves(const fs::path& path, std::uint32_t pageSize, std::uint32_t page, TablePages& pages) {
    const auto bytes = readPage(path, pageSize, page);
    const std::size_t header = page == 1 ? 100 : 0;
    const std::uint8_t kind = bytes.at(header);
    if (kind == 0x0D) {
        pages.leaves.push_back(page);
        pages.rowsOnLeaf.push_back(bigEndian(bytes, header + 3, 2));
        return;
    }
    if (kind != 0x05) throw std::runtime_error("page " + std::to_string(page) + " is no table page");
    const std::uint32_t cells = bigEndian(bytes, header + 3, 2);
    for (std::uint32_t i = 0; i < cells; ++i) {
        const std::uint32_t cell = bigEndian(bytes, header + 12 + 2 * i, 2);
        collectLeaves(path, pageSize, bigEndian(bytes, cell, 4), pages);
    }
    collectLeaves(path, pageSize, bigEndian(bytes, header + 8, 4), pages);
}

void overwrite(const fs::path& path, std::uint64_t offset, const std::vector<std::uint8_t>& bytes) {
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(static_cast<std::streamoff>(offset));
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!file) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

TablePages pagesOfTable(const fs::path& path, const std::string& table) {
    const auto [pageSize, root] = pageSizeAndRoot(path, table);
    TablePages pages;
    pages.root = root;
    collectLeaves(path, pageSize, root, pages);
    return pages;
}

std::uint32_t pageSizeOf(const fs::path& path) {
    // As SQLite reads it: 1 stands for 65536.
    std::ifstream in(path, std::ios::binary);
    std::uint8_t size[2] = {0, 0};
    in.seekg(16);
    in.read(reinterpret_cast<char*>(size), 2);
    const std::uint32_t pageSize = (std::uint32_t{size[0]} << 8) | size[1];
    if (!in) throw std::runtime_error("no page size in " + path.string());
    return pageSize == 1 ? 65536 : pageSize;
}

void damagePage(const fs::path& path, std::uint32_t pageNumber) {
    const std::uint32_t pageSize = pageSizeOf(path);
    if (pageSize < 512) throw std::runtime_error("no page size in " + path.string());
    // What a misdirected write leaves: bytes of something else entirely.
    std::vector<std::uint8_t> noise(pageSize);
    std::uint32_t state = 0x9E3779B9u ^ pageNumber;
    for (auto& byte : noise) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    overwrite(path, static_cast<std::uint64_t>(pageNumber - 1) * pageSize, noise);
}

void zeroHeader(const fs::path& path) { overwrite(path, 0, std::vector<std::uint8_t>(100, 0)); }

void cutInHalf(const fs::path& path) { fs::resize_file(path, fs::file_size(path) / 2); }

}  // namespace yelk::testing
