// The whole library as one record: reading it (for backups, with leases on
// the attachment files it names), announcing a replacement, checking a
// snapshot's history and replacing the library's rows with a snapshot's.

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>

#include "Platform/Files.hpp"
#include "Platform/Progress.hpp"
#include "Platform/StorageFailure.hpp"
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
constexpr std::uint64_t maximumWorkflowBytes = LibraryWorkflow::maximumFileBytes;

/// Each list's rows in snapshot order, the payload the last column.
constexpr const char* noteRows = "SELECT id,title,payload FROM notes";
constexpr const char* attachmentRows = "SELECT payload FROM attachments";
constexpr const char* tagRows = "SELECT payload FROM tagPreferences";
constexpr const char* linkRows = "SELECT payload FROM links";
// Versions recorded at the same time come as the history list shows them,
// the later written first; restore() keeps that order.
constexpr const char* versionRows = "SELECT payload FROM noteHistory ORDER BY recorded DESC, rowid DESC";
constexpr const char* versionRowsWithIDs = "SELECT id, payload FROM noteHistory ORDER BY recorded DESC, rowid DESC";
/// The bytes of the stored records and kept files (length() of a value
/// stored as bytes reads none of them).
constexpr const char* storedBytesOfRows =
    "SELECT (SELECT total(length(payload)) FROM notes) + (SELECT total(length(payload)) FROM attachments) + "
    "(SELECT total(length(payload)) FROM tagPreferences) + (SELECT total(length(payload)) FROM links) + "
    "(SELECT total(length(payload)) FROM noteHistory) AS records, "
    "(SELECT total(length(payload)) FROM historyAssets) AS historyFiles";

NoteRepository::StoredBytes storedBytesIn(Connection& db) {
    try {
        const auto row = db.row(storedBytesOfRows);
        return {static_cast<std::uint64_t>(row->real("records")), static_cast<std::uint64_t>(row->real("historyFiles"))};
    } catch (const db::DatabaseError& error) {
        // A damaged table cannot be measured: the sizes only pace progress.
        if (!platform::isDamagedDatabase(error)) throw;
        return {};
    }
}

/// `values` as a JSON array, for json_each.
template <class Values>
std::string jsonArray(const Values& values) {
    json::Json out = json::Json::array();
    for (const auto& value : values) out.push_back(value);
    return json::dump(out);
}

// Row ids in offset binary, so that stepping and halving never overflow and
// keep their order (the restore numbers versions below zero).
std::uint64_t unsignedRowid(std::int64_t rowid) {
    return static_cast<std::uint64_t>(rowid) ^ (std::uint64_t{1} << 63);
}
std::int64_t signedRowid(std::uint64_t value) { return static_cast<std::int64_t>(value ^ (std::uint64_t{1} << 63)); }

/// The first row id of `table` above `after` whose page can be read: a seek
/// from the root lands on the leaf that holds a key, so the keys whose seek
/// fails are those of the damaged pages. Steps out from `after` doubling
/// the step until a seek succeeds, then halves back to the first key that
/// does. Nothing when no row above `after` can be read.
std::optional<std::int64_t> firstReadableRowAfter(Connection& db, const std::string& table, std::int64_t after) {
    const std::string seek = "SELECT rowid FROM " + table + " WHERE rowid >= ? ORDER BY rowid LIMIT 1";
    // Whether the seek of `key` reads; `found` gets the row it finds.
    const auto reads = [&](std::uint64_t key, std::optional<std::int64_t>& found) {
        try {
            found.reset();
            db.forEachRowInPlace(seek, args(signedRowid(key)),
                                 [&](const db::ColumnReader& row) { found = row.integer(0); });
            return true;
        } catch (const db::DatabaseError& error) {
            if (!platform::isDamagedDatabase(error)) throw;
            return false;
        }
    };
    const std::uint64_t start = unsignedRowid(after);
    if (start == UINT64_MAX) return std::nullopt;
    std::uint64_t failed = start;  // the greatest key known to fail (or `after`)
    std::uint64_t step = 1;
    std::optional<std::int64_t> found;
    std::uint64_t key = start + 1;
    while (!reads(key, found)) {
        failed = key;
        if (key == UINT64_MAX) return std::nullopt;
        step = step > (UINT64_MAX >> 1) ? UINT64_MAX : step * 2;
        key = UINT64_MAX - start < step ? UINT64_MAX : start + step;
    }
    std::uint64_t succeeded = key;
    while (succeeded - failed > 1) {
        const std::uint64_t middle = failed + (succeeded - failed) / 2;
        std::optional<std::int64_t> there;
        if (reads(middle, there)) {
            succeeded = middle;
            found = there;
        } else {
            failed = middle;
        }
    }
    return found;
}

/// Every row id of `table`, sorted, from the table's key index, which holds
/// them all and is read without the table's own pages; nothing when the
/// index cannot be read either.
std::optional<std::vector<std::int64_t>> rowidsOfKeyIndex(Connection& db, const std::string& table) {
    std::vector<std::int64_t> rowids;
    try {
        db.forEachRowInPlace("SELECT rowid FROM " + table + " INDEXED BY sqlite_autoindex_" + table + "_1", {},
                             [&](const db::ColumnReader& row) { rowids.push_back(row.integer(0)); });
    } catch (const db::DatabaseError& error) {
        if (!platform::isDamagedDatabase(error)) throw;
        return std::nullopt;
    }
    std::sort(rowids.begin(), rowids.end());
    return rowids;
}

/// Calls `each` with the row id and the row (`columns` from position 1) of
/// every row of `table` whose page can be read, in row id order, stepping
/// over the pages that cannot, however many and wherever they lie: every row
/// id the key index holds is looked up on its own. Without a readable key
/// index the table is scanned, and each scan past a damaged page starts with
/// a seek of the first readable row id itself: a seek of any smaller one
/// would land on the damaged page again.
void eachReadableRow(Connection& db, const std::string& table, const std::string& columns,
                     const std::function<void(std::int64_t, const db::ColumnReader&)>& each) {
    const std::string select = "SELECT rowid" + (columns.empty() ? std::string() : "," + columns) + " FROM " + table;
    if (const auto rowids = rowidsOfKeyIndex(db, table)) {
        const std::string one = select + " WHERE rowid=?";
        for (const std::int64_t rowid : *rowids) {
            try {
                db.forEachRowInPlace(one, args(rowid), [&](const db::ColumnReader& row) { each(rowid, row); });
            } catch (const db::DatabaseError& error) {
                if (!platform::isDamagedDatabase(error)) throw;
            }
        }
        return;
    }
    std::optional<std::int64_t> from;  // nothing: from the first row
    std::int64_t last = std::numeric_limits<std::int64_t>::min();
    while (true) {
        try {
            db.forEachRowInPlace(from ? select + " WHERE rowid >= ? ORDER BY rowid" : select + " ORDER BY rowid",
                                 from ? args(*from) : std::vector<db::Value>{}, [&](const db::ColumnReader& row) {
                                     last = row.integer(0);
                                     each(last, row);
                                 });
            return;
        } catch (const db::DatabaseError& error) {
            if (!platform::isDamagedDatabase(error)) throw;
        }
        // Past the last row read, and past a first row that itself failed.
        const auto next = firstReadableRowAfter(db, table, from ? std::max(last, *from) : last);
        if (!next) return;
        from = *next;
    }
}

/// The table each list is read from.
const char* tableOf(NoteRepository::SnapshotRows::List list) {
    using List = NoteRepository::SnapshotRows::List;
    switch (list) {
        case List::notes: return "notes";
        case List::attachments: return "attachments";
        case List::tags: return "tagPreferences";
        case List::links: return "links";
        case List::history: return "noteHistory";
        case List::historyFiles: return "historyAssets";
    }
    return "notes";
}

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
    s.notes = decodePayloads<Note>(db, noteRows);
    s.attachments = fetchAttachments(std::nullopt, db);
    s.tags = decodePayloads<TagPreference>(db, tagRows);
    s.links = decodePayloads<NoteLink>(db, linkRows);
    s.history = decodePayloads<NoteVersion>(db, versionRows);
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
    return database_->readInTurn([&](Connection& db) {
        Snapshot s = snapshot(db);
        if (!takeLeases(s.attachments, allowDuringRestore)) throw YelkError::unavailable(backupDuringRestoreMessage);
        return s;
    });
}

void NoteRepository::endBackup(const std::vector<Attachment>& attachments) noexcept {
    std::vector<std::string> paths;
    try {
        for (const auto& attachment : attachments) paths.push_back(attachment.relativePath);
    } catch (...) {
        // Out of memory: the leases stay, which only keeps files longer.
    }
    endBackup(paths);
}

void NoteRepository::beginLibraryRestore() {
    // Inside a transaction, so every write transaction already started has
    // either finished or will see the flag when it tests it.
    database_->readInTurn([&](Connection&) {
        if (!beginLibraryReplacement()) throw YelkError::unavailable(restoreDuringBackupMessage);
    });
}

void NoteRepository::endBackup(const std::vector<std::string>& paths) noexcept {
    releaseLeases(paths);
    try {
        cleanRetiredAssets();
    } catch (...) {
        // A file that can't be cleaned now is cleaned at a later chance.
    }
}

std::vector<std::string> NoteRepository::leasedRows(bool allowDuringRestore,
                                                    const std::function<void(const SnapshotRows&)>& read) {
    return database_->readInTurn([&](Connection& db) {
        if (!mayBackUp(allowDuringRestore)) throw YelkError::unavailable(backupDuringRestoreMessage);
        const SnapshotRows rows(*this, db);
        read(rows);
        std::vector<std::string> paths;
        const auto collect = [&] {
            paths.clear();
            rows.attachments([&](const Attachment& attachment, std::string_view) {
                paths.push_back(attachment.relativePath);
            });
        };
        try {
            collect();
        } catch (const db::DatabaseError& error) {
            if (!platform::isDamagedDatabase(error) || rows.readsPastDamage(SnapshotRows::List::attachments)) throw;
            rows.readPastDamage(SnapshotRows::List::attachments);
            collect();
        }
        if (!takeLeases(paths, allowDuringRestore)) throw YelkError::unavailable(backupDuringRestoreMessage);
        return paths;
    });
}

std::vector<std::int64_t> NoteRepository::readableRowids(Connection& db, const std::string& table) {
    std::vector<std::int64_t> rows;
    eachReadableRow(db, table, "", [&](std::int64_t rowid, const db::ColumnReader&) { rows.push_back(rowid); });
    return rows;
}

// --- The rows of a streamed snapshot ------------------------------------------------

namespace {

using List = NoteRepository::SnapshotRows::List;

/// Each list's query, and its columns as read past damage (the payload last).
const char* queryOf(List list) {
    switch (list) {
        case List::notes: return noteRows;
        case List::attachments: return attachmentRows;
        case List::tags: return tagRows;
        case List::links: return linkRows;
        case List::history: return versionRows;
        case List::historyFiles: return "SELECT id FROM historyAssets ORDER BY rowid";
    }
    return noteRows;
}
const char* columnsOf(List list) {
    return list == List::notes ? "id,title,payload" : list == List::historyFiles ? "id" : "payload";
}

}  // namespace

void NoteRepository::SnapshotRows::readPastDamage(List list, bool known) const {
    if (pastDamage_.insert(list).second && !known) store_.damage_->metIn(db_, tableOf(list));
}

bool NoteRepository::SnapshotRows::readsPastDamage(List list) const { return pastDamage_.count(list) > 0; }

const std::vector<std::int64_t>& NoteRepository::SnapshotRows::readableRows(List list) const {
    auto found = readable_.find(list);
    if (found != readable_.end()) return found->second;
    return readable_[list] = readableRowids(db_, tableOf(list));
}

const std::vector<std::int64_t>& NoteRepository::SnapshotRows::readableHistory() const {
    if (readableHistory_) return *readableHistory_;
    // Newest first, the later written first among versions of one time.
    std::vector<std::pair<double, std::int64_t>> order;
    std::vector<std::int64_t> rows;
    eachReadableRow(db_, "noteHistory", "recorded", [&](std::int64_t rowid, const db::ColumnReader& row) {
        order.emplace_back(row.real(1), rowid);
        rows.push_back(rowid);
    });
    readable_[List::history] = std::move(rows);
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a > b; });
    readableHistory_.emplace();
    for (const auto& entry : order) readableHistory_->push_back(entry.second);
    return *readableHistory_;
}

void NoteRepository::SnapshotRows::eachRow(List list, const std::function<void(const db::ColumnReader&)>& each) const {
    // The rows left out with the notes that do not decode (never versions,
    // which are left out by their ids).
    const auto leftOut = leftOut_.find(list);
    const std::set<std::int64_t>* skipped =
        leftOut == leftOut_.end() || leftOut->second.empty() ? nullptr : &leftOut->second;
    if (!readsPastDamage(list)) {
        if (!skipped) return db_.forEachRowInPlace(queryOf(list), {}, each);
        return db_.forEachRowInPlace(std::string(queryOf(list)) + " WHERE rowid NOT IN (SELECT value FROM json_each(?))",
                                     args(jsonArray(*skipped)), each);
    }
    const auto& rows = list == List::history ? readableHistory() : readableRows(list);
    const std::string one = std::string("SELECT ") + columnsOf(list) + " FROM " + tableOf(list) + " WHERE rowid=?";
    // A row on a page that reads whose own value lies on one that does not
    // is lost as well: it is dropped from the readable ones.
    std::set<std::int64_t> lost;
    for (const std::int64_t rowid : rows) {
        if (skipped && skipped->count(rowid)) continue;
        try {
            db_.forEachRowInPlace(one, args(rowid), each);
        } catch (const db::DatabaseError& error) {
            if (!platform::isDamagedDatabase(error)) throw;
            lost.insert(rowid);
        }
    }
    if (lost.empty()) return;
    const auto drop = [&](std::vector<std::int64_t>& from) { std::erase_if(from, [&](auto r) { return lost.count(r); }); };
    drop(readable_[list]);
    if (list == List::history && readableHistory_) drop(*readableHistory_);
}

namespace {

/// The stored text of the payload in `column`, read in place.
std::string_view payloadOf(const db::ColumnReader& row, int column) {
    const ByteView payload = row.bytes(column);
    return {reinterpret_cast<const char*>(payload.data()), payload.size()};
}

template <class Record>
Record decodeFirst(const db::ColumnReader& row) {
    return Record::fromPayload(row.bytes(0));
}

}  // namespace

void NoteRepository::SnapshotRows::notes(const Each<Note>& each) const {
    eachRow(List::notes, [&](const db::ColumnReader& row) { each(decodeNoteInPlace(row, 0, 1, 2), payloadOf(row, 2)); });
}

void NoteRepository::SnapshotRows::attachments(const Each<Attachment>& each) const {
    eachRow(List::attachments,
            [&](const db::ColumnReader& row) { each(decodeFirst<Attachment>(row), payloadOf(row, 0)); });
}

void NoteRepository::SnapshotRows::tags(const Each<TagPreference>& each) const {
    eachRow(List::tags, [&](const db::ColumnReader& row) { each(decodeFirst<TagPreference>(row), payloadOf(row, 0)); });
}

void NoteRepository::SnapshotRows::links(const Each<NoteLink>& each) const {
    eachRow(List::links, [&](const db::ColumnReader& row) { each(decodeFirst<NoteLink>(row), payloadOf(row, 0)); });
}

void NoteRepository::SnapshotRows::history(const Each<NoteVersion>& each) const {
    eachRow(List::history, [&](const db::ColumnReader& row) { each(decodeFirst<NoteVersion>(row), payloadOf(row, 0)); });
}

void NoteRepository::SnapshotRows::payloads(List list, const std::function<void(std::string_view)>& each) const {
    eachRow(list, [&](const db::ColumnReader& row) { each(row.text(list == List::notes ? 2 : 0)); });
}

void NoteRepository::SnapshotRows::historyPayloads(const std::set<std::string>& leftOut,
                                                   const std::function<void(std::string_view)>& each) const {
    if (leftOut.empty()) return payloads(List::history, each);
    if (readsPastDamage(List::history)) {
        for (const std::int64_t rowid : std::vector<std::int64_t>(readableHistory())) {
            try {
                db_.forEachRowInPlace("SELECT id, payload FROM noteHistory WHERE rowid=?", args(rowid),
                                      [&](const db::ColumnReader& row) {
                                          if (!leftOut.count(std::string(row.text(0)))) each(row.text(1));
                                      });
            } catch (const db::DatabaseError& error) {
                if (!platform::isDamagedDatabase(error)) throw;
            }
        }
        return;
    }
    db_.forEachRowInPlace(versionRowsWithIDs, {}, [&](const db::ColumnReader& row) {
        if (!leftOut.count(std::string(row.text(0)))) each(row.text(1));
    });
}

std::vector<std::string> NoteRepository::SnapshotRows::versionsNaming(const std::string& contentID) const {
    std::vector<std::string> ids;
    db_.forEachRow("SELECT DISTINCT versionID FROM historyReferences WHERE contentID=?", args(contentID),
                   [&](const db::Row& row) { ids.push_back(row.text("versionID")); });
    if (!readsPastDamage(List::history)) return ids;
    // Read past damage, only the versions whose rows can be read.
    const auto& readable = readableRows(List::history);
    std::erase_if(ids, [&](const std::string& id) {
        try {
            auto row = db_.row("SELECT rowid AS rowid FROM noteHistory INDEXED BY sqlite_autoindex_noteHistory_1 "
                               "WHERE id=?",
                               args(id));
            return !row || !std::binary_search(readable.begin(), readable.end(), row->integer("rowid"));
        } catch (const db::DatabaseError& error) {
            if (!platform::isDamagedDatabase(error)) throw;
            return true;
        }
    });
    return ids;
}

std::vector<std::string> NoteRepository::SnapshotRows::filesNamedBy(const std::string& versionID) const {
    std::vector<std::string> ids;
    db_.forEachRow("SELECT DISTINCT contentID FROM historyReferences WHERE versionID=?", args(versionID),
                   [&](const db::Row& row) { ids.push_back(row.text("contentID")); });
    return ids;
}

std::optional<NoteVersion> NoteRepository::SnapshotRows::version(const std::string& versionID) const {
    try {
        auto row = db_.row("SELECT payload FROM noteHistory WHERE id=?", args(versionID));
        if (!row) return std::nullopt;
        return decodePayload<NoteVersion>(*row);
    } catch (const db::DatabaseError& error) {
        // On a page that cannot be read: told among the lost rows.
        if (!platform::isDamagedDatabase(error) || !readsPastDamage(List::history)) throw;
        return std::nullopt;
    }
}

NoteRepository::StoredBytes NoteRepository::SnapshotRows::storedBytes() const { return storedBytesIn(db_); }

NoteRepository::StoredBytes NoteRepository::storedBytes() const {
    return database_->read([&](Connection& db) { return storedBytesIn(db); });
}

std::vector<UndecodableRecord> NoteRepository::SnapshotRows::leaveOutUndecodableNotes() const {
    // The notes are never read past damage: a damaged page of them fails the backup.
    std::vector<UndecodableRecord> found;
    std::set<std::int64_t> rowids;
    std::set<std::string> ids;
    db_.forEachRowInPlace("SELECT rowid, id, title, payload FROM notes", {}, [&](const db::ColumnReader& row) {
        try {
            Note::fromPayload(row.bytes(3));
        } catch (const json::DecodingError&) {
            rowids.insert(row.integer(0));
            ids.insert(std::string(row.text(1)));
            found.push_back(UndecodableRecord{"notes", std::string(row.text(1)), std::string(row.text(2))});
        }
    });
    if (rowids == leftOut_[List::notes]) return {};
    const std::string named = jsonArray(ids);
    // The rows naming them, found by the columns and indexes that hold the
    // notes' ids, without their records.
    const auto rowsOf = [&](const std::string& sql) {
        std::set<std::int64_t> out;
        db_.forEachRowInPlace(sql, args(named), [&](const db::ColumnReader& row) { out.insert(row.integer(0)); });
        return out;
    };
    const std::string among = " IN (SELECT value FROM json_each(?1))";
    const std::set<std::int64_t> attachments = rowsOf("SELECT rowid FROM attachments WHERE noteID" + among);
    const std::set<std::int64_t> links = rowsOf("SELECT rowid FROM links WHERE sourceID" + among + " OR targetID" + among);
    std::set<std::string> versions;
    db_.forEachRowInPlace("SELECT id FROM noteHistory WHERE noteID" + among, args(named),
                          [&](const db::ColumnReader& row) { versions.insert(std::string(row.text(0))); });
    // Versions of other notes whose links name one of them.
    const std::string naming =
        "SELECT h.id FROM noteHistory h WHERE json_valid(CAST(h.payload AS TEXT)) AND EXISTS (SELECT 1 FROM "
        "json_each(CAST(h.payload AS TEXT), '$.links') l WHERE json_extract(l.value, '$.targetID')" + among + ")";
    const auto versionNaming = [&](const db::ColumnReader& row) { versions.insert(std::string(row.text(0))); };
    if (readsPastDamage(List::history)) {
        for (const std::int64_t rowid : std::vector<std::int64_t>(readableHistory())) {
            try {
                db_.forEachRowInPlace(naming + " AND h.rowid = ?2", args(named, rowid), versionNaming);
            } catch (const db::DatabaseError& error) {
                if (!platform::isDamagedDatabase(error)) throw;
            }
        }
    } else {
        db_.forEachRowInPlace(naming, args(named), versionNaming);
    }
    leftOut_[List::notes] = std::move(rowids);
    leftOut_[List::attachments] = attachments;
    leftOut_[List::links] = links;
    versionsWithNotes_ = std::move(versions);
    leftOutNotes_ = found;
    return found;
}

std::size_t NoteRepository::SnapshotRows::leftOutWithNotes(List list) const {
    const auto found = leftOut_.find(list);
    return found == leftOut_.end() ? 0 : found->second.size();
}

std::vector<UnreadableVersion> NoteRepository::SnapshotRows::unreadableVersions() const {
    std::vector<UnreadableVersion> out;
    if (readsPastDamage(List::history)) {
        for (const std::int64_t rowid : std::vector<std::int64_t>(readableHistory())) {
            try {
                auto row = db_.row("SELECT id, noteID, recorded, payload FROM noteHistory WHERE rowid=?", args(rowid));
                if (!row) continue;
                try {
                    decodePayload<NoteVersion>(*row);
                } catch (const json::DecodingError&) {
                    out.push_back(unreadableVersion(db_, *row));
                }
            } catch (const db::DatabaseError& error) {
                if (!platform::isDamagedDatabase(error)) throw;
            }
        }
        return out;
    }
    db_.forEachRow("SELECT id, noteID, recorded, payload FROM noteHistory ORDER BY recorded DESC, rowid DESC", {},
                   [&](const db::Row& row) {
                       try {
                           decodePayload<NoteVersion>(row);
                       } catch (const json::DecodingError&) {
                           out.push_back(unreadableVersion(db_, row));
                       }
                   });
    return out;
}

void NoteRepository::SnapshotRows::historyAssetIDs(const std::function<void(const std::string&)>& each) const {
    eachRow(List::historyFiles, [&](const db::ColumnReader& row) { each(std::string(row.text(0))); });
}

std::vector<NoteRepository::SnapshotRows::LostRows> NoteRepository::SnapshotRows::lostRows() const {
    std::vector<LostRows> out;
    for (const List list : pastDamage_) {
        if (list == List::history) readableHistory();  // in history order first, as the lists read it
        const auto& readable = readableRows(list);
        // The table's own key index holds every row id, read without the table's pages.
        std::optional<std::size_t> count;
        try {
            std::size_t lost = 0;
            const std::string table = tableOf(list);
            db_.forEachRowInPlace("SELECT rowid FROM " + table + " INDEXED BY sqlite_autoindex_" + table + "_1", {},
                                  [&](const db::ColumnReader& row) {
                                      if (!std::binary_search(readable.begin(), readable.end(), row.integer(0))) ++lost;
                                  });
            count = lost;
        } catch (const db::DatabaseError&) {
            // Damaged too, or no such index: how many cannot be told.
        }
        if (!count || *count > 0) out.push_back(LostRows{list, count});
    }
    return out;
}

std::vector<UnreadableVersion> NoteRepository::SnapshotRows::lostVersions() const {
    std::vector<UnreadableVersion> out;
    if (!readsPastDamage(List::history)) return out;
    readableHistory();
    const auto& readable = readable_[List::history];
    try {
        db_.forEachRow("SELECT rowid AS rowid, noteID, recorded FROM noteHistory INDEXED BY history_note_recorded", {},
                       [&](const db::Row& row) {
                           if (std::binary_search(readable.begin(), readable.end(), row.integer("rowid"))) return;
                           UnreadableVersion lost{std::string(), std::nullopt, std::nullopt};
                           const double recorded = row.real("recorded");
                           if (std::isfinite(recorded)) lost.recordedAt = Date::fromUnix(recorded);
                           try {
                               if (auto note = db_.row("SELECT title FROM notes WHERE id=?", args(row.text("noteID")))) {
                                   lost.noteTitle = note->text("title");
                               }
                           } catch (const db::DatabaseError&) {
                               // Its note cannot be read either.
                           }
                           out.push_back(std::move(lost));
                       });
    } catch (const db::DatabaseError&) {
        return {};
    }
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        return a.recordedAt.value_or(Date{-INFINITY}) > b.recordedAt.value_or(Date{-INFINITY});
    });
    return out;
}

std::vector<std::string> NoteRepository::SnapshotRows::lostHistoryFiles() const {
    std::vector<std::string> out;
    if (!readsPastDamage(List::historyFiles)) return out;
    std::set<std::string> kept;
    historyAssetIDs([&](const std::string& id) { kept.insert(id); });
    try {
        db_.forEachRow("SELECT DISTINCT contentID FROM historyReferences", {}, [&](const db::Row& row) {
            if (!kept.count(row.text("contentID"))) out.push_back(row.text("contentID"));
        });
    } catch (const db::DatabaseError&) {
        // The versions naming them then fail the package's history test.
    }
    return out;
}

bool NoteRepository::SnapshotRows::historyAssetInPieces(
    const std::string& id, const std::function<void(const std::uint8_t*, std::size_t)>& each) const {
    auto row = db_.row("SELECT rowid AS rowid FROM historyAssets WHERE id=?", args(id));
    if (!row) return false;
    db_.readValueInPieces("historyAssets", "payload", row->integer("rowid"), each);
    return true;
}

std::optional<LibraryWorkflow::Document> NoteRepository::SnapshotRows::workflow() const { return store_.readWorkflow(); }

std::string NoteRepository::SnapshotRows::changeMark() const {
    // The count is of the writing connection's changes, committed or not; a
    // snapshot read beside the writes can't tell.
    if (store_.database_->readsBeside(db_)) return {};
    const std::uint64_t changes = store_.snapshotChanges_->load();
    // Changes other connections committed (the pragma reads the file's
    // state in this transaction); this connection's own are counted above.
    const auto version = db_.row("PRAGMA data_version")->integer("data_version");
    std::string mark = store_.instance_ + "/" + std::to_string(changes) + "/" + std::to_string(version);
    if (auto file = files::properties(store_.root_ / workflowFileName)) {
        mark += "/" + std::to_string(file->device) + ":" + std::to_string(file->inode) + ":" +
                std::to_string(file->size) + ":" + json::dump(json::Json(file->modified));
    }
    return mark;
}

// --- Replacing the library -------------------------------------------------------------

void NoteRepository::restore(const Snapshot& snapshot) {
    validateHistory(snapshot);
    if (snapshot.workflow) snapshot.workflow->validate();
    PreparedRestore prepared = prepareRestore();
    fillRestore(prepared, [&](RestoreSink& sink) {
        for (const auto& note : snapshot.notes) sink.note(note);
        for (const auto& attachment : snapshot.attachments) sink.attachment(attachment);
        for (const auto& tag : snapshot.tags) sink.tag(tag);
        for (const auto& link : snapshot.links) sink.link(link);
        if (snapshot.historyAssets) {
            for (const auto& asset : *snapshot.historyAssets) sink.historyAsset(asset);
        }
        if (snapshot.history) {
            for (const auto& version : *snapshot.history) sink.version(version);
        }
    });
    finishRestore(prepared, {});
    commitRestore(prepared, snapshot.workflow);
}

std::vector<Note> NoteRepository::restoreTombstones(const std::set<Uuid>& kept, Date time) const {
    return database_->read([&](Connection& db) {
        std::vector<std::string> missing;
        db.forEachRowInPlace("SELECT id FROM notes ORDER BY rowid", {}, [&](const db::ColumnReader& row) {
            const std::string_view id = row.text(0);
            auto uuid = Uuid::parse(std::string(id));
            if (!uuid || !kept.count(*uuid)) missing.emplace_back(id);
        });
        std::vector<Note> out;
        for (const auto& id : missing) {
            auto row = db.row("SELECT id, title, payload FROM notes WHERE id = ?", args(id));
            Note note = decodePayload<Note>(*row);
            note.isDeleted = true;
            note.revision += 1;
            note.modifiedAt = time;
            out.push_back(std::move(note));
        }
        return out;
    });
}

namespace {

/// The metadata a replacement carries over to the new library: every key
/// but the record of the restore, which the replacement ends.
std::vector<std::pair<std::string, Data>> carriedMetadata(Connection& db, const char* restoreRecordKey) {
    std::vector<std::pair<std::string, Data>> out;
    db.forEachRow("SELECT key, value FROM metadata WHERE key <> ? ORDER BY key", args(std::string(restoreRecordKey)),
                  [&](const db::Row& row) { out.emplace_back(row.text("key"), row.data("value")); });
    return out;
}

void writeMetadata(Connection& db, const std::vector<std::pair<std::string, Data>>& values) {
    db.execute("DELETE FROM metadata");
    for (const auto& [key, value] : values) db.execute("INSERT INTO metadata VALUES (?,?)", args(key, value));
}

}  // namespace

std::unique_ptr<db::Database> NoteRepository::openReplacement(const fs::path& file) {
    return std::make_unique<db::Database>(file, migrations(), [](Connection& db) {
        // The file is thrown away unless it is complete: no journal, and
        // one flush, when the transaction that finishes it commits.
        db.execute("PRAGMA journal_mode = OFF");
        db.execute("PRAGMA synchronous = OFF");
        db.execute("PRAGMA cache_size = -16384");
    });
}

NoteRepository::PreparedRestore::PreparedRestore(std::unique_ptr<files::AtomicFileWriter> file,
                                                 std::unique_ptr<db::Database> database,
                                                 std::vector<std::pair<std::string, Data>> carried)
    : file_(std::move(file)), database_(std::move(database)), carried_(std::move(carried)) {}
NoteRepository::PreparedRestore::PreparedRestore(PreparedRestore&&) noexcept = default;
NoteRepository::PreparedRestore& NoteRepository::PreparedRestore::operator=(PreparedRestore&&) noexcept = default;
NoteRepository::PreparedRestore::~PreparedRestore() {
    database_.reset();  // closed before the file is thrown away
}

NoteRepository::PreparedRestore NoteRepository::prepareRestore() {
    // The new library is built as a database file of its own, with bulk
    // writes and its full-text index made once, in a temporary beside the
    // library's (which opening the library removes when this stops midway);
    // putting it in place of "Library.sqlite" in one step is the commit.
    auto carried = database_->read([&](Connection& db) { return carriedMetadata(db, restoreRecordKey); });
    auto file = std::make_unique<files::AtomicFileWriter>(root_ / databaseFileName);
    auto database = openReplacement(file->temporaryPath());
    database->write([&](Connection& db) { writeMetadata(db, carried); });
    return PreparedRestore(std::move(file), std::move(database), std::move(carried));
}

void NoteRepository::fillRestore(PreparedRestore& prepared, const std::function<void(RestoreSink&)>& feed) {
    if (prepared.step_ != PreparedRestore::Step::filling) throw std::logic_error("The restore is filled already.");

    class Rows final : public RestoreSink {
    public:
        Rows(NoteRepository& store, Connection& db, std::int64_t& versionRowid)
            : store_(store), db_(db), versionRowid_(versionRowid) {}
        void note(const Note& note) override { store_.writeRow(note, db_, true); }
        void attachment(const Attachment& attachment) override { store_.writeAttachment(attachment, db_, true); }
        void tag(const TagPreference& tag) override {
            std::string id = tag.id.string();
            db_.execute("INSERT INTO tagPreferences VALUES (?,?)", args(id, encodedRecord(tag)));
            upsertPending(db_, "tag-" + id, "TagPreference", 1);
        }
        void link(const NoteLink& link) override {
            db_.execute("INSERT INTO links VALUES (?,?,?,?)",
                        args(link.id.string(), link.sourceID.string(), link.targetID.string(), encodedRecord(link)));
        }
        void version(const NoteVersion& version) override {
            // Numbered down from -1, so that the first given has the
            // largest row id: versions of the same time keep their order in
            // the history list (the later written comes first), and every
            // version recorded after the restore comes after them all.
            db_.execute("INSERT OR REPLACE INTO noteHistory (rowid, id, noteID, recorded, payload) VALUES (?,?,?,?,?)",
                        args(--versionRowid_, version.id.string(), version.note.id.string(),
                             version.recordedAt.unixSeconds(), encodedRecord(version)));
        }
        void historyAsset(const NoteHistoryAsset& asset) override {
            db_.execute("INSERT OR REPLACE INTO historyAssets VALUES (?,?)", args(asset.id, asset.data));
        }

    private:
        NoteRepository& store_;
        Connection& db_;
        std::int64_t& versionRowid_;
    };
    prepared.database_->write([&](Connection& db) {
        // The records may come children first; their notes are checked at the commit.
        db.execute("PRAGMA defer_foreign_keys = ON");
        Rows rows(*this, db, prepared.versionRowid_);
        feed(rows);
    });
}

void NoteRepository::finishRestore(PreparedRestore& prepared, const std::vector<Note>& tombstones) {
    if (prepared.step_ == PreparedRestore::Step::built) throw std::logic_error("The restore is built already.");
    prepared.step_ = PreparedRestore::Step::finishing;
    // This transaction's commit flushes the whole file once, so that
    // putting it in place has little left to flush.
    prepared.database_->outsideTransaction([](Connection& db) { db.execute("PRAGMA synchronous = FULL"); });
    // How far this has come, in notes: each tombstone written and each note
    // indexed, then the merge of the index, the lookup indexes and the
    // flush, each taken as long as indexing an eighth of the notes.
    std::uint64_t eighth = 0;
    prepared.database_->write([&](Connection& db) {
        const auto stored = static_cast<std::uint64_t>(db.row("SELECT count(*) AS notes FROM notes")->integer("notes"));
        const std::uint64_t notes = stored + tombstones.size();
        eighth = notes / 8 + 1;
        progress::expect(tombstones.size() + notes + 3 * eighth);
        // Notes of the library the records lack, so their deletion reaches
        // the other devices.
        for (const auto& note : tombstones) {
            writeRow(note, db, true);
            progress::read(1);
        }
        // The index is filled once, now that every note and attachment is
        // stored, and merged into one segment, as the searches after a
        // restore read it.
        reindexAll(db);
        db.execute("INSERT INTO search(search) VALUES('optimize')");
        progress::read(eighth);
        createLookupIndexes(db);
        progress::read(eighth);
    });
    progress::read(eighth);
    prepared.database_.reset();
    prepared.step_ = PreparedRestore::Step::built;
}

void NoteRepository::commitRestore(PreparedRestore& prepared,
                                   const std::optional<LibraryWorkflow::Document>& workflow) {
    if (workflow) workflow->validate();
    if (prepared.step_ != PreparedRestore::Step::built) throw std::logic_error("The restore is not built yet.");
    files::AtomicFileWriter& database = *prepared.file_;
    // The new workflow file is written before the swap; it replaces the old
    // one just before the database and the old one waits beside it until
    // then, so that a failure puts it back without writing.
    std::optional<files::AtomicFileWriter> writer;
    if (workflow) {
        writer.emplace(root_ / workflowFileName);
        const Data bytes = json::dumpData(workflow->toJson());
        writer->write(bytes.data(), bytes.size());
    }
    std::optional<files::ReplacedFile> replaced;
    // The file is exchanged while both connections are closed, the log
    // folded into the old file and removed: a log never meets another file.
    database_->reopen(
        [&] {
            checkpoint("restore.workflow");
            if (writer) replaced.emplace(writer->commitKeepingPrevious());
            checkpoint("restore.end");
            database.commit();
        },
        [&](Connection& current) {
            // Metadata written while the new file was built goes with it.
            if (auto now = carriedMetadata(current, restoreRecordKey); now != prepared.carried_) {
                openReplacement(database.temporaryPath())->write([&](Connection& db) { writeMetadata(db, now); });
            }
        });
    if (replaced) replaced->keep();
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
    openingReport_.restoreWasUndone = true;
}

// --- Checking a snapshot's history ------------------------------------------------

namespace {

YelkError refuseHistory(const char* message) { return YelkError::invalidArchive(message); }

/// The first id that `ids` holds twice, after sorting them.
template <class Id>
bool holdsDuplicate(std::vector<Id>& ids) {
    std::sort(ids.begin(), ids.end());
    return std::adjacent_find(ids.begin(), ids.end()) != ids.end();
}

}  // namespace

void NoteRepository::HistoryCheck::addNote(const Note& note) {
    std::optional<EncryptionEnvelope> key;
    if (note.encryption) {
        key = *note.encryption;
        key->body.clear();  // only what names the key is compared
    }
    if (!notes_.emplace(note.id, std::move(key)).second) duplicateNotes_ = true;
}

void NoteRepository::HistoryCheck::addAsset(const std::string& id, bool matchesChecksum) {
    assetIDs_.push_back(id);
    allAssetsMatch_ = allAssetsMatch_ && matchesChecksum;
}

void NoteRepository::HistoryCheck::addVersionID(const Uuid& id) { versionIDs_.push_back(id); }

void NoteRepository::HistoryCheck::checkRecords() {
    if (holdsDuplicate(versionIDs_)) throw refuseHistory("duplicate history records");
    versionIDs_ = {};
    if (holdsDuplicate(assetIDs_)) throw refuseHistory("duplicate history records");
    if (duplicateNotes_) throw refuseHistory("duplicate notes");
    if (!allAssetsMatch_) throw refuseHistory("history attachment checksum does not match");
}

NoteRepository::HistoryCheck::VersionFacts NoteRepository::HistoryCheck::VersionFacts::of(const NoteVersion& version) {
    const Note& kept = version.note;
    VersionFacts facts;
    facts.noteID = kept.id;
    facts.finiteTime = std::isfinite(version.recordedAt.sinceReference);
    if (kept.encryption) {
        facts.key = *kept.encryption;
        facts.key->body.clear();  // only what names the key is compared, and the version
    }
    facts.hasMarkdown = !kept.markdown.empty();
    for (const auto& entry : version.attachments) {
        facts.attachments.push_back(Entry{entry.attachment.id, entry.attachment.noteID, entry.attachment.isEncrypted,
                                          !entry.attachment.extractedText.empty(), entry.contentID});
    }
    for (const auto& link : version.links) facts.links.emplace_back(link.sourceID, link.targetID);
    facts.hasEncryptedLinks = version.encryptedLinks.has_value();
    return facts;
}

void NoteRepository::HistoryCheck::check(const NoteVersion& version) { check(VersionFacts::of(version)); }

void NoteRepository::HistoryCheck::check(const VersionFacts& version) {
    auto current = notes_.find(version.noteID);
    if (current == notes_.end() || !version.finiteTime) throw refuseHistory("invalid note history");
    std::set<Uuid> attachmentIDs;
    for (const auto& entry : version.attachments) {
        if (!attachmentIDs.insert(entry.id).second) throw refuseHistory("invalid note history");
    }

    const bool isProtected = version.key.has_value();
    const auto& noteKey = current->second;
    if (noteKey.has_value() != isProtected || (isProtected && !noteKey->hasSameKey(*version.key))) {
        throw refuseHistory("note history has an incompatible protection state");
    }
    if (isProtected) {
        bool plaintext = version.hasMarkdown || version.key->version != 1 || !version.links.empty();
        for (const auto& entry : version.attachments) plaintext = plaintext || !entry.isEncrypted || entry.hasText;
        if (plaintext) throw refuseHistory("protected note history contains plaintext");
    } else if (version.hasEncryptedLinks) {
        throw refuseHistory("unprotected history has encrypted relationships");
    }

    for (const auto& entry : version.attachments) {
        if (entry.noteID != version.noteID || entry.isEncrypted != isProtected ||
            !std::binary_search(assetIDs_.begin(), assetIDs_.end(), entry.contentID)) {
            throw refuseHistory("invalid history relationships");
        }
        referenced_.insert(entry.contentID);
    }
    for (const auto& [source, target] : version.links) {
        if (source != version.noteID || !notes_.count(target)) throw refuseHistory("invalid history relationships");
    }
}

void NoteRepository::HistoryCheck::finish() const {
    if (referenced_.size() != assetIDs_.size()) throw refuseHistory("unreferenced history attachments");
}

void NoteRepository::validateHistory(const Snapshot& snapshot) {
    HistoryCheck check;
    if (snapshot.history) {
        for (const auto& version : *snapshot.history) check.addVersionID(version.id);
    }
    if (snapshot.historyAssets) {
        for (const auto& asset : *snapshot.historyAssets) check.addAsset(asset.id, historyDigest(asset.data) == asset.id);
    }
    for (const auto& note : snapshot.notes) check.addNote(note);
    check.checkRecords();
    if (snapshot.history) {
        for (const auto& version : *snapshot.history) check.check(version);
    }
    check.finish();
}

}  // namespace yelk
