// Restoring a backup package into the open library, or into a library whose
// database is damaged (at the end of this file). Into the open library: one pass over the
// package tests it, copies its attachment files into a staging folder (each
// read and hashed once) and writes its records into the new library, a
// database file beside the library's; then the library is saved as a safety
// backup while the new library is finished; then the staging folder is
// swapped in for "Attachments" and the new database for the library's. A
// failure after the swap of the folders puts the previous folder back, and so
// does opening the library after a crash before the database was put in place.

#include <future>
#include <set>

#include "Platform/DateFormatting.hpp"
#include "Platform/Files.hpp"
#include "Platform/Progress.hpp"
#include "Platform/StorageFailure.hpp"
#include "YelkCore/Services/BackupPackage.hpp"
#include "YelkCore/Services/ImportExportService.hpp"

namespace yelk {

namespace fs = std::filesystem;

namespace {

/// Runs each clean-up action, ignoring its failure: the restore's own failure
/// is the one to report.
template <class... Actions>
void quietly(Actions&&... actions) noexcept {
    auto run = [](auto& action) {
        try {
            action();
        } catch (...) {
        }
    };
    (run(actions), ...);
}

/// The bytes of the regular files directly inside `folder`; 0 when it cannot be listed.
std::uint64_t bytesIn(const fs::path& folder) noexcept {
    std::uint64_t bytes = 0;
    try {
        for (const auto& name : files::contents(folder)) {
            const auto item = files::properties(folder / name);
            if (item && item->kind == files::Kind::regular) bytes += item->size;
        }
    } catch (...) {
        // A measure, not a test: the restore reports what is wrong.
    }
    return bytes;
}

/// The parts of a restore, as the thread's progress meter sees it.
enum RestorePart : std::size_t { packageTestPart, historyFilesPart, searchIndexPart, safetyBackupPart };

/// How large each part of restoring `package` into `repository` is, in
/// bytes as the parts count them: the package's manifest and files read
/// once by its test, its history files given to the new library, the new
/// library's full-text index (taken as long as reading half the manifest) and
/// the safety backup of the library as it is.
std::vector<std::uint64_t> restoreParts(const NoteRepository& repository, const fs::path& package) {
    std::uint64_t manifest = 0;
    try {
        if (auto file = files::properties(package / backup::manifestName)) manifest = file->size;
    } catch (...) {
        // The package test reports what is wrong.
    }
    const std::uint64_t history = bytesIn(package / backup::historyAssetsName);
    const auto stored = repository.storedBytes();
    return {manifest + bytesIn(package / backup::attachmentsName) + history, history, manifest / 2,
            stored.records + stored.historyFiles + bytesIn(repository.assetsURL())};
}

}  // namespace

void ImportExportService::throwRestoreFailure(const fs::path& package, bool libraryAsItWas) {
    try {
        throw;
    } catch (const YelkError&) {
        throw;
    } catch (const std::exception& error) {
        std::string reason;
        if (const auto failure = platform::storageFailure(error)) {
            reason = platform::describe(*failure);
        } else {
            reason = error.what();
            while (!reason.empty() && (reason.back() == '.' || reason.back() == ' ')) reason.pop_back();
        }
        const fs::path named = package.has_filename() ? package : package.parent_path();
        throw YelkError::unavailable("Couldn't restore \"" + named.filename().string() + "\": " + reason + ". " +
                                     (libraryAsItWas ? "Your library is as it was."
                                                     : "Yelk puts your library back as it was when it next opens it."));
    }
}

namespace {

/// Removes the safety backup of a restore that failed: the library is as it
/// was (or its next opening puts it back from its own files), so a copy of
/// it would only take up the disk (each attempt on a full disk one more).
void removeSafetyBackup(const fs::path& safetyBackup) noexcept {
    try {
        if (files::itemExists(safetyBackup)) backup::removePackage(safetyBackup);
    } catch (...) {
        // Left as a backup; the restore's own failure is the one to report.
    }
}

}  // namespace

fs::path ImportExportService::restore(NoteRepository& repository, const fs::path& package,
                                     BackupReport* safetyBackupReport) const {
    return repository.withLibraryRestore(
        [&] { return restoreReservedLibrary(repository, package, safetyBackupReport, true); });
}

fs::path ImportExportService::restoreReservedLibrary(NoteRepository& repository, const fs::path& package,
                                                     BackupReport* safetyBackupReport, bool safetyBackupFirst) const {
    const fs::path& root = repository.root();
    const fs::path staging = root / (NoteRepository::restoreStagingPrefix + Uuid::random().string());
    const fs::path previous = root / (NoteRepository::previousAssetsPrefix + Uuid::random().string());
    const fs::path& assets = repository.assetsURL();
    const fs::path safetyFolder = root / NoteRepository::safetyBackupsFolder;
    const fs::path safetyBackup = safetyFolder / ("Before restore-" + Uuid::random().string() + ".yelkbackup");
    bool recorded = false;
    CheckedPackage checked;
    std::optional<NoteRepository::PreparedRestore> prepared;
    progress::Parts parts(progress::current(), restoreParts(repository, package));
    try {
        const progress::Scope testing(parts.part(packageTestPart));
        // One pass over the package tests it, copies each attachment file
        // into the staging folder as it reads it (so the files restored are
        // the very bytes tested) and writes its records into the new
        // library, a database file beside the library's that nothing reads
        // until it is put in place.
        files::createFolders(staging);
        prepared.emplace(repository.prepareRestore());
        repository.fillRestore(*prepared, [&](NoteRepository::RestoreSink& sink) {
            checked = checkedPackage(package, nullptr, &staging, &sink);
        });
        parts.end(packageTestPart);
        if (safetyBackupFirst) files::createFolders(safetyFolder);
        // Notes the package lacks become tombstones, so their deletion
        // reaches the other devices.
        const std::vector<Note> tombstones = repository.restoreTombstones(checked.noteIDs, clock_->now());
        // The new library is finished (its history files, its full-text
        // index, one flush) on a thread of its own while the safety backup
        // is written here: it reads and writes nothing but the package and
        // the new file, and the library changes only once both have ended.
        std::future<void> building = std::async(std::launch::async, [&] {
            {
                const progress::Scope metered(parts.part(historyFilesPart));
                repository.fillRestore(*prepared, [&](NoteRepository::RestoreSink& sink) {
                    giveHistoryFiles(package, checked, sink);
                });
                parts.end(historyFilesPart);
            }
            const progress::Scope metered(parts.part(searchIndexPart));
            repository.finishRestore(*prepared, tombstones);
            parts.end(searchIndexPart);
        });
        BackupReport report;
        try {
            // The library's own damaged history does not stop the restore:
            // the safety backup leaves it out and says so.
            const progress::Scope metered(parts.part(safetyBackupPart));
            if (safetyBackupFirst) report = backup(repository, safetyBackup, true, nullptr);
            parts.end(safetyBackupPart);
        } catch (...) {
            building.wait();
            throw;
        }
        if (safetyBackupReport) *safetyBackupReport = std::move(report);
        building.get();
        // From the move aside until the database is in place, the old
        // records need the folder moved aside: should the process stop in
        // between, opening the library puts it (and "Workflow.json") back.
        repository.recordRestoreInProgress(previous.filename().string(), checked.workflow.has_value());
        recorded = true;
        files::moveItem(assets, previous);
    } catch (...) {
        quietly([&] { prepared.reset(); }, [&] { files::removeRecursively(staging); }, [&] {
            if (recorded) repository.clearRestoreInProgress();
        });
        removeSafetyBackup(safetyBackup);
        throwRestoreFailure(package, true);
    }

    try {
        files::moveItem(staging, assets);
        // Putting the database in place clears the record.
        repository.commitRestore(*prepared, checked.workflow);
    } catch (...) {
        bool putBack = false;
        quietly([&] { prepared.reset(); }, [&] { files::removeRecursively(assets); },
                [&] {
                    files::moveItemBack(previous, assets);
                    putBack = true;
                },
                [&] { files::removeRecursively(staging); });
        // When the folder could not go back, the record stays for the next
        // opening, which puts it back: the library's own database and files
        // are still there either way, so the safety backup is no longer needed.
        if (putBack) quietly([&] { repository.clearRestoreInProgress(); });
        removeSafetyBackup(safetyBackup);
        throwRestoreFailure(package, putBack);
    }
    quietly([&] { files::removeRecursively(previous); });
    return safetyBackupFirst ? safetyBackup : fs::path();
}

// --- A library whose database is damaged ----------------------------------------------

namespace {

constexpr std::string_view damagedDatabaseStart = "Library (damaged ";
constexpr std::string_view damagedDatabaseEnd = ").sqlite";

/// The time in the name an earlier restore that stopped midway gave the
/// damaged database when it set it aside: that of the item
/// "Library (damaged <time>).sqlite" that is the very file `damaged`.
std::optional<std::string> earlierSetAsideStamp(const fs::path& root, const files::Properties& damaged) {
    for (const auto& name : files::contents(root)) {
        if (!name.starts_with(damagedDatabaseStart) || !name.ends_with(damagedDatabaseEnd)) continue;
        const auto item = files::properties(root / name);
        if (item && item->kind == files::Kind::regular && item->device == damaged.device &&
            item->inode == damaged.inode) {
            return name.substr(damagedDatabaseStart.size(),
                               name.size() - damagedDatabaseStart.size() - damagedDatabaseEnd.size());
        }
    }
    return std::nullopt;
}

/// The steps that undo a change made so far, run newest first.
class UndoSteps {
public:
    void add(std::function<void()> step) { steps_.push_back(std::move(step)); }
    /// Runs every step, each ignoring its failure: the change's own failure is the one to report.
    void run() noexcept {
        for (auto step = steps_.rbegin(); step != steps_.rend(); ++step) quietly(*step);
        steps_.clear();
    }

private:
    std::vector<std::function<void()>> steps_;
};

}  // namespace

ImportExportService::SetAside ImportExportService::restoreDamagedLibrary(const fs::path& root,
                                                                         const fs::path& package) const {
    // No store may have the library open while its files change under it.
    files::LockFile lock(root / NoteRepository::libraryLockName);
    if (!lock.tryExclusive()) throw YelkError::unavailable(libraryInUseMessage);
    const fs::path database = root / NoteRepository::databaseFileName;
    const fs::path assets = root / "Attachments";
    const fs::path workflow = root / LibraryWorkflow::fileName;
    const files::Properties damaged = files::existingProperties(database);
    // The new libraries of earlier restores that stopped before they were done.
    files::removeAbandonedStagingFolders(root, NoteRepository::restoreStagingPrefix);
    std::optional<files::HeldStagingFolder> built;
    fs::path library;
    UndoSteps undo;
    SetAside aside;
    try {
        built.emplace(root, NoteRepository::restoreStagingPrefix);
        library = built->path();
        // The whole new library first, in a folder of its own: a library
        // that holds nothing needs no safety backup.
        {
            NoteRepository restored(library, clock_);
            restored.withLibraryRestore([&] { return restoreReservedLibrary(restored, package, nullptr, false); });
        }
        // A restore that stopped midway set this very file aside already:
        // what it set aside keeps its name, and what it moved in since came
        // from its package.
        const auto earlier = earlierSetAsideStamp(root, damaged);
        const std::string stamp = earlier.value_or(platform::fileNameTime(clock_->now()));
        const auto setAsideName = [&](const std::string& stem, const std::string& extension) {
            return root / (stem + " (damaged " + stamp + ")" + extension);
        };
        aside.database = setAsideName("Library", ".sqlite");
        if (!earlier) {
            // A second name for the damaged file (the same file, or a copy
            // made whole beside it first); it keeps its place until the new
            // database takes it, so it is never gone from both.
            const fs::path staged = files::temporaryBeside(aside.database);
            // Undone from before it is made: a share or copy that fails
            // partway may leave it behind.
            undo.add([staged] { files::removeItem(staged); });
            if (!files::shareFile(database, staged)) files::copyFile(database, staged);
            files::moveItem(staged, aside.database);
            undo.add([moved = aside.database] { files::removeItem(moved); });
        }
        // Its journal goes with it: left beside the new database, SQLite
        // would take it for the new one's.
        for (const char* suffix : {"-journal", "-wal", "-shm"}) {
            const fs::path companion = database.string() + suffix;
            if (!files::itemExists(companion)) continue;
            const fs::path moved = aside.database.string() + suffix;
            files::replaceItem(moved, companion);
            undo.add([companion, moved] { files::moveItemBack(moved, companion); });
        }
        const fs::path assetsAside = setAsideName("Attachments", "");
        if (files::itemExists(assetsAside)) {
            aside.attachments = assetsAside;
            files::removeRecursively(assets);
        } else if (files::isFolder(assets) && !files::contents(assets).empty()) {
            files::moveItem(assets, assetsAside);
            undo.add([assets, assetsAside] { files::moveItemBack(assetsAside, assets); });
            aside.attachments = assetsAside;
        } else if (files::isFolder(assets)) {
            files::removeItem(assets);
            undo.add([assets] { files::createFolders(assets); });
        }
        files::moveItem(library / "Attachments", assets);
        undo.add([assets, built = library / "Attachments"] { files::moveItemBack(assets, built); });
        if (files::itemExists(library / LibraryWorkflow::fileName)) {
            const fs::path workflowAside = setAsideName("Workflow", ".json");
            if (files::itemExists(workflowAside)) {
                aside.workflow = workflowAside;
            } else if (files::itemExists(workflow)) {
                files::moveItem(workflow, workflowAside);
                undo.add([workflow, workflowAside] { files::moveItemBack(workflowAside, workflow); });
                aside.workflow = workflowAside;
            }
            files::replaceItem(workflow, library / LibraryWorkflow::fileName);
            undo.add([workflow, built = library / LibraryWorkflow::fileName] { files::moveItemBack(workflow, built); });
        }
        // The one step that makes the library the restored one.
        files::replaceItem(database, library / NoteRepository::databaseFileName);
    } catch (...) {
        undo.run();
        quietly([&] {
            if (!library.empty()) files::removeRecursively(library);
        });
        throwRestoreFailure(package, true);
    }
    quietly([&] { files::removeRecursively(library); });
    return aside;
}

}  // namespace yelk
