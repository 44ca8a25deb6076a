// Restoring a library whose database is damaged: the damaged library is set
// aside inside its folder (never deleted), the restored one opens, and a
// failure or a stop at any point leaves the damaged library to restore again.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include <sys/wait.h>
#include <unistd.h>

#include "BackupFixture.hpp"
#include "Platform/Crypto.hpp"
#include "Platform/Files.hpp"
#include "Platform/StorageFailure.hpp"
#include "Support/FullDisk.hpp"
#include "YelkCore/Services/AutomaticBackupService.hpp"

namespace yelk::testing {
namespace {

namespace fs = std::filesystem;

/// Whether the operation needs room on the disk (a flush, a rename or a removal does not).
bool needsRoom(const files::Access& access) {
    return access.operation == files::Operation::write || access.operation == files::Operation::create ||
           access.operation == files::Operation::mkdir || access.operation == files::Operation::truncate;
}

std::string digestOf(const fs::path& file) { return crypto::hexString(crypto::sha256(files::readFile(file))); }

/// Every file below `folder` with its digest, by its path inside it.
std::map<std::string, std::string> filesBelow(const fs::path& folder) {
    std::map<std::string, std::string> out;
    if (!files::isFolder(folder)) return out;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) out[fs::relative(entry.path(), folder).string()] = digestOf(entry.path());
    }
    return out;
}

class DamagedLibraryTest : public BackupTest {
protected:
    /// A copy of the filled library in "Damaged" whose database holds random
    /// bytes, with its package in its automatic-backup folder; returns the package.
    fs::path damageACopy() {
        fillLibrary();
        const fs::path package = root() / "AutomaticBackups" /
                                 AutomaticBackupService::packageName(Uuid::random(), clock->now(), Uuid::random());
        files::createFolders(package.parent_path());
        fs::copy(store.root(), root(), fs::copy_options::recursive);
        service.backup(store, package);
        Data noise(40960);
        crypto::randomBytes(noise.data(), noise.size());
        files::writeAtomically(root() / "Library.sqlite", noise);
        return package;
    }
    fs::path root() const { return folder.path() / "Damaged"; }

    /// What the damaged library holds, to be found again aside or in place.
    struct Damaged {
        std::string database;
        std::map<std::string, std::string> attachments;
        std::string workflow;
    };
    Damaged damagedNow() const {
        return {digestOf(root() / "Library.sqlite"), filesBelow(root() / "Attachments"),
                digestOf(root() / "Workflow.json")};
    }
    /// How many file operations for which `counts` holds a restore of a copy
    /// of the damaged library makes. A first restore in the process first
    /// learns whether the disk clones files, which later ones know already:
    /// one such restore runs before the counted one.
    int restoreOperations(const fs::path& package, const std::function<bool(const files::Access&)>& counts) {
        int operations = 0;
        for (const char* name : {"Warm-up", "Trial"}) {
            const fs::path trial = folder.path() / name;
            fs::copy(root(), trial, fs::copy_options::recursive);
            operations = 0;
            files::setAccessHook([&](const files::Access& access) {
                if (counts(access)) ++operations;
            });
            service.restoreDamagedLibrary(trial, package);
            files::setAccessHook({});
        }
        return operations;
    }
    /// The names in the library folder that a restore leaves behind when it stops.
    std::vector<std::string> setAsideOrStaged() const {
        std::vector<std::string> out;
        for (const auto& name : files::contents(root())) {
            if (name.find("(damaged ") != std::string::npos || name.rfind("Restore-", 0) == 0) out.push_back(name);
        }
        return out;
    }
};

TEST_F(DamagedLibraryTest, TheNewestAutomaticBackupIsFoundByTheTimeInItsName) {
    const fs::path folder = root() / "AutomaticBackups";
    EXPECT_EQ(AutomaticBackupService::newestBackup(root()), std::nullopt);  // no folder yet
    files::createFolders(folder);
    const Uuid library = Uuid::random();
    const auto packageAt = [&](double seconds) {
        const fs::path package = folder / AutomaticBackupService::packageName(library, Date{seconds}, Uuid::random());
        files::createFolders(package);
        return package;
    };
    packageAt(700000000);
    const fs::path newest = packageAt(700086400);
    packageAt(699900000);
    // Not automatic backups of a library: a file of such a name, a staging
    // folder, a package of another name, a name with a time that is none.
    files::writeAtomically(folder / AutomaticBackupService::packageName(library, Date{800000000}, Uuid::random()), "x");
    files::createFolders(folder / ".yelk-backup-1B4E28BA-2FA1-4D4B-883F-0016D3CCA427");
    files::createFolders(folder / "Later.yelkbackup");
    std::string unreal = AutomaticBackupService::packageName(library, Date{800000000}, Uuid::random());
    unreal.replace(unreal.find("T", 16), 1, "X");
    files::createFolders(folder / unreal);

    const auto found = AutomaticBackupService::newestBackup(root());
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->package, newest);
    EXPECT_EQ(found->writtenAt, Date{700086400});
}

TEST_F(DamagedLibraryTest, RestoringSetsTheDamagedLibraryAsideAndTheRestoredOneOpens) {
    const fs::path package = damageACopy();
    const Damaged damaged = damagedNow();
    try {
        NoteRepository unopened(root(), clock);
        ADD_FAILURE() << "a damaged library opened";
    } catch (const std::exception& error) {
        EXPECT_EQ(platform::storageFailure(error), platform::StorageFailure::damaged) << error.what();
    }
    // SQLite keeps a journal beside a database while a change is unfinished
    // (the write-ahead log and its index came with the copy).
    files::writeAtomically(root() / "Library.sqlite-journal", "a journal of the damaged file");

    const auto aside = service.restoreDamagedLibrary(root(), package);

    // Aside, under names that say what and when (the clock's local time), whole.
    EXPECT_EQ(aside.database, root() / "Library (damaged 2023-03-08 20.36.42).sqlite");
    EXPECT_EQ(aside.attachments, root() / "Attachments (damaged 2023-03-08 20.36.42)");
    EXPECT_EQ(aside.workflow, root() / "Workflow (damaged 2023-03-08 20.36.42).json");
    EXPECT_EQ(digestOf(aside.database), damaged.database);
    const std::string journal = "a journal of the damaged file";
    EXPECT_EQ(files::readFile(aside.database.string() + "-journal"), Data(journal.begin(), journal.end()));
    EXPECT_EQ(filesBelow(*aside.attachments), damaged.attachments);
    EXPECT_EQ(digestOf(*aside.workflow), damaged.workflow);
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
        EXPECT_FALSE(files::itemExists(root() / (std::string("Library.sqlite") + suffix))) << suffix;
    }

    // The restored library opens as the package holds it, with nothing left over.
    NoteRepository restored(root(), clock);
    EXPECT_EQ(restored.snapshot(), service.validateBackup(package));
    EXPECT_EQ(restored.openingReport().keptFiles, 0u);
    EXPECT_FALSE(restored.openingReport().databaseWasMissing);
    EXPECT_THAT(setAsideOrStaged(), ::testing::UnorderedElementsAre("Library (damaged 2023-03-08 20.36.42).sqlite",
                                                                    "Library (damaged 2023-03-08 20.36.42).sqlite-journal",
                                                                    "Library (damaged 2023-03-08 20.36.42).sqlite-wal",
                                                                    "Library (damaged 2023-03-08 20.36.42).sqlite-shm",
                                                                    "Attachments (damaged 2023-03-08 20.36.42)",
                                                                    "Workflow (damaged 2023-03-08 20.36.42).json"));
    EXPECT_FALSE(files::itemExists(root() / "SafetyBackups"));
    EXPECT_TRUE(files::isFolder(package));  // the backup is untouched
}

// A failure anywhere (the disk fills at a different point each time) puts the
// damaged library back as it was, says so and leaves nothing behind; with room
// again the restore goes through.
TEST_F(DamagedLibraryTest, AFailedRestoreLeavesTheDamagedLibraryAsItWas) {
    const fs::path package = damageACopy();
    const Damaged damaged = damagedNow();
    const auto before = files::contents(root());
    // How many operations that need room a restore makes.
    const int operations = restoreOperations(package, needsRoom);
    ASSERT_GT(operations, 5);
    for (int last = 0; last < operations; ++last) {
        SCOPED_TRACE("room for " + std::to_string(last) + " operations");
        {
            FullDisk disk;
            int left = last;
            if (left == 0) {
                disk.fill();
            } else {
                disk.fillAfter([&](const files::Access& access) { return needsRoom(access) && --left == 0; });
            }
            EXPECT_THAT(outcomeOf([&] { service.restoreDamagedLibrary(root(), package); }),
                        ::testing::EndsWith(": the disk is full. Your library is as it was."));
        }
        EXPECT_EQ(files::contents(root()), before);
        EXPECT_EQ(digestOf(root() / "Library.sqlite"), damaged.database);
        EXPECT_EQ(filesBelow(root() / "Attachments"), damaged.attachments);
        EXPECT_EQ(digestOf(root() / "Workflow.json"), damaged.workflow);
    }
    service.restoreDamagedLibrary(root(), package);
    EXPECT_EQ(NoteRepository(root(), clock).snapshot(), service.validateBackup(package));
}

// A restore stopped at any point (the process ends) leaves the damaged
// database in place or the restored one; the next restore finishes the job,
// keeping what the first set aside under the same names.
TEST_F(DamagedLibraryTest, ARestoreStoppedMidwayIsFinishedByTheNext) {
    const fs::path package = damageACopy();
    const Damaged damaged = damagedNow();
    const fs::path original = folder.path() / "Original";
    fs::copy(root(), original, fs::copy_options::recursive);
    const int operations = restoreOperations(package, [](const files::Access&) { return true; });
    for (int stop = 1; stop <= operations; stop += std::max(1, operations / 25)) {
        SCOPED_TRACE("stopped before operation " + std::to_string(stop));
        files::removeRecursively(root());
        fs::copy(original, root(), fs::copy_options::recursive);
        std::fflush(nullptr);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int seen = 0;
            files::setAccessHook([&](const files::Access&) {
                if (++seen == stop) ::_exit(0);
            });
            try {
                service.restoreDamagedLibrary(root(), package);
            } catch (...) {
            }
            ::_exit(1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the restore ended before it was stopped";

        // Damaged as before, or restored.
        const bool restored = digestOf(root() / "Library.sqlite") != damaged.database;
        if (!restored) {
            EXPECT_THROW(NoteRepository(root(), clock), std::exception);
            service.restoreDamagedLibrary(root(), package);
        }
        EXPECT_EQ(NoteRepository(root(), clock).snapshot(), service.validateBackup(package));
        // One of each set aside, holding the damaged library.
        std::vector<std::string> databases;
        for (const auto& name : files::contents(root())) {
            if (name.starts_with("Library (damaged ") && name.ends_with(").sqlite")) databases.push_back(name);
        }
        ASSERT_EQ(databases.size(), 1u);
        const std::string stamp = databases.front().substr(17, 19);
        EXPECT_EQ(digestOf(root() / databases.front()), damaged.database);
        EXPECT_EQ(filesBelow(root() / ("Attachments (damaged " + stamp + ")")), damaged.attachments);
        EXPECT_EQ(digestOf(root() / ("Workflow (damaged " + stamp + ").json")), damaged.workflow);
        for (const auto& name : setAsideOrStaged()) EXPECT_NE(name.find(stamp), std::string::npos) << name;
    }
}

TEST_F(DamagedLibraryTest, ARestoreIsRefusedWhileAStoreHasTheLibraryOpen) {
    const fs::path package = damageACopy();
    files::writeAtomically(root() / "Library.sqlite", Data{});  // an empty file opens as a new library
    NoteRepository open(root(), clock);
    const auto before = filesBelow(root());
    EXPECT_EQ(outcomeOf([&] { service.restoreDamagedLibrary(root(), package); }),
              ImportExportService::libraryInUseMessage);
    EXPECT_EQ(filesBelow(root()), before);
}

}  // namespace
}  // namespace yelk::testing
