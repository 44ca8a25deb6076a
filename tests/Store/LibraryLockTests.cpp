// SQLite's locks on the library's file while a store has it open. A close of
// any descriptor of the file drops every POSIX lock the process holds on it:
// nothing in the store may open the file beside SQLite's connection, or
// another process takes the file for its alone and removes the log and the
// shared memory the store still uses. Another process here is this test
// program run again (a fork would share this process's SQLite state).

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "Platform/Files.hpp"
#include "Platform/StorageFailure.hpp"
#include "StoreFixture.hpp"
#include "Support/DamagedDatabase.hpp"
#include "Support/DiskFaults.hpp"
#include "YelkCore/Store/DamagedLibraryReader.hpp"
#include "YelkCore/Store/RecordTables.hpp"

extern char** environ;

namespace yelk::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* childLibrary = "YELK_LOCK_TEST_LIBRARY";

/// Runs this test program again with only `test` (a test of
/// LibraryLockChild), given the library folder `root`; its exit status.
int runInAnotherProcess(const std::string& test, const fs::path& root) {
    std::vector<std::string> environment;
    for (char** item = environ; *item; ++item) environment.emplace_back(*item);
    environment.push_back(std::string(childLibrary) + "=" + root.string());
    std::vector<char*> envp;
    for (auto& item : environment) envp.push_back(item.data());
    envp.push_back(nullptr);
    std::string program = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=LibraryLockChild." + test;
    char* argv[] = {program.data(), filter.data(), nullptr};
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::execve(program.c_str(), argv, envp.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/// Whether a process other than this one sees a lock of this process on
/// SQLite's shared range of the file at `path` (the lock a connection in
/// write-ahead-log mode holds as long as it has the file open).
bool sharedLockHeld(const fs::path& path) {
    std::fflush(nullptr);
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child == 0) {
        const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct flock probe {};
        probe.l_type = F_WRLCK;
        probe.l_whence = SEEK_SET;
        probe.l_start = 0x40000000 + 2;  // SQLite's pending byte, then its shared range
        probe.l_len = 510;
        const bool held = file >= 0 && ::fcntl(file, F_GETLK, &probe) == 0 && probe.l_type == F_RDLCK &&
                          probe.l_pid == parent;
        ::_exit(held ? 0 : 1);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

/// Watches the file at `path` for being opened by anyone, this process
/// included, from now on.
class OpenWatch {
public:
    explicit OpenWatch(const fs::path& path) : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
        if (fd_ < 0 || ::inotify_add_watch(fd_, path.c_str(), IN_OPEN) < 0) ADD_FAILURE() << "cannot watch " << path;
    }
    ~OpenWatch() {
        if (fd_ >= 0) ::close(fd_);
    }
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;
    /// Whether the file was opened since the watch began.
    bool opened() const {
        alignas(inotify_event) char events[4096];
        return ::read(fd_, events, sizeof events) > 0;
    }

private:
    int fd_;
};

class LibraryLock : public StoreTest {
protected:
    fs::path root() { return folder.path() / "Library"; }
    fs::path file() { return root() / "Library.sqlite"; }
    std::set<std::string> titles() {
        std::set<std::string> found;
        for (const auto& note : store().notes(LibraryFilter::all(), "")) found.insert(note.title);
        return found;
    }
};

// The other process: two notes saved into the library it is given, then closed.
TEST(LibraryLockChild, SavesTwoNotes) {
    const char* root = std::getenv(childLibrary);
    if (!root) GTEST_SKIP() << "run by the LibraryLock tests in a process of their own";
    NoteRepository store(root, std::make_shared<ManualClock>(Date{700000500}));
    for (const char* title : {"From the other process 1", "From the other process 2"}) {
        store.save(Note(Uuid::random(), std::string("# ") + title, Date{700000500}), true);
    }
}

TEST_F(LibraryLock, AnotherProcessOpeningAndClosingTheLibraryLeavesItsLogAndEveryNote) {
    // A deep check at opening, as every opening of a small file runs.
    store().save(note("# Before 1"), true);
    store().save(note("# Before 2"), true);
    EXPECT_TRUE(sharedLockHeld(file()));
    ASSERT_EQ(runInAnotherProcess("SavesTwoNotes", root()), 0);
    // The other process's close left the log and the shared memory to this one.
    EXPECT_TRUE(files::itemExists(file().string() + "-wal"));
    EXPECT_TRUE(files::itemExists(file().string() + "-shm"));
    store().save(note("# After 1"), true);
    store().save(note("# After 2"), true);
    reopen();
    EXPECT_EQ(titles(), (std::set<std::string>{"Before 1", "Before 2", "From the other process 1",
                                               "From the other process 2", "After 1", "After 2"}));
}

// Every step that looks at the file's header or at why it takes no changes
// keeps SQLite's lock: the checks, the mend of a header astray, and the
// classification of a file SQLite holds read-only.
TEST_F(LibraryLock, ChecksAndClassificationsKeepTheLock) {
    store().save(note("# A note"), true);
    ASSERT_TRUE(sharedLockHeld(file()));
    store().checkIntegrity(true, true);
    EXPECT_TRUE(sharedLockHeld(file()));
    const std::string path = file().string();
    platform::DatabaseFailure failure;
    failure.resultCode = SQLITE_READONLY;
    failure.heldReadOnly = true;
    failure.path = path;
    EXPECT_EQ(platform::storageFailureOfDatabase(failure), platform::StorageFailure::damaged);
    EXPECT_TRUE(sharedLockHeld(file()));
    // A second store of this process opening and closing the library.
    { NoteRepository second(root(), clock); }
    EXPECT_TRUE(sharedLockHeld(file()));
    store().save(note("# After"), true);
    EXPECT_TRUE(sharedLockHeld(file()));
}

// A field of the header put right while the library is open: the store's
// connections close and open again around the write, and SQLite's lock on
// the file is held throughout, at every opening of the file among them.
TEST_F(LibraryLock, AHeaderPutRightWhileOpenKeepsTheLockThroughout) {
    DiskFaults faults;
    store().save(note("# A note"), true);
    ASSERT_TRUE(sharedLockHeld(file()));
    DamagedDatabase(file()).flipBitAt(18, 0);
    NoteRepositoryProbe::reopenDatabase(store(), {});
    ASSERT_TRUE(sharedLockHeld(file()));
    std::vector<bool> heldAtEachOpening;
    faults.whenOpening([&](const fs::path& opened) {
        if (opened == file()) heldAtEachOpening.push_back(sharedLockHeld(file()));
    });
    const auto finding = store().checkIntegrity();
    faults.whenOpening({});
    EXPECT_EQ(finding.rebuilt, std::set<std::string>{LibraryIntegrity::header});
    ASSERT_FALSE(heldAtEachOpening.empty());
    EXPECT_EQ(std::count(heldAtEachOpening.begin(), heldAtEachOpening.end(), false), 0);
    EXPECT_TRUE(sharedLockHeld(file()));
    store().save(note("# After"), true);
    EXPECT_EQ(titles(), (std::set<std::string>{"A note", "After"}));
}

// The page accounting a check makes of the open library reads the file and
// its live write-ahead log through SQLite's file layer: no descriptor of
// the log is opened beside SQLite's, and what only the log holds counts.
TEST_F(LibraryLock, TheChecksAccountingReadsTheLiveLogThroughSQLite) {
    store().save(note("# A note"), true);
    DamagedDatabase(file()).commitToLogOnly("INSERT OR REPLACE INTO metadata VALUES ('in-the-log', x'01')");
    const fs::path log = file().string() + "-wal";
    ASSERT_GT(files::properties(log)->size, 0u);
    const OpenWatch watch(log);
    const auto accounting = NoteRepositoryProbe::database(store()).inspect([](db::Connection& db) {
        return DamagedLibraryReader::account(db, RecordTables::shapes(db));
    });
    EXPECT_FALSE(watch.opened());
    bool found = false;
    for (const auto& row : accounting.rows.at("metadata")) {
        found = found || (!row.empty() && row.front() == db::Value(std::string("in-the-log")));
    }
    EXPECT_TRUE(found) << "the log's commit is counted";
    EXPECT_TRUE(sharedLockHeld(file()));
}

}  // namespace
}  // namespace yelk::testing
