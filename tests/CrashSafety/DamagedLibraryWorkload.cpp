// Restoring a library whose database is damaged from its newest automatic
// backup: stopped or failing at any point, the damaged library stays in place
// (or set aside, by a restore that stopped after that) with every one of its
// files, the backup stays untouched and is found again for the next offer;
// or the restored library opens whole with the damaged one set aside. Never a
// damaged file lost, never a half-restored library that opens.

#include <gtest/gtest.h>

#include <optional>
#include <set>

#include "BackupPackages.hpp"
#include "LibraryState.hpp"
#include "Platform/Crypto.hpp"
#include "Platform/Files.hpp"
#include "Workloads.hpp"
#include "YelkCore/Services/AutomaticBackupService.hpp"
#include "YelkCore/Services/ImportExportService.hpp"

namespace yelk::crash {

namespace {


/// What the damaged database holds: no database at all.
Data damagedBytes() {
    Data bytes(64 * 1024);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>((i * 31 + 7) % 251);
    return bytes;
}

/// The digest of the damaged database, as fileDigest gives it.
std::string damagedDigest() { return crypto::hexString(crypto::sha256(damagedBytes())); }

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

Workload damagedLibraryRestore() {
    Workload workload;
    workload.name = "restore of a damaged library";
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
        files::writeAtomically(folder / "Library" / "Library.sqlite", damagedBytes());
    };
    workload.steps = {
        {"restore the damaged library from its newest automatic backup",
         [](Session& s) {
             const auto newest = AutomaticBackupService::newestBackup(s.library());
             if (!newest) throw std::runtime_error("no automatic backup found");
             ImportExportService(s.clock()).restoreDamagedLibrary(s.library(), newest->package);
         }},
    };
    workload.observe = [](const std::filesystem::path& folder, Observation& observation) {
        const auto library = folder / "Library";
        const bool damaged = fileDigest(library / "Library.sqlite") == damagedDigest();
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
        }
        observeLibrary(library, own, observation);
        if (!database || fileDigest(library / *database) != damagedDigest()) {
            observation.violations.push_back("the damaged database is not set aside whole");
        }
        observation.add("the damaged database is set aside");
        observeDamagedFiles(library, true, observation);
    };
    return workload;
}

TEST(CrashSafety, DamagedLibraryRestore) { expectCrashSafe(damagedLibraryRestore()); }

}  // namespace yelk::crash
