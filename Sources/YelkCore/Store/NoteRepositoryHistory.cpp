// Note history: recording versions with their kept attachment files, listing
// them, comparing a version with the current note and restoring it.

#include <cmath>
#include <map>

#include "Platform/Crypto.hpp"
#include "Platform/Files.hpp"
#include "Platform/StorageFailure.hpp"
#include "Platform/UniformType.hpp"
#include "YelkCore/Store/EncryptionService.hpp"
#include "YelkCore/Store/NoteRepository.hpp"

namespace yelk {

namespace fs = std::filesystem;
using db::args;
using db::Connection;

namespace {

/// The newest version's time, from the history index alone, and its row.
constexpr const char* newestVersion =
    "SELECT rowid, recorded FROM noteHistory WHERE noteID=? ORDER BY recorded DESC, rowid DESC LIMIT 1";
constexpr const char* versionPayload = "SELECT payload FROM noteHistory WHERE rowid=?";
constexpr const char* listedVersions =
    "SELECT id, noteID, recorded, payload FROM noteHistory WHERE noteID=? ORDER BY recorded DESC, rowid DESC";
constexpr const char* pruneVersions =
    "DELETE FROM noteHistory WHERE noteID=? AND id NOT IN "
    "(SELECT id FROM noteHistory WHERE noteID=? ORDER BY recorded DESC, rowid DESC LIMIT ?)";
/// Deletes the kept files no attachment entry of any version names: one
/// look-up in the reference index per kept file, no version read.
constexpr const char* unusedHistoryFiles =
    "DELETE FROM historyAssets WHERE NOT EXISTS "
    "(SELECT 1 FROM historyReferences WHERE historyReferences.contentID = historyAssets.id)";
/// The kept files the versions pruneVersions deletes name.
constexpr const char* prunedFiles =
    "SELECT DISTINCT contentID FROM historyReferences WHERE versionID IN "
    "(SELECT id FROM noteHistory WHERE noteID=? AND id NOT IN "
    "(SELECT id FROM noteHistory WHERE noteID=? ORDER BY recorded DESC, rowid DESC LIMIT ?))";

constexpr const char* versionGoneMessage = "This earlier version is no longer available.";
constexpr const char* noteGoneMessage = "This note is no longer available.";
constexpr const char* protectionDiffersMessage =
    "Unlock this note and resolve its protection change before restoring an earlier version.";
constexpr const char* damagedFileMessage = "an earlier attachment is missing or damaged";

/// The note's Markdown, opened with `key` when the note is protected.
std::string openedMarkdown(const Note& note, const std::optional<SymmetricKey>& key) {
    if (!note.encryption) return note.markdown;
    return EncryptionService::keyless().markdown(*note.encryption, EncryptionService::requiredKey(key));
}

/// The file name a restored attachment file gets: a fresh UUID with ".sealed"
/// for a sealed file, else with the preferred extension of its type ("asset"
/// when the type or its extension is unknown).
std::string restoredFileName(const Attachment& attachment) {
    std::string name = Uuid::random().string();
    if (attachment.isEncrypted) return name + ".sealed";
    auto type = platform::UniformType::forIdentifier(attachment.contentType);
    return name + "." + (type && type->extension ? *type->extension : std::string("asset"));
}

}  // namespace

std::string NoteRepository::historyDigest(const Data& bytes) { return crypto::hexString(crypto::sha256(bytes)); }

// --- Recording ------------------------------------------------------------------

void NoteRepository::recordVersion(const Note& note, NoteHistoryReason reason, bool force, Connection& db) {
    if (leavingVersionsOut_) {
        ++versionsLeftOut_;
        return;
    }
    try {
        recordEveryVersion(note, reason, force, db);
    } catch (const db::DatabaseError& error) {
        if (!besideDamagedRecords_ || !platform::isDamagedDatabase(error)) throw;
        throw VersionUnrecordable{std::current_exception()};
    }
}

void NoteRepository::recordEveryVersion(const Note& note, NoteHistoryReason reason, bool force, Connection& db) {
    const std::string noteID = note.id.string();
    const Date now = clock_->now();
    const auto newestRow = db.row(newestVersion, args(noteID));
    // The row's time is its version's own, in seconds since 1970: well inside
    // the coalescing interval, an unforced recording stops here without
    // reading the version. Only near the interval's end, where the two
    // clocks' rounding could tell apart, does the version's own time decide.
    // (A newest version dated after now, the clock set back, also skips.)
    constexpr double rounding = 1e-3;
    if (!force && newestRow &&
        now.unixSeconds() - newestRow->real("recorded") < historyCoalescingInterval - rounding) {
        return;
    }
    std::optional<NoteVersion> newest;
    if (newestRow) {
        try {
            newest = decodePayload<NoteVersion>(*db.row(versionPayload, args(newestRow->integer("rowid"))));
        } catch (const json::DecodingError&) {
            // A damaged version keeps no note from being saved: the state
            // before this change is recorded as if there were none.
        }
    }
    if (!force && newest && now.sinceReference - newest->recordedAt.sinceReference < historyCoalescingInterval) return;

    std::vector<NoteHistoryAttachment> attachments;
    for (auto& attachment : fetchAttachments(note.id, db)) {
        if (attachment.isEncrypted != note.isProtected()) throw YelkError::lockedNote();
        if (note.isProtected() && !attachment.extractedText.empty()) throw YelkError::lockedNote();
        std::string contentID = keepHistoryFile(assetURL(attachment), db);
        attachments.push_back(NoteHistoryAttachment{std::move(attachment), std::move(contentID)});
    }
    auto links = decodableRecords<NoteLink>(db, "links", "SELECT rowid AS rowid,id,payload FROM links WHERE sourceID=?",
                                            args(noteID));

    if (newest && newest->note.comparable() == note.comparable() && newest->attachments == attachments &&
        newest->links == links) {
        return;
    }
    writeVersion(NoteVersion(Uuid::random(), note, now, reason, std::move(attachments), std::move(links)), db);
    pruneHistory(noteID, db);
}

void NoteRepository::pruneHistory(const std::string& noteID, Connection& db) {
    // Only a file a pruned version names can lose its last reference here.
    std::vector<std::string> named;
    db.forEachRow(prunedFiles, args(noteID, noteID, maximumVersionsPerNote),
                  [&](const db::Row& row) { named.push_back(row.text("contentID")); });
    db.execute(pruneVersions, args(noteID, noteID, maximumVersionsPerNote));
    dropUnusedHistoryFiles(db, named);
}

void NoteRepository::dropUnusedHistoryFiles(Connection& db) { db.execute(unusedHistoryFiles); }

void NoteRepository::dropUnusedHistoryFiles(Connection& db, const std::vector<std::string>& ids) {
    const std::string oneFile = std::string(unusedHistoryFiles) + " AND id = ?";
    for (const auto& id : ids) db.execute(oneFile, args(id));
}

std::string NoteRepository::keepHistoryFile(const fs::path& file, Connection& db) {
    // Hashed first: a file already kept under its id costs one read and no write.
    std::string contentID;
    {
        crypto::Sha256 hash;
        files::readFileInChunks(file, {},
                                [&](const std::uint8_t* bytes, std::size_t count) { hash.update(bytes, count); });
        contentID = crypto::hexString(hash.finish());
    }
    if (db.row("SELECT 1 AS kept FROM historyAssets WHERE id=?", args(contentID))) return contentID;

    // A new one is streamed into a value made at its full size, and hashed
    // again on the way, so the bytes kept are the very bytes the id names.
    crypto::Sha256 hash;
    std::optional<db::Blob> blob;
    std::int64_t offset = 0;
    files::readFileInChunks(
        file,
        [&](std::uint64_t size) {
            db.execute("INSERT INTO historyAssets VALUES (?, zeroblob(?))",
                       args(contentID, static_cast<std::int64_t>(size)));
            blob.emplace(db, "historyAssets", "payload", db.lastInsertRowid(), true);
        },
        [&](const std::uint8_t* bytes, std::size_t count) {
            hash.update(bytes, count);
            blob->write(offset, bytes, count);
            offset += static_cast<std::int64_t>(count);
        });
    blob.reset();
    if (crypto::hexString(hash.finish()) != contentID) {
        throw files::FileError("Couldn't read \"" + file.filename().string() + "\": it changed while it was read.");
    }
    return contentID;
}

void NoteRepository::writeVersion(const NoteVersion& version, Connection& db) {
    db.execute("INSERT OR REPLACE INTO noteHistory VALUES (?,?,?,?)",
               args(version.id.string(), version.note.id.string(), version.recordedAt.unixSeconds(),
                    encodedRecord(version)));
}

// --- Reading --------------------------------------------------------------------

std::vector<NoteVersion> NoteRepository::fetchVersions(const Uuid& noteID, Connection& db,
                                                       std::vector<std::string>& unreadable) const {
    std::vector<NoteVersion> versions;
    db.forEachRow(listedVersions, args(noteID.string()), [&](const db::Row& row) {
        try {
            versions.push_back(decodePayload<NoteVersion>(row));
        } catch (const json::DecodingError&) {
            unreadable.push_back(row.text("id"));
        }
    });
    return versions;
}

std::optional<NoteVersion> NoteRepository::fetchVersion(const Uuid& versionID, Connection& db) const {
    auto row = db.row("SELECT payload FROM noteHistory WHERE id=?", args(versionID.string()));
    if (!row) return std::nullopt;
    return decodePayload<NoteVersion>(*row);
}

NoteHistoryListing NoteRepository::historyListing(const Uuid& noteID) const {
    return database_->read([&](Connection& db) {
        NoteHistoryListing listing;
        db.forEachRow(listedVersions, args(noteID.string()), [&](const db::Row& row) {
            try {
                listing.versions.push_back(decodePayload<NoteVersion>(row).summary());
            } catch (const json::DecodingError&) {
                ++listing.unreadable;
            }
        });
        return listing;
    });
}

std::vector<NoteVersionSummary> NoteRepository::noteHistory(const Uuid& noteID) const {
    return historyListing(noteID).versions;
}

UnreadableVersion NoteRepository::unreadableVersion(Connection& db, const db::Row& row) {
    UnreadableVersion out{row.text("id"), std::nullopt, std::nullopt};
    const double recorded = row.real("recorded");
    if (std::isfinite(recorded)) out.recordedAt = Date::fromUnix(recorded);
    if (auto note = db.row("SELECT title FROM notes WHERE id=?", args(row.text("noteID")))) {
        out.noteTitle = note->text("title");
    }
    return out;
}

std::optional<NoteVersion> NoteRepository::noteVersion(const Uuid& versionID) const {
    return database_->read([&](Connection& db) { return fetchVersion(versionID, db); });
}

// --- Comparing ------------------------------------------------------------------

NoteVersionComparison NoteRepository::compareVersion(const Uuid& versionID,
                                                     const std::optional<SymmetricKey>& key) const {
    return database_->read([&](Connection& db) {
        auto version = fetchVersion(versionID, db);
        if (!version) throw YelkError::unavailable(versionGoneMessage);
        auto current = fetchNote(version->note.id, db);
        if (!current) throw YelkError::unavailable(noteGoneMessage);
        std::string historical = openedMarkdown(version->note, key);
        std::string currentText = openedMarkdown(*current, key);
        return NoteVersionComparison(version->summary(), current->title, std::move(historical),
                                     std::move(currentText));
    });
}

// --- Restoring ------------------------------------------------------------------

Note NoteRepository::restoreVersion(const Uuid& versionID, const std::optional<SymmetricKey>& key) {
    // Files written so far; deleted again when the transaction does not commit.
    std::vector<fs::path> written;
    NewAttachmentFiles newFiles(*this);
    Note restored;
    try {
        restored = database_->write([&](Connection& db) {
            checkNotRestoring();
            auto version = fetchVersion(versionID, db);
            if (!version) throw YelkError::unavailable(versionGoneMessage);
            auto current = fetchNote(version->note.id, db);
            if (!current) throw YelkError::unavailable(noteGoneMessage);
            if (current->isProtected() != version->note.isProtected()) {
                throw YelkError::unavailable(protectionDiffersMessage);
            }
            // Proves the key on both texts before anything changes.
            openedMarkdown(*current, key);
            openedMarkdown(version->note, key);

            // Every kept file is checked against its content id, and opened
            // when sealed, before the first file is written.
            std::map<std::string, Data> keptFiles;
            for (const auto& entry : version->attachments) {
                auto row = db.row("SELECT payload FROM historyAssets WHERE id=?", args(entry.contentID));
                if (!row) throw YelkError::invalidArchive(damagedFileMessage);
                Data bytes = row->data("payload");
                if (historyDigest(bytes) != entry.contentID) throw YelkError::invalidArchive(damagedFileMessage);
                if (entry.attachment.isEncrypted) EncryptionService::keyless().open(bytes, EncryptionService::requiredKey(key));
                keptFiles[entry.contentID] = std::move(bytes);
            }

            recordVersion(*current, NoteHistoryReason::beforeRestore, true, db);

            std::vector<Attachment> records;
            for (const auto& entry : version->attachments) {
                auto kept = keptFiles.find(entry.contentID);
                if (kept == keptFiles.end()) throw YelkError::invalidArchive(damagedFileMessage);
                Attachment record = entry.attachment;
                record.relativePath = restoredFileName(record);
                auto file = newFiles.add(record);
                // Listed before writing, so a write that fails after putting
                // the file in place still has it deleted.
                written.push_back(file);
                files::writeAtomically(file, kept->second);
                records.push_back(std::move(record));
            }

            Note note = version->note;
            note.createdAt = current->createdAt;
            note.modifiedAt = clock_->now();
            note.revision = raisedRevision(current->revision);
            note.isDeleted = false;
            const std::string noteID = note.id.string();

            for (const auto& attachment : fetchAttachments(note.id, db)) {
                db.execute("INSERT OR IGNORE INTO retiredAssets VALUES (?)", args(attachment.relativePath));
            }
            db.execute("DELETE FROM attachments WHERE noteID=?", args(noteID));
            db.execute("DELETE FROM links WHERE sourceID=?", args(noteID));
            for (const auto& record : records) writeAttachment(record, db, true);
            write(note, db, true);

            if (!note.isProtected()) {
                for (const auto& link : version->links) {
                    auto target = db.row("SELECT payload FROM notes WHERE id = ?", args(link.targetID.string()));
                    if (!target) continue;
                    decodePayload<Note>(*target);
                    db.execute("INSERT OR REPLACE INTO links VALUES (?,?,?,?)",
                               args(link.id.string(), link.sourceID.string(), link.targetID.string(),
                                    encodedRecord(link)));
                }
                resolveLinks(note, db);
                if (note.title != current->title) updateLinkLabels(note, current->title, db, true);
            }
            return note;
        });
    } catch (...) {
        files::removeItemsQuietly(written);
        throw;
    }
    newFiles.stored();
    try {
        cleanRetiredAssets();
    } catch (...) {
        // The restore is stored; the old files go at a later cleaning.
    }
    return restored;
}

}  // namespace yelk
