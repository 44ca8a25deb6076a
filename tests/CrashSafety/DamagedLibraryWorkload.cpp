// Restoring a library whose database is damaged (a page of its notes table
// gone bad, a write-ahead log of a commit not yet folded in beside it) from its newest automatic backup, on a disk
// that links the damaged file and on one that copies it: stopped or failing
// at any point, and stopped again while the next start takes the offer
// again, the damaged library stays in place
// (or set aside, by a restore that stopped after that) with every one of its
// files, the backup stays untouched and is found again for the next offer;
// or the restored library opens whole with the damaged one set aside. Never a
// damaged file lost, never a half-restored library that opens.

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <utility>

#include <sqlite3.h>

#include "BackupPackages.hpp"
#include "LibraryState.hpp"
#include "Platform/Crypto.hpp"
#include "Platform/Files.hpp"
#include "Workloads.hpp"
#include "YelkCore/Services/AutomaticBackupService.hpp"
#include "YelkCore/Services/ImportExportService.hpp"

namespace yelk::crash {

namespace {

/// The file beside the library where the prepared damage is written down:
/// the digests of the damaged database and of its write-ahead log.
std::filesystem::path damageRecord(const std::filesystem::path& folder) { return folder / "Damage.txt"; }

/// Damages the library's database as a disk and a crash do: the process
/// stopped after a commit reached the write-ahead log and before it was
/// folded into the file (so a log lies beside it), and one page of the notes
/// table then went bad. Writes down what the damaged files hold.
void damageLibrary(const std::filesystem::path& folder) {
    const auto library = folder / "Library";
    const auto database = library / NoteRepository::databaseFileName;
    const auto log = database.string() + "-wal";
    sqlite3* db = nullptr;
    auto check = [&](int code) {
        if (code != SQLITE_OK) throw std::runtime_error(std::string("damaging the library: ") + sqlite3_errmsg(db));
    };
    check(sqlite3_open(database.c_str(), &db));
    auto integer = [&](const char* sql) {
        sqlite3_stmt* statement = nullptr;
        check(sqlite3_prepare_v2(db, sql, -1, &statement, nullptr));
        std::int64_t value = sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int64(statement, 0) : 0;
        sqlite3_finalize(statement);
        return value;
    };
    const std::int64_t pageSize = integer("PRAGMA page_size");
    const std::int64_t notesPage = integer("SELECT rootpage FROM sqlite_master WHERE name = 'notes'");
    check(sqlite3_exec(db,
                       "PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;"
                       "INSERT OR REPLACE INTO metadata VALUES ('last-commit', x'01')",
                       nullptr, nullptr, nullptr));
    // The files as the process left them when it stopped here.
    Data stopped = files::readFile(database);
    const Data unfolded = files::readFile(log);
    sqlite3_close(db);
    if (unfolded.empty() || notesPage < 1 || stopped.size() < static_cast<std::size_t>(notesPage * pageSize)) {
        throw std::runtime_error("damaging the library: no write-ahead log or no notes page");
    }
    // One page of the notes table overwritten.
    for (std::int64_t i = 0; i < pageSize; ++i) {
        stopped[static_cast<std::size_t>((notesPage - 1) * pageSize + i)] = static_cast<std::uint8_t>((i * 31 + 7) % 251);
    }
    files::writeAtomically(database, stopped);
    files::writeAtomically(log, unfolded);
    files::writeAtomically(damageRecord(folder), fileDigest(database) + "\n" + fileDigest(log) + "\n");
}

/// The digests the damage record holds: the damaged database's, then its log's.
std::pair<std::string, std::string> damagedDigests(const std::filesystem::path& folder) {
    const Data bytes = files::readFile(damageRecord(folder));
    const std::string text(bytes.begin(), bytes.end());
    const auto line = text.find('\n');
    return {text.substr(0, line), text.substr(line + 1, text.find('\n', line + 1) - line - 1)};
}

/// What a disk that clones or copies files where this one links them leaves
/// of a restore that stopped: each file set aside is a file of its own with
/// the same bytes, no longer the very file in place.
void copySetAsideFiles(const std::filesystem::path& folder) {
    const auto library = folder / "Library";
    for (const auto& name : files::contents(library)) {
        const auto item = files::properties(library / name);
        if (name.find("(damaged ") == std::string::npos || !item || item->kind != files::Kind::regular) continue;
        const auto copy = library / ("copy of " + name);
        files::copyFile(library / name, copy);
        files::replaceItem(library / name, copy);
    }
}

/// The item of `library` whose name holds "(damaged " and starts with `stem`, if any.
std::optional<std::string> setAside(const std::filesystem::path& library, const std::string& stem,
                                    const std::string& end) {
    for (const auto& name : files::contents(library)) {
        if (name.starts_with(stem + " (damaged ") && name.ends_with(end)) return name;
    }
    return std::nullopt;
}

/// The damaged library's attachment files and workflow document, found where
/// the restore left them: set aside, or still in place.
void observeDamagedFiles(const std::filesystem::path& library, bool restored, Observation& observation) {
    // The write-ahead log, beside the damaged database or set aside with it, whole.
    const auto log = setAside(library, "Library", ").sqlite-wal");
    if (fileDigest(library / log.value_or("Library.sqlite-wal")) != damagedDigests(library.parent_path()).second) {
        observation.violations.push_back("the damaged database's write-ahead log is not kept whole");
    }
    const auto attachments = setAside(library, "Attachments", ")");
    if (restored && !attachments) observation.violations.push_back("the damaged library's attachment files are gone");
    for (const auto& line : listTree(library / attachments.value_or("Attachments"))) {
        observation.add("damaged attachments|" + line);
    }
    const auto workflow = setAside(library, "Workflow", ").json");
    if (restored && !workflow) observation.violations.push_back("the damaged library's workflow document is gone");
    observation.add("damaged workflow|" + fileDigest(library / workflow.value_or("Workflow.json")));
}

}  // namespace

/// Restores the damaged library from its newest automatic backup, as the
/// offer at the next start does.
void restoreFromNewestBackup(Session& s) {
    const auto newest = AutomaticBackupService::newestBackup(s.library());
    if (!newest) throw std::runtime_error("no automatic backup found");
    ImportExportService(s.clock()).restoreDamagedLibrary(s.library(), newest->package);
}

/// `copies`: as on a file system that clones or copies the damaged file
/// where this one links it.
Workload damagedLibraryRestore(bool copies) {
    Workload workload;
    workload.name = copies ? "restore of a damaged library on a disk that copies" : "restore of a damaged library";
    workload.minimumEvents = 320;
    workload.usesStore = false;
    workload.prepare = [](const std::filesystem::path& folder) {
        prepareFullLibrary(folder);
        auto clock = std::make_shared<ManualClock>(Date{698000000});
        {
            NoteRepository store(folder / "Library", clock);
            const auto package = folder / "Library" / NoteRepository::automaticBackupsFolder /
                                 AutomaticBackupService::packageName(fixedId(900), clock->now(), fixedId(901));
            files::createFolders(package.parent_path());
            ImportExportService().backup(store, package);
            // What the backup lacks, lost with the database but for its file.
            clock->advance(60);
            store.save(Note(fixedId(20), "# Later note\n\nWritten after the backup.", clock->now()), true);
            quietAttachments().insert(folder / "Picked" / "photo.jpeg", fixedId(20), store);
        }
        damageLibrary(folder);
    };
    workload.steps = {
        {"restore the damaged library from its newest automatic backup", restoreFromNewestBackup},
    };
    // The next start finds the library damaged as before (the restore had
    // not put the new database in place) and its offer is taken again; or
    // it opens the restored library.
    workload.reopen = [](Session& s) {
        if (fileDigest(s.library() / NoteRepository::databaseFileName) == damagedDigests(s.folder()).first) {
            restoreFromNewestBackup(s);
        } else {
            s.store();
        }
    };
    if (copies) workload.afterCrash = copySetAsideFiles;
    workload.observe = [](const std::filesystem::path& folder, Observation& observation) {
        const auto library = folder / "Library";
        const auto damagedDigest = damagedDigests(folder).first;
        const bool damaged = fileDigest(library / "Library.sqlite") == damagedDigest;
        // The backup, untouched in either case.
        for (const auto& observed : observePackages(library / NoteRepository::automaticBackupsFolder, observation)) {
            for (const auto& line : observed.lines) observation.add("backup|" + line);
        }
        const auto database = setAside(library, "Library", ").sqlite");
        if (damaged) {
            observation.add("the damaged database is in place");
            // The next start finds the backup to offer again.
            const auto newest = AutomaticBackupService::newestBackup(library);
            observation.add("offered|" + (newest ? maskFreshIds(newest->package.filename().string()) : "nothing"));
            observeDamagedFiles(library, false, observation);
            for (const auto& name : files::contents(library)) {
                if (name.find("(damaged ") != std::string::npos) {
                    observation.leftovers.push_back("the damaged library set aside by a restore that stopped");
                } else if (files::isFreshName(name, NoteRepository::restoreStagingPrefix)) {
                    observation.leftovers.push_back("the new library of a restore that stopped");
                }
            }
            if (database && fileDigest(library / *database) != fileDigest(library / "Library.sqlite")) {
                observation.violations.push_back("what is set aside as the damaged database is not it");
            }
            return;
        }
        // Restored: it opens whole, with the damaged library beside it.
        std::set<std::string> own{std::string(NoteRepository::automaticBackupsFolder)};
        for (const auto& name : files::contents(library)) {
            if (name.find("(damaged ") != std::string::npos) own.insert(name);
            if (name.ends_with(").restoring")) {
                observation.leftovers.push_back("the record of a restore of a damaged library stopped as it ended");
            }
        }
        observeLibrary(library, own, observation);
        if (!database || fileDigest(library / *database) != damagedDigest) {
            observation.violations.push_back("the damaged database is not set aside whole");
        }
        observation.add("the damaged database is set aside");
        observeDamagedFiles(library, true, observation);
    };
    return workload;
}

TEST(CrashSafety, DamagedLibraryRestore) { expectCrashSafe(damagedLibraryRestore(false)); }

TEST(CrashSafety, DamagedLibraryRestoreOnADiskThatCopies) { expectCrashSafe(damagedLibraryRestore(true)); }

}  // namespace yelk::crash
