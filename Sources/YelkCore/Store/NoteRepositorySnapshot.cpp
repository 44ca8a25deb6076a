// The whole library as one record: reading it (for backups, with leases on
// the attachment files it names), announcing a replacement, checking a
// snapshot's history and replacing the library's rows with a snapshot's.

#include <cmath>
#include <map>
#include <set>

#include "Platform/Files.hpp"
#include "YelkCore/Store/NoteRepository.hpp"

namespace yelk {

namespace fs = std::filesystem;
using db::args;
using db::Connection;
using json::Json;

namespace {

constexpr const char* backupDuringRestoreMessage =
    "Yelk is restoring this library. Try the backup again when restoration finishes.";
constexpr const char* restoreDuringBackupMessage = "Yelk is finishing a library backup. Try restoring again in a moment.";

constexpr const char* workflowFileName = "Workflow.json";
/// The largest workflow document a snapshot takes in.
constexpr std::uint64_t maximumWorkflowBytes = 1'000'000;

/// Empties every table a snapshot replaces, children before their notes; the
/// metadata stays.
constexpr const char* emptyLibrary =
    "DELETE FROM retiredAssets; DELETE FROM noteHistory; DELETE FROM historyAssets; DELETE FROM links; "
    "DELETE FROM attachments; DELETE FROM search; DELETE FROM pending; DELETE FROM tagPreferences; "
    "DELETE FROM notes;";

template <class Record>
std::optional<std::vector<Record>> decodeOptionalList(const json::Reader& reader, const std::string& key) {
    if (const Json* array = reader.optionalArray(key)) return decodedList<Record>(*array);
    return std::nullopt;
}

}  // namespace

// --- The record ---------------------------------------------------------------

Json NoteRepository::Snapshot::toJson() const {
    Json out{{"version", version},
             {"notes", encodedList(notes)},
             {"attachments", encodedList(attachments)},
             {"tags", encodedList(tags)},
             {"links", encodedList(links)}};
    if (history) out["history"] = encodedList(*history);
    if (historyAssets) out["historyAssets"] = encodedList(*historyAssets);
    if (workflow) out["workflow"] = workflow->toJson();
    return out;
}

NoteRepository::Snapshot NoteRepository::Snapshot::fromJson(const Json& object) {
    json::Reader r(object, "Snapshot");
    Snapshot s;
    s.version = r.integer("version");
    s.notes = decodedList<Note>(r.array("notes"));
    s.attachments = decodedList<Attachment>(r.array("attachments"));
    s.tags = decodedList<TagPreference>(r.array("tags"));
    s.links = decodedList<NoteLink>(r.array("links"));
    s.history = decodeOptionalList<NoteVersion>(r, "history");
    s.historyAssets = decodeOptionalList<NoteHistoryAsset>(r, "historyAssets");
    if (const Json* workflow = r.optionalObject("workflow")) s.workflow = LibraryWorkflow::Document::fromJson(*workflow);
    return s;
}

// --- Reading --------------------------------------------------------------------

NoteRepository::Snapshot NoteRepository::snapshot() const {
    return database_->read([&](Connection& db) { return snapshot(db); });
}

NoteRepository::Snapshot NoteRepository::snapshot(Connection& db) const {
    Snapshot s;
    s.notes = decodePayloads<Note>(db, "SELECT id,title,payload FROM notes");
    s.attachments = fetchAttachments(std::nullopt, db);
    s.tags = decodePayloads<TagPreference>(db, "SELECT payload FROM tagPreferences");
    s.links = decodePayloads<NoteLink>(db, "SELECT payload FROM links");
    // Versions recorded at the same time come as the history list shows
    // them, the later written first; restore() keeps that order.
    s.history = decodePayloads<NoteVersion>(db, "SELECT payload FROM noteHistory ORDER BY recorded DESC, rowid DESC");
    s.historyAssets.emplace();
    db.forEachRow("SELECT id,payload FROM historyAssets", {}, [&](const db::Row& row) {
        s.historyAssets->push_back(NoteHistoryAsset{row.text("id"), row.data("payload")});
    });
    s.workflow = readWorkflow();
    return s;
}

std::optional<LibraryWorkflow::Document> NoteRepository::readWorkflow() const {
    fs::path url = root_ / workflowFileName;
    auto properties = files::properties(url);  // the item itself, a link not followed
    if (!properties) return std::nullopt;
    if (properties->kind == files::Kind::symbolicLink) {
        std::error_code error;
        if (!fs::exists(url, error) && !error) return std::nullopt;  // a dangling link counts as no file
        throw YelkError::invalidArchive(LibraryWorkflow::Document::invalidMessage);
    }
    if (properties->size > maximumWorkflowBytes) {
        throw YelkError::invalidArchive(LibraryWorkflow::Document::invalidMessage);
    }
    // Opened without following a link, so the file checked above is the one read.
    auto document = LibraryWorkflow::Document::fromJson(json::parse(files::readChecked(url, maximumWorkflowBytes)));
    document.validate();
    return document;
}

// --- Backups and replacements -----------------------------------------------------

NoteRepository::Snapshot NoteRepository::leasedSnapshot(bool allowDuringRestore) {
    // Reading the rows and taking the leases in one transaction keeps the
    // cleaning (a write transaction on the same connection) from deleting a
    // file between the two.
    return database_->read([&](Connection& db) {
        Snapshot s = snapshot(db);
        if (!takeLeases(s.attachments, allowDuringRestore)) throw YelkError::unavailable(backupDuringRestoreMessage);
        return s;
    });
}

void NoteRepository::endBackup(const std::vector<Attachment>& attachments) noexcept {
    releaseLeases(attachments);
    try {
        cleanRetiredAssets();
    } catch (...) {
        // A file that can't be cleaned now is cleaned at a later chance.
    }
}

void NoteRepository::beginLibraryRestore() {
    // Inside a transaction, so every write transaction already started has
    // either finished or will see the flag when it tests it.
    database_->read([&](Connection&) {
        if (!beginLibraryReplacement()) throw YelkError::unavailable(restoreDuringBackupMessage);
    });
}

void NoteRepository::restore(const Snapshot& snapshot) {
    validateHistory(snapshot);
    fs::path workflowURL = root_ / workflowFileName;
    std::optional<Data> previousWorkflow;
    if (snapshot.workflow) {
        snapshot.workflow->validate();
        try {
            previousWorkflow = files::readFile(workflowURL);
        } catch (...) {
            // Counts as no earlier file.
        }
    }

    bool replacedWorkflow = false;
    try {
        database_->write([&](Connection& db) {
            db.execute(emptyLibrary);
            // The commit is the point of no return for the attachment folder swapped in.
            db.execute("DELETE FROM metadata WHERE key=?", args(std::string(restoreRecordKey)));
            for (const auto& note : snapshot.notes) write(note, db, true);
            for (const auto& attachment : snapshot.attachments) writeAttachment(attachment, db, true);
            for (const auto& tag : snapshot.tags) {
                std::string id = tag.id.string();
                db.execute("INSERT INTO tagPreferences VALUES (?,?)", args(id, encodedRecord(tag)));
                upsertPending(db, "tag-" + id, "TagPreference", 1);
            }
            for (const auto& link : snapshot.links) {
                db.execute("INSERT INTO links VALUES (?,?,?,?)",
                           args(link.id.string(), link.sourceID.string(), link.targetID.string(), encodedRecord(link)));
            }
            if (snapshot.historyAssets) {
                for (const auto& asset : *snapshot.historyAssets) {
                    db.execute("INSERT INTO historyAssets VALUES (?,?)", args(asset.id, asset.data));
                }
            }
            if (snapshot.history) {
                // Oldest first, so versions of the same time keep their order
                // in the history list (the later written comes first).
                for (auto it = snapshot.history->rbegin(); it != snapshot.history->rend(); ++it) writeVersion(*it, db);
            }
            // Now that the attachments are stored, their text joins the index.
            // The rows of notes without attachments were complete already.
            std::set<Uuid> withAttachments;
            for (const auto& attachment : snapshot.attachments) withAttachments.insert(attachment.noteID);
            for (const auto& note : snapshot.notes) {
                if (withAttachments.count(note.id)) reindex(note, db);
            }
            // The replaced library's text must not linger in the index's old segments.
            purgeSearchIndex(db);
            checkpoint("restore.workflow");

            if (snapshot.workflow) {
                files::writeAtomically(workflowURL, json::dumpData(snapshot.workflow->toJson()));
                replacedWorkflow = true;
            }
            checkpoint("restore.end");
        });
    } catch (...) {
        if (replacedWorkflow) {
            try {
                if (previousWorkflow) {
                    files::writeAtomically(workflowURL, *previousWorkflow);
                } else {
                    files::removeItem(workflowURL);
                }
            } catch (...) {
                // The database's failure is the one to report.
            }
        }
        throw;
    }
}

// --- A restore stopped midway ----------------------------------------------------

void NoteRepository::recordRestoreInProgress(const std::string& previousAssetsName, bool replacesWorkflow) {
    Json record{{"previousAssets", previousAssetsName}};
    if (replacesWorkflow) {
        record["replacesWorkflow"] = true;
        try {
            record["workflow"] = json::encode(files::readFile(root_ / workflowFileName));
        } catch (...) {
            // Counts as no earlier file, as restore(_:) counts it.
        }
    }
    setMetadata(restoreRecordKey, json::dumpData(record));
}

void NoteRepository::clearRestoreInProgress() { setMetadata(restoreRecordKey, std::nullopt); }

void NoteRepository::finishInterruptedRestore() {
    // Held like a restore; refused while a store of this folder in this
    // process backs it up or restores it, whose record it then is.
    if (!beginLibraryReplacement()) return;
    struct Clear {
        NoteRepository& store;
        ~Clear() { store.endLibraryReplacement(); }
    } clear{*this};
    auto stored = metadata(restoreRecordKey);
    if (!stored) return;
    Json record = json::parse(*stored);
    json::Reader reader(record, "restore record");
    const std::string name = reader.string("previousAssets");
    const fs::path previous = root_ / name;
    // Without that folder, the files were never moved aside or were put back.
    if (files::isSingleFileName(name) && name.rfind(previousAssetsPrefix, 0) == 0 && files::isFolder(previous)) {
        // The workflow first: when this stops midway, the next opening does it all again.
        if (reader.optionalBoolean("replacesWorkflow").value_or(false)) {
            const fs::path workflowURL = root_ / workflowFileName;
            if (auto bytes = reader.optionalData("workflow")) {
                files::writeAtomically(workflowURL, *bytes);
            } else {
                files::removeItem(workflowURL);
            }
        }
        files::removeRecursively(assetsURL_);
        files::moveItem(previous, assetsURL_);
    }
    clearRestoreInProgress();
}

// --- Checking a snapshot's history ------------------------------------------------

void NoteRepository::validateHistory(const Snapshot& snapshot) {
    static const std::vector<NoteVersion> noVersions;
    static const std::vector<NoteHistoryAsset> noAssets;
    const auto& history = snapshot.history ? *snapshot.history : noVersions;
    const auto& assets = snapshot.historyAssets ? *snapshot.historyAssets : noAssets;
    auto refuse = [](const char* message) { return YelkError::invalidArchive(message); };

    std::set<Uuid> versionIDs;
    for (const auto& version : history) {
        if (!versionIDs.insert(version.id).second) throw refuse("duplicate history records");
    }
    std::set<std::string> assetIDs;
    for (const auto& asset : assets) {
        if (!assetIDs.insert(asset.id).second) throw refuse("duplicate history records");
    }
    std::map<Uuid, const Note*> notes;
    for (const auto& note : snapshot.notes) {
        if (!notes.emplace(note.id, &note).second) throw refuse("duplicate notes");
    }
    for (const auto& asset : assets) {
        if (historyDigest(asset.data) != asset.id) throw refuse("history attachment checksum does not match");
    }

    std::set<std::string> referenced;
    for (const auto& version : history) {
        const Note& kept = version.note;
        auto current = notes.find(kept.id);
        if (current == notes.end() || !std::isfinite(version.recordedAt.sinceReference)) {
            throw refuse("invalid note history");
        }
        std::set<Uuid> attachmentIDs;
        for (const auto& entry : version.attachments) {
            if (!attachmentIDs.insert(entry.attachment.id).second) throw refuse("invalid note history");
        }

        const Note& note = *current->second;
        if (note.isProtected() != kept.isProtected() ||
            (kept.isProtected() && !note.encryption->hasSameKey(*kept.encryption))) {
            throw refuse("note history has an incompatible protection state");
        }
        if (kept.isProtected()) {
            bool plaintext = !kept.markdown.empty() || kept.encryption->version != 1 || !version.links.empty();
            for (const auto& entry : version.attachments) {
                plaintext = plaintext || !entry.attachment.isEncrypted || !entry.attachment.extractedText.empty();
            }
            if (plaintext) throw refuse("protected note history contains plaintext");
        } else if (version.encryptedLinks) {
            throw refuse("unprotected history has encrypted relationships");
        }

        for (const auto& entry : version.attachments) {
            if (entry.attachment.noteID != kept.id || entry.attachment.isEncrypted != kept.isProtected() ||
                !assetIDs.count(entry.contentID)) {
                throw refuse("invalid history relationships");
            }
            referenced.insert(entry.contentID);
        }
        for (const auto& link : version.links) {
            if (link.sourceID != kept.id || !notes.count(link.targetID)) throw refuse("invalid history relationships");
        }
    }
    if (referenced != assetIDs) throw refuse("unreferenced history attachments");
}

}  // namespace yelk
