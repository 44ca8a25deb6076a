#pragma once
// Why a change to a file or a database failed, in words the user can act on,
// where the system's code says so: a full disk, a folder or disk that takes
// no changes, a database another program holds, a damaged file. The file and
// database layers word their errors with it, so every message built from
// their errors says it so; what SQLite reports is classified here alone.

#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace yelk::platform {

enum class StorageFailure {
    diskFull,            // ENOSPC, EDQUOT, SQLITE_FULL of a write
    temporarySpaceFull,  // SQLITE_FULL of a write of a temporary file (a sort, a temporary table)
    diskReadOnly,        // EROFS
    readOnly,            // EACCES, EPERM, SQLITE_READONLY: the item or its folder
    busy,                // SQLITE_BUSY, SQLITE_LOCKED: another connection holds the database
    damaged,             // what the file's own bytes cause, and a part the disk can't read
};

/// The failure the errno value `code` of a change (a write, a new item, a
/// removal, a rename) names; nothing for any other value.
std::optional<StorageFailure> storageFailureOfChange(int code);

/// One failure SQLite (or one of its virtual tables) reported, with what
/// tells its cause.
struct DatabaseFailure {
    /// The result code, primary or extended.
    int resultCode = 0;
    /// The errno of the system call that failed under it, if any.
    int systemCode = 0;
    /// SQLite's own words, never shown: some causes are told only there.
    std::string_view message;
    /// Whether the failing statement only reads the database (a query, a check).
    bool onlyReads = false;
    /// Whether the disk refused a write for want of space meanwhile, and
    /// whether that write was of a temporary file.
    bool spaceRefused = false;
    bool temporarySpace = false;
    /// Whether SQLite holds the database file read-only, and the file's
    /// path: it does so for a file that the disk or its permissions keep
    /// from changes, and for one whose own header names a newer format.
    bool heldReadOnly = false;
    std::string_view path{};
};

/// The failure SQLite reported. The disk's own state is told as such and
/// never as damage: a full disk or full space for temporary files, a
/// read-only disk or file, a database another connection holds. Damage is
/// everything the file's bytes cause: SQLITE_CORRUPT (a virtual table's
/// too), SQLITE_NOTADB, a file format SQLite or a virtual table cannot read
/// (FTS5's "invalid fts5 file format"), a read the disk refused (a sector it
/// cannot read; tried twice already, see DatabaseDisk), and SQLITE_FULL of a
/// statement that only reads while the disk refused no space, which SQLite
/// gives when the file's bytes name a page past the largest it allows, and
/// SQLITE_READONLY of a file SQLite holds read-only while it, its folder and
/// its disk take changes (its header's format version says so; tried by
/// opening the file for writing).
std::optional<StorageFailure> storageFailureOfDatabase(const DatabaseFailure& failure);
/// The same, from the result code alone (a statement that may write).
std::optional<StorageFailure> storageFailureOfDatabase(int resultCode, int systemCode = 0);
/// Whether the result code is of a read the disk refused: damage told as
/// a part of the file the disk couldn't read.
bool isUnreadablePart(int resultCode);

/// The failure a files::FileError of a change or a db::DatabaseError
/// carries; nothing for any other error.
std::optional<StorageFailure> storageFailure(const std::exception& error);

/// Whether `error` is a database failure that finds the file damaged.
bool isDamagedDatabase(const std::exception& error);

/// The failure in words, to follow a colon: "the disk is full", "the disk is
/// read-only", "it or its folder is read-only", "the file is damaged".
std::string describe(StorageFailure failure);
/// The failure of a database with result code `resultCode` in words, to
/// follow a colon: as describe, and "the disk couldn't read part of the
/// library's file" for a part of it the disk couldn't read.
std::string describeDatabase(StorageFailure failure, int resultCode);

}  // namespace yelk::platform
