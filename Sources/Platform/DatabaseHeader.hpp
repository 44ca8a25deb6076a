#pragma once
// The header of an SQLite database file (its first 100 bytes), as the store
// keeps its library: the one owner of reading it, judging it and putting it
// right. Many of its fields the store's files always hold with one value:
// SQLite's magic, the page size (4096), the format versions (2 and 2, the
// write-ahead log; 1 and 1 for the rollback journal), no reserved bytes,
// the payload fractions (64, 32, 32), the size in pages (the file's own,
// while the change counters agree), no auto-vacuum root nor incremental
// vacuum, schema format 4 and UTF-8 text. A field that strays from that
// value, alone in the header, is a bit the disk changed, which keeps SQLite
// from reading the file (or writing it): it is put right in place. A header
// that strays in more than one field was overwritten, not changed, and is
// left as it is; so is a read version above 2 beside a write version above
// 2, which a later format of SQLite writes: SQLite refuses it as it does.
//
// Nothing here opens the file beside SQLite: a close of any descriptor of
// the file would drop every lock SQLite's connections of this process hold
// on it, and another process would take the file for its alone. The header
// is read through a connection's file layer, and written only through a
// connection of its own under SQLite's exclusive lock, which no other
// connection (of this process or another) may hold the file open beside.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

namespace yelk::db {

class Connection;
class Database;

/// The first 100 bytes of a database file.
using Header = std::array<std::uint8_t, 100>;

/// The page size `header` gives, when it is one SQLite reads (65536 is
/// written as 1).
std::optional<std::uint32_t> pageSizeOf(const Header& header);

/// `found`, the header of a database file of `fileSize` bytes, with every
/// field the store writes with one value put right; nothing when it needs
/// nothing, or strays in more than one such field, or names a later format
/// (both versions above 2), or is no header (too short). The size in pages
/// is put right from the file's size only when `logHoldsPages` is false (a
/// write-ahead log with pages can make the file longer than its header says).
std::optional<Header> mendedHeader(const Header& found, std::uint64_t fileSize, bool logHoldsPages);

/// Whether the header of the database file of `db`, read through its file
/// layer, is one mendedHeader puts right; false when it cannot be read
/// (what reads the file says why).
bool headerStrays(Connection& db);

/// A header put right in place: as it was found, and as it was written.
struct HeaderMend {
    Header found{};
    Header mended{};
};

/// Puts the header of the database file at `path` right in place
/// (mendedHeader), through a connection of its own, under SQLite's
/// exclusive lock, and flushes it; what it changed, nothing when the header
/// needed nothing (or the file is missing or empty). Throws DatabaseError
/// (busy) while another connection has the file open, files::FileError
/// when the file takes no changes.
std::optional<HeaderMend> mendHeader(const std::filesystem::path& path);

/// Puts back the bytes `mend` changed, where the header still holds them as
/// it wrote them, as mendHeader writes; throws as it does.
void putBackHeader(const std::filesystem::path& path, const HeaderMend& mend);

/// Runs `action` while a connection of its own holds SQLite's exclusive
/// lock on the database file at `path`, as mendHeader writes the header:
/// no other connection, of this process or another, has the file open
/// meanwhile. Throws DatabaseError (busy) while one has, and what `action` throws.
void whileAlone(const std::filesystem::path& path, const std::function<void()>& action);

/// mendHeader and putBackHeader for the file `database` has open: its
/// connections are closed and opened again around the change (a connection
/// caches what the header gave it), while a connection of the change's own
/// keeps SQLite's shared lock on the file throughout, so that there is no
/// moment without one. Throws as they do; the connections open again either way.
std::optional<HeaderMend> mendHeader(Database& database);
void putBackHeader(Database& database, const HeaderMend& mend);

}  // namespace yelk::db
