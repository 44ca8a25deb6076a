#pragma once
// Why a change to a file or a database failed, in words the user can act on,
// where the system's code says so: a full disk, a folder or disk that takes
// no changes, a damaged file. The file and database layers word their
// errors with it, so every message built from their errors says it so.

#include <exception>
#include <optional>
#include <string>

namespace yelk::platform {

enum class StorageFailure {
    diskFull,      // ENOSPC, EDQUOT, SQLITE_FULL
    diskReadOnly,  // EROFS
    readOnly,      // EACCES, EPERM, SQLITE_READONLY: the item or its folder
    damaged,       // SQLITE_CORRUPT, SQLITE_NOTADB
};

/// The failure the errno value `code` of a change (a write, a new item, a
/// removal, a rename) names; nothing for any other value.
std::optional<StorageFailure> storageFailureOfChange(int code);
/// The failure a SQLite result code (primary or extended) names; `systemCode`
/// is the errno of the system call that failed under it, if any, which
/// words the failure to open a file.
std::optional<StorageFailure> storageFailureOfDatabase(int resultCode, int systemCode = 0);
/// The failure a files::FileError of a change or a db::DatabaseError
/// carries; nothing for any other error.
std::optional<StorageFailure> storageFailure(const std::exception& error);

/// Whether `error` is a database failure that finds the file damaged.
bool isDamagedDatabase(const std::exception& error);
/// Whether `error`, met by statements that only read the file, finds it
/// damaged: as isDamagedDatabase, and a full database too (SQLITE_FULL), which
/// a read meets only when the file's own bytes name a page above the largest
/// SQLite allows (a chain pointer gone wrong). A write's full disk is not this.
bool isDamagedDatabaseRead(const std::exception& error);

/// The failure in words, to follow a colon: "the disk is full", "the disk is
/// read-only", "it or its folder is read-only", "the file is damaged".
std::string describe(StorageFailure failure);

}  // namespace yelk::platform
