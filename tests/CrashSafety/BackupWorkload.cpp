// Writing backup packages of a full library: a new package, and packages
// written over existing ones.

#include <gtest/gtest.h>

#include <algorithm>

#include "BackupPackages.hpp"
#include "Platform/Crypto.hpp"
#include "Platform/Files.hpp"
#include "Platform/Json.hpp"
#include "Workloads.hpp"
#include "YelkCore/Services/ImportExportService.hpp"
#include "YelkCore/Services/LibraryWorkflow.hpp"

namespace yelk::crash {

namespace {

std::filesystem::path package(const std::filesystem::path& folder, const std::string& name) {
    return folder / "Backups" / name;
}

void backup(Session& s, const std::string& name) { ImportExportService().backup(s.store(), package(s.folder(), name)); }

// rfind with position 0 can only match at the start, so this is a starts-with test on the staging
// prefix.
bool isStagingFolderName(const std::string& name) { return name.rfind(NoteRepository::backupStagingPrefix, 0) == 0; }

/// A stop leaves a write's staging folder beside its package, outside the
/// library: the next write to a package there, run on a copy of what the stop
/// left, must remove it.
void expectTheNextWriteToRemoveStagingFolders(const std::filesystem::path& folder, Observation& observation) {
    auto names = files::contents(folder / "Backups");
    // With no staging folder left there is nothing to check, so the copy and the extra write are
    // skipped.
    if (std::none_of(names.begin(), names.end(), isStagingFolderName)) return;
    // The scratch copy sits beside the observed folder. It is removed first so that a copy left by
    // an earlier check cannot mix in.
    auto scratch = folder.parent_path() / (folder.filename().string() + "-next-write");
    files::removeRecursively(scratch);
    // The write runs on a copy, so the observed folder stays exactly as the stop left it for later
    // observations.
    std::filesystem::copy(folder, scratch, std::filesystem::copy_options::recursive);
    try {
        NoteRepository store(scratch / "Library");
        ImportExportService().backup(store, package(scratch, "Library.yelkbackup"));
        for (const auto& name : files::contents(scratch / "Backups")) {
            if (isStagingFolderName(name)) {
                // Names are masked so the reported violation reads the same whatever fresh ids the
                // staging folder carries.
                observation.violations.push_back("the next write left the staging folder " + maskFreshIds(name));
            }
        }
    } catch (const std::exception& error) {
        // A write that throws counts as a violation too: the staging leftover must not block the
        // next write to the folder.
        observation.violations.push_back(std::string("the next write to the backups' folder failed: ") + error.what());
    }
    files::removeRecursively(scratch);
}

/// The digest of a package's manifest with fresh ids masked: records made
/// during a run carry fresh ids. The checksums are keyed by file names made
/// of fresh ids, so their order is taken out too.
std::string maskedManifestDigest(const std::filesystem::path& package) {
    auto manifest = json::parse(files::readFile(package / "manifest.json"));
    std::vector<std::string> checksums;
    // The checksums object becomes a sorted array of "name|digest" strings. For example, entries
    // {"B…": "x", "A…": "y"} turn into ["A…|y", "B…|x"] once the ids are masked, so key order
    // cannot change the digest.
    for (const auto& [name, digest] : manifest["checksums"].items()) {
        checksums.push_back(maskFreshIds(name) + "|" + digest.get<std::string>());
    }
    std::sort(checksums.begin(), checksums.end());
    manifest["checksums"] = checksums;
    // The whole manifest is dumped and masked again, because fields other than checksums can hold
    // fresh ids too.
    auto masked = maskFreshIds(json::dump(manifest));
    return crypto::hexString(crypto::sha256(Data(masked.begin(), masked.end())));
}

}  // namespace

void appendLine(NoteRepository& store, int n, const std::string& line) {
    auto note = *store.note(fixedId(n));
    note.markdown += "\n" + line;
    // It throws if note n does not exist, since the optional is dereferenced unchecked.
    store.save(note, true);
}

void prepareFullLibrary(const std::filesystem::path& folder) {
    history().prepare(folder);
    // The saved search uses fixed id 300, so it matches across runs when the packages are
    // compared.
    LibraryWorkflow::make(folder / "Library")
        ->saveSearch(SavedSearch{fixedId(300), "Topics", "topic", LibraryFilter::tag("topic/1")});
}

std::vector<ObservedPackage> observePackages(const std::filesystem::path& folder, Observation& observation) {
    std::vector<ObservedPackage> packages;
    // A missing folder yields no packages and records nothing, neither a leftover nor a violation.
    if (!files::isFolder(folder)) return packages;
    for (const auto& name : files::contents(folder)) {
        if (isStagingFolderName(name)) {
            observation.leftovers.push_back("backup package staging folder");
            continue;
        }
        if (isMovedAside(name)) {
            observation.leftovers.push_back("old package moved aside by a replacement without the one-step exchange");
            continue;
        }
        ObservedPackage observed{name, {}, {}};
        try {
            // A package that fails validation is reported and skipped, so none of its lines reach
            // the observation.
            observed.snapshot = ImportExportService().validateBackup(folder / name);
        } catch (const std::exception& error) {
            observation.violations.push_back("the package \"" + name + "\" is not whole: " + error.what());
            continue;
        }
        auto label = maskFreshIds(name);
        observed.lines.push_back(label + "/");
        for (const auto& line : listTree(folder / name)) {
            // The raw manifest is left out here, because its digest changes with fresh ids. Its
            // masked digest is added below instead.
            if (line.rfind("manifest.json|", 0) == 0) continue;
            // The digest of a manifest holding fresh ids: the package test
            // above found that it is the digest of the manifest there.
            if (line.rfind("manifest.sha256|", 0) == 0) {
                // The raw digest is replaced by a fixed text, because validateBackup has already
                // checked it against the manifest.
                observed.lines.push_back(label + "/manifest.sha256|the manifest's");
                continue;
            }
            observed.lines.push_back(label + "/" + line);
        }
        observed.lines.push_back(label + "/manifest.json|masked " + maskedManifestDigest(folder / name));
        packages.push_back(std::move(observed));
    }
    return packages;
}

Workload backupPackages() {
    Workload workload;
    workload.name = "backup packages";
    workload.minimumEvents = 145;
    workload.prepare = [](const std::filesystem::path& folder) {
        prepareFullLibrary(folder);
        files::createFolders(folder / "Backups");
        NoteRepository store(folder / "Library");
        // The first package is written before note 2 changes, so the step that writes over it must
        // produce different contents.
        ImportExportService().backup(store, package(folder, "Library.yelkbackup"));
        appendLine(store, 2, "Written after the first backup.");
    };
    workload.steps = {
        {"write over an existing package", [](Session& s) { backup(s, "Library.yelkbackup"); }},
        {"write a new package", [](Session& s) { backup(s, "Second.yelkbackup"); }},
        {"attach a photo",
         [](Session& s) { quietAttachments().insert(s.folder() / "Picked" / "photo.jpeg", fixedId(3), s.store()); }},
        {"write over the new package", [](Session& s) { backup(s, "Second.yelkbackup"); }},
    };
    workload.observe = [](const std::filesystem::path& folder, Observation& observation) {
        for (const auto& observed : observePackages(folder / "Backups", observation)) {
            for (const auto& line : observed.lines) observation.add("package|" + line);
        }
        // This runs after the packages are listed, and only on a copy, so it cannot alter what was
        // observed.
        expectTheNextWriteToRemoveStagingFolders(folder, observation);
    };
    return workload;
}

TEST(CrashSafety, BackupPackages) { expectCrashSafe(backupPackages()); }

}  // namespace yelk::crash
