// Automatic backups with rotation: runs that each write a package, record it
// and delete the library's surplus automatic backups, two being kept.

#include <gtest/gtest.h>

#include <algorithm>

#include "BackupPackages.hpp"
#include "Platform/Files.hpp"
#include "Platform/Json.hpp"
#include "Workloads.hpp"
#include "YelkCore/Services/AutomaticBackupService.hpp"
#include "YelkCore/Services/ImportExportService.hpp"

namespace yelk::crash {

namespace {

constexpr std::int64_t keptBackups = 2;
constexpr const char* backupsFolder = "AutomaticBackups";

void runBackup(Session& s) { AutomaticBackupService(s.store()).runNow(s.clock()->now()); }

/// Sorts the automatic backups as the rotation does: the recorded one first,
/// then the greatest names.
void sortForRotation(std::vector<const ObservedPackage*>& packages, const std::string& recorded) {
    std::stable_sort(packages.begin(), packages.end(), [&](const auto* a, const auto* b) {
        bool aFirst = a->name == recorded, bFirst = b->name == recorded;
        if (aFirst != bFirst) return aFirst;
        return a->name > b->name;
    });
}

}  // namespace

Workload automaticBackups() {
    Workload workload;
    workload.name = "automatic backups";
    workload.minimumEvents = 185;
    workload.ownItems = {backupsFolder};
    workload.prepare = [](const std::filesystem::path& folder) {
        prepareNotes(folder, 4);
        files::createFolders(folder / "Picked");
        files::writeAtomically(folder / "Picked" / "photo.jpeg", Data(20'000, 0xD8));
        auto clock = std::make_shared<ManualClock>(Date{696000000});
        NoteRepository store(folder / "Library", clock);
        quietAttachments().insert(folder / "Picked" / "photo.jpeg", fixedId(1), store);
        // A package the rotation must leave alone, and two automatic ones.
        files::createFolders(folder / "Library" / backupsFolder);
        ImportExportService().backup(store, folder / "Library" / backupsFolder / "Manual.yelkbackup");
        AutomaticBackupService service(store);
        service.updateSettings(
            AutomaticBackupSettings(true, AutomaticBackupFrequency::hourly, keptBackups, std::nullopt, std::nullopt));
        for (int run = 0; run < 2; ++run) {
            clock->advance(3600);
            service.runNow(clock->now());
        }
    };
    // A run writes the package, records it, then rotates: it commits to the
    // database between its file changes, so it is not one atomic step.
    workload.steps = {
        {"run a backup", runBackup, false},
        {"edit a note", [](Session& s) { appendLine(s.store(), 1, "Changed between backups."); }},
        {"run a backup again", runBackup, false},
        {"run a third backup", runBackup, false},
    };
    workload.observe = [](const std::filesystem::path& folder, Observation& observation) {
        auto library = folder / "Library";
        auto stored = NoteRepository(library).metadata(AutomaticBackupService::metadataKey);
        if (!stored) {
            observation.violations.push_back("the automatic-backup state is gone");
            return;
        }
        auto state = AutomaticBackupService::State::fromJson(json::parse(*stored));
        std::string recorded = state.lastBackupURL ? state.lastBackupURL->filename().string() : "";
        std::string prefix = "Yelk-Automatic-" + state.libraryID.string() + "-";

        auto packages = observePackages(library / backupsFolder, observation);
        std::vector<const ObservedPackage*> automatic;
        for (const auto& observed : packages) {
            if (observed.name.rfind(prefix, 0) != 0) {
                for (const auto& line : observed.lines) observation.add("other|" + line);
            } else if (observed.name > recorded) {
                // Written by a run that stopped before recording it (after a
                // failed record the design keeps it on purpose).
                if (!observation.afterFailure) observation.leftovers.push_back("automatic backup not yet recorded");
            } else {
                automatic.push_back(&observed);
            }
        }
        sortForRotation(automatic, recorded);
        for (std::size_t i = 0; i < automatic.size(); ++i) {
            if (i < static_cast<std::size_t>(keptBackups)) {
                for (const auto& line : automatic[i]->lines) observation.add("kept|" + line);
            } else if (!observation.afterFailure) {
                // Recorded, then stopped before the rotation deleted it (after
                // a failed deletion the design keeps it on purpose).
                observation.leftovers.push_back("automatic backup the rotation has not deleted yet");
            }
        }
    };
    return workload;
}

TEST(CrashSafety, AutomaticBackups) { expectCrashSafe(automaticBackups()); }

}  // namespace yelk::crash
