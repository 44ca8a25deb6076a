// Restoring backup packages: an older package of the library (whose missing
// notes become tombstones), then, after a new note, the safety backup that
// restore wrote.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "BackupPackages.hpp"
#include "Platform/Files.hpp"
#include "Workloads.hpp"
#include "YelkCore/Services/ImportExportService.hpp"
#include "YelkCore/Services/LibraryWorkflow.hpp"

namespace yelk::crash {

namespace {

constexpr const char* safetyFolder = "SafetyBackups";

std::filesystem::path olderPackage(const std::filesystem::path& folder) {
    return folder / "Backups" / "Older.yelkbackup";
}

ImportExportService restoreService(Session& s) { return ImportExportService(s.clock()); }

constexpr int noteAfterRestore = 22;

/// The safety backup of the library as it was before the first restore: the
/// one without the note written after it.
std::filesystem::path firstSafetyBackup(Session& s) {
    auto folder = s.library() / safetyFolder;
    for (const auto& name : files::contents(folder)) {
        if (name.rfind("Before restore-", 0) != 0) continue;
        auto notes = ImportExportService().validateBackup(folder / name).notes;
        if (std::none_of(notes.begin(), notes.end(), [](const Note& note) { return note.id == fixedId(noteAfterRestore); })) {
            return folder / name;
        }
    }
    throw std::runtime_error("no safety backup of the library before the first restore");
}

}  // namespace

Workload restoreBackups() {
    Workload workload;
    workload.name = "restore";
    workload.minimumEvents = 430;
    workload.ownItems = {safetyFolder};
    workload.prepare = [](const std::filesystem::path& folder) {
        prepareFullLibrary(folder);
        files::createFolders(folder / "Backups");
        auto clock = std::make_shared<ManualClock>(Date{698000000});
        NoteRepository store(folder / "Library", clock);
        ImportExportService().backup(store, olderPackage(folder));

        // What the package lacks: new notes, an edit, a file and a search.
        for (int n : {20, 21}) {
            clock->advance(60);
            store.save(Note(fixedId(n), "# Later note " + std::to_string(n) + "\n\nWritten after the backup.",
                            clock->now()),
                       true);
        }
        appendLine(store, 1, "Changed after the backup.");
        quietAttachments().insert(folder / "Picked" / "photo.jpeg", fixedId(2), store);
        LibraryWorkflow::make(folder / "Library")
            ->saveSearch(SavedSearch{fixedId(301), "Later", "written", LibraryFilter::tag("topic/2")});
    };
    workload.steps = {
        {"restore an older package", [](Session& s) { restoreService(s).restore(s.store(), olderPackage(s.folder())); }},
        // A note the safety backup lacks, so restoring that makes a tombstone too.
        {"write a note after the restore",
         [](Session& s) { s.store().save(Note(fixedId(noteAfterRestore), "# After the restore\n\nNew words.", s.clock()->now()), true); }},
        {"restore the safety backup", [](Session& s) { restoreService(s).restore(s.store(), firstSafetyBackup(s)); }},
    };
    workload.observe = [](const std::filesystem::path& folder, Observation& observation) {
        auto library = folder / "Library";
        auto packages = observePackages(library / safetyFolder, observation);
        auto current = NoteRepository(library).snapshot();
        // Safety backups of one library state are alike.
        std::set<std::string> lines;
        for (const auto& observed : packages) {
            if (observed.snapshot == current) {
                // A restore that was stopped keeps its safety backup of the
                // library as it still is; one that failed removes it, since the
                // library is as it was (after a failure a leftover is a violation).
                observation.leftovers.push_back("safety backup of a restore that did not finish");
                continue;
            }
            lines.insert(observed.lines.begin(), observed.lines.end());
        }
        for (const auto& line : lines) observation.add("safety|" + line);
    };
    return workload;
}

TEST(CrashSafety, Restore) { expectCrashSafe(restoreBackups()); }

}  // namespace yelk::crash
