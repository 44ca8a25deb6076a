#include "Platform/StorageFailure.hpp"

#include <sqlite3.h>

#include <cerrno>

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

std::optional<StorageFailure> storageFailureOfDatabase(int resultCode, int systemCode) {
    switch (resultCode & 0xff) {
        case SQLITE_FULL: return StorageFailure::diskFull;
        case SQLITE_READONLY: return StorageFailure::readOnly;
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB: return StorageFailure::damaged;
        // SQLite says only that it could not open or write a file (the
        // database, its journal or its log); the system says why.
        case SQLITE_CANTOPEN:
        case SQLITE_IOERR: return storageFailureOfChange(systemCode);
        default: return std::nullopt;
    }
}

std::optional<StorageFailure> storageFailure(const std::exception& error) {
    if (const auto* database = dynamic_cast<const db::DatabaseError*>(&error)) {
        return storageFailureOfDatabase(database->code(), database->systemCode());
    }
    if (const auto* file = dynamic_cast<const files::FileError*>(&error)) {
        return storageFailureOfChange(file->code());
    }
    return std::nullopt;
}

bool isDamagedDatabase(const std::exception& error) {
    return dynamic_cast<const db::DatabaseError*>(&error) && storageFailure(error) == StorageFailure::damaged;
}

bool isDamagedDatabaseRead(const std::exception& error) {
    if (!dynamic_cast<const db::DatabaseError*>(&error)) return false;
    const auto failure = storageFailure(error);
    return failure == StorageFailure::damaged || failure == StorageFailure::diskFull;
}

std::string describe(StorageFailure failure) {
    switch (failure) {
        case StorageFailure::diskFull: return "the disk is full";
        case StorageFailure::diskReadOnly: return "the disk is read-only";
        case StorageFailure::readOnly: return "it or its folder is read-only";
        case StorageFailure::damaged: return "the file is damaged";
    }
    return {};
}

}  // namespace yelk::platform
