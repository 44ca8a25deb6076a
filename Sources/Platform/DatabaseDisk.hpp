#pragma once
// SQLite's way to the disk for every Database: the files of the VFS that is
// the default when a file is opened, with two things added. A read the disk
// refuses (an I/O error, as a sector it cannot read gives) is tried once more
// before SQLite hears of it, as a disk's passing fault reads the second time;
// one that fails again is remembered on the thread that read, as SQLite
// reports it as damage of the file in general. A write refused for want of
// space is remembered on the thread that wrote,
// so that a failure SQLite reports as a full database is told by what caused
// it: the disk, the space for temporary files, or (when nothing was refused)
// the file's own bytes naming a page past the largest SQLite allows.

#include <cstdint>

namespace yelk::db::disk {

/// The name of the VFS a Database opens its connections with; made known
/// to SQLite on the first call.
const char* vfsName();

/// What the disk refused on this thread so far: compared before and after
/// a statement.
struct Refusals {
    /// Writes refused for want of space.
    std::uint64_t space = 0;
    /// Whether the last of them was a write of a temporary file (a sort, a
    /// temporary table, a statement's journal), which lives in the folder
    /// for temporary files rather than beside the database.
    bool temporarySpace = false;
    /// Reads that failed twice (a sector the disk cannot read).
    std::uint64_t reads = 0;
};
Refusals refusals();

}  // namespace yelk::db::disk
