#include "Platform/StorageFailure.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "Platform/Database.hpp"
#include "Platform/Files.hpp"

namespace yelk::platform {

std::optional<StorageFailure> storageFailureOfChange(int code) {
    switch (code) {
        case ENOSPC:
        case EDQUOT: return StorageFailure::diskFull;
        case EROFS: return StorageFailure::diskReadOnly;
        case EACCES:
        case EPERM: return StorageFailure::readOnly;
        default: return std::nullopt;
    }
}

bool isUnreadablePart(int resultCode) {
    // The system's VFS gives SQLITE_IOERR_CORRUPTFS for EIO and the like.
    return resultCode == SQLITE_IOERR_READ || resultCode == SQLITE_IOERR_CORRUPTFS ||
           resultCode == SQLITE_IOERR_SHORT_READ;
}

namespace {

/// Why the file at `path` takes no changes: the disk, the file or its folder
/// refuses them, as the permissions of the file and its folder tell; nothing when it takes them.
std::optional<StorageFailure> refusedChanges(const std::string& path) {
    const std::string folder = std::filesystem::path(path).parent_path().string();
    struct statvfs disk {};
    if (::statvfs(folder.empty() ? "." : folder.c_str(), &disk) == 0 && (disk.f_flag & ST_RDONLY)) {
        return StorageFailure::diskReadOnly;
    }
    // Asked, never opened: a close of any descriptor of the file drops every
    // lock SQLite's connections of this process hold on it.
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
        return storageFailureOfChange(errno).value_or(StorageFailure::readOnly);
    }
    if (::faccessat(AT_FDCWD, folder.empty() ? "." : folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        return storageFailureOfChange(errno).value_or(StorageFailure::readOnly);
    }
    return std::nullopt;
}

}  // namespace

std::optional<StorageFailure> storageFailureOfDatabase(const DatabaseFailure& failure) {
    switch (failure.resultCode & 0xff) {
        case SQLITE_FULL:
            if (failure.spaceRefused) {
                return failure.temporarySpace ? StorageFailure::temporarySpaceFull : StorageFailure::diskFull;
            }
            // Nothing was refused: a statement that only reads names a page
            // past the largest SQLite allows, which only the file's own
            // bytes point to (a chain pointer gone wrong).
            return failure.onlyReads ? StorageFailure::damaged : StorageFailure::diskFull;
        case SQLITE_READONLY:
            // A file SQLite holds read-only that takes changes: its own
            // header names a format newer than SQLite's (a bit the disk
            // changed in the write version).
            if (failure.resultCode == SQLITE_READONLY && failure.heldReadOnly && !failure.path.empty()) {
                return refusedChanges(std::string(failure.path)).value_or(StorageFailure::damaged);
            }
            return StorageFailure::readOnly;
        case SQLITE_BUSY:
        case SQLITE_LOCKED: return StorageFailure::busy;
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB: return StorageFailure::damaged;
        case SQLITE_ERROR:
            // A format SQLite or a virtual table cannot read: "unsupported
            // file format", FTS5's "invalid fts5 file format (found 12,
            // expected 4) - run 'rebuild'".
            if (failure.message.find("file format") != std::string_view::npos) return StorageFailure::damaged;
            return std::nullopt;
        // SQLite says only that it could not open or write a file (the
        // database, its journal or its log); the system says why.
        case SQLITE_CANTOPEN:
        case SQLITE_IOERR:
            if (isUnreadablePart(failure.resultCode)) return StorageFailure::damaged;
            return storageFailureOfChange(failure.systemCode);
        default: return std::nullopt;
    }
}

std::optional<StorageFailure> storageFailureOfDatabase(int resultCode, int systemCode) {
    DatabaseFailure failure;
    failure.resultCode = resultCode;
    failure.systemCode = systemCode;
    return storageFailureOfDatabase(failure);
}

std::optional<StorageFailure> storageFailure(const std::exception& error) {
    if (const auto* database = dynamic_cast<const db::DatabaseError*>(&error)) return database->failure();
    if (const auto* file = dynamic_cast<const files::FileError*>(&error)) {
        return storageFailureOfChange(file->code());
    }
    return std::nullopt;
}

bool isDamagedDatabase(const std::exception& error) {
    return dynamic_cast<const db::DatabaseError*>(&error) && storageFailure(error) == StorageFailure::damaged;
}

std::string describe(StorageFailure failure) {
    switch (failure) {
        case StorageFailure::diskFull: return "the disk is full";
        case StorageFailure::temporarySpaceFull: return "the space for temporary files is full";
        case StorageFailure::diskReadOnly: return "the disk is read-only";
        case StorageFailure::readOnly: return "it or its folder is read-only";
        case StorageFailure::busy: return "another program is using it";
        case StorageFailure::damaged: return "the file is damaged";
    }
    return {};
}

std::string describeDatabase(StorageFailure failure, int resultCode) {
    if (failure == StorageFailure::damaged && isUnreadablePart(resultCode)) {
        return "the disk couldn't read part of the library's file";
    }
    return describe(failure);
}

}  // namespace yelk::platform
