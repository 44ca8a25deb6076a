// The save pipeline and the row writer every note write goes through.

#include "YelkCore/Markdown/MarkdownEngine.hpp"
#include "YelkCore/Store/NoteRepository.hpp"

namespace yelk {

using db::args;
using db::Connection;

namespace {

constexpr const char* protectionChangedMessage =
    "This note's protection changed. Unlock it and use Yelk's Protect or Remove Protection action so its earlier "
    "versions stay safe. The incoming change has not replaced your local note.";

constexpr const char* upsertNote =
    "INSERT INTO notes VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)\n"
    "ON CONFLICT(id) DO UPDATE SET title=excluded.title, payload=excluded.payload, modified=excluded.modified,\n"
    "    pinned=excluded.pinned, archived=excluded.archived, trashed=excluded.trashed, deleted=excluded.deleted, "
    "protected=excluded.protected";

/// A stored note with the columns of its row.
constexpr const char* storedNote =
    "SELECT payload, title, modified, pinned, archived, trashed, deleted, protected FROM notes WHERE id = ?";

/// A payload longer than this spans many pages of the database.
constexpr std::size_t longPayload = 64 * 1024;

/// Whether saving `incoming` over `stored` would change the note's protection
/// (on or off, or to another key), which only the protection operations may do.
bool changesProtection(const Note& stored, const Note& incoming) {
    if (stored.isProtected() != incoming.isProtected()) return true;
    return incoming.isProtected() && !stored.encryption->hasSameKey(*incoming.encryption);
}

bool changesOrganization(const Note& stored, const Note& incoming) {
    return stored.isPinned != incoming.isPinned || stored.isArchived != incoming.isArchived ||
           stored.isTrashed != incoming.isTrashed || stored.isDeleted != incoming.isDeleted;
}

}  // namespace

Note NoteRepository::save(const Note& given, bool enqueue) {
    // Damaged records keep no note from being saved.
    std::optional<Note> saved;
    writeBesideDamagedRecords([&](Connection& db) { saved = saveInside(given, enqueue, db); });
    return std::move(*saved);
}

void NoteRepository::writeBesideDamagedRecords(const std::function<void(Connection&)>& body) {
    bool withoutVersions = false;
    bool withoutAttachmentText = false;
    while (true) {
        try {
            return database_->write([&](Connection& db) {
                besideDamagedRecords_ = true;
                leavingVersionsOut_ = withoutVersions;
                leavingAttachmentTextOut_ = withoutAttachmentText;
                struct Reset {
                    NoteRepository& store;
                    ~Reset() {
                        store.besideDamagedRecords_ = store.leavingVersionsOut_ = store.leavingAttachmentTextOut_ = false;
                    }
                } reset{*this};
                body(db);
                // Told once the block committed; a block that failed tells nothing.
                if (withoutVersions || withoutAttachmentText) database_->tellDamageAtEnd();
            });
        } catch (const VersionUnrecordable& unrecordable) {
            // Inside a group the whole group met the damage; each thing is left out once.
            bool& leftOut = unrecordable.attachmentText ? withoutAttachmentText : withoutVersions;
            if (database_->inGroup() || leftOut) std::rethrow_exception(unrecordable.damage);
            leftOut = true;
        }
    }
}

Note NoteRepository::saveInside(const Note& given, bool enqueue, Connection& db) {
    checkNotRestoring();
    Note note = given;
    if (enqueue) {
        note.revision = raisedRevision(note.revision);
        note.modifiedAt = clock_->now();
    }
    // One tokenisation of the text gives its title, tags and the wiki
    // references its links are rebuilt from below.
    MarkdownAnalysis analysis;
    if (note.isProtected()) {
        if (!note.markdown.empty()) throw YelkError::lockedNote();
    } else {
        analysis = MarkdownEngine::analysis(note.markdown);
        note.title = analysis.title;
        note.tags = analysis.tags;
    }

    // The stored copy, with the columns of its row.
    std::optional<Note> stored;
    std::optional<StoredColumns> columns;
    if (auto row = db.row(storedNote, args(note.id.string()))) {
        stored = decodePayload<Note>(*row);
        columns = StoredColumns{row->text("title"),         row->real("modified"),
                                row->integer("pinned") != 0, row->integer("archived") != 0,
                                row->integer("trashed") != 0, row->integer("deleted") != 0,
                                row->integer("protected") != 0};
    }
    if (stored) {
        if (changesProtection(*stored, note)) throw YelkError::unavailable(protectionChangedMessage);
        if (stored->comparable() != note.comparable()) {
            bool organization = changesOrganization(*stored, note);
            checkpoint(organization ? "save.recordVersion.organization" : "save.recordVersion.edit");
            recordVersion(*stored, organization ? NoteHistoryReason::organization : NoteHistoryReason::edit,
                          organization, db);
        }
    }
    checkpoint("save.history");
    // Only the stored title is needed from here on; a long note's stored
    // text is not held through the link steps.
    std::optional<std::string> storedTitle;
    if (stored) storedTitle = std::move(stored->title);
    stored.reset();

    write(note, db, enqueue, columns ? &*columns : nullptr);
    checkpoint("save.write");

    if (note.isProtected()) {
        db.execute("DELETE FROM links WHERE sourceID = ?", args(note.id.string()));
    } else {
        resolveLinks(note, analysis.wikiReferences, db);
    }
    checkpoint("save.links");

    bool retitled = storedTitle && *storedTitle != note.title;
    if (retitled && !note.isProtected()) {
        checkpoint("save.updateLinkLabels");
        updateLinkLabels(note, *storedTitle, db, enqueue);
    }
    checkpoint("save.labels");

    if (!storedTitle || retitled) {
        checkpoint("save.resolveOtherNotes");
        resolveOtherNotes(note, storedTitle, db);
    }
    checkpoint("save.end");
    return note;
}

std::optional<Note> NoteRepository::fetchNote(const Uuid& id, Connection& db) const {
    auto row = db.row("SELECT payload FROM notes WHERE id = ?", args(id.string()));
    if (!row) return std::nullopt;
    return decodePayload<Note>(*row);
}

void NoteRepository::write(const Note& note, Connection& db, bool enqueue, const StoredColumns* stored) {
    // When a note becomes protected its clear text leaves the row and the
    // index; it must not stay behind in the index's old segments either.
    // (A deleted note keeps its text in its tombstone row, so purging the
    // index for it would protect nothing.)
    bool textLeavesIndex = false;
    if (!searchDeletesSecurely_ && note.isProtected()) {
        auto previous = db.row("SELECT protected FROM notes WHERE id = ?", args(note.id.string()));
        textLeavesIndex = previous && previous->integer("protected") == 0;
    }
    writeRow(note, db, enqueue, stored);
    reindex(note, db);
    if (textLeavesIndex) purgeSearchIndex(db);
}

void NoteRepository::writeRow(const Note& note, Connection& db, bool enqueue, const StoredColumns* stored) {
    writeRow(note, encodedRecord(note), db, enqueue, stored);
}

void NoteRepository::writeRow(const Note& note, Data payload, Connection& db, bool enqueue, const StoredColumns* stored) {
    std::string id = note.id.string();
    // Updating the row writes a long payload before freeing the old one,
    // which would grow the file by a whole copy of a long note; freed first,
    // its pages take the new payload.
    if (payload.size() > longPayload) db.execute("UPDATE notes SET payload = x'' WHERE id = ?", args(id));
    const double modified = note.modifiedAt.unixSeconds();
    if (!stored) {
        db.execute(upsertNote, args(id, note.title, std::move(payload), modified, note.isPinned, note.isArchived,
                                    note.isTrashed, note.isDeleted, note.isProtected()));
    } else {
        // The row ends up as the upsert leaves it; columns that keep their
        // value are left out, and with them the indexes that hold only such.
        std::string sql = "UPDATE notes SET payload = ?";
        std::vector<db::Value> values{std::move(payload)};
        const auto set = [&](const char* column, bool changes, db::Value value) {
            if (!changes) return;
            sql += std::string(", ") + column + " = ?";
            values.push_back(std::move(value));
        };
        set("title", note.title != stored->title, note.title);
        set("modified", modified != stored->modified, modified);
        const auto flag = [](bool value) { return db::Value(std::int64_t{value}); };
        set("pinned", note.isPinned != stored->pinned, flag(note.isPinned));
        set("archived", note.isArchived != stored->archived, flag(note.isArchived));
        set("trashed", note.isTrashed != stored->trashed, flag(note.isTrashed));
        set("deleted", note.isDeleted != stored->deleted, flag(note.isDeleted));
        set("protected", note.isProtected() != stored->isProtected, flag(note.isProtected()));
        values.push_back(id);
        db.execute(sql + " WHERE id = ?", values);
    }
    if (enqueue) upsertPending(db, "note-" + id, "Note", note.revision);
}

}  // namespace yelk
