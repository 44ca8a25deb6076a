/*
 * Gives SQLite a disk that can run out of space or fail reads, by registering a VFS that copies
 * the system's "unix" VFS and makes itself the default. Its open wraps each file's method table so
 * that reads, writes and closes pass through the checks here before reaching the system's methods.
 * Files are matched to faults by device and inode, which are recorded at open time in a map keyed
 * by SQLite's file handle. The space setting, the unreadable pages and the open hook are
 * process-wide, each behind an atomic or a mutex. A DiskFaults must exist before the connections
 * it should affect are opened.
 */
#include "Support/DiskFaults.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>

#include "Support/DamagedDatabase.hpp"

namespace yelk::testing {

namespace {

// Kept as an int so a plain atomic can hold the enum and be read on every write without a lock.
std::atomic<int> space{static_cast<int>(DiskFaults::Space::free)};
std::atomic<int> failedReadCount{0};

/// The pages that will not read, of one file (by its device and inode).
struct Unreadable {
    // Device and inode identify the file whatever path opened it.
    dev_t device = 0;
    ino_t inode = 0;
    std::uint32_t pageSize = 0;
    std::set<std::uint32_t> pages;
    /// Reads still to fail; negative: every one.
    int failures = 0;
    /// A page written anew reads again.
    bool remaps = true;
};
std::mutex unreadableMutex;
Unreadable unreadable;

/// What SQLite opened: its methods, whether it is temporary, and which file.
struct OpenFile {
    const sqlite3_io_methods* system = nullptr;
    bool temporary = false;
    dev_t device = 0;
    ino_t inode = 0;
};
std::mutex filesMutex;
// Keyed by the handle SQLite passes back into every file method, which is how the wrappers find
// the system's methods and the file's identity.
std::map<const sqlite3_file*, OpenFile> openFiles;
/// The system's methods (a file without locks has its own) and ours over each.
std::map<const sqlite3_io_methods*, sqlite3_io_methods> faultsMethods;

std::mutex openingMutex;
std::function<void(const std::filesystem::path&)> openingHook;

sqlite3_vfs* systemVfs = nullptr;
sqlite3_vfs faultsVfs;

OpenFile openFileOf(const sqlite3_file* file) {
    const std::lock_guard lock(filesMutex);
    const auto found = openFiles.find(file);
    // A file that was not seen opening gets an empty entry, which matches no fault while pages are
    // set.
    return found == openFiles.end() ? OpenFile{} : found->second;
}

/// Whether the read of `amount` bytes at `offset` of `file` fails.
bool failsToRead(const sqlite3_file* file, int amount, sqlite3_int64 offset) {
    const auto open = openFileOf(file);
    const std::lock_guard lock(unreadableMutex);
    if (unreadable.failures == 0 || unreadable.pages.empty() || open.inode != unreadable.inode ||
        open.device != unreadable.device) {
        return false;
    }
    // Pages count from 1. For example, with 4096-byte pages a read of 4096 bytes at offset 4096
    // covers only page 2, and 100 bytes at offset 0 cover page 1.
    const auto first = static_cast<std::uint32_t>(offset / unreadable.pageSize) + 1;
    const auto last = static_cast<std::uint32_t>((offset + amount - 1) / unreadable.pageSize) + 1;
    // The smallest unreadable page at or after `first`. The read fails only if that page is not
    // past `last`.
    const auto hit = unreadable.pages.lower_bound(first);
    if (hit == unreadable.pages.end() || *hit > last) return false;
    // A negative count is never decreased, so those pages fail on every read.
    if (unreadable.failures > 0) --unreadable.failures;
    return true;
}

int faultyRead(sqlite3_file* file, void* into, int amount, sqlite3_int64 offset) {
    if (failsToRead(file, amount, offset)) {
        ++failedReadCount;
        // As the system's VFS tells a read that failed with EIO.
        errno = EIO;
        return SQLITE_IOERR_CORRUPTFS;
    }
    // Reads that are not failed go to the method table the system VFS installed for this file.
    return openFileOf(file).system->xRead(file, into, amount, offset);
}

/// A disk puts a sector written anew where it reads: the pages `amount`
/// bytes at `offset` of `file` cover read again.
void rewritten(const OpenFile& open, int amount, sqlite3_int64 offset) {
    const std::lock_guard lock(unreadableMutex);
    if (!unreadable.remaps || unreadable.pages.empty() || open.inode != unreadable.inode ||
        open.device != unreadable.device) {
        return;
    }
    const auto first = static_cast<std::uint32_t>(offset / unreadable.pageSize) + 1;
    const auto last = static_cast<std::uint32_t>((offset + amount - 1) / unreadable.pageSize) + 1;
    // Every unreadable page from `first` to `last` inclusive is forgotten, because the write
    // covered it.
    unreadable.pages.erase(unreadable.pages.lower_bound(first), unreadable.pages.upper_bound(last));
}

int faultyWrite(sqlite3_file* file, const void* bytes, int amount, sqlite3_int64 offset) {
    const auto now = static_cast<DiskFaults::Space>(space.load());
    const auto open = openFileOf(file);
    if (now == DiskFaults::Space::full || (now == DiskFaults::Space::fullForTemporaryFiles && open.temporary)) {
        errno = ENOSPC;
        return SQLITE_FULL;
    }
    const int rc = open.system->xWrite(file, bytes, amount, offset);
    // Only a write that succeeded makes its pages readable again.
    if (rc == SQLITE_OK) rewritten(open, amount, offset);
    return rc;
}

int closeFile(sqlite3_file* file) {
    const sqlite3_io_methods* system = nullptr;
    {
        const std::lock_guard lock(filesMutex);
        const auto found = openFiles.find(file);
        system = found->second.system;
        openFiles.erase(found);
    }
    return system->xClose(file);
}

int openFile(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    // The hook is copied under the lock and run outside it, so a hook that calls whenOpening
    // itself does not deadlock on this mutex.
    if (name && (flags & SQLITE_OPEN_MAIN_DB) != 0) {
        std::function<void(const std::filesystem::path&)> opening;
        {
            const std::lock_guard lock(openingMutex);
            opening = openingHook;
        }
        if (opening) opening(name);
    }
    const int rc = systemVfs->xOpen(systemVfs, name, file, flags, outFlags);
    // When the system open leaves no methods, SQLite will not call close, so there is nothing to
    // wrap or record.
    if (!file->pMethods) return rc;
    constexpr int temporaryFiles =
        SQLITE_OPEN_TEMP_DB | SQLITE_OPEN_TEMP_JOURNAL | SQLITE_OPEN_TRANSIENT_DB | SQLITE_OPEN_SUBJOURNAL;
    OpenFile open;
    open.system = file->pMethods;
    // A file with no name, or one opened with a temporary flag, counts as temporary for
    // Space::fullForTemporaryFiles.
    open.temporary = !name || (flags & temporaryFiles) != 0;
    struct stat status {};
    // stat runs after the system open, so a database it just created already has an inode.
    if (name && ::stat(name, &status) == 0) {
        open.device = status.st_dev;
        open.inode = status.st_ino;
    }
    const std::lock_guard lock(filesMutex);
    // One wrapped table is made per distinct system table and reused. Nodes of a std::map never
    // move, so the pointer given to SQLite stays valid.
    auto [ours, made] = faultsMethods.try_emplace(open.system, *open.system);
    if (made) {
        ours->second.xRead = faultyRead;
        ours->second.xWrite = faultyWrite;
        ours->second.xClose = closeFile;
    }
    openFiles[file] = open;
    file->pMethods = &ours->second;
    return rc;
}

}  // namespace

DiskFaults::DiskFaults() {
    static std::once_flag once;
    // The VFS is registered once per process and stays registered. The 1 makes it the default, so
    // connections opened without naming a VFS go through it.
    std::call_once(once, [] {
        sqlite3_initialize();
        systemVfs = sqlite3_vfs_find("unix");
        if (!systemVfs) throw std::runtime_error("SQLite has no \"unix\" VFS");
        faultsVfs = *systemVfs;
        faultsVfs.zName = "yelk-test-disk-faults";
        // Cleared because registering links the VFS into SQLite's own list.
        faultsVfs.pNext = nullptr;
        faultsVfs.xOpen = openFile;
        sqlite3_vfs_register(&faultsVfs, 1);
    });
    // Each new DiskFaults starts with no faults and a zero count, whatever an earlier one left.
    setSpace(Space::free);
    makeUnreadable({}, {}, 0);
    failedReadCount.store(0);
}

DiskFaults::~DiskFaults() {
    // The VFS remains in place after destruction, passing everything through while no fault is
    // set.
    whenOpening({});
    setSpace(Space::free);
    makeUnreadable({}, {}, 0);
}

void DiskFaults::setSpace(Space now) { space.store(static_cast<int>(now)); }

void DiskFaults::makeUnreadable(const std::filesystem::path& file, std::vector<std::uint32_t> pages, int failures,
                                Remapping remapping) {
    Unreadable next;
    // An empty path leaves `next` empty, which clears every unreadable page.
    if (!file.empty()) {
        struct stat status {};
        if (::stat(file.c_str(), &status) != 0) throw std::runtime_error("No file at " + file.string());
        next.device = status.st_dev;
        next.inode = status.st_ino;
        // The page size comes from the file's header, so page numbers map to the same byte ranges
        // SQLite reads.
        next.pageSize = pageSizeOf(file);
        next.pages.insert(pages.begin(), pages.end());
        next.failures = failures;
        next.remaps = remapping == Remapping::writtenReads;
    }
    const std::lock_guard lock(unreadableMutex);
    unreadable = std::move(next);
}

int DiskFaults::failedReads() const { return failedReadCount.load(); }

void DiskFaults::whenOpening(std::function<void(const std::filesystem::path& file)> opening) {
    const std::lock_guard lock(openingMutex);
    openingHook = std::move(opening);
}

}  // namespace yelk::testing
