// Notes stored as they were elsewhere (read back from a damaged library
// file): many at a time, with their own dates, revisions and flags; then
// their history and the tag settings.

#include <algorithm>
#include <atomic>
#include <limits>
#include <set>
#include <thread>
#include <tuple>
#include <unordered_set>

#include "Platform/Progress.hpp"
#include "YelkCore/Markdown/MarkdownEngine.hpp"
#include "YelkCore/Store/NoteRepository.hpp"
#include "YelkCore/Store/RecordTables.hpp"

namespace yelk {

using db::args;
using db::Connection;

namespace {

/// Whether the store can keep `one` as it is: clear text only in an
/// unprotected note, a revision a later change can still raise, each
/// attachment sealed exactly when its note is (and then without text).
bool storable(const NoteRepository::NoteAsItWas& one) {
    const Note& note = one.note;
    if (note.isProtected() && !note.markdown.empty()) return false;
    if (note.revision == std::numeric_limits<std::int64_t>::max()) return false;
    for (const auto& attachment : one.attachments) {
        if (attachment.noteID != note.id || attachment.isEncrypted != note.isProtected()) return false;
        if (attachment.isEncrypted && !attachment.extractedText.empty()) return false;
    }
    return true;
}

/// The titles notes were stored under, to tell which other notes' texts may
/// name one: a wiki reference to a title is written "[[" + the title.
class TitleLookup {
public:
    explicit TitleLookup(const std::set<std::string>& titles) {
        for (const auto& title : titles) {
            titles_.insert(title);
            lengths_.insert(title.size());
        }
    }
    /// Whether `text` holds "[[" followed by one of the titles: a text that
    /// does not has no reference to any of them.
    bool named(std::string_view text) const {
        for (std::size_t at = text.find("[["); at != std::string_view::npos; at = text.find("[[", at + 1)) {
            const std::string_view after = text.substr(at + 2);
            for (const std::size_t length : lengths_) {
                if (length > after.size()) break;
                if (titles_.contains(after.substr(0, length))) return true;
            }
        }
        return false;
    }

private:
    std::unordered_set<std::string_view> titles_;
    std::set<std::size_t> lengths_;
};

bool holds(Connection& db, const char* table, const Uuid& id) {
    return db.row(std::string("SELECT 1 AS found FROM ") + table + " WHERE id = ?", args(id.string())).has_value();
}

/// What writing a note needs besides the note: its references and its record.
struct Prepared {
    std::vector<WikiReference> references;
    Data record;
    bool storable = false;
};

/// Prepares each of `notes` (what needs no database: title and tags derived
/// from the text, in place, its references, and the record's encoding) on a
/// few threads at once.
std::vector<Prepared> prepared(std::vector<NoteRepository::NoteAsItWas>& notes) {
    std::vector<Prepared> out(notes.size());
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < notes.size();) {
            Prepared& one = out[i];
            one.storable = storable(notes[i]);
            if (!one.storable) continue;
            Note& note = notes[i].note;
            if (!note.isProtected()) {
                MarkdownAnalysis analysis = MarkdownEngine::analysis(note.markdown);
                note.title = std::move(analysis.title);
                note.tags = std::move(analysis.tags);
                one.references = std::move(analysis.wikiReferences);
            }
            try {
                one.record = encodedRecord(note);
            } catch (...) {
                one.storable = false;  // no record the store could write
            }
        }
    };
    const std::size_t threads = std::min<std::size_t>({notes.size(), std::max(1u, std::thread::hardware_concurrency()), 4});
    {
        std::vector<std::jthread> helpers;
        for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(work);
        work();
    }
    return out;
}

/// Whether the library holds the record the queue entry `change` names, of
/// the kind it gives: a note (deleted ones too), an attachment, a tag setting.
bool queuedRecordHeld(Connection& db, const PendingChange& change) {
    static const std::vector<std::tuple<std::string_view, std::string_view, const char*>> kinds{
        {"note-", "Note", "notes"}, {"attachment-", "Attachment", "attachments"}, {"tag-", "TagPreference", "tagPreferences"}};
    for (const auto& [prefix, kind, table] : kinds) {
        if (change.kind != kind || !change.recordName.starts_with(prefix)) continue;
        const auto id = Uuid::parse(change.recordName.substr(prefix.size()));
        return id && holds(db, table, *id);
    }
    return false;
}

}  // namespace

std::vector<std::size_t> NoteRepository::storeAsTheyWere(std::vector<NoteAsItWas> notes) {
    std::vector<Prepared> ready = prepared(notes);
    std::vector<std::size_t> leftOut;
    database_->write([&](Connection& db) {
        leftOut.clear();
        checkNotRestoring();
        // Every row this call writes is new, and takes a row id above those
        // of the rows the library held before (or, past the largest row id,
        // one SQLite picks at random, which `ids` still tells apart).
        const auto before = db.row("SELECT max(rowid) AS last FROM notes");
        const std::int64_t lastBefore = before->isNull("last") ? std::numeric_limits<std::int64_t>::min() : before->integer("last");
        std::set<Uuid> ids;
        std::set<std::string> titles;
        std::vector<std::uint64_t> sizes(notes.size());
        for (std::size_t i = 0; i < notes.size(); ++i) {
            const NoteAsItWas& one = notes[i];
            bool held = holds(db, "notes", one.note.id);
            for (const auto& attachment : one.attachments) held = held || holds(db, "attachments", attachment.id);
            if (held || !ready[i].storable) {
                leftOut.push_back(i);
                continue;
            }
            sizes[i] = ready[i].record.size();
            writeRow(one.note, std::move(ready[i].record), db, true);
            // Counted half as its row is written, half as it is indexed.
            progress::read(sizes[i] / 2);
            for (const auto& attachment : one.attachments) writeAttachment(attachment, db, true);
            ids.insert(one.note.id);
            titles.insert(one.note.title);
        }
        checkpoint("storeAsTheyWere.write");
        if (ids.empty()) return;
        // The full-text rows once every row is in (with the attachments'
        // text), one after another: the index gathers them in memory and
        // writes them out together, where a statement that writes rows in
        // between would make it write out what it gathered each time.
        for (std::size_t i = 0; i < notes.size(); ++i) {
            if (!ids.contains(notes[i].note.id)) continue;
            reindex(notes[i].note, db);
            progress::read(sizes[i] - sizes[i] / 2);
        }
        // Every note in, the links: each note's own, then those of the other
        // notes whose references name one of their titles (a reference names
        // a title exactly), read one at a time and kept only when they do;
        // a text that nowhere holds "[[" and one of the titles is not parsed;
        // the rows written here are not read again.
        for (std::size_t i = 0; i < notes.size(); ++i) {
            if (ids.contains(notes[i].note.id) && !notes[i].note.isProtected() && !notes[i].note.isDeleted) {
                resolveLinks(notes[i].note, ready[i].references, db);
            }
        }
        const TitleLookup lookup(titles);
        std::vector<std::pair<Note, std::vector<WikiReference>>> naming;
        db.forEachRow("SELECT rowid AS rowid, id, title, payload FROM notes WHERE protected = 0 AND deleted = 0 AND "
                      "rowid <= ? AND instr(payload, '[[') > 0",
                      args(lastBefore), [&](const db::Row& row) {
                          Note other;
                          try {
                              other = payloadRecord<Note>(row);
                          } catch (const json::DecodingError&) {
                              keepUndecodable("notes", row);
                              return;
                          }
                          if (ids.contains(other.id) || !lookup.named(other.markdown)) return;
                          auto references = MarkdownEngine::wikiReferences(other.markdown);
                          const bool names = std::any_of(references.begin(), references.end(), [&](const WikiReference& reference) {
                              return titles.contains(reference.title);
                          });
                          if (names) naming.emplace_back(std::move(other), std::move(references));
                      });
        for (const auto& [other, references] : naming) resolveLinks(other, references, db);
        checkpoint("storeAsTheyWere.end");
    });
    return leftOut;
}

NoteRepository::HistoryStored NoteRepository::storeHistoryAsTheyWere(const HistoryAsItWas& records) {
    HistoryStored stored;
    database_->write([&](Connection& db) {
        stored = HistoryStored{};
        checkNotRestoring();
        // The versions first: the references to the history files follow them.
        std::set<std::string> notes;
        std::vector<Uuid> versions;
        for (const auto& version : records.versions) {
            const auto note = db.row("SELECT protected FROM notes WHERE id = ?", args(version.note.id.string()));
            if (!note || (note->integer("protected") != 0) != version.note.isProtected()) continue;
            if (holds(db, "noteHistory", version.id)) continue;
            writeVersion(version, db);
            notes.insert(version.note.id.string());
            versions.push_back(version.id);
        }
        std::vector<std::string> files;
        for (const auto& file : records.historyFiles) {
            if (historyDigest(file.data) != file.id) continue;
            if (db.row("SELECT 1 AS kept FROM historyAssets WHERE id = ?", args(file.id))) continue;
            db.execute("INSERT INTO historyAssets VALUES (?, ?)", args(file.id, file.data));
            files.push_back(file.id);
        }
        for (const auto& noteID : notes) pruneHistory(noteID, db);
        // A file no version names would only take up room.
        dropUnusedHistoryFiles(db, files);
        for (const auto& id : versions) stored.versions += holds(db, "noteHistory", id) ? 1 : 0;
        for (const auto& id : files) {
            if (db.row("SELECT 1 AS kept FROM historyAssets WHERE id = ?", args(id))) ++stored.historyFiles;
        }
        for (const auto& tag : records.tags) {
            const Data record = encodedRecord(tag);
            const auto held = db.row("SELECT payload FROM tagPreferences WHERE id = ?", args(tag.id.string()));
            if (held && held->data("payload") == record) continue;
            db.execute("INSERT OR REPLACE INTO tagPreferences VALUES (?,?)", args(tag.id.string(), record));
            enqueueTagPreference(tag.id, db);
            ++stored.tags;
        }
        for (const auto& change : records.queue) {
            if (!queuedRecordHeld(db, change)) continue;
            const auto queued = db.row("SELECT revision FROM pending WHERE recordName = ?", args(change.recordName));
            if (queued && queued->integer("revision") >= change.revision) continue;
            upsertPending(db, change.recordName, change.kind, change.revision);
            ++stored.queue;
        }
        for (const auto& [key, value] : records.metadata) {
            if (key == restoreRecordKey || key == damagedLibrariesReadBackKey) continue;
            if (db.row("SELECT 1 AS kept FROM metadata WHERE key = ?", args(key))) continue;
            db.execute("INSERT INTO metadata VALUES (?, ?)", args(key, value));
            ++stored.metadata;
        }
    });
    return stored;
}

std::vector<DamagedLibraryReader::TableShape> NoteRepository::recordTableShapes() const {
    return database_->read([](Connection& db) { return RecordTables::shapes(db); });
}

}  // namespace yelk
