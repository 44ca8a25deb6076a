// Attachment records: reading them, saving one with its history version,
// queue entry, retired file and search row, and the row writer every
// attachment write goes through.

#include <algorithm>

#include "YelkCore/Store/NoteRepository.hpp"

namespace yelk {

using db::args;
using db::Connection;

namespace {

/// The record as history compares it: the extracted text is derived from the
/// file and changes nothing a version would keep.
Attachment withoutText(Attachment attachment) {
    attachment.extractedText.clear();
    return attachment;
}

}  // namespace

std::vector<Attachment> NoteRepository::attachments(const std::optional<Uuid>& noteID) const {
    return database_->read([&](Connection& db) { return fetchAttachments(noteID, db); });
}

std::optional<Attachment> NoteRepository::attachment(const Uuid& id) const {
    return database_->read([&](Connection& db) -> std::optional<Attachment> {
        auto row = db.row("SELECT payload FROM attachments WHERE id=?", args(id.string()));
        if (!row) return std::nullopt;
        return decodePayload<Attachment>(*row);
    });
}

void NoteRepository::saveAttachment(const Attachment& attachment, bool enqueue) {
    // A damaged history keeps no file from being attached.
    writeBesideDamagedRecords([&](Connection& db) { storeAttachment(attachment, enqueue, true, db); });
    try {
        cleanRetiredAssets();
    } catch (...) {
        // The record is saved; a file that can't be cleaned now is cleaned later.
    }
}

void NoteRepository::saveCopiedAttachments(const std::vector<Attachment>& attachments, bool enqueue) {
    if (attachments.empty()) return;
    writeBesideDamagedRecords([&](Connection& db) {
        for (const auto& attachment : attachments) storeAttachment(attachment, enqueue, false, db);
    });
    try {
        cleanRetiredAssets();
    } catch (...) {
        // The records are saved; a file that can't be cleaned now is cleaned later.
    }
}

void NoteRepository::storeAttachment(const Attachment& attachment, bool enqueue, bool recordsVersion, Connection& db) {
    checkNotRestoring();
    auto note = fetchNote(attachment.noteID, db);
    if (!note) throw YelkError::invalidAttachment();
    if (attachment.isEncrypted != note->isProtected() || (note->isProtected() && !attachment.extractedText.empty())) {
        throw YelkError::lockedNote();
    }

    auto siblings = fetchAttachments(attachment.noteID, db);
    auto found = std::find_if(siblings.begin(), siblings.end(),
                              [&](const Attachment& sibling) { return sibling.id == attachment.id; });
    std::optional<Attachment> stored;
    if (found != siblings.end()) stored = *found;

    if (recordsVersion && (!stored || withoutText(*stored) != withoutText(attachment))) {
        checkpoint("saveAttachment.recordVersion");
        recordVersion(*note, NoteHistoryReason::attachment, true, db);
    }
    writeAttachment(attachment, db, enqueue);
    checkpoint("saveAttachment.write");
    if (stored && stored->relativePath != attachment.relativePath) {
        db.execute("INSERT OR IGNORE INTO retiredAssets VALUES (?)", args(stored->relativePath));
    }
    reindex(*note, db);
    checkpoint("saveAttachment.end");
}

void NoteRepository::writeAttachment(const Attachment& attachment, Connection& db, bool enqueue) {
    assetURL(attachment);
    db.execute(
        "INSERT INTO attachments VALUES (?,?,?) ON CONFLICT(id) DO UPDATE SET noteID=excluded.noteID, "
        "payload=excluded.payload",
        args(attachment.id.string(), attachment.noteID.string(), encodedRecord(attachment)));
    if (enqueue) enqueueAttachment(attachment.id, db);
}

}  // namespace yelk
