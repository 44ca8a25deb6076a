// The outgoing sync queue and tag preferences, which are queued like notes.

#include <algorithm>
#include <cmath>
#include <limits>

#include "YelkCore/Store/NoteRepository.hpp"

namespace yelk {

using db::args;
using db::Connection;

// Keeps the outgoing sync queue in the pending table, with one row per record name ("note-",
// "attachment-" or "tag-" plus an id) holding its kind and the revision to upload. Writers upsert
// rows, and the sync side reads them, whole or paged by rowid, then acknowledges them.
// Acknowledging deletes a row only while its stored revision still equals the one uploaded, so
// each re-enqueue must store a larger revision; raisedRevision and the clock-based tag revisions
// give that. The enqueue helpers take the caller's Connection, so they run inside the caller's
// write transaction.
std::int64_t NoteRepository::raisedRevision(std::int64_t revision) {
    if (revision == std::numeric_limits<std::int64_t>::max()) {
        throw YelkError::unavailable(
            "This item has been changed more often than Yelk can count, so the change was not saved.");
    }
    return revision + 1;
}

// Keyed on recordName, so a second enqueue of the same record overwrites its kind and revision
// instead of adding a row, and the queue holds at most one change per record.
void NoteRepository::upsertPending(Connection& db, const std::string& recordName, const std::string& kind,
                                   std::int64_t revision) {
    db.execute(
        "INSERT INTO pending VALUES (?,?,?) ON CONFLICT(recordName) DO UPDATE SET kind=excluded.kind, "
        "revision=excluded.revision",
        args(recordName, kind, revision));
}

void NoteRepository::enqueueAttachment(const Uuid& id, Connection& db) {
    std::string recordName = "attachment-" + id.string();
    auto current = db.row("SELECT revision FROM pending WHERE recordName = ?", args(recordName));
    // With no pending row the revision starts from 0 and becomes 1. With 4 pending it becomes 5,
    // so a later acknowledgement of an upload made at 4 leaves this change queued.
    upsertPending(db, recordName, "Attachment", raisedRevision(current ? current->integer("revision") : 0));
}

void NoteRepository::enqueueTagPreference(const Uuid& id, Connection& db) {
    std::string recordName = "tag-" + id.string();
    // Milliseconds since 1970, truncated toward zero. Two saves within one
    // millisecond must still differ, or acknowledging the first upload would
    // drop the second change.
    double milliseconds = std::trunc(clock_->now().unixSeconds() * 1000);
    // Clamped before the cast, because converting a double outside the int64 range is undefined;
    // 9.2e18 lies just under the int64 maximum of about 9.22e18.
    std::int64_t revision = milliseconds >= 9.2e18 ? std::numeric_limits<std::int64_t>::max()
                            : milliseconds <= -9.2e18 ? std::numeric_limits<std::int64_t>::min()
                                                      : static_cast<std::int64_t>(milliseconds);
    if (auto current = db.row("SELECT revision FROM pending WHERE recordName = ?", args(recordName))) {
        std::int64_t previous = current->integer("revision");
        // Covers two saves in one millisecond and a clock set back. For example, if 5000 is
        // pending and the clock again reads 5000 (or 4000), the new revision is 5001.
        if (revision <= previous) revision = raisedRevision(previous);
    }
    upsertPending(db, recordName, "TagPreference", revision);
}

std::vector<PendingChange> NoteRepository::pendingChanges() const {
    return database_->read([](Connection& db) {
        std::vector<PendingChange> out;
        db.forEachRow("SELECT * FROM pending", {}, [&](const db::Row& row) {
            out.push_back(PendingChange{row.text("recordName"), row.text("kind"), row.integer("revision")});
        });
        return out;
    });
}

std::optional<PendingChange> NoteRepository::pendingChange(const std::string& recordName) const {
    return database_->read([&](Connection& db) -> std::optional<PendingChange> {
        auto row = db.row("SELECT * FROM pending WHERE recordName = ?", args(recordName));
        if (!row) return std::nullopt;
        return PendingChange{row->text("recordName"), row->text("kind"), row->integer("revision")};
    });
}

NoteRepository::PendingPage NoteRepository::pendingChanges(std::int64_t after, std::size_t limit) const {
    return database_->read([&](Connection& db) {
        // page.last starts at `after`, so an empty page returns the same cursor and tells the
        // caller to stop. Otherwise it holds the rowid of the last change returned, to pass as
        // `after` next time.
        PendingPage page{{}, after};
        db.forEachRow("SELECT rowid AS position, * FROM pending WHERE rowid > ? ORDER BY rowid LIMIT ?",
                      args(after, static_cast<std::int64_t>(limit)), [&](const db::Row& row) {
                          page.changes.push_back(
                              PendingChange{row.text("recordName"), row.text("kind"), row.integer("revision")});
                          page.last = row.integer("position");
                      });
        return page;
    });
}

std::size_t NoteRepository::pendingChangeCount() const {
    return database_->read([](Connection& db) {
        // count(*) always yields one row, so the dereference has a row to read.
        return static_cast<std::size_t>(db.row("SELECT count(*) AS n FROM pending")->integer("n"));
    });
}

void NoteRepository::acknowledge(const PendingChange& change) {
    database_->write([&](Connection& db) {
        // Because the revision must match too, a change re-enqueued with a higher revision while
        // its upload was running survives this delete.
        db.execute("DELETE FROM pending WHERE recordName=? AND revision=?", args(change.recordName, change.revision));
    });
}

void NoteRepository::enqueueEntireLibrary() {
    database_->write([&](Connection& db) {
        auto notes = decodePayloads<Note>(db, "SELECT id,title,payload FROM notes");
        // Notes are queued at their own revision, while attachments and tags are queued at 1,
        // replacing any higher revision already pending for them.
        for (const auto& note : notes) upsertPending(db, "note-" + note.id.string(), "Note", note.revision);
        for (const auto& attachment : fetchAttachments(std::nullopt, db)) {
            upsertPending(db, "attachment-" + attachment.id.string(), "Attachment", 1);
        }
        std::vector<std::string> tagIDs;
        db.forEachRow("SELECT id FROM tagPreferences", {}, [&](const db::Row& row) { tagIDs.push_back(row.text("id")); });
        for (const auto& id : tagIDs) upsertPending(db, "tag-" + id, "TagPreference", 1);
    });
}

std::vector<TagPreference> NoteRepository::tagPreferences() const {
    return database_->read(
        [&](Connection& db) {
            return decodableRecords<TagPreference>(db, "tagPreferences",
                                                   "SELECT rowid AS rowid,id,payload FROM tagPreferences");
        });
}

void NoteRepository::saveTagPreference(const TagPreference& preference, bool enqueue) {
    database_->write([&](Connection& db) {
        // The row and its queue entry share one write transaction, so neither is stored without
        // the other.
        db.execute("INSERT OR REPLACE INTO tagPreferences VALUES (?,?)",
                   args(preference.id.string(), encodedRecord(preference)));
        if (enqueue) enqueueTagPreference(preference.id, db);
    });
}

}  // namespace yelk
