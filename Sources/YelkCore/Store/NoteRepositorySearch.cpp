// Note lists, the full-text index and the search pattern.

#include <algorithm>
#include <limits>

#include "Platform/Progress.hpp"
#include "Platform/Regex.hpp"
#include "Platform/StorageFailure.hpp"
#include "Platform/Text.hpp"
#include "YelkCore/Store/NoteRepository.hpp"

namespace yelk {

using db::args;
using db::Connection;

namespace {

/// A line that begins with optional white space, a list marker, one space and
/// an unchecked box.
constexpr const char* openTaskPattern = "(?m)^\\s*[-*+] \\[ \\]";

bool hasOpenTask(const Note& note) {
    // Every match contains "[ ]", so notes without it skip the pattern.
    if (note.isProtected() || note.markdown.find("[ ]") == std::string::npos) return false;
    return regex::firstMatch(openTaskPattern, note.markdown).has_value();
}

bool isAscii(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

/// Whether the note carries the tag `path` or a tag below it; case-sensitive,
/// with canonically equivalent texts counting as equal.
bool carriesTag(const Note& note, const std::string& path) {
    const bool asciiPath = isAscii(path);
    std::optional<std::string> composedPath;
    for (const auto& tag : note.tags) {
        if (tagPathCovers(path, tag)) return true;
        // Texts that differ byte for byte can still be equivalent once either
        // holds something other than ASCII.
        if (asciiPath && isAscii(tag)) continue;
        if (!composedPath) composedPath = text::nfc(path);
        if (tagPathCovers(*composedPath, text::nfc(tag))) return true;
    }
    return false;
}

bool keeps(const LibraryFilter& filter, const Note& note) {
    switch (filter.kind()) {
        case LibraryFilter::Kind::untagged: return note.tags.empty();
        case LibraryFilter::Kind::tasks: return hasOpenTask(note);
        case LibraryFilter::Kind::tag: return carriesTag(note, filter.tagPath());
        default: return true;
    }
}

}  // namespace

namespace {

std::vector<Note> copies(const std::vector<NoteRepository::SharedNote>& notes) {
    std::vector<Note> out;
    out.reserve(notes.size());
    for (const auto& note : notes) out.push_back(*note);
    return out;
}

/// Whether the filter keeps some notes the SQL conditions select and drops others.
bool filtersInCode(const LibraryFilter& filter) {
    switch (filter.kind()) {
        case LibraryFilter::Kind::untagged:
        case LibraryFilter::Kind::tasks:
        case LibraryFilter::Kind::tag: return true;
        default: return false;
    }
}

/// The rowid-to-id index of the full-text rows (see NoteRepository.cpp).
constexpr const char* searchRowIndexName = "search_row_note";

/// The full-text rows' content rows as "c", read for their note ids "c.c0".
/// Asked for noteID, the full-text table reads every column of each match,
/// its whole text included; the ids come instead from the content rows by
/// the matches' rowids, and from the compact index of rowids and ids when
/// the library has it (one made read-only may not), so that a search after
/// opening reads no text.
std::string searchContentRows(Connection& db) {
    const bool indexed = db.row("SELECT 1 FROM sqlite_schema WHERE type = 'index' AND name = ?",
                                args(std::string(searchRowIndexName))).has_value();
    return std::string("search_content c ") +
           (indexed ? std::string("INDEXED BY ") + searchRowIndexName + " " : std::string());
}

/// A subquery giving the note ids of the full-text rows that match its one
/// argument, a pattern.
std::string matchedNoteIDs(const std::string& contentRows) {
    return "SELECT c.c0 FROM " + contentRows + "WHERE c.id IN (SELECT rowid FROM search WHERE search MATCH ?)";
}

/// A query giving the rowids of the notes rows where `clauses` hold whose
/// full-text rows match its one argument, a pattern: led by the full-text
/// index, each match's note found by its id.
std::string matchedNoteRows(const std::string& contentRows, const std::string& clauses) {
    return "SELECT n.rowid FROM search s JOIN " + contentRows +
           "ON c.id = s.rowid JOIN notes n ON n.id = c.c0 WHERE search MATCH ? AND (" + clauses + ")";
}

}  // namespace

std::vector<Note> NoteRepository::notes(const LibraryFilter& filter, const std::string& query) const {
    return copies(sharedNotes(filter, query));
}

std::vector<NoteRepository::SharedNote> NoteRepository::sharedNotes(const LibraryFilter& filter, const std::string& query,
                                                                    std::optional<std::size_t> limit) const {
    std::string clauses = "n.deleted = 0";
    switch (filter.kind()) {
        case LibraryFilter::Kind::trash: clauses += " AND n.trashed = 1"; break;
        case LibraryFilter::Kind::archive: clauses += " AND n.trashed = 0 AND n.archived = 1"; break;
        default: clauses += " AND n.trashed = 0 AND n.archived = 0"; break;
    }
    ListStatement statement;
    statement.condition = clauses;
    statement.order = ListStatement::Order::list;
    std::string pattern = SearchService::pattern(query);
    if (!pattern.empty()) statement.arguments.push_back(pattern);
    // Without a search the condition reads the row alone, and the list index
    // holds every column it and the list order read: no payload is read for
    // notes the cache already holds.
    statement.rowsOnly = pattern.empty();
    const bool inCode = filtersInCode(filter);
    if (!inCode) statement.limit = limit;

    auto rows = database_->read([&](Connection& db) {
        if (!pattern.empty()) {
            const std::string contentRows = searchContentRows(db);
            statement.rowids = matchedNoteRows(contentRows, statement.condition);
            statement.condition += " AND n.id IN (" + matchedNoteIDs(contentRows) + ")";
        }
        return cachedNotes(db, statement);
    });
    if (!inCode) return rows;
    std::vector<SharedNote> out;
    for (auto& note : rows) {
        if (limit && out.size() >= *limit) break;
        if (keeps(filter, *note)) out.push_back(std::move(note));
    }
    return out;
}

std::vector<Note> NoteRepository::allNotes(bool includeDeleted) const { return copies(sharedAllNotes(includeDeleted)); }

std::vector<NoteRepository::SharedNote> NoteRepository::sharedAllNotes(bool includeDeleted) const {
    // Storage order is rowid order. Asked for it, SQLite would read every
    // table row, payloads included; an index gives the rows without them
    // and the cache keeps the order of the rows.
    ListStatement statement;
    if (!includeDeleted) statement.condition = "n.deleted = 0";
    statement.rowsOnly = true;
    return database_->read([&](Connection& db) { return cachedNotes(db, statement); });
}

std::optional<Note> NoteRepository::note(const Uuid& id) const {
    return database_->read([&](Connection& db) { return fetchNote(id, db); });
}

std::set<Uuid> NoteRepository::noteIDs() const {
    return database_->read([&](Connection& db) {
        std::set<Uuid> out;
        db.forEachRow("SELECT id FROM notes", {}, [&](const db::Row& row) {
            if (const auto id = Uuid::parse(row.text("id"))) out.insert(*id);
        });
        return out;
    });
}

void NoteRepository::reindex(const Note& note, Connection& db) {
    std::string id = note.id.string();
    // The lookup index on the content table finds the row without reading
    // every row of the full-text table; deleted by its rowid, the full-text
    // table looks up that one row (a rowid list from a subquery costs it
    // several times as much).
    std::vector<std::int64_t> rows;
    db.forEachRow("SELECT id FROM search_content WHERE c0 = ?", args(id),
                  [&](const db::Row& row) { rows.push_back(row.integer("id")); });
    for (const auto row : rows) db.execute("DELETE FROM search WHERE rowid = ?", args(row));
    if (note.isDeleted) return;
    std::string attachmentText;
    if (!note.isProtected()) {
        std::vector<Attachment> attachments;
        try {
            // A save made again past damaged attachment records finds the
            // note by its own text until they are mended.
            if (!leavingAttachmentTextOut_) attachments = fetchAttachments(note.id, db);
        } catch (const db::DatabaseError& error) {
            if (!besideDamagedRecords_ || !platform::isDamagedDatabase(error)) throw;
            throw VersionUnrecordable{std::current_exception(), true};
        }
        bool first = true;
        for (const auto& attachment : attachments) {
            if (attachment.isEncrypted) continue;
            if (!first) attachmentText += '\n';
            attachmentText += attachment.extractedText;
            first = false;
        }
    }
    std::string tags;
    for (std::size_t i = 0; i < note.tags.size(); ++i) {
        if (i > 0) tags += ' ';
        tags += note.tags[i];
    }
    db.execute("INSERT INTO search (noteID,title,body,tags,attachments) VALUES (?,?,?,?,?)",
               args(id, note.title, note.isProtected() ? std::string() : note.markdown, tags, attachmentText));
}

void NoteRepository::reindexAll(Connection& db) {
    // The same rows reindex(_:) writes note by note: nothing for a deleted
    // note; title, text, tags joined by spaces and the text of its unsealed
    // attachments joined by line breaks in stored order, the last two left
    // empty for a protected note.
    db.execute("DROP TABLE IF EXISTS temp.attachmentText");
    db.execute(
        "CREATE TEMP TABLE attachmentText AS SELECT noteID, group_concat(text, char(10)) AS text FROM "
        "(SELECT noteID, json_extract(CAST(payload AS TEXT),'$.extractedText') AS text FROM attachments "
        "WHERE json_extract(CAST(payload AS TEXT),'$.isEncrypted') = 0 ORDER BY noteID, rowid) GROUP BY noteID");
    db.execute("CREATE INDEX temp.attachment_text_note ON attachmentText(noteID)");
    // The notes in row order, a batch at a time, each batch's notes told to
    // the thread's progress meter.
    constexpr std::int64_t batch = 256;
    std::int64_t after = std::numeric_limits<std::int64_t>::min();
    while (true) {
        const auto next = db.row(
            "SELECT max(rowid) AS last, count(*) AS notes FROM "
            "(SELECT rowid FROM notes WHERE rowid > ? ORDER BY rowid LIMIT ?)",
            args(after, batch));
        if (next->isNull("last")) break;
        const std::int64_t last = next->integer("last");
        db.execute(
            "INSERT INTO search (noteID,title,body,tags,attachments) SELECT n.id, n.title, "
            "CASE WHEN n.protected THEN '' ELSE json_extract(CAST(n.payload AS TEXT),'$.markdown') END, "
            "COALESCE((SELECT group_concat(value,' ') FROM json_each(CAST(n.payload AS TEXT),'$.tags')),''), "
            "CASE WHEN n.protected THEN '' ELSE COALESCE(t.text,'') END "
            "FROM notes n LEFT JOIN temp.attachmentText t ON t.noteID = n.id "
            "WHERE n.deleted = 0 AND n.rowid > ? AND n.rowid <= ?",
            args(after, last));
        progress::read(static_cast<std::uint64_t>(next->integer("notes")));
        after = last;
    }
    db.execute("DROP TABLE temp.attachmentText");
}

void NoteRepository::purgeSearchIndex(Connection& db) {
    if (searchDeletesSecurely_) return;
    // Merges every segment into one, which drops the entries of deleted rows;
    // secure_delete then zeroes the pages the old segments leave free.
    db.execute("INSERT INTO search(search) VALUES('optimize')");
}

// --- SearchService ------------------------------------------------------------

std::string SearchService::pattern(const std::string& query) {
    std::string out;
    std::string word;
    bool searchable = false;
    auto finishWord = [&] {
        // A word without a letter or digit (punctuation, combining marks,
        // which the tokenizer drops as diacritics) gives the tokenizer nothing
        // to match, and one such phrase would make the whole query match nothing.
        if (searchable) {
            if (!out.empty()) out += " AND ";
            out += '"' + word + "\"*";
        }
        word.clear();
        searchable = false;
    };
    for (char32_t c : text::codePoints(query)) {
        if (text::isUnicodeWhiteSpace(c)) {
            finishWord();
            continue;
        }
        if (c == U'"') word += '"';
        text::appendUtf8(word, c);
        searchable = searchable || text::isLetterOrDigit(c);
    }
    finishWord();
    return out;
}

std::vector<Note> SearchService::search(const std::string& query, const LibraryFilter& filter,
                                        const NoteRepository& repository) const {
    return repository.notes(filter, query);
}

}  // namespace yelk
