#pragma once
// Damage to a database file as disks do it: one page of a table overwritten,
// the header zeroed, the file cut short. The file must not be open (and its
// write-ahead log folded in) while it is damaged.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace yelk::testing {

/// The pages of one table's b-tree.
struct TablePages {
    std::uint32_t root = 0;
    /// Its leaf pages, in key order (the root alone when it is a leaf).
    std::vector<std::uint32_t> leaves;
    /// How many rows each leaf holds, in the same order.
    std::vector<std::size_t> rowsOnLeaf;
};

/// The root and leaf pages of the table `table` of the database at `path`,
/// found through sqlite_master's rootpage and the file's page size.
TablePages pagesOfTable(const std::filesystem::path& path, const std::string& table);
/// The page size the header of the database `path` gives.
std::uint32_t pageSizeOf(const std::filesystem::path& path);
/// Overwrites page `pageNumber` (1 is the first) with bytes that are no page.
void damagePage(const std::filesystem::path& path, std::uint32_t pageNumber);
/// Zeroes the file's 100-byte header.
void zeroHeader(const std::filesystem::path& path);
/// Cuts the file to half its size.
void cutInHalf(const std::filesystem::path& path);

}  // namespace yelk::testing
