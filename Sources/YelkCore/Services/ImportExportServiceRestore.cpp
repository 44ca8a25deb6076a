// Restoring a backup package into the open library: the package is tested
// while its attachment files are copied into a staging folder (each read and
// hashed once), the library saved as a safety backup, the staging folder
// swapped in for "Attachments", and the database replaced; a failure after
// the swap puts the previous folder back, and so does opening the library
// after a crash before the database committed.

#include <set>

#include "Platform/Files.hpp"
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
    try {
        // The test copies each attachment file into the staging folder as
        // it reads it, so the files restored are the very bytes tested.
        files::createFolders(staging);
        checked = checkedPackage(package, nullptr, &staging);
        files::createFolders(safetyFolder);
        // The library's own damaged history does not stop the restore: the
        // safety backup leaves it out and says so.
        BackupReport report = backup(repository, safetyBackup, true, nullptr);
        if (safetyBackupReport) *safetyBackupReport = std::move(report);
        // From the move aside until the database commits, the old records
        // need the folder moved aside: should the process stop in between,
        // opening the library puts it (and "Workflow.json") back.
        repository.recordRestoreInProgress(previous.filename().string(), checked.workflow.has_value());
        recorded = true;
        files::moveItem(assets, previous);
    } catch (...) {
        quietly([&] { files::removeRecursively(staging); }, [&] {
            if (recorded) repository.clearRestoreInProgress();
        });
        throw;
    }

    try {
        files::moveItem(staging, assets);
        // Its commit clears the record. Notes the package lacks become
        // tombstones, so their deletion reaches the other devices.
        repository.restore([&](NoteRepository::RestoreSink& sink) { readRecords(package, checked, sink); },
                           checked.workflow, clock_->now());
    } catch (...) {
        bool putBack = false;
        quietly([&] { files::removeRecursively(assets); },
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
