// Restoring a library whose database is damaged: the damaged library is set
// aside inside its folder (never deleted), the restored one opens, and a
// failure or a stop at any point leaves the damaged library to restore again.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include <cerrno>

#include <sys/wait.h>
#include <unistd.h>

#include "BackupFixture.hpp"
#include "Platform/Crypto.hpp"
#include "Platform/Files.hpp"
#include "Platform/StorageFailure.hpp"
#include "Support/FullDisk.hpp"
#include "YelkCore/Services/AutomaticBackupService.hpp"
#include "YelkCore/Services/DamagedLibraryNotes.hpp"

namespace yelk::testing {
namespace {

namespace fs = std::filesystem;

/// Whether the operation needs room on the disk (a flush, a rename or a removal does not).
bool needsRoom(const files::Access& access) {
    return access.operation == files::Operation::write || access.operation == files::Operation::create ||
           access.operation == files::Operation::mkdir || access.operation == files::Operation::truncate;
}

Data bytesOf(const std::string& text) { return Data(text.begin(), text.end()); }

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
    /// The same copy, without a backup, damaged as disks damage files: the
    /// header lost, the pages still there.
    void damageTheHeaderOfACopy() {
        damageACopy();
        files::removeRecursively(root() / "AutomaticBackups");
        Data bytes = files::readFile(store.root() / "Library.sqlite");
        std::fill_n(bytes.begin(), 100, std::uint8_t(0));
        files::writeAtomically(root() / "Library.sqlite", bytes);
    }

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
    /// Runs a restore of the damaged library in a child process that ends
    /// before the first file operation `stopsBefore` takes.
    void stopRestoreWhen(const fs::path& package, std::function<bool(const files::Access&)> stopsBefore) {
        stopWhen([&] { service.restoreDamagedLibrary(root(), package); }, std::move(stopsBefore));
    }
    /// Runs `replace` (a restore or recovery of the damaged library) in a
    /// child process that ends before the first file operation `stopsBefore` takes.
    void stopWhen(const std::function<void()>& replace, std::function<bool(const files::Access&)> stopsBefore) {
        std::fflush(nullptr);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            files::setAccessHook([&](const files::Access& access) {
                if (stopsBefore(access)) ::_exit(0);
            });
            try {
                replace();
            } catch (...) {
            }
            ::_exit(1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the restore ended before it was stopped";
    }
    /// What a disk that clones or copies where this one links leaves: every
    /// file set aside is a file of its own holding the same bytes.
    void copySetAsideFiles() const {
        for (const auto& name : files::contents(root())) {
            const fs::path item = root() / name;
            const auto found = files::properties(item);
            if (name.find("(damaged ") == std::string::npos || !found || found->kind != files::Kind::regular) continue;
            const fs::path copy = root() / ("copy of " + name);
            files::copyFile(item, copy);
            files::removeItem(item);
            files::moveItem(copy, item);
        }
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

// Recovering the notes without a backup: the damaged library goes aside as a
// restore sets it aside, a new library that holds nothing opens in its place,
// and the notes the damaged file still holds come back into it with their
// files. Stopped at any point, the damaged library is in place as it was or
// set aside whole, and the next recovery (or the notes' reading) finishes.
TEST_F(DamagedLibraryTest, RecoveringSetsTheDamagedLibraryAsideAndItsNotesComeBackWithTheirFiles) {
    damageTheHeaderOfACopy();
    const Damaged damaged = damagedNow();
    const fs::path original = folder.path() / "Original";
    fs::copy(root(), original, fs::copy_options::recursive);
    // Counted on the second try: the first in the process learns whether the disk clones files.
    int operations = 0;
    for (const char* name : {"Warm-up", "Trial"}) {
        const fs::path trial = folder.path() / name;
        fs::copy(root(), trial, fs::copy_options::recursive);
        operations = 0;
        files::setAccessHook([&](const files::Access&) { ++operations; });
        service.recoverDamagedLibrary(trial);
        files::setAccessHook({});
    }
    ASSERT_GT(operations, 5);
    // Not stopped, then stopped before a spread of its operations.
    for (int stop = 0; stop <= operations; stop += std::max(1, operations / 20)) {
        SCOPED_TRACE("stopped before operation " + std::to_string(stop));
        files::removeRecursively(root());
        fs::copy(original, root(), fs::copy_options::recursive);
        if (stop > 0) {
            stopWhen([&] { service.recoverDamagedLibrary(root()); },
                     [&, seen = 0](const files::Access&) mutable { return ++seen == stop; });
        }
        std::optional<ImportExportService::SetAside> recovery;
        if (digestOf(root() / "Library.sqlite") == damaged.database) recovery = service.recoverDamagedLibrary(root());

        std::vector<std::string> databases;
        for (const auto& name : files::contents(root())) {
            if (name.starts_with("Library (damaged ") && name.ends_with(").sqlite")) databases.push_back(name);
        }
        ASSERT_EQ(databases.size(), 1u);
        const fs::path aside = root() / databases.front();
        EXPECT_EQ(digestOf(aside), damaged.database);
        const auto attachments = DamagedLibraryNotes::setAsideAttachments(aside);
        ASSERT_TRUE(attachments.has_value());
        EXPECT_EQ(filesBelow(*attachments), damaged.attachments);

        // The notes came back before the new library moved in: its opening finds nothing waiting.
        NoteRepository recovered(root(), clock);
        EXPECT_TRUE(DamagedLibraryNotes::waiting(recovered).empty());
        if (recovery) {
            ASSERT_TRUE(recovery->broughtBack.has_value());
            EXPECT_EQ(recovery->broughtBack->notes, 3u);  // Alpha, Beta and the sealed one; the deleted note stays out
        }
        EXPECT_EQ(recovered.note(alpha.id)->markdown, alpha.markdown);
        EXPECT_EQ(recovered.note(beta.id)->markdown, beta.markdown);
        EXPECT_TRUE(recovered.note(secret.id)->isProtected());
        const auto file = recovered.attachment(receipt.id);
        ASSERT_TRUE(file.has_value());
        EXPECT_EQ(readText(recovered.assetURL(*file)), "receipt total fourty-two");
    }
}

// Recover Notes reads the notes back before the new library moves in. Told
// to stop, it leaves the damaged library as it was; when the reading fails
// (a file it cannot copy), the new library moves in with what was stored
// and its opening reads the damaged file again, bringing the rest.
TEST_F(DamagedLibraryTest, RecoverNotesStoppedOrFailingMidwayLosesNothing) {
    damageTheHeaderOfACopy();
    const Damaged damaged = damagedNow();
    const auto items = files::contents(root());

    EXPECT_THROW(service.recoverDamagedLibrary(root(), [] { return true; }), DamagedLibraryReader::Stopped);
    EXPECT_EQ(files::contents(root()), items);
    EXPECT_EQ(digestOf(root() / "Library.sqlite"), damaged.database);
    EXPECT_EQ(filesBelow(root() / "Attachments"), damaged.attachments);

    files::setFaultHook([](files::Operation operation, const fs::path& path) {
        if (operation == files::Operation::create && path.string().find("/Restore-") != std::string::npos &&
            path.parent_path().filename() == "Attachments") {
            throw files::FileError::of("Couldn't create", path, EIO);
        }
    });
    const auto aside = service.recoverDamagedLibrary(root());
    files::setFaultHook({});
    EXPECT_FALSE(aside.broughtBack.has_value());
    NoteRepository recovered(root(), clock);
    ASSERT_EQ(DamagedLibraryNotes::waiting(recovered), std::vector<fs::path>{aside.database});
    const auto back =
        DamagedLibraryNotes::bringBackFromDamaged(aside.database, aside.attachments, recovered);
    EXPECT_EQ(back.notes, 3u);
    const auto file = recovered.attachment(receipt.id);
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(readText(recovered.assetURL(*file)), "receipt total fourty-two");
    EXPECT_TRUE(DamagedLibraryNotes::waiting(recovered).empty());
}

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
// keeping what the first set aside under the same names. The same on a disk
// that clones or copies the damaged file where this one links it: what was
// set aside is then another file holding the same bytes.
TEST_F(DamagedLibraryTest, ARestoreStoppedMidwayIsFinishedByTheNext) {
    const fs::path package = damageACopy();
    const Damaged damaged = damagedNow();
    const fs::path original = folder.path() / "Original";
    fs::copy(root(), original, fs::copy_options::recursive);
    const int operations = restoreOperations(package, [](const files::Access&) { return true; });
    for (const bool copies : {false, true}) {
        for (int stop = 1; stop <= operations; stop += std::max(1, operations / 25)) {
            SCOPED_TRACE(std::string(copies ? "a disk that copies, " : "") + "stopped before operation " +
                         std::to_string(stop));
            files::removeRecursively(root());
            fs::copy(original, root(), fs::copy_options::recursive);
            stopRestoreWhen(package, [&, seen = 0](const files::Access&) mutable { return ++seen == stop; });
            if (copies) copySetAsideFiles();

            // Damaged as before, or restored.
            const bool restored = digestOf(root() / "Library.sqlite") != damaged.database;
            if (!restored) {
                EXPECT_THROW(NoteRepository(root(), clock), std::exception);
                const auto aside = service.restoreDamagedLibrary(root(), package);
                // The notice names what holds the damaged library.
                EXPECT_EQ(digestOf(aside.database), damaged.database);
                ASSERT_TRUE(aside.attachments.has_value());
                EXPECT_EQ(filesBelow(*aside.attachments), damaged.attachments);
                ASSERT_TRUE(aside.workflow.has_value());
                EXPECT_EQ(digestOf(*aside.workflow), damaged.workflow);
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
}

// Items of the set-aside names that were there before (a clock set back, a
// folder the user made) are never the restore's to replace or delete: the
// damaged library goes aside under names of their own.
TEST_F(DamagedLibraryTest, NamesAlreadyTakenAreLeftAloneAndTheDamagedLibraryGoesBesideThem) {
    const fs::path package = damageACopy();
    const Damaged damaged = damagedNow();
    const std::string stamp = "2023-03-08 20.36.42";  // the clock's time
    files::createFolders(root() / ("Attachments (damaged " + stamp + ")"));
    files::writeAtomically(root() / ("Attachments (damaged " + stamp + ")") / "kept.txt", "the user's");
    files::writeAtomically(root() / ("Workflow (damaged " + stamp + ").json"), "the user's workflow");
    const auto before = filesBelow(root() / ("Attachments (damaged " + stamp + ")"));

    const auto aside = service.restoreDamagedLibrary(root(), package);

    EXPECT_EQ(filesBelow(root() / ("Attachments (damaged " + stamp + ")")), before);
    EXPECT_EQ(files::readFile(root() / ("Workflow (damaged " + stamp + ").json")), bytesOf("the user's workflow"));
    ASSERT_TRUE(aside.attachments.has_value());
    ASSERT_TRUE(aside.workflow.has_value());
    EXPECT_NE(*aside.attachments, root() / ("Attachments (damaged " + stamp + ")"));
    EXPECT_EQ(filesBelow(*aside.attachments), damaged.attachments);
    EXPECT_EQ(digestOf(*aside.workflow), damaged.workflow);
    EXPECT_EQ(digestOf(aside.database), damaged.database);
    EXPECT_EQ(NoteRepository(root(), clock).snapshot(), service.validateBackup(package));
}

// A journal set aside by a restore that stopped is never replaced by one
// found in place at the next try: both are kept.
TEST_F(DamagedLibraryTest, ASetAsideJournalIsKeptBesideANewerOne) {
    const fs::path package = damageACopy();
    files::writeAtomically(root() / "Library.sqlite-journal", "the first journal");
    // Stopped just after its journal was set aside.
    stopRestoreWhen(package, [moved = false](const files::Access& access) mutable {
        if (moved) return true;
        moved = access.operation == files::Operation::rename &&
                access.source.filename() == "Library.sqlite-journal";
        return false;
    });
    ASSERT_FALSE(files::itemExists(root() / "Library.sqlite-journal"));
    files::writeAtomically(root() / "Library.sqlite-journal", "a newer journal");

    const auto aside = service.restoreDamagedLibrary(root(), package);

    std::multiset<std::string> journals;
    for (const auto& name : files::contents(root())) {
        if (name.starts_with("Library (damaged ") && name.find(".sqlite-journal") != std::string::npos) {
            const Data bytes = files::readFile(root() / name);
            journals.insert(std::string(bytes.begin(), bytes.end()));
        }
    }
    EXPECT_THAT(journals, ::testing::UnorderedElementsAre("the first journal", "a newer journal"));
    EXPECT_EQ(files::readFile(aside.database.string() + "-journal"), bytesOf("the first journal"));
}

// When putting the damaged library back fails too, the failure says what is
// where, not that the library is as it was; the next restore finishes.
TEST_F(DamagedLibraryTest, ARestoreWhoseUndoFailsSaysWhatIsWhere) {
    const fs::path package = damageACopy();
    const Damaged damaged = damagedNow();
    files::setAccessHook([database = root() / "Library.sqlite"](const files::Access& access) {
        if (access.operation != files::Operation::rename) return;
        const std::string source = access.source.filename().string();
        // The new database never takes the damaged one's place, and the
        // damaged attachment files never move back.
        if (access.path == database || source.starts_with("Attachments (damaged ")) {
            throw files::FileError::of("Couldn't move", access.source, EIO);
        }
    });
    const std::string outcome = outcomeOf([&] { service.restoreDamagedLibrary(root(), package); });
    files::setAccessHook({});
    EXPECT_THAT(outcome, ::testing::Not(::testing::HasSubstr("as it was")));
    EXPECT_THAT(outcome, ::testing::HasSubstr("the attachment files are in \"Attachments (damaged 2023-03-08 20.36.42)\""));
    EXPECT_EQ(digestOf(root() / "Library.sqlite"), damaged.database);
    EXPECT_EQ(filesBelow(root() / "Attachments (damaged 2023-03-08 20.36.42)"), damaged.attachments);

    const auto aside = service.restoreDamagedLibrary(root(), package);
    ASSERT_TRUE(aside.attachments.has_value());
    EXPECT_EQ(filesBelow(*aside.attachments), damaged.attachments);
    EXPECT_EQ(digestOf(aside.database), damaged.database);
    EXPECT_EQ(NoteRepository(root(), clock).snapshot(), service.validateBackup(package));
}

// An item of the damaged library that is a link (moved elsewhere, a link
// left in its place) is set aside as the link itself: what it points to is
// neither followed nor touched, and the restored library opens.
TEST_F(DamagedLibraryTest, ItemsThatAreLinksAreSetAsideAsLinks) {
    const fs::path package = damageACopy();
    const fs::path original = folder.path() / "Original";
    fs::copy(root(), original, fs::copy_options::recursive);
    for (const std::string item :
         {"Attachments", "Workflow.json", "Library.sqlite", "Library.sqlite-journal", "SafetyBackups", "Library.lock"}) {
        SCOPED_TRACE(item);
        files::removeRecursively(root());
        files::removeRecursively(folder.path() / "Elsewhere");
        fs::copy(original, root(), fs::copy_options::recursive);
        if (!files::itemExists(root() / item)) files::writeAtomically(root() / item, "the library's own " + item);
        const fs::path away = folder.path() / "Elsewhere" / item;
        files::createFolders(away.parent_path());
        files::moveItem(root() / item, away);
        fs::create_symlink(away, root() / item);
        const auto outside = filesBelow(folder.path() / "Elsewhere");
        EXPECT_THROW(NoteRepository(root(), clock), LinkInLibrary);

        const auto aside = service.restoreDamagedLibrary(root(), package);

        EXPECT_EQ(filesBelow(folder.path() / "Elsewhere"), outside);
        // A link set aside for no other reason than being one is told, by
        // its name and where it went.
        if (item == "SafetyBackups" || item == "Library.lock") {
            ASSERT_EQ(aside.links.size(), 1u);
            EXPECT_EQ(aside.links.front().first, item);
            EXPECT_TRUE(fs::is_symlink(aside.links.front().second));
        } else {
            EXPECT_TRUE(aside.links.empty());
        }
        std::vector<std::string> links;
        for (const auto& name : files::contents(root())) {
            if (fs::is_symlink(root() / name)) links.push_back(name + " -> " + fs::read_symlink(root() / name).string());
        }
        ASSERT_EQ(links.size(), 1u);
        EXPECT_THAT(links.front(), ::testing::EndsWith(" -> " + away.string()));
        EXPECT_NE(links.front().find("(damaged "), std::string::npos) << links.front();
        EXPECT_EQ(NoteRepository(root(), clock).snapshot(), service.validateBackup(package));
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
