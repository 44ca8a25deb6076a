// The library's "Library.lock" while stores have the library open: a store
// opened for the app's window keeps it exclusive, so no other program takes
// it or opens the library, while the other stores of the same process,
// whatever path they name the folder by, share it without waiting.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>
#include <vector>

#include "Platform/Files.hpp"
#include "StoreFixture.hpp"
#include "YelkCore/Store/YelkError.hpp"

namespace yelk::testing {
namespace {

namespace fs = std::filesystem;
using Access = LibraryOpenLock::Access;

/// What another process can take of the lock file `path` at this moment.
enum class Takes { exclusive, shared, nothing };

Takes takenByAnotherProcess(const fs::path& path) {
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (file < 0) ::_exit(9);
        if (::flock(file, LOCK_EX | LOCK_NB) == 0) ::_exit(static_cast<int>(Takes::exclusive));
        if (::flock(file, LOCK_SH | LOCK_NB) == 0) ::_exit(static_cast<int>(Takes::shared));
        ::_exit(static_cast<int>(Takes::nothing));
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) <= 2) << "the lock file could not be opened";
    return static_cast<Takes>(WEXITSTATUS(status));
}

class LibraryOpenLockTest : public StoreTest {
protected:
    fs::path root() { return folder.path() / "Library"; }
    fs::path lockFile() { return root() / "Library.lock"; }
    std::unique_ptr<NoteRepository> open(const fs::path& path, Access access) {
        return std::make_unique<NoteRepository>(path, clock, access);
    }
};

TEST_F(LibraryOpenLockTest, TheWindowsStoreKeepsTheLockFromEveryOtherProgram) {
    {
        const auto shared = open(root(), Access::shared);
        EXPECT_EQ(takenByAnotherProcess(lockFile()), Takes::shared) << "a store of the engine shares the library";
    }
    auto window = open(root(), Access::exclusive);
    EXPECT_EQ(takenByAnotherProcess(lockFile()), Takes::nothing);
    // The other stores of this process, by any path to the folder, open beside it.
    for (const fs::path& spelling : {root(), root() / ".", root() / "", folder.path() / "." / "Library"}) {
        SCOPED_TRACE(spelling.string());
        for (const Access access : {Access::shared, Access::exclusive}) {
            auto beside = open(spelling, access);
            beside->save(note("# Beside"), true);
        }
        EXPECT_EQ(takenByAnotherProcess(lockFile()), Takes::nothing);
    }
    // A shared store of this process outlives the window's: the lock is shared again.
    auto kept = open(root() / ".", Access::shared);
    window.reset();
    EXPECT_EQ(takenByAnotherProcess(lockFile()), Takes::shared);
    kept.reset();
    EXPECT_EQ(takenByAnotherProcess(lockFile()), Takes::exclusive) << "the lock goes with the last store";
}

// Stores of this process opening the library at once all open: those that
// come while the first opens it alone wait for it, and none takes another
// for another program.
TEST_F(LibraryOpenLockTest, StoresOfThisProcessOpeningAtOnceAllOpen) {
    std::vector<std::future<std::unique_ptr<NoteRepository>>> opening;
    for (int each = 0; each < 4; ++each) {
        const Access access = each % 2 == 0 ? Access::shared : Access::exclusive;
        opening.push_back(std::async(std::launch::async, [this, access] { return open(root(), access); }));
    }
    std::vector<std::unique_ptr<NoteRepository>> stores;
    for (auto& store : opening) ASSERT_NO_THROW(stores.push_back(store.get()));
    EXPECT_EQ(takenByAnotherProcess(lockFile()), Takes::nothing);
    stores.clear();
    EXPECT_EQ(takenByAnotherProcess(lockFile()), Takes::exclusive);
}

// Another program holding the lock, shared or exclusive, keeps the window's
// store from opening, with a message that says so; a shared store opens
// beside a shared holder. A descriptor of its own is another program to the
// lock, as one of another process is.
TEST_F(LibraryOpenLockTest, AnotherProgramWithTheLibraryKeepsTheWindowsStoreOut) {
    { NoteRepository created(root(), clock); }
    for (const int held : {LOCK_SH, LOCK_EX}) {
        SCOPED_TRACE(held == LOCK_SH ? "shared" : "exclusive");
        const int other = ::open(lockFile().c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(other, 0);
        ASSERT_EQ(::flock(other, held), 0);
        try {
            open(root(), Access::exclusive);
            ADD_FAILURE() << "opened beside another program";
        } catch (const YelkError& error) {
            EXPECT_STREQ(error.what(), LibraryOpenLock::inUseMessage);
        }
        if (held == LOCK_SH) {
            EXPECT_NO_THROW(open(root(), Access::shared));
        }
        ::close(other);
    }
    EXPECT_NO_THROW(open(root(), Access::exclusive)) << "once the other program let go";
}

}  // namespace
}  // namespace yelk::testing
