// Restoring a backup package into the open library, or into a library whose
// database is damaged (at the end of this file). Into the open library: one pass over the
// package tests it, copies its attachment files into a staging folder (each
// read and hashed once) and writes its records into the new library, a
// database file beside the library's; then the library is saved as a safety
// backup while the new library is finished; then the staging folder is
// swapped in for "Attachments" and the new database for the library's. A
// failure after the swap of the folders puts the previous folder back, and so
// does opening the library after a crash before the database was put in place.

#include <cerrno>
#include <future>
#include <map>

#include "Platform/Crypto.hpp"
#include "Platform/DateFormatting.hpp"
#include "Platform/Files.hpp"
#include "Platform/Progress.hpp"
#include "Platform/StorageFailure.hpp"
#include "YelkCore/Services/BackupPackage.hpp"
#include "YelkCore/Services/ImportExportService.hpp"
#include "YelkCore/Store/LostAttachmentRecords.hpp"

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

/// Passes a package's records on to the new library and keeps what finding
/// the attachment records the package lacks needs (LostAttachmentRecords).
class AttachmentsSeen final : public NoteRepository::RestoreSink {
public:
    explicit AttachmentsSeen(NoteRepository::RestoreSink& into) : into_(into) {}

    void note(const Note& note) override {
        into_.note(note);
        lost.note(note);
    }
    void attachment(const Attachment& attachment) override {
        into_.attachment(attachment);
        lost.record(attachment);
    }
    void tag(const TagPreference& tag) override { into_.tag(tag); }
    void link(const NoteLink& link) override { into_.link(link); }
    void version(const NoteVersion& version) override {
        into_.version(version);
        // A package lists the versions newest first.
        lost.version(version);
    }
    void historyAsset(const NoteHistoryAsset& asset) override { into_.historyAsset(asset); }
    bool keepsHistoryAsset(const std::string& id) override { return into_.keepsHistoryAsset(id); }

    LostAttachmentRecords lost;

private:
    NoteRepository::RestoreSink& into_;
};

/// Copies the file of each of `found` into the new library's attachment
/// folder `staging` and gives its record to `sink`. A file that cannot be
/// read stays out, where it is.
void giveFoundRecords(const std::vector<LostAttachmentRecords::Found>& found, const fs::path& staging,
                      NoteRepository::RestoreSink& sink) {
    files::PendingFlushes later;
    std::vector<const Attachment*> copied;
    for (const auto& each : found) {
        try {
            files::copyFileBeneath(each.folder, each.record.relativePath, staging / each.record.relativePath, {},
                                   &later);
            copied.push_back(&each.record);
        } catch (const files::FileError& error) {
            if (platform::storageFailure(error)) throw;  // the disk's, not the file's
        }
    }
    later.flush();
    files::syncFolder(staging);
    for (const Attachment* record : copied) sink.attachment(*record);
}

}  // namespace

void ImportExportService::throwRestoreFailure(const fs::path& package, bool libraryAsItWas) {
    throwRestoreFailure(package, std::string(libraryAsItWas ? "Your library is as it was."
                                                            : "Yelk puts your library back as it was when it next opens it."));
}

void ImportExportService::throwRestoreFailure(const fs::path& package, const std::string& aftermath) {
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
                                     aftermath);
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
                                                     BackupReport* safetyBackupReport, bool safetyBackupFirst,
                                                     const fs::path* damagedAttachments) const {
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
            AttachmentsSeen seen(sink);
            checked = checkedPackage(package, nullptr, &staging, &seen);
            // A package written from a library whose attachment records were
            // damaged holds the files of the records it lost: each comes
            // back with its record when the notes tell whose it is.
            giveFoundRecords(seen.lost.find(package / backup::attachmentsName, damagedAttachments), staging, sink);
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

constexpr std::string_view attemptMarkerStart = "Library (damaged ";
constexpr std::string_view attemptMarkerEnd = ").restoring";
constexpr const char* databaseCompanions[] = {"-journal", "-wal", "-shm"};

/// What the item at `path` is, in a form that a clone or a copy of it keeps:
/// the digest of a file's bytes, or the text of a link (never followed).
std::string fingerprint(const fs::path& path) {
    const files::Properties item = files::existingProperties(path);
    if (item.kind == files::Kind::symbolicLink) return "link " + fs::read_symlink(path).string();
    if (item.kind != files::Kind::regular) return "other";
    try {
        return "sha256 " + crypto::hexString(crypto::sha256(path));
    } catch (const std::exception&) {
        // A file the disk cannot read whole is told by where it is: a try
        // that finds it copied starts afresh beside what the earlier one
        // set aside, which loses nothing.
        return "file " + std::to_string(item.device) + ":" + std::to_string(item.inode) + ":" +
               std::to_string(item.size);
    }
}

/// Whether `path` is a real folder with nothing in it.
bool isEmptyFolder(const fs::path& path) { return files::isFolder(path) && files::contents(path).empty(); }

/// One try at restoring a damaged library: the label its set-aside names
/// carry ("Library (damaged <label>).sqlite" and so on), the damaged
/// database it was made for, and what of the damaged library it sets aside.
/// It is written down in the library folder before anything is moved, so a
/// try that stopped midway is taken up again by the next one (and only by a
/// try that finds the very same damaged database in place).
struct DamagedLibraryRestoreAttempt {
    std::string label;
    /// The fingerprint of the damaged database.
    std::string database;
    /// The damaged library had attachment files (a folder with items, or
    /// anything else named "Attachments") to set aside.
    bool attachments = false;
    /// It had a workflow document (set aside when the backup brings one).
    bool workflow = false;
    /// Taken up from a try that stopped: what carries its label was set
    /// aside by it, and what it moved in came from a backup.
    bool resumed = false;

    fs::path aside(const fs::path& root, const std::string& stem, const std::string& extension) const {
        return NoteRepository::damagedItemName(root, stem, label, extension);
    }
    fs::path databaseAside(const fs::path& root) const { return aside(root, "Library", ".sqlite"); }
    fs::path attachmentsAside(const fs::path& root) const { return aside(root, "Attachments", ""); }
    fs::path workflowAside(const fs::path& root) const { return aside(root, "Workflow", ".json"); }
    fs::path marker(const fs::path& root) const { return aside(root, "Library", ".restoring"); }

    /// Whether any name of this label is taken.
    bool namesTaken(const fs::path& root) const {
        const fs::path database = databaseAside(root);
        for (const char* suffix : databaseCompanions) {
            if (files::itemExists(database.string() + suffix)) return true;
        }
        return files::itemExists(database) || files::itemExists(attachmentsAside(root)) ||
               files::itemExists(workflowAside(root)) || files::itemExists(marker(root));
    }

    std::string text() const {
        return "label " + label + "\ndatabase " + database + "\nattachments " + (attachments ? "aside" : "none") +
               "\nworkflow " + (workflow ? "aside" : "none") + "\n";
    }
    /// The attempt a marker holds; nothing when it is not one.
    static std::optional<DamagedLibraryRestoreAttempt> read(const fs::path& marker) {
        std::string text;
        try {
            const Data bytes = files::readChecked(marker, 64 * 1024);
            text.assign(bytes.begin(), bytes.end());
        } catch (const std::exception&) {
            return std::nullopt;
        }
        std::map<std::string, std::string> fields;
        std::size_t at = 0;
        while (at < text.size()) {
            const std::size_t end = std::min(text.find('\n', at), text.size());
            const std::string line = text.substr(at, end - at);
            if (const auto space = line.find(' '); space != std::string::npos) {
                fields[line.substr(0, space)] = line.substr(space + 1);
            }
            at = end + 1;
        }
        if (!fields.count("label") || !fields.count("database")) return std::nullopt;
        DamagedLibraryRestoreAttempt attempt;
        attempt.label = fields["label"];
        attempt.database = fields["database"];
        attempt.attachments = fields["attachments"] == "aside";
        attempt.workflow = fields["workflow"] == "aside";
        attempt.resumed = true;
        return attempt;
    }
};

/// The attempt to restore the damaged library in `root`: the one an earlier
/// try that stopped midway wrote down for the very database in place, or a
/// new one written down now, whose label (the time, with a number added
/// when that is taken) names nothing in the folder yet. Markers of earlier
/// tries made for another database (one that finished, or whose database
/// changed since) are removed: what they set aside stays under their label.
DamagedLibraryRestoreAttempt findOrMakeAttempt(const fs::path& root, Date now) {
    const fs::path database = root / NoteRepository::databaseFileName;
    const std::string damaged = fingerprint(database);
    std::optional<DamagedLibraryRestoreAttempt> found;
    for (const auto& name : files::contents(root)) {
        if (!name.starts_with(attemptMarkerStart) || !name.ends_with(attemptMarkerEnd)) continue;
        auto attempt = DamagedLibraryRestoreAttempt::read(root / name);
        if (attempt && !found && attempt->database == damaged && attempt->marker(root) == root / name) {
            found = std::move(attempt);
        } else {
            files::removeItem(root / name);
        }
    }
    if (found) return *found;

    DamagedLibraryRestoreAttempt attempt;
    attempt.database = damaged;
    const fs::path assets = root / "Attachments";
    attempt.attachments = files::itemExists(assets) && !isEmptyFolder(assets);
    attempt.workflow = files::itemExists(root / LibraryWorkflow::fileName);
    const std::string stamp = platform::fileNameTime(now);
    attempt.label = stamp;
    for (int n = 2; attempt.namesTaken(root); ++n) attempt.label = stamp + " " + std::to_string(n);
    files::writeAtomically(attempt.marker(root), attempt.text());
    return attempt;
}

/// `path`, or the first of `path` + " 2", " 3"... that names nothing.
fs::path firstFreeName(const fs::path& path) {
    fs::path free = path;
    for (int n = 2; files::itemExists(free); ++n) free = path.string() + " " + std::to_string(n);
    return free;
}

/// The steps that undo a change made so far, run newest first, each with
/// what stays where it should not when it fails.
class UndoSteps {
public:
    void add(std::function<void()> step, std::string strandedIfFailed = {}) {
        steps_.push_back({std::move(step), std::move(strandedIfFailed)});
    }
    /// Runs every step, each ignoring its failure (the change's own failure
    /// is the one to report); returns what the failed ones left where.
    std::vector<std::string> run() noexcept {
        std::vector<std::string> stranded;
        for (auto step = steps_.rbegin(); step != steps_.rend(); ++step) {
            try {
                step->run();
            } catch (...) {
                if (!step->stranded.empty()) stranded.push_back(step->stranded);
            }
        }
        steps_.clear();
        return stranded;
    }

private:
    struct Step {
        std::function<void()> run;
        std::string stranded;
    };
    std::vector<Step> steps_;
};

std::string quoted(const fs::path& path) { return "\"" + path.filename().string() + "\""; }

/// Sets the damaged library's database (by a second name: it stays in place
/// until the restored one takes it), its journal, attachment files and
/// workflow document aside under the attempt's names. Nothing of the
/// damaged library is deleted or replaced: what the attempt finds already
/// under its names is what it set aside before, and what it finds in place
/// beside that it moved in itself. Returns where the damaged library is.
ImportExportService::SetAside setAsideDamagedLibrary(const fs::path& root, const fs::path& builtLibrary,
                                                     const DamagedLibraryRestoreAttempt& attempt, UndoSteps& undo) {
    const fs::path database = root / NoteRepository::databaseFileName;
    const fs::path assets = root / "Attachments";
    const fs::path workflow = root / LibraryWorkflow::fileName;
    ImportExportService::SetAside aside;
    aside.database = attempt.databaseAside(root);
    if (!files::itemExists(aside.database)) {
        // A second name for the damaged file (the same file, or a copy made
        // whole beside it first; a link is set aside as a link, never followed).
        const fs::path staged = files::temporaryBeside(aside.database);
        // Undone from before it is made: a share or copy that fails partway
        // may leave it behind.
        undo.add([staged] { files::removeItem(staged); });
        if (files::existingProperties(database).kind == files::Kind::symbolicLink) {
            fs::copy_symlink(database, staged);
        } else if (!files::shareFile(database, staged)) {
            files::copyFile(database, staged);
        }
        files::moveItem(staged, aside.database);
        undo.add([moved = aside.database] { files::removeItem(moved); },
                 "a copy of \"Library.sqlite\" is also in " + quoted(aside.database));
    }
    // Its journal goes with it: left beside the new database, SQLite would
    // take it for the new one's. One set aside before is never replaced: a
    // newer one is kept beside it.
    for (const char* suffix : databaseCompanions) {
        const fs::path companion = database.string() + suffix;
        if (!files::itemExists(companion)) continue;
        const fs::path moved = firstFreeName(aside.database.string() + suffix);
        files::moveItem(companion, moved);
        undo.add([companion, moved] { files::moveItemBack(moved, companion); },
                 quoted(companion) + " is in " + quoted(moved));
    }
    const fs::path assetsAside = attempt.attachmentsAside(root);
    if (attempt.attachments && !files::itemExists(assetsAside)) {
        if (files::itemExists(assets)) {
            files::moveItem(assets, assetsAside);
            undo.add([assets, assetsAside] { files::moveItemBack(assetsAside, assets); },
                     "the attachment files are in " + quoted(assetsAside));
        }
    } else if (isEmptyFolder(assets)) {
        files::removeItem(assets);
        undo.add([assets] { files::createFolders(assets); });
    } else if (files::itemExists(assets)) {
        if (!attempt.resumed) throw files::FileError::of("Couldn't move", assets, EEXIST);
        // Moved in by the try that stopped: a backup's files.
        files::removeRecursively(assets);
    }
    if (files::itemExists(assetsAside)) aside.attachments = assetsAside;
    if (files::itemExists(builtLibrary / LibraryWorkflow::fileName)) {
        const fs::path workflowAside = attempt.workflowAside(root);
        if (attempt.workflow && !files::itemExists(workflowAside) && files::itemExists(workflow)) {
            files::moveItem(workflow, workflowAside);
            undo.add([workflow, workflowAside] { files::moveItemBack(workflowAside, workflow); },
                     "the workflow document is in " + quoted(workflowAside));
        } else if (files::itemExists(workflow) && !attempt.resumed) {
            throw files::FileError::of("Couldn't move", workflow, EEXIST);
        }
        if (files::itemExists(workflowAside)) aside.workflow = workflowAside;
    }
    // Any other item of the library that is a link (a backup folder, say)
    // would keep the restored library from opening: the link goes aside,
    // never followed.
    for (const auto& name : NoteRepository::linkedItems(root)) {
        if (name == "Attachments" || name == NoteRepository::databaseFileName) continue;
        const fs::path item = root / name;
        const fs::path moved = firstFreeName(attempt.aside(root, name, ""));
        files::moveItem(item, moved);
        undo.add([item, moved] { files::moveItemBack(moved, item); }, quoted(item) + " is in " + quoted(moved));
        aside.links.emplace_back(name, moved);
    }
    return aside;
}

/// Moves the restored library built in `builtLibrary` into `root`, where
/// the damaged one was set aside; the database last, in one step: the step
/// that makes the library the restored one.
void moveInRestoredLibrary(const fs::path& root, const fs::path& builtLibrary, UndoSteps& undo) {
    const fs::path assets = root / "Attachments";
    const fs::path workflow = root / LibraryWorkflow::fileName;
    files::moveItem(builtLibrary / "Attachments", assets);
    undo.add([assets, built = builtLibrary / "Attachments"] { files::moveItemBack(assets, built); },
             "\"Attachments\" holds the backup's attachment files");
    if (files::itemExists(builtLibrary / LibraryWorkflow::fileName)) {
        // What stands at `workflow` now was moved in by a try that stopped.
        files::replaceItem(workflow, builtLibrary / LibraryWorkflow::fileName);
        undo.add([workflow, built = builtLibrary / LibraryWorkflow::fileName] { files::moveItemBack(workflow, built); },
                 "\"Workflow.json\" is the backup's");
    }
    files::replaceItem(root / NoteRepository::databaseFileName, builtLibrary / NoteRepository::databaseFileName);
}

/// The end of the message of a restore that failed: where the library's
/// items are, when undoing the restore left some of them elsewhere.
std::string afterUndoing(const std::vector<std::string>& stranded) {
    if (stranded.empty()) return "Your library is as it was.";
    std::string out = "Not all of your library is back in its place: ";
    for (std::size_t i = 0; i < stranded.size(); ++i) out += (i ? "; " : "") + stranded[i];
    return out + ". Nothing was deleted; restoring again finishes the restore.";
}

}  // namespace

ImportExportService::SetAside ImportExportService::restoreDamagedLibrary(const fs::path& root,
                                                                         const fs::path& package) const {
    return replaceDamagedLibrary(
        root,
        [&](NoteRepository& restored, const fs::path* damagedAttachments) {
            restored.withLibraryRestore(
                [&] { return restoreReservedLibrary(restored, package, nullptr, false, damagedAttachments); });
        },
        [&](const std::string& aftermath) { throwRestoreFailure(package, aftermath); });
}

ImportExportService::SetAside ImportExportService::recoverDamagedLibrary(const fs::path& root,
                                                                         const std::function<bool()>& stopped) const {
    const auto bringBack = [&](const fs::path& library, SetAside& aside) {
        {
            // Nothing else has the new library open yet: it takes the notes
            // as a file of its own, not through a log beside it.
            NoteRepository recovered(library, clock_, LibraryOpenLock::Access::shared,
                                     NoteRepository::Writing::apart);
            try {
                aside.broughtBack = DamagedLibraryNotes::bringBackFromDamaged(
                    aside.database, DamagedLibraryNotes::setAsideAttachments(aside.database), recovered, stopped);
            } catch (const DamagedLibraryReader::Stopped&) {
                throw;
            } catch (const std::exception&) {
                // What it stored stays; the library tries the rest again when
                // it opens, and tells why it cannot.
            }
        }
        files::PendingFlushes flushes;
        flushes.add(library / NoteRepository::databaseFileName);
        flushes.flush();
    };
    return replaceDamagedLibrary(
        root, [](NoteRepository&, const fs::path*) {},
        [](const std::string& aftermath) {
            try {
                throw;
            } catch (const YelkError&) {
                throw;
            } catch (const DamagedLibraryReader::Stopped&) {
                throw;
            } catch (const std::exception& error) {
                const auto failure = platform::storageFailure(error);
                std::string reason = failure ? platform::describe(*failure) : std::string(error.what());
                while (!reason.empty() && (reason.back() == '.' || reason.back() == ' ')) reason.pop_back();
                throw YelkError::unavailable("Couldn't recover the notes: " + reason + ". " + aftermath);
            }
        },
        bringBack);
}

ImportExportService::SetAside ImportExportService::replaceDamagedLibrary(
    const fs::path& root, const std::function<void(NoteRepository&, const fs::path*)>& fill,
    const std::function<void(const std::string&)>& fail,
    const std::function<void(const fs::path&, SetAside&)>& fillFromAside) const {
    // No store may have the library open while its files change under it.
    // A lock file that is a link holds no lock (none is taken through a
    // link): it goes aside, never followed.
    const fs::path lockPath = root / NoteRepository::libraryLockName;
    std::optional<fs::path> lockAside;
    if (const auto item = files::properties(lockPath); item && item->kind == files::Kind::symbolicLink) {
        lockAside = firstFreeName(root / ("Library (damaged " + platform::fileNameTime(clock_->now()) + ").lock"));
        files::moveItem(lockPath, *lockAside);
    }
    files::LockFile lock(lockPath);
    if (!lock.tryExclusive()) throw YelkError::unavailable(libraryInUseMessage);
    // The new libraries of earlier restores that stopped before they were done.
    files::removeAbandonedStagingFolders(root, NoteRepository::restoreStagingPrefix);
    std::optional<files::HeldStagingFolder> built;
    fs::path library;
    std::optional<DamagedLibraryRestoreAttempt> attempt;
    UndoSteps undo;
    SetAside aside;
    try {
        built.emplace(root, NoteRepository::restoreStagingPrefix);
        library = built->path();
        // The whole new library first, in a folder of its own: a library
        // that holds nothing needs no safety backup.
        {
            // The damaged library's attachment files, read where they are
            // (never through a link), give the records the package lacks.
            const fs::path assets = root / "Attachments";
            const auto folder = files::properties(assets);
            const bool readable = folder && folder->kind == files::Kind::folder;
            NoteRepository restored(library, clock_);
            fill(restored, readable ? &assets : nullptr);
        }
        attempt = findOrMakeAttempt(root, clock_->now());
        aside = setAsideDamagedLibrary(root, library, *attempt, undo);
        if (fillFromAside) {
            // A mark that the set-aside file was read back goes with it.
            undo.add([mark = DamagedLibraryNotes::readBackMark(aside.database)] { files::removeItem(mark); });
            fillFromAside(library, aside);
        }
        moveInRestoredLibrary(root, library, undo);
    } catch (...) {
        const auto stranded = undo.run();
        // An attempt left halfway stays written down for the next try.
        quietly([&] {
            if (attempt && stranded.empty()) files::removeItem(attempt->marker(root));
        });
        quietly([&] {
            if (!library.empty()) files::removeRecursively(library);
        });
        fail(afterUndoing(stranded));
        throw;
    }
    quietly([&] { files::removeItem(attempt->marker(root)); }, [&] { files::removeRecursively(library); });
    if (lockAside) aside.links.emplace(aside.links.begin(), NoteRepository::libraryLockName, *lockAside);
    return aside;
}

}  // namespace yelk
