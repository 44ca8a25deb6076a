#pragma once
// Counts every operation on files the engine makes, through SQLite (a VFS
// that wraps "unix" and is registered as the default: writes, flushes,
// truncations, deletions, reads, opens, locks) and through the platform's
// file seam (writes, flushes, renames, creations, removals, new folders,
// truncations), and at a chosen one stops the process with SIGKILL, cuts the
// power (PowerLoss) or makes the operation fail as a full or failing disk
// would.
//
// One injector per process. It does nothing until armed, so the test process
// itself runs unaffected; the crash runner arms it in forked children only.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace yelk::crash {

/// The kinds of operation the injector sees. Reads, opens and locks change
/// nothing on disk: they are counted apart from the rest (accesses) and
/// only failed, never killed at.
enum class Event {
    databaseWrite, databaseSync, databaseTruncate, databaseDelete,
    databaseRead, databaseOpen, databaseLock,
    fileWrite, fileSync, fileRename, fileCreate, fileRemove, fileMkdir, fileTruncate,
};

/// Whether `event` may change what is on disk (else it is an access).
bool changesDisk(Event event);

/// What happens at the armed operation.
enum class Action {
    count,      // only count
    kill,       // SIGKILL before the operation runs
    powerLoss,  // undo what had not reached the disk for good (PowerLoss), then SIGKILL
    fail,       // the operation fails, and so does every later write, flush or creation (a full disk)
    failOnce,   // only this operation fails (a passing I/O error)
};

/// Which operations the target of `arm` counts.
enum class Counted { changes, accesses };

/// Shared between a child and its parent (it lives in shared memory): how many
/// operations ran and which one was hit.
struct Trace {
    std::atomic<std::int64_t> events{0};    // changes
    std::atomic<std::int64_t> accesses{0};  // reads, opens and locks
    std::atomic<std::int64_t> exchanges{0};  // one-step exchanges of two items
    /// "write Library.sqlite-journal" for the operation killed at or failed.
    char hit[256] = {};
};

/// Registers the VFS as SQLite's default and installs the file seam's hook.
/// Idempotent; call before the first database is opened.
void installFaultInjection();

/// From now on counts operations into `trace` and acts at operation number
/// `target` (counted from 1) of those `counted` names. `count` never acts.
/// Without `exchange`, the file seam's one-step exchange is refused as a file
/// system without it refuses it, so its fallback runs.
void arm(Action action, std::int64_t target, Trace* trace, Counted counted = Counted::changes, bool exchange = true);

/// From now on, operations on items below `folders` (which stand for other
/// machines, such as a cloud server, or caches outside the library) pass
/// untouched: they are neither counted, stopped at nor failed, and a power
/// cut leaves them be. Empty to watch everything again.
void passUntouched(std::vector<std::filesystem::path> folders);

/// Seeds the tearing of the next power loss.
void seedPowerLoss(std::uint64_t seed);

/// Calls `observer` after every transaction SQLite commits (when it deletes
/// its journal); empty to stop.
void setCommitObserver(std::function<void()> observer);

/// Operations already counted since `arm`.
std::int64_t countedEvents();

/// A readable name of an event kind, for reports.
std::string describe(Event event);

}  // namespace yelk::crash
