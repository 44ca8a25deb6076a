// Restoring a backup package into the open library: one pass over the
// package tests it, copies its attachment files into a staging folder (each
// read and hashed once) and writes its records into the new library, a
// database file beside the library's; then the library is saved as a safety
// backup while the new library is finished; then the staging folder is
// swapped in for "Attachments" and the new database for the library's. A
// failure after the swap of the folders puts the previous folder back, and so
// does opening the library after a crash before the database was put in place.

#include <future>
#include <set>

#include "Platform/Files.hpp"
#include "Platform/Progress.hpp"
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

}  // namespace

fs::path ImportExportService::restore(NoteRepository& repository, const fs::path& package,
                                     BackupReport* safetyBackupReport) const {
    return repository.withLibraryRestore(
        [&] { return restoreReservedLibrary(repository, package, safetyBackupReport); });
}

fs::path ImportExportService::restoreReservedLibrary(NoteRepository& repository, const fs::path& package,
                                                     BackupReport* safetyBackupReport) const {
    const fs::path& root = repository.root();
    const fs::path staging = root / (NoteRepository::restoreStagingPrefix + Uuid::random().string());
    const fs::path previous = root / (NoteRepository::previousAssetsPrefix + Uuid::random().string());
    const fs::path& assets = repository.assetsURL();
    const fs::path safetyFolder = root / NoteRepository::safetyBackupsFolder;
    const fs::path safetyBackup = safetyFolder / ("Before restore-" + Uuid::random().string() + ".yelkbackup");
    bool recorded = false;
    CheckedPackage checked;
    std::optional<NoteRepository::PreparedRestore> prepared;
    try {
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
        files::createFolders(safetyFolder);
        // Notes the package lacks become tombstones, so their deletion
        // reaches the other devices.
        const std::vector<Note> tombstones = repository.restoreTombstones(checked.noteIDs, clock_->now());
        // The new library is finished (its history files, its full-text
        // index, one flush) on a thread of its own while the safety backup
        // is written here: it reads and writes nothing but the package and
        // the new file, and the library changes only once both have ended.
        progress::Meter* const meter = progress::current();
        std::future<void> building = std::async(std::launch::async, [&] {
            const progress::Scope metered(meter);
            repository.fillRestore(*prepared, [&](NoteRepository::RestoreSink& sink) {
                giveHistoryFiles(package, checked, sink);
            });
            repository.finishRestore(*prepared, tombstones);
        });
        BackupReport report;
        try {
            // The library's own damaged history does not stop the restore:
            // the safety backup leaves it out and says so.
            report = backup(repository, safetyBackup, true, nullptr);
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
        throw;
    }

    try {
        files::moveItem(staging, assets);
        // Putting the database in place clears the record.
        repository.commitRestore(*prepared, checked.workflow);
    } catch (...) {
        bool putBack = false;
        quietly([&] { prepared.reset(); }, [&] { files::removeRecursively(assets); },
                [&] {
                    files::moveItem(previous, assets);
                    putBack = true;
                },
                [&] { files::removeRecursively(staging); });
        // When the folder could not go back, the record stays for the next opening.
        if (putBack) quietly([&] { repository.clearRestoreInProgress(); });
        throw;
    }
    quietly([&] { files::removeRecursively(previous); });
    return safetyBackup;
}

}  // namespace yelk
