#pragma once
// Counts every write, fsync, truncation and deletion the engine makes, through
// SQLite (a VFS that wraps "unix" and is registered as the default) and
// through the platform's file seam, and at a chosen one stops the process
// with SIGKILL or makes the operation fail as a full or failing disk would.
//
// One injector per process. It does nothing until armed, so the test process
// itself runs unaffected; the crash runner arms it in forked children only.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace yelk::crash {

/// The kinds of operation the injector sees.
enum class Event { databaseWrite, databaseSync, databaseTruncate, databaseDelete, fileWrite, fileSync, fileRename };

/// What happens at the armed operation.
enum class Action {
    count,  // only count
    kill,   // SIGKILL before the operation runs
    fail,   // the operation fails, and so does every later one (a full disk)
    failOnce,  // only this operation fails (a passing I/O error)
};

/// Shared between a child and its parent (it lives in shared memory): how many
/// operations ran and which one was hit.
struct Trace {
    std::atomic<std::int64_t> events{0};
    /// "write Library.sqlite-journal" for the operation killed at or failed.
    char hit[256] = {};
};

/// Registers the VFS as SQLite's default and installs the file seam's hook.
/// Idempotent; call before the first database is opened.
void installFaultInjection();

/// From now on counts operations into `trace` and acts at operation number
/// `target` (counted from 1). `count` never acts.
void arm(Action action, std::int64_t target, Trace* trace);

/// Calls `observer` after every transaction SQLite commits (when it deletes
/// its journal); empty to stop.
void setCommitObserver(std::function<void()> observer);

/// Operations already counted since `arm`.
std::int64_t countedEvents();

/// A readable name of an event kind, for reports.
std::string describe(Event event);

}  // namespace yelk::crash
