// Restoring a backup package into the open library: the package is tested
// while its attachment files are copied into a staging folder (each read and
// hashed once); then the library is saved as a safety backup while the new
// library is built from the tested package as a database file beside the
// library's; then the staging folder is swapped in for "Attachments" and the
// new database for the library's. A failure after the swap of the folders
// puts the previous folder back, and so does opening the library after a
// crash before the database was put in place.

#include <atomic>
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

/// Thrown into the building of the new library once the restore has failed.
struct RestoreAbandoned {};

/// Passes every record on to `sink` until `stop` is set, then throws RestoreAbandoned.
class StoppableSink final : public NoteRepository::RestoreSink {
public:
    StoppableSink(NoteRepository::RestoreSink& sink, const std::atomic<bool>& stop) : sink_(sink), stop_(stop) {}
    void note(const Note& note) override { check().note(note); }
    void attachment(const Attachment& attachment) override { check().attachment(attachment); }
    void tag(const TagPreference& tag) override { check().tag(tag); }
    void link(const NoteLink& link) override { check().link(link); }
    void version(const NoteVersion& version) override { check().version(version); }
    void historyAsset(const NoteHistoryAsset& asset) override { check().historyAsset(asset); }
    bool keepsHistoryAsset(const std::string& id) override { return check().keepsHistoryAsset(id); }
private:
    NoteRepository::RestoreSink& check() {
        if (stop_.load(std::memory_order_relaxed)) throw RestoreAbandoned{};
        return sink_;
    }
    NoteRepository::RestoreSink& sink_;
    const std::atomic<bool>& stop_;
};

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
        // The test copies each attachment file into the staging folder as
        // it reads it, so the files restored are the very bytes tested.
        files::createFolders(staging);
        checked = checkedPackage(package, nullptr, &staging);
        files::createFolders(safetyFolder);
        // Notes the package lacks become tombstones, so their deletion
        // reaches the other devices.
        const std::vector<Note> tombstones = repository.restoreTombstones(checked.noteIDs, clock_->now());
        prepared.emplace(repository.prepareRestore(checked.workflow));
        // The new library is built from the tested package on a thread of
        // its own while the safety backup is written here: the building
        // reads and writes nothing but the package and the new database
        // file, and the library changes only once both have ended.
        std::atomic<bool> abandoned{false};
        progress::Meter* const meter = progress::current();
        std::future<void> building = std::async(std::launch::async, [&] {
            const progress::Scope metered(meter);
            repository.buildRestore(
                *prepared,
                [&](NoteRepository::RestoreSink& sink) {
                    StoppableSink stoppable(sink, abandoned);
                    readRecords(package, checked, stoppable);
                },
                tombstones);
        });
        BackupReport report;
        try {
            // The library's own damaged history does not stop the restore:
            // the safety backup leaves it out and says so.
            report = backup(repository, safetyBackup, true, nullptr);
        } catch (...) {
            abandoned = true;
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
        repository.commitRestore(*prepared);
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
