#pragma once
// Damage to a database file as disks and crashes do it: one page overwritten,
// the header lost, the file cut short. Only for files no connection has open.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace yelk::testing {

/// The leaf pages of the table or index `table` in the database `path`
/// (numbered from 1), in order; read with SQLite before any damage.
std::vector<std::uint32_t> pagesOfTable(const std::filesystem::path& path, const std::string& table);
/// The page size the header of the database `path` gives.
std::uint32_t pageSizeOf(const std::filesystem::path& path);
/// Overwrites page `page` (numbered from 1) of the database `path` with bytes
/// that are no page of any kind.
void damagePage(const std::filesystem::path& path, std::uint32_t page);
/// Overwrites the first 100 bytes of the database `path` (its header) with zeros.
void zeroHeader(const std::filesystem::path& path);
/// Cuts the file `path` to half its length.
void cutInHalf(const std::filesystem::path& path);

}  // namespace yelk::testing
