#pragma once
// The format versions in the header of an SQLite database file (the write
// version at byte 18, the read version at byte 19): SQLite writes both as 1
// for a file kept with the rollback journal and both as 2 for one kept with
// the write-ahead log. Any other pair is one no version of SQLite writes,
// which only the disk changing a byte leaves: SQLite then takes the file for
// one of a newer format, opening it read-only (a write version above 2) or
// not at all (a read version above 2). The pair is put right in place, as
// SQLite itself would write it.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace yelk::db {

struct FormatVersions {
    std::uint8_t write = 0;
    std::uint8_t read = 0;
    bool operator==(const FormatVersions&) const = default;
};

/// The versions in the header of the database file at `path`, when that
/// file has a header that names them (SQLite's magic at its start), and
/// they are a pair SQLite never writes; nothing otherwise, and nothing when
/// the file cannot be read (what opens it says why).
std::optional<FormatVersions> unwrittenFormatVersions(const std::filesystem::path& path);

/// The pair SQLite writes that `found` was: the journal mode the version
/// still written tells (the read version first), else the write-ahead log.
FormatVersions writtenFormatVersions(FormatVersions found);

/// Writes `versions` into the header of the database file at `path`, in
/// place, and flushes it; no connection may have the file open. Throws
/// files::FileError.
void writeFormatVersions(const std::filesystem::path& path, FormatVersions versions);

}  // namespace yelk::db
