#pragma once
// Runs an engine workload in forked children and stops each one at a different
// point (before its k-th operation that may change the disk, or at a random
// time), by a kill or by a power cut that undoes what had not reached the
// disk for good (PowerLoss), or makes the k-th operation (or read, open or
// lock of the database) fail. After every child the parent reopens the
// library and checks what is left:
//   - the store opens; `PRAGMA integrity_check` says "ok", no foreign key is
//     broken and the full-text index passes FTS5's 'integrity-check';
//   - every attachment record names a file that exists;
//   - the whole library equals its state before or after the operation the
//     child was in (computed by an uninterrupted reference run), never a
//     blend: notes, full-text rows, queue, links, attachments with their file
//     contents, history, metadata and every other item of the folder;
//   - no file of the library holds the plain text of a note protected now;
//   - after an injected I/O error, the failing operation reported it and left
//     the library as it was before;
//   - whatever the workload checks itself (its own folders).
//
// States are compared by content, every table and column the schema has: ids
// the engine makes afresh (attachment files, versions, links, captures) are
// replaced by labels drawn from what they name, or numbered, so two runs that
// did the same thing compare equal and two rows naming one thing still do.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Platform/Clock.hpp"
#include "Platform/Types.hpp"
#include "YelkCore/Store/NoteRepository.hpp"

namespace yelk::crash {

namespace fs = std::filesystem;

/// The id a workload gives the n-th record it makes itself. Ids of this form
/// are kept as they are in compared states; every other id is made afresh by
/// the engine and is compared by what it names.
Uuid fixedId(int n);

/// What the steps of one child share: the run's folder, a manual clock and
/// the library store, opened on first use.
class Session {
public:
    Session(fs::path folder, Date start);
    ~Session();

    /// The run's folder: "Library" inside is the library root; workloads keep
    /// their other folders beside it.
    const fs::path& folder() const { return folder_; }
    fs::path library() const { return folder_ / "Library"; }
    std::shared_ptr<ManualClock> clock() const { return clock_; }
    /// The store of "Library", opened on first use.
    NoteRepository& store();

private:
    fs::path folder_;
    std::shared_ptr<ManualClock> clock_;
    std::unique_ptr<NoteRepository> store_;
};

/// One operation of a workload: one call of the engine, which must be atomic.
struct Step {
    std::string name;
    std::function<void(Session&)> run;
    /// False for an operation the design makes of several transactions, each
    /// atomic (an import that saves a note and then inserts its files): the
    /// state after each of its commits is allowed too, and a failure need not
    /// leave the library as it was before the step, only at one of those
    /// states.
    bool atomic = true;
};

/// What the parent finds after one child, before it compares states.
struct Observation {
    /// The library's content, one line per item, normalised and sorted.
    std::vector<std::string> state;
    /// Broken promises found while observing (integrity, missing files...).
    std::vector<std::string> violations;
    /// Items a crash may leave behind and the design tolerates (an orphaned
    /// attachment file, a staging folder nothing promises to remove), by kind.
    std::vector<std::string> leftovers;
    /// Set when the library is observed right after an operation reported an
    /// injected failure: it must then have cleaned up after itself, so any
    /// leftover counts as a violation.
    bool afterFailure = false;
    /// False when the library could not be opened or read: its state is then
    /// not compared (the violation says why).
    bool readable = true;

    void add(std::string line) { state.push_back(std::move(line)); }
};

struct Workload {
    std::string name;
    /// Builds the starting point under `folder` ("Library" and whatever the
    /// workload keeps beside it), once; every child starts from a copy.
    std::function<void(const fs::path& folder)> prepare;
    std::vector<Step> steps;
    /// Reopens and checks what the workload keeps outside the store, adding
    /// it to the observation. Runs after the store was reopened and observed.
    std::function<void(const fs::path& folder, Observation&)> observe;
    /// Top-level items of "Library" that the workload's `observe` describes
    /// itself (the generic listing skips them).
    std::set<std::string> ownItems;
    /// Whether the workload works on the library store (else "Library" is
    /// neither opened nor observed).
    bool usesStore = true;
    /// The clock's time when a child starts; it moves on by `stepSeconds`
    /// before every step.
    Date start{700000000};
    double stepSeconds = 400;
    /// The least number of operations that change the disk one uninterrupted
    /// run makes: a run that makes fewer no longer does what the workload is
    /// there to test, and the loops refuse it. Every workload states it.
    std::int64_t minimumEvents = 0;
    /// Folders of the run's folder that stand for other machines (a cloud
    /// server) or caches outside the library: operations on their items are
    /// neither counted, stopped at nor failed, and a power cut leaves them be.
    std::vector<std::string> untouchedFolders;
    /// Set when the steps only open the library (a migration): observing
    /// reopens it too, so the state after them equals the state before.
    bool opensOnly = false;
    /// What happens to the run's folder between a crash and the next opening:
    /// the harness's own tests break what they must catch; a workload may
    /// make what a crash left look as another file system leaves it.
    std::function<void(const fs::path& folder)> afterCrash;
    /// What the next start does with the library after a crash, which the
    /// loop stopped while reopening stops at one of its operations: opening
    /// the store when unset.
    std::function<void(Session&)> reopen;
};

/// The outcome of one loop over many kill or failure points.
struct Report {
    std::string workload;
    std::string variant;
    std::int64_t referenceEvents = 0;    // operations of one uninterrupted run that may change the disk
    std::int64_t referenceAccesses = 0;  // and its reads, opens and locks
    int points = 0;                    // children stopped or failed
    int atEvents = 0;                  // of which at a counted operation
    int atRandomTimes = 0;             // of which by a timer
    int reportedFailures = 0;          // I/O-error variant: operations that reported the error
    double seconds = 0;                // the loop's wall time, reference run included
    std::vector<std::string> violations;
    /// Tolerated leftovers seen over all points, with their counts.
    std::vector<std::string> leftovers;

    std::string summary() const;
};

/// Points per workload and variant: YELK_KILL_POINTS when set, else `fallback`.
int pointsFromEnvironment(int fallback);

/// The loops a run is split into, as YELK_CRASH_LOOPS names them.
enum class Loop { kill, powerLoss, withoutExchange, reopening, failure };
/// Whether `loop` runs: YELK_CRASH_LOOPS, a comma-separated list of "kill",
/// "power-loss", "without-exchange", "reopening" and "failure", picks some;
/// every loop runs when it is unset. An unknown name throws.
bool loopSelected(Loop loop);

/// Kills children at `points` points: at sampled operations spread over the
/// whole run, and about a fifth at random times.
Report runKillLoop(const Workload& workload, int points);
/// A share of the operations of a run, interleaved: those whose number k
/// leaves `index` when divided by `count`. A loop over every operation of a
/// long run can so be split into tests that each stay short on a loaded
/// machine, and together stop at every operation. The whole run by default.
struct OperationShare {
    int index = 0;
    int count = 1;
};

/// Kills one child before each counted operation of an uninterrupted run
/// (of `share` of them), every one of them in turn (no random times): for
/// short workloads whose every point matters.
Report runKillLoopAtEveryOperation(const Workload& workload, OperationShare share = {});

/// Cuts the power at `points` sampled operations (every one in turn, again and
/// again, when there are more points than operations): what had not reached the
/// disk for good (bytes since a file's last flush, entries since its folder's)
/// is dropped or torn, then the child is killed. Without `exchange`, every
/// run (the reference one too) goes without the one-step exchange, as on a
/// file system that lacks it; a workload that exchanges nothing then runs no
/// point.
Report runPowerLossLoop(const Workload& workload, int points, bool exchange = true);
/// Cuts the power before each counted operation of an uninterrupted run (of `share` of them).
Report runPowerLossAtEveryOperation(const Workload& workload, OperationShare share = {});
/// Kills a child at `points` sampled operations (spread as for power cuts),
/// then stops the opening that
/// follows (which finishes or cleans up what the child left) at one of its
/// operations, by a kill or a power cut in turn, and checks the library as
/// the opening after that finds it. Points whose opening makes no operation
/// are not counted: more are drawn in their place, up to four times `points`
/// draws.
Report runRecoveryLoop(const Workload& workload, int points);

/// Makes operation k fail in `points` children: alternately once (an I/O
/// error) and from k on (a full disk). A quarter of the points fail the k-th
/// read, open or lock of the database once instead. The failing operation must report the
/// error and leave the library as it was; after a passing error the same
/// store must carry out the operation when it is tried again.
Report runFailureLoop(const Workload& workload, int points);

// --- Helpers for workloads ----------------------------------------------------------

/// Lower-case hexadecimal SHA-256 of a file's bytes, or "missing".
std::string fileDigest(const fs::path& path);
/// Replaces every id the engine made afresh in `text` by "~", keeping fixed ids.
std::string maskFreshIds(const std::string& text);
/// Whether `name` is that of the old item a replacement moves aside on a file
/// system without the one-step exchange ("." + its name + ".old-" + a fresh
/// UUID, masked or not), which a crash may leave behind.
bool isMovedAside(const std::string& name);
/// Files below `folder` (recursively, links not followed) as "relative|digest"
/// lines with fresh ids masked; folders as "relative/".
std::vector<std::string> listTree(const fs::path& folder);

}  // namespace yelk::crash
