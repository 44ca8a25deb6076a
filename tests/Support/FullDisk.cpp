#include "Support/FullDisk.hpp"

#include <sqlite3.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <stdexcept>

#include "Platform/Files.hpp"

namespace yelk::testing {

namespace {

std::atomic<bool> diskFull{false};
std::mutex lastMutex;
std::function<bool(const files::Access&)> lastRoom;

// SQLite's side: the "unix" VFS whose files refuse writes while the disk is full.
sqlite3_vfs* unixVfs = nullptr;
sqlite3_vfs fullDiskVfs;
const sqlite3_io_methods* unixMethods = nullptr;
sqlite3_io_methods fullDiskMethods;

int refusingWrite(sqlite3_file* file, const void* bytes, int amount, sqlite3_int64 offset) {
    if (diskFull.load()) return SQLITE_FULL;
    return unixMethods->xWrite(file, bytes, amount, offset);
}

int openOnFullDisk(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    const int rc = unixVfs->xOpen(unixVfs, name, file, flags, outFlags);
    if (rc == SQLITE_OK && file->pMethods) {
        if (!unixMethods) {
            unixMethods = file->pMethods;
            fullDiskMethods = *unixMethods;
            fullDiskMethods.xWrite = refusingWrite;
        }
        if (file->pMethods == unixMethods) file->pMethods = &fullDiskMethods;
    }
    return rc;
}

/// What the seam says for each change that needs space.
const char* verbOf(files::Operation operation) {
    switch (operation) {
        case files::Operation::write:
        case files::Operation::truncate: return "Couldn't write";
        case files::Operation::create: return "Couldn't create";
        case files::Operation::mkdir: return "Couldn't create the folder";
        default: return nullptr;
    }
}

}  // namespace

FullDisk::FullDisk() {
    static std::once_flag once;
    std::call_once(once, [] {
        sqlite3_initialize();
        unixVfs = sqlite3_vfs_find("unix");
        if (!unixVfs) throw std::runtime_error("SQLite has no \"unix\" VFS");
        fullDiskVfs = *unixVfs;
        fullDiskVfs.zName = "yelk-full-disk";
        fullDiskVfs.pNext = nullptr;
        fullDiskVfs.xOpen = openOnFullDisk;
    });
    diskFull.store(false);
    sqlite3_vfs_register(&fullDiskVfs, 1);
    files::setAccessHook([](const files::Access& access) {
        if (!diskFull.load()) {
            const std::lock_guard lock(lastMutex);
            if (lastRoom && lastRoom(access)) {
                lastRoom = nullptr;
                diskFull.store(true);
            }
            return;
        }
        if (const char* verb = verbOf(access.operation)) throw files::FileError::of(verb, access.path, ENOSPC);
    });
}

FullDisk::~FullDisk() {
    files::setAccessHook({});
    {
        const std::lock_guard lock(lastMutex);
        lastRoom = nullptr;
    }
    diskFull.store(false);
    sqlite3_vfs_register(unixVfs, 1);
    sqlite3_vfs_unregister(&fullDiskVfs);
}

void FullDisk::fill() { diskFull.store(true); }

void FullDisk::fillAfter(std::function<bool(const files::Access&)> last) {
    const std::lock_guard lock(lastMutex);
    lastRoom = std::move(last);
}

const std::vector<FullDisk::FolderMoment>& FullDisk::folderMoments() {
    static const std::vector<FolderMoment> moments{
        {"from the start", nullptr, "Couldn't create the folder"},
        {"for a file inside", [](const files::Access& access) { return access.operation == files::Operation::mkdir; },
         "Couldn't create"},
        {"for bytes of a file inside",
         [](const files::Access& access) { return access.operation == files::Operation::create; }, "Couldn't write"},
    };
    return moments;
}

void FullDisk::fillAt(const FolderMoment& moment) {
    if (moment.last) {
        fillAfter(moment.last);
    } else {
        fill();
    }
}

void FullDisk::free() {
    {
        const std::lock_guard lock(lastMutex);
        lastRoom = nullptr;
    }
    diskFull.store(false);
}

}  // namespace yelk::testing
