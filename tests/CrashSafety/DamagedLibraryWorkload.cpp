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

/// The digest of the listing of `folder` (names and file digests).
std::string treeDigest(const std::filesystem::path& folder) {
    std::string joined;
    for (const auto& line : listTree(folder)) joined += line + "\n";
    return crypto::hexString(crypto::sha256(Data(joined.begin(), joined.end())));
}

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
    files::writeAtomically(damageRecord(folder), fileDigest(database) + "\n" + fileDigest(log) + "\n" +
                                                     treeDigest(library / "Attachments") + "\n" +
                                                     fileDigest(library / LibraryWorkflow::fileName) + "\n");
}

/// What the damage record holds: the digests of the damaged library's files.
struct Damage {
    std::string database;
    std::string log;
    std::string attachments;  // of the folder's listing
    std::string workflow;
};
Damage damageOf(const std::filesystem::path& folder) {
    const Data bytes = files::readFile(damageRecord(folder));
    const std::string text(bytes.begin(), bytes.end());
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        const auto end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    lines.resize(4);
    return {lines[0], lines[1], lines[2], lines[3]};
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

/// Whatever `library` holds set aside as the damaged library's, under any
/// time, must be it (never the backup's files from a restore that stopped).
void observeSetAsideItems(const std::filesystem::path& library, const Damage& damage, const std::string& when,
                          Observation& observation) {
    for (const auto& name : files::contents(library)) {
        if (name.find(" (damaged ") == std::string::npos || name.starts_with(".")) continue;
        const auto item = library / name;
        const bool whole = name.starts_with("Attachments (") ? treeDigest(item) == damage.attachments
                           : name.starts_with("Workflow (")  ? fileDigest(item) == damage.workflow
                           : name.ends_with(").sqlite")      ? fileDigest(item) == damage.database
                                                             : true;
        if (!whole) {
            observation.violations.push_back(when + "\"" + maskFreshIds(name) + "\" does not hold the damaged library's");
        }
    }
}

/// Restores the damaged library from its newest automatic backup, as the
/// offer at the next start does.
void restoreFromNewestBackup(const std::filesystem::path& library, const std::shared_ptr<ManualClock>& clock) {
    const auto newest = AutomaticBackupService::newestBackup(library);
    if (!newest) throw std::runtime_error("no automatic backup found");
    ImportExportService(clock).restoreDamagedLibrary(library, newest->package);
}

/// The next restore, run uninterrupted (later, on a copy) from a library
/// still damaged, sets the damaged library aside whole and names where.
void observeNextRestore(const std::filesystem::path& folder, const Damage& damage, Observation& observation) {
    const auto copy = folder.parent_path() / (folder.filename().string() + "-next-restore");
    files::removeRecursively(copy);
    std::filesystem::copy(folder / "Library", copy, std::filesystem::copy_options::recursive |
                                                        std::filesystem::copy_options::copy_symlinks);
    try {
        const auto newest = AutomaticBackupService::newestBackup(copy);
        if (!newest) throw std::runtime_error("no automatic backup found");
        const auto aside = ImportExportService(std::make_shared<ManualClock>(Date{710000000}))
                               .restoreDamagedLibrary(copy, newest->package);
        if (fileDigest(aside.database) != damage.database || !aside.attachments ||
            treeDigest(*aside.attachments) != damage.attachments || !aside.workflow ||
            fileDigest(*aside.workflow) != damage.workflow) {
            observation.violations.push_back("the next restore names as the damaged library what is not it");
        }
        observeSetAsideItems(copy, damage, "after the next restore, ", observation);
    } catch (const std::exception& error) {
        observation.violations.push_back(std::string("the next restore failed: ") + error.what());
    }
    files::removeRecursively(copy);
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
    const Damage damage = damageOf(library.parent_path());
    if (fileDigest(library / log.value_or("Library.sqlite-wal")) != damage.log) {
        observation.violations.push_back("the damaged database's write-ahead log is not kept whole");
    }
    observeSetAsideItems(library, damage, "", observation);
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
        // Whether this disk clones files is learnt once per process, by the
        // first file shared: learnt here, every run (the reference one, each
        // child, the next restore observed) makes the same operations.
        const auto learnt = folder / "Shared once";
        if (files::shareFile(folder / "Library" / NoteRepository::databaseFileName, learnt)) files::removeItem(learnt);
    };
    workload.steps = {
        {"restore the damaged library from its newest automatic backup",
         [](Session& s) { restoreFromNewestBackup(s.library(), s.clock()); }},
    };
    // The next start finds the library damaged as before (the restore had
    // not put the new database in place) and its offer is taken again; or
    // it opens the restored library.
    workload.reopen = [](Session& s) {
        if (fileDigest(s.library() / NoteRepository::databaseFileName) == damageOf(s.folder()).database) {
            restoreFromNewestBackup(s.library(), s.clock());
        } else {
            s.store();
        }
    };
    if (copies) workload.afterCrash = copySetAsideFiles;
    workload.observe = [](const std::filesystem::path& folder, Observation& observation) {
        const auto library = folder / "Library";
        const auto damagedDigest = damageOf(folder).database;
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
            observeNextRestore(folder, damageOf(folder), observation);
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
