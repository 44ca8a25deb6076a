/*
 * Registers a VFS that passes every call to the VFS below, looked up again on each call, and adds
 * checks to reads and writes. Each open file is a DiskFile whose base gives SQLite this file's
 * methods and whose below is the lower VFS's own file, allocated at open and freed at close. Reads
 * that fail twice and writes refused for space are counted per thread, and refusals copies those
 * counts out.
 */
#include "Platform/DatabaseDisk.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace yelk::db::disk {

namespace {

// Kept per thread, so that comparing counts before and after a statement sees only what that
// thread met; the counts only grow.
thread_local Refusals refusedOnThisThread;

/// One open file: the file of the VFS below, and whether it is temporary.
struct DiskFile {
    // Comes first, so that the sqlite3_file SQLite hands back is the DiskFile itself, in the
    // sizeof(DiskFile) bytes that vfsName asks for.
    sqlite3_file base;
    sqlite3_file* below;
    bool temporary;
};

sqlite3_file* below(sqlite3_file* file) { return reinterpret_cast<DiskFile*>(file)->below; }

/// The VFS the files are opened with: the default one (a test's faults,
/// say), or the system's own when that is this one.
sqlite3_vfs* vfsBelow() {
    sqlite3_vfs* found = sqlite3_vfs_find(nullptr);
    // The fallback keeps this VFS from wrapping itself if it were the default, which would recurse
    // on every call.
    if (!found || std::strcmp(found->zName, vfsName()) == 0) found = sqlite3_vfs_find("unix");
    return found;
}

int closeFile(sqlite3_file* file) {
    auto* self = reinterpret_cast<DiskFile*>(file);
    const int rc = self->below->pMethods->xClose(self->below);
    // Freed even when the lower close reports an error.
    sqlite3_free(self->below);
    self->below = nullptr;
    return rc;
}

int readFile(sqlite3_file* file, void* into, int amount, sqlite3_int64 offset) {
    sqlite3_file* inner = below(file);
    const int rc = inner->pMethods->xRead(inner, into, amount, offset);
    // A sector the disk could not read this time may read the next: once
    // more, then what it says stands. (A short read is the end of the file.)
    if (rc != SQLITE_IOERR_READ && rc != SQLITE_IOERR_CORRUPTFS) return rc;
    // The second answer is the one returned; a success fills `into` as if nothing had failed, and
    // only a second failure is counted.
    const int again = inner->pMethods->xRead(inner, into, amount, offset);
    if (again == SQLITE_IOERR_READ || again == SQLITE_IOERR_CORRUPTFS) ++refusedOnThisThread.reads;
    return again;
}

int writeFile(sqlite3_file* file, const void* bytes, int amount, sqlite3_int64 offset) {
    sqlite3_file* inner = below(file);
    const int rc = inner->pMethods->xWrite(inner, bytes, amount, offset);
    // Masking the low byte matches SQLITE_FULL and every extended code built on it.
    if ((rc & 0xff) == SQLITE_FULL) {
        ++refusedOnThisThread.space;
        // Overwritten on each refusal, so it describes only the latest one.
        refusedOnThisThread.temporarySpace = reinterpret_cast<DiskFile*>(file)->temporary;
    }
    return rc;
}

int truncateFile(sqlite3_file* f, sqlite3_int64 size) { return below(f)->pMethods->xTruncate(below(f), size); }
int syncFile(sqlite3_file* f, int flags) { return below(f)->pMethods->xSync(below(f), flags); }
int fileSize(sqlite3_file* f, sqlite3_int64* size) { return below(f)->pMethods->xFileSize(below(f), size); }
int lockFile(sqlite3_file* f, int level) { return below(f)->pMethods->xLock(below(f), level); }
int unlockFile(sqlite3_file* f, int level) { return below(f)->pMethods->xUnlock(below(f), level); }
int checkReservedLock(sqlite3_file* f, int* out) { return below(f)->pMethods->xCheckReservedLock(below(f), out); }
int fileControl(sqlite3_file* f, int op, void* argument) {
    return below(f)->pMethods->xFileControl(below(f), op, argument);
}
int sectorSize(sqlite3_file* f) { return below(f)->pMethods->xSectorSize(below(f)); }
int deviceCharacteristics(sqlite3_file* f) { return below(f)->pMethods->xDeviceCharacteristics(below(f)); }
int shmMap(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
    return below(f)->pMethods->xShmMap(below(f), region, size, extend, out);
}
int shmLock(sqlite3_file* f, int offset, int count, int flags) {
    return below(f)->pMethods->xShmLock(below(f), offset, count, flags);
}
void shmBarrier(sqlite3_file* f) { below(f)->pMethods->xShmBarrier(below(f)); }
int shmUnmap(sqlite3_file* f, int remove) { return below(f)->pMethods->xShmUnmap(below(f), remove); }
int fetch(sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
    return below(f)->pMethods->xFetch(below(f), offset, amount, out);
}
int unfetch(sqlite3_file* f, sqlite3_int64 offset, void* pages) {
    return below(f)->pMethods->xUnfetch(below(f), offset, pages);
}

/// The methods of a file whose file below has methods of `version`: SQLite
/// calls none that version lacks.
const sqlite3_io_methods* methodsOf(int version) {
    static const sqlite3_io_methods methods[] = {
        {1, closeFile, readFile, writeFile, truncateFile, syncFile, fileSize, lockFile, unlockFile, checkReservedLock,
         fileControl, sectorSize, deviceCharacteristics, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
        {2, closeFile, readFile, writeFile, truncateFile, syncFile, fileSize, lockFile, unlockFile, checkReservedLock,
         fileControl, sectorSize, deviceCharacteristics, shmMap, shmLock, shmBarrier, shmUnmap, nullptr, nullptr},
        {3, closeFile, readFile, writeFile, truncateFile, syncFile, fileSize, lockFile, unlockFile, checkReservedLock,
         fileControl, sectorSize, deviceCharacteristics, shmMap, shmLock, shmBarrier, shmUnmap, fetch, unfetch},
    };
    // Clamps the version into 1..3: version 0 gets the first row (index 0), and version 5 gets the
    // third (index 2).
    return &methods[std::min(std::max(version, 1), 3) - 1];
}

int openFile(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    auto* self = reinterpret_cast<DiskFile*>(file);
    // Cleared before anything can fail, since SQLite calls xClose after a failed open only when
    // pMethods is set.
    self->base.pMethods = nullptr;
    self->below = nullptr;
    sqlite3_vfs* vfs = vfsBelow();
    // The lower file is a separate allocation of its own szOsFile size, zeroed so that its
    // pMethods reads null unless its xOpen sets it.
    auto* inner = static_cast<sqlite3_file*>(sqlite3_malloc(vfs->szOsFile));
    if (!inner) return SQLITE_NOMEM;
    std::memset(inner, 0, static_cast<std::size_t>(vfs->szOsFile));
    const int rc = vfs->xOpen(vfs, name, inner, flags, outFlags);
    // A file whose methods are set is closed even when its opening failed.
    if (!inner->pMethods) {
        sqlite3_free(inner);
        // An open that reported success but set no methods becomes SQLITE_CANTOPEN, so SQLite
        // never uses a file without methods.
        return rc == SQLITE_OK ? SQLITE_CANTOPEN : rc;
    }
    self->below = inner;
    constexpr int temporaryFiles =
        SQLITE_OPEN_TEMP_DB | SQLITE_OPEN_TEMP_JOURNAL | SQLITE_OPEN_TRANSIENT_DB | SQLITE_OPEN_SUBJOURNAL;
    // A null name is SQLite asking for a temporary file; only writes to files marked here set
    // temporarySpace.
    self->temporary = !name || (flags & temporaryFiles) != 0;
    self->base.pMethods = methodsOf(inner->pMethods->iVersion);
    return rc;
}

// These calls take no file and pass straight to the VFS below.
int deleteFile(sqlite3_vfs*, const char* name, int syncFolder) {
    sqlite3_vfs* vfs = vfsBelow();
    return vfs->xDelete(vfs, name, syncFolder);
}
int accessFile(sqlite3_vfs*, const char* name, int flags, int* out) {
    sqlite3_vfs* vfs = vfsBelow();
    return vfs->xAccess(vfs, name, flags, out);
}
int fullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
    sqlite3_vfs* vfs = vfsBelow();
    return vfs->xFullPathname(vfs, name, size, out);
}
void* dlOpen(sqlite3_vfs*, const char* name) {
    sqlite3_vfs* vfs = vfsBelow();
    return vfs->xDlOpen(vfs, name);
}
void dlError(sqlite3_vfs*, int size, char* out) {
    sqlite3_vfs* vfs = vfsBelow();
    vfs->xDlError(vfs, size, out);
}
void (*dlSym(sqlite3_vfs*, void* library, const char* symbol))(void) {
    sqlite3_vfs* vfs = vfsBelow();
    return vfs->xDlSym(vfs, library, symbol);
}
void dlClose(sqlite3_vfs*, void* library) {
    sqlite3_vfs* vfs = vfsBelow();
    vfs->xDlClose(vfs, library);
}
int randomness(sqlite3_vfs*, int size, char* out) {
    sqlite3_vfs* vfs = vfsBelow();
    return vfs->xRandomness(vfs, size, out);
}
int sleepFor(sqlite3_vfs*, int microseconds) {
    sqlite3_vfs* vfs = vfsBelow();
    return vfs->xSleep(vfs, microseconds);
}
int currentTime(sqlite3_vfs*, double* out) {
    sqlite3_vfs* vfs = vfsBelow();
    return vfs->xCurrentTime(vfs, out);
}
int lastError(sqlite3_vfs*, int size, char* out) {
    sqlite3_vfs* vfs = vfsBelow();
    return vfs->xGetLastError ? vfs->xGetLastError(vfs, size, out) : 0;
}
int currentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) {
    sqlite3_vfs* vfs = vfsBelow();
    // Without a lower millisecond clock, the Julian day number is multiplied by 86,400,000
    // milliseconds a day; for example, 1.5 days becomes 129600000.
    if (vfs->iVersion >= 2 && vfs->xCurrentTimeInt64) return vfs->xCurrentTimeInt64(vfs, out);
    double days = 0;
    const int rc = vfs->xCurrentTime(vfs, &days);
    *out = static_cast<sqlite3_int64>(days * 86400000.0);
    return rc;
}

}  // namespace

const char* vfsName() {
    static constexpr const char* name = "yelk-disk";
    static std::once_flag once;
    std::call_once(once, [] {
        // If the lambda throws, std::call_once counts it as not run, and the next call tries
        // again.
        if (sqlite3_initialize() != SQLITE_OK) throw std::runtime_error("SQLite could not be set up.");
        sqlite3_vfs* system = sqlite3_vfs_find("unix");
        if (!system) throw std::runtime_error("SQLite has no way to the disk (\"unix\").");
        // Static because SQLite keeps the pointer it is given while the VFS stays registered.
        static sqlite3_vfs vfs{};
        // Version 2 covers xCurrentTimeInt64 and no more.
        vfs.iVersion = 2;
        vfs.szOsFile = sizeof(DiskFile);
        vfs.mxPathname = system->mxPathname;
        vfs.zName = name;
        vfs.xOpen = openFile;
        vfs.xDelete = deleteFile;
        vfs.xAccess = accessFile;
        vfs.xFullPathname = fullPathname;
        vfs.xDlOpen = dlOpen;
        vfs.xDlError = dlError;
        vfs.xDlSym = dlSym;
        vfs.xDlClose = dlClose;
        vfs.xRandomness = randomness;
        vfs.xSleep = sleepFor;
        vfs.xCurrentTime = currentTime;
        vfs.xGetLastError = lastError;
        vfs.xCurrentTimeInt64 = currentTimeInt64;
        // Passing 0 leaves the default VFS as it was; connections reach this one only by naming
        // it.
        sqlite3_vfs_register(&vfs, 0);
    });
    return name;
}

// Returns a copy, so a caller can keep one from before a statement and compare it with one taken
// after.
Refusals refusals() { return refusedOnThisThread; }

}  // namespace yelk::db::disk
