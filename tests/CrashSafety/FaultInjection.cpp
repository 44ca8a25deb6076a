/*
 * Wraps SQLite's "unix" VFS and the platform file seam's access hook, so that every watched file
 * operation passes through onEvent. onEvent counts each one as a change or an access and, once
 * armed, kills the process, cuts the modelled power or fails the operation at the chosen number.
 * All state is process-wide and set together by arm: the action, which counter the target applies
 * to, the target, both counters, the full-disk latch and the shared Trace. While a power loss is
 * armed, each watched change is also reported to the PowerLoss model before it runs, so a cut can
 * undo what was never flushed. installFaultInjection must run before the first database opens, and
 * passUntouched exempts whole folders from all of this.
 */
#include "FaultInjection.hpp"

#include <sqlite3.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string_view>

#include "Platform/Files.hpp"
#include "PowerLoss.hpp"

namespace yelk::crash {

namespace {

// arm clears this first and sets it last, so onEvent never acts on a half-rewritten arming.
std::atomic<bool> armed{false};
std::atomic<int> currentAction{static_cast<int>(Action::count)};
std::atomic<int> currentCounted{static_cast<int>(Counted::changes)};
std::atomic<bool> exchangeAllowed{true};
// Latched by the first hit of a fail target and cleared only by arm; while set, every operation
// refusedWhenFull accepts keeps failing.
std::atomic<bool> diskFull{false};
// Compared with the counter value after its increment, so target 1 is the first operation of the
// counted kind.
std::atomic<std::int64_t> targetEvent{0};
std::atomic<std::int64_t> changeCounter{0};
std::atomic<std::int64_t> accessCounter{0};
// Null means nothing is reported: neither counts nor the hit.
std::atomic<Trace*> currentTrace{nullptr};

/// What a power cut would undo; followed only while a power loss is armed.
PowerLoss powerLoss;
// Guards powerLoss and tearing, which SQLite's threads and the file seam may reach at once.
std::mutex powerLossMutex;
// Seeded by seedPowerLoss; it picks whether a cut tears and drives the cut itself, so one seed
// replays one cut.
std::mt19937_64 tearing;

// Only a power-loss arming feeds the model, so kills and failures cost no bookkeeping.
bool followsPowerLoss() { return armed.load() && static_cast<Action>(currentAction.load()) == Action::powerLoss; }

/// Folders (with a trailing separator) whose items pass untouched.
std::vector<std::string> untouched;

// A plain prefix match; the trailing separator passUntouched adds makes "/x/cloud/" match
// "/x/cloud/a" but not "/x/cloudy/a". A null path, as for SQLite's temporary files, never passes,
// so those are always counted.
bool passes(const char* path) {
    if (!path || untouched.empty()) return false;
    std::string_view item(path);
    return std::any_of(untouched.begin(), untouched.end(),
                       [&](const std::string& folder) { return item.substr(0, folder.size()) == folder; });
}

/// Runs `change` on the power-loss model when it is followed and `path` is watched.
template <class F>
void follow(const char* path, F&& change) {
    // Passed items are left out of the model too, so a cut leaves them as they are.
    if (!followsPowerLoss() || passes(path)) return;
    std::lock_guard lock(powerLossMutex);
    change(powerLoss);
}

// Fills trace->hit with, for example, "sync Library.sqlite-wal"; snprintf cuts longer names to fit
// the buffer.
void noteHit(Event event, const char* path) {
    Trace* trace = currentTrace.load();
    if (!trace) return;
    std::string name = path ? std::filesystem::path(path).filename().string() : "(temporary file)";
    std::snprintf(trace->hit, sizeof trace->hit, "%s %s", describe(event).c_str(), name.c_str());
}

/// What a full disk (or, for accesses, a failing one) refuses once it is full.
bool refusedWhenFull(Event event, bool accesses) {
    // Decides which operations a full disk refuses once diskFull is set; reads, opens and locks
    // fail only when accesses are the counted kind, which stands for a failing disk rather than a
    // full one.
    switch (event) {
        case Event::databaseDelete:
        case Event::fileRemove:
        case Event::fileRename:
            return false;  // they need no space
        case Event::databaseRead:
        case Event::databaseOpen:
        case Event::databaseLock:
            return accesses;
        default:
            return true;
    }
}

// The pause loop keeps the promise of noreturn should the signal not be delivered at once.
[[noreturn]] void die() {
    ::kill(::getpid(), SIGKILL);
    for (;;) ::pause();
}

/// Counts one operation and acts when it is the armed one. Returns true when
/// the operation must fail.
bool onEvent(Event event, const char* path) {
    // Both counters advance even under Action::count, which is how a counting run learns how many
    // operations a workload makes.
    if (!armed.load() || passes(path)) return false;
    bool change = changesDisk(event);
    std::int64_t n = (change ? changeCounter : accessCounter).fetch_add(1) + 1;
    if (Trace* trace = currentTrace.load()) (change ? trace->events : trace->accesses).store(n);
    auto action = static_cast<Action>(currentAction.load());
    bool accesses = static_cast<Counted>(currentCounted.load()) == Counted::accesses;
    if (action == Action::count) return false;
    // An operation of the kind not counted can never be the target; it only obeys a disk already
    // full. Example: counting changes, a read has change false and accesses false, so it takes
    // this branch.
    if (accesses == change) return diskFull.load() && refusedWhenFull(event, accesses);
    std::int64_t target = targetEvent.load();
    switch (action) {
        case Action::count:
            return false;
        case Action::kill:
            if (n != target) return false;
            noteHit(event, path);
            // die never returns, so no case falls through to the next.
            die();
        case Action::powerLoss:
            if (n != target) return false;
            noteHit(event, path);
            {
                std::lock_guard lock(powerLossMutex);
                // A fair coin from the seeded engine decides whether the cut tears.
                bool tear = std::uniform_int_distribution<int>(0, 1)(tearing) == 1;
                powerLoss.cut(tearing, tear);
            }
            die();
        case Action::failOnce:
            if (n != target) return false;
            noteHit(event, path);
            return true;
        case Action::fail:
            // The target fails and latches a full disk; every later operation refusedWhenFull
            // accepts then fails through the line below.
            if (n == target) {
                noteHit(event, path);
                diskFull.store(true);
                return true;
            }
            return diskFull.load() && refusedWhenFull(event, accesses);
    }
    return false;
}

// --- The SQLite VFS ---------------------------------------------------------------

sqlite3_vfs* realVfs = nullptr;

// SQLite hands xOpen a buffer of szOsFile bytes; ShimFile sits at its start and the real VFS's
// file directly behind it. base must come first, so a sqlite3_file pointer can be cast to
// ShimFile.
struct ShimFile {
    sqlite3_file base;
    sqlite3_file* real;
    const char* name;  // owned by SQLite for the life of the file; null for temporary files
    /// A journal made by this open: the unix VFS flushes its folder at its first sync.
    bool syncsFolder;
};

// Each forwarder calls the wrapped file's own method table.
sqlite3_file* real(sqlite3_file* file) { return reinterpret_cast<ShimFile*>(file)->real; }
const char* nameOf(sqlite3_file* file) { return reinterpret_cast<ShimFile*>(file)->name; }

// Closing is neither counted nor modelled.
int shimClose(sqlite3_file* file) { return real(file)->pMethods->xClose(real(file)); }

std::filesystem::path folderOf(const char* name) { return std::filesystem::path(name).parent_path(); }

int shimRead(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
    // A failed read returns before the real read, so the buffer is left untouched.
    if (onEvent(Event::databaseRead, nameOf(file))) return SQLITE_IOERR_READ;
    return real(file)->pMethods->xRead(real(file), buffer, amount, offset);
}

int shimWrite(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
    if (onEvent(Event::databaseWrite, nameOf(file))) {
        // A full disk reports SQLITE_FULL, a passing error SQLITE_IOERR_WRITE.
        return static_cast<Action>(currentAction.load()) == Action::fail ? SQLITE_FULL : SQLITE_IOERR_WRITE;
    }
    // The model hears the written range before the write happens, so a cut can undo it; temporary
    // files, which have no name, are never modelled.
    if (const char* name = nameOf(file)) follow(name, [&](PowerLoss& model) { model.beforeWrite(-1, name, offset, amount); });
    return real(file)->pMethods->xWrite(real(file), buffer, amount, offset);
}

int shimTruncate(sqlite3_file* file, sqlite3_int64 size) {
    if (onEvent(Event::databaseTruncate, nameOf(file))) return SQLITE_IOERR_TRUNCATE;
    if (const char* name = nameOf(file)) {
        // A truncation is modelled as a write from the new size onward; half the largest value
        // keeps size plus length from overflowing.
        follow(name, [&](PowerLoss& model) { model.beforeWrite(-1, name, size, std::numeric_limits<std::int64_t>::max() / 2); });
    }
    return real(file)->pMethods->xTruncate(real(file), size);
}

/// Whether `name` is a database's write-ahead log.
bool isLog(std::string_view name) { return name.size() > 4 && name.substr(name.size() - 4) == "-wal"; }

// Empty when no observer is set; called from shimSync for logs and from shimDelete for rollback
// journals.
std::function<void()> commitObserver;

// A failed sync returns before the model hears of it.
int shimSync(sqlite3_file* file, int flags) {
    if (onEvent(Event::databaseSync, nameOf(file))) return SQLITE_IOERR_FSYNC;
    auto* shim = reinterpret_cast<ShimFile*>(file);
    if (shim->name) {
        follow(shim->name, [&](PowerLoss& model) {
            model.beforeSync(-1, shim->name);
            if (shim->syncsFolder) model.folderSynced(folderOf(shim->name));
        });
        // Cleared after the first sync, so only that first flush counts as flushing the journal's
        // folder.
        shim->syncsFolder = false;
    }
    int rc = real(file)->pMethods->xSync(real(file), flags);
    // In write-ahead-log mode a commit lasts once the log is flushed (a
    // checkpoint flushes it too, and then changes nothing one can read).
    if (rc == SQLITE_OK && commitObserver && shim->name && !passes(shim->name) && isLog(shim->name)) commitObserver();
    return rc;
}

int shimFileSize(sqlite3_file* file, sqlite3_int64* size) { return real(file)->pMethods->xFileSize(real(file), size); }
// Locks are counted as accesses and may fail, but are never killed at.
int shimLock(sqlite3_file* file, int lock) {
    if (onEvent(Event::databaseLock, nameOf(file))) return SQLITE_IOERR_LOCK;
    return real(file)->pMethods->xLock(real(file), lock);
}
// Unlocking is neither counted nor failed.
int shimUnlock(sqlite3_file* file, int lock) { return real(file)->pMethods->xUnlock(real(file), lock); }
int shimCheckReservedLock(sqlite3_file* file, int* out) {
    return real(file)->pMethods->xCheckReservedLock(real(file), out);
}
int shimFileControl(sqlite3_file* file, int op, void* arg) {
    return real(file)->pMethods->xFileControl(real(file), op, arg);
}
int shimSectorSize(sqlite3_file* file) { return real(file)->pMethods->xSectorSize(real(file)); }
int shimDeviceCharacteristics(sqlite3_file* file) {
    return real(file)->pMethods->xDeviceCharacteristics(real(file));
}
int shimShmMap(sqlite3_file* file, int region, int size, int extend, void volatile** out) {
    return real(file)->pMethods->xShmMap(real(file), region, size, extend, out);
}
int shimShmLock(sqlite3_file* file, int offset, int n, int flags) {
    return real(file)->pMethods->xShmLock(real(file), offset, n, flags);
}
void shimShmBarrier(sqlite3_file* file) { real(file)->pMethods->xShmBarrier(real(file)); }
int shimShmUnmap(sqlite3_file* file, int deleteFlag) {
    return real(file)->pMethods->xShmUnmap(real(file), deleteFlag);
}
int shimFetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
    return real(file)->pMethods->xFetch(real(file), offset, amount, out);
}
int shimUnfetch(sqlite3_file* file, sqlite3_int64 offset, void* pointer) {
    return real(file)->pMethods->xUnfetch(real(file), offset, pointer);
}

// Every entry forwards; only read, write, truncate, sync and lock are counted.
const sqlite3_io_methods shimMethods = {
    3,
    shimClose,
    shimRead,
    shimWrite,
    shimTruncate,
    shimSync,
    shimFileSize,
    shimLock,
    shimUnlock,
    shimCheckReservedLock,
    shimFileControl,
    shimSectorSize,
    shimDeviceCharacteristics,
    shimShmMap,
    shimShmLock,
    shimShmBarrier,
    shimShmUnmap,
    shimFetch,
    shimUnfetch,
};

// pMethods is set to null before anything can fail, so SQLite does not call xClose on a file this
// open never opened.
int shimOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    auto* shim = reinterpret_cast<ShimFile*>(file);
    shim->real = reinterpret_cast<sqlite3_file*>(shim + 1);
    shim->name = name;
    shim->syncsFolder = false;
    shim->base.pMethods = nullptr;
    // A refused open fails before the real VFS runs, leaving nothing to close.
    if (onEvent(Event::databaseOpen, name)) return SQLITE_CANTOPEN;
    if (name && (flags & SQLITE_OPEN_CREATE)) {
        follow(name, [&](PowerLoss& model) { model.beforeCreate(name, false); });
        // Only a creating open of a main or super journal or a log marks its folder for flushing
        // at the first sync.
        shim->syncsFolder = (flags & (SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_SUPER_JOURNAL | SQLITE_OPEN_WAL)) != 0;
    }
    int rc = realVfs->xOpen(realVfs, name, shim->real, flags, outFlags);
    // The unix VFS's methods are all of version 3, which these forward.
    shim->base.pMethods = shim->real->pMethods ? &shimMethods : nullptr;
    return rc;
}

// The model hears of the removal before it happens; a requested folder sync is reported after the
// delete succeeds or fails.
int shimDelete(sqlite3_vfs*, const char* name, int syncDirectory) {
    if (onEvent(Event::databaseDelete, name)) return SQLITE_IOERR_DELETE;
    follow(name, [&](PowerLoss& model) { model.beforeRemove(name); });
    int rc = realVfs->xDelete(realVfs, name, syncDirectory);
    if (syncDirectory) follow(name, [&](PowerLoss& model) { model.folderSynced(folderOf(name)); });
    std::string_view path(name);
    // In rollback mode, deleting the "-journal" file marks a finished commit, so the observer runs
    // there.
    if (rc == SQLITE_OK && commitObserver && !passes(name) && path.size() > 8 && path.substr(path.size() - 8) == "-journal") {
        commitObserver();
    }
    return rc;
}

// The remaining VFS methods forward unchanged and are neither counted nor modelled.
int shimAccess(sqlite3_vfs*, const char* name, int flags, int* out) {
    return realVfs->xAccess(realVfs, name, flags, out);
}
int shimFullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
    return realVfs->xFullPathname(realVfs, name, size, out);
}
void* shimDlOpen(sqlite3_vfs*, const char* name) { return realVfs->xDlOpen(realVfs, name); }
void shimDlError(sqlite3_vfs*, int size, char* out) { realVfs->xDlError(realVfs, size, out); }
void (*shimDlSym(sqlite3_vfs*, void* handle, const char* symbol))(void) {
    return realVfs->xDlSym(realVfs, handle, symbol);
}
void shimDlClose(sqlite3_vfs*, void* handle) { realVfs->xDlClose(realVfs, handle); }
int shimRandomness(sqlite3_vfs*, int size, char* out) { return realVfs->xRandomness(realVfs, size, out); }
int shimSleep(sqlite3_vfs*, int microseconds) { return realVfs->xSleep(realVfs, microseconds); }
int shimCurrentTime(sqlite3_vfs*, double* out) { return realVfs->xCurrentTime(realVfs, out); }
int shimGetLastError(sqlite3_vfs*, int size, char* out) { return realVfs->xGetLastError(realVfs, size, out); }
int shimCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) { return realVfs->xCurrentTimeInt64(realVfs, out); }
int shimSetSystemCall(sqlite3_vfs*, const char* name, sqlite3_syscall_ptr call) {
    return realVfs->xSetSystemCall(realVfs, name, call);
}
sqlite3_syscall_ptr shimGetSystemCall(sqlite3_vfs*, const char* name) {
    return realVfs->xGetSystemCall(realVfs, name);
}
const char* shimNextSystemCall(sqlite3_vfs*, const char* name) { return realVfs->xNextSystemCall(realVfs, name); }

// Static storage, since SQLite keeps a pointer to a registered VFS.
sqlite3_vfs shimVfs;

// --- The platform's file seam -------------------------------------------------------

Event eventOf(files::Operation operation) {
    switch (operation) {
        case files::Operation::write: return Event::fileWrite;
        case files::Operation::fsync: return Event::fileSync;
        case files::Operation::rename: return Event::fileRename;
        case files::Operation::create: return Event::fileCreate;
        case files::Operation::remove: return Event::fileRemove;
        case files::Operation::mkdir: return Event::fileMkdir;
        case files::Operation::truncate: return Event::fileTruncate;
    }
    // Reached only for a value outside the enumeration.
    return Event::fileWrite;
}

// Throws the seam's FileError with the errno, for example: Couldn't rename "a.json": Operation not
// supported.
[[noreturn]] void refuse(Event event, const std::filesystem::path& path, int code) {
    throw files::FileError("Couldn't " + describe(event) + " \"" + path.filename().string() + "\": " +
                               std::strerror(code) + ".",
                           code);
}

void fileHook(const files::Access& access) {
    if (passes(access.item.c_str())) return;
    // A refused exchange is counted in the trace but throws before onEvent, so it is not counted
    // as an operation.
    if (access.exchange && armed.load()) {
        if (Trace* trace = currentTrace.load()) trace->exchanges.fetch_add(1);
        if (!exchangeAllowed.load()) refuse(Event::fileRename, access.path, EOPNOTSUPP);
    }
    auto event = eventOf(access.operation);
    if (onEvent(event, access.item.c_str())) {
        refuse(event, access.path, static_cast<Action>(currentAction.load()) == Action::fail ? ENOSPC : EIO);
    }
    follow(access.item.c_str(), [&](PowerLoss& model) {
        switch (access.operation) {
            case files::Operation::write:
            // Writes and truncations through the seam are modelled over the whole item, offset 0
            // with length -1.
            case files::Operation::truncate: model.beforeWrite(access.descriptor, access.item, 0, -1); break;
            case files::Operation::fsync: model.beforeSync(access.descriptor, access.item); break;
            case files::Operation::create: model.beforeCreate(access.item, false); break;
            case files::Operation::mkdir: model.beforeCreate(access.item, true); break;
            case files::Operation::remove: model.beforeRemove(access.item); break;
            case files::Operation::rename: model.beforeRename(access.source, access.item, access.exchange); break;
        }
    });
}

}  // namespace

void installFaultInjection() {
    static std::once_flag once;
    // call_once makes repeated calls harmless; an exception inside leaves it uncalled, so a later
    // call retries.
    std::call_once(once, [] {
        sqlite3_initialize();
        realVfs = sqlite3_vfs_find("unix");
        if (!realVfs) throw std::runtime_error("SQLite has no \"unix\" VFS");
        shimVfs = sqlite3_vfs{};
        shimVfs.iVersion = 3;
        // Room for the ShimFile plus the real VFS's own file, which shimOpen places behind it.
        shimVfs.szOsFile = static_cast<int>(sizeof(ShimFile)) + realVfs->szOsFile;
        shimVfs.mxPathname = realVfs->mxPathname;
        shimVfs.zName = "yelk-fault-injection";
        shimVfs.xOpen = shimOpen;
        shimVfs.xDelete = shimDelete;
        shimVfs.xAccess = shimAccess;
        shimVfs.xFullPathname = shimFullPathname;
        shimVfs.xDlOpen = shimDlOpen;
        shimVfs.xDlError = shimDlError;
        shimVfs.xDlSym = shimDlSym;
        shimVfs.xDlClose = shimDlClose;
        shimVfs.xRandomness = shimRandomness;
        shimVfs.xSleep = shimSleep;
        shimVfs.xCurrentTime = shimCurrentTime;
        shimVfs.xGetLastError = shimGetLastError;
        shimVfs.xCurrentTimeInt64 = shimCurrentTimeInt64;
        shimVfs.xSetSystemCall = shimSetSystemCall;
        shimVfs.xGetSystemCall = shimGetSystemCall;
        shimVfs.xNextSystemCall = shimNextSystemCall;
        // The second argument makes this VFS SQLite's default, so every database opened later goes
        // through it.
        if (sqlite3_vfs_register(&shimVfs, 1) != SQLITE_OK) throw std::runtime_error("couldn't register the VFS");
        files::setAccessHook(fileHook);
    });
}

// State is rewritten while disarmed, and the power-loss model is emptied so a cut undoes only what
// happened after this arming.
void arm(Action action, std::int64_t target, Trace* trace, Counted counted, bool exchange) {
    armed.store(false);
    currentAction.store(static_cast<int>(action));
    currentCounted.store(static_cast<int>(counted));
    exchangeAllowed.store(exchange);
    diskFull.store(false);
    targetEvent.store(target);
    changeCounter.store(0);
    accessCounter.store(0);
    currentTrace.store(trace);
    {
        std::lock_guard lock(powerLossMutex);
        powerLoss.reset();
    }
    armed.store(true);
}

void passUntouched(std::vector<std::filesystem::path> folders) {
    untouched.clear();
    // Appending an empty part gives each folder a trailing separator, which the prefix match in
    // passes relies on.
    for (auto& folder : folders) untouched.push_back((folder / "").string());
}

// Locked, since tearing is also used under this mutex during a cut.
void seedPowerLoss(std::uint64_t seed) {
    std::lock_guard lock(powerLossMutex);
    tearing.seed(seed);
}

// Reads, opens and locks are the only accesses; every other event counts as a change.
bool changesDisk(Event event) {
    return event != Event::databaseRead && event != Event::databaseOpen && event != Event::databaseLock;
}

void setCommitObserver(std::function<void()> observer) { commitObserver = std::move(observer); }

// Only changes are reported here; accesses reach the caller through Trace.
std::int64_t countedEvents() { return changeCounter.load(); }

// Database and file events share words, for example "write", since the hit already names the item.
std::string describe(Event event) {
    switch (event) {
        case Event::databaseWrite: return "write";
        case Event::databaseSync: return "sync";
        case Event::databaseTruncate: return "truncate";
        case Event::databaseDelete: return "delete";
        case Event::fileWrite: return "write";
        case Event::fileSync: return "sync";
        case Event::fileRename: return "rename";
        case Event::databaseRead: return "read";
        case Event::databaseOpen: return "open";
        case Event::databaseLock: return "lock";
        case Event::fileCreate: return "create";
        case Event::fileRemove: return "remove";
        case Event::fileMkdir: return "make the folder";
        case Event::fileTruncate: return "truncate";
    }
    return "?";
}

}  // namespace yelk::crash
