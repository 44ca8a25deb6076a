// The whole library as one record: reading it (for backups, with leases on
// the attachment files it names), announcing a replacement, checking a
// snapshot's history and replacing the library's rows with a snapshot's.

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "Platform/Files.hpp"
#include "Platform/Progress.hpp"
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
    const auto row = db.row(storedBytesOfRows);
    return {static_cast<std::uint64_t>(row->real("records")), static_cast<std::uint64_t>(row->real("historyFiles"))};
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
        read(SnapshotRows(*this, db));
        std::vector<std::string> paths;
        db.forEachRow("SELECT payload FROM attachments", {},
                      [&](const db::Row& row) { paths.push_back(decodePayload<Attachment>(row).relativePath); });
        if (!takeLeases(paths, allowDuringRestore)) throw YelkError::unavailable(backupDuringRestoreMessage);
        return paths;
    });
}

// --- The rows of a streamed snapshot ------------------------------------------------

namespace {

/// Gives `each` every row's record and its stored text, read in place; the
/// payload is the row's last column, `columns` its number of columns.
template <class Record>
void eachPayload(Connection& db, const char* sql, int columns,
                 const std::function<Record(const db::ColumnReader&)>& decode,
                 const NoteRepository::SnapshotRows::Each<Record>& each) {
    db.forEachRowInPlace(sql, {}, [&](const db::ColumnReader& row) {
        const ByteView payload = row.bytes(columns - 1);
        each(decode(row), std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
    });
}

template <class Record>
Record decodeLast(const db::ColumnReader& row) {
    return Record::fromPayload(row.bytes(0));
}

}  // namespace

void NoteRepository::SnapshotRows::notes(const Each<Note>& each) const {
    eachPayload<Note>(
        db_, noteRows, 3, [](const db::ColumnReader& row) { return decodeNoteInPlace(row, 0, 1, 2); }, each);
}

void NoteRepository::SnapshotRows::attachments(const Each<Attachment>& each) const {
    eachPayload<Attachment>(db_, attachmentRows, 1, decodeLast<Attachment>, each);
}

void NoteRepository::SnapshotRows::tags(const Each<TagPreference>& each) const {
    eachPayload<TagPreference>(db_, tagRows, 1, decodeLast<TagPreference>, each);
}

void NoteRepository::SnapshotRows::links(const Each<NoteLink>& each) const {
    eachPayload<NoteLink>(db_, linkRows, 1, decodeLast<NoteLink>, each);
}

void NoteRepository::SnapshotRows::history(const Each<NoteVersion>& each) const {
    eachPayload<NoteVersion>(db_, versionRows, 1, decodeLast<NoteVersion>, each);
}

void NoteRepository::SnapshotRows::payloads(List list, const std::function<void(std::string_view)>& each) const {
    const char* sql = list == List::notes         ? noteRows
                      : list == List::attachments ? attachmentRows
                      : list == List::tags        ? tagRows
                      : list == List::links       ? linkRows
                                                  : versionRows;
    db_.forEachRowInPlace(sql, {}, [&](const db::ColumnReader& row) { each(row.text(list == List::notes ? 2 : 0)); });
}

void NoteRepository::SnapshotRows::historyPayloads(const std::set<std::string>& leftOut,
                                                   const std::function<void(std::string_view)>& each) const {
    if (leftOut.empty()) return payloads(List::history, each);
    db_.forEachRowInPlace(versionRowsWithIDs, {}, [&](const db::ColumnReader& row) {
        if (!leftOut.count(std::string(row.text(0)))) each(row.text(1));
    });
}

std::vector<std::string> NoteRepository::SnapshotRows::versionsNaming(const std::string& contentID) const {
    std::vector<std::string> ids;
    db_.forEachRow("SELECT DISTINCT versionID FROM historyReferences WHERE contentID=?", args(contentID),
                   [&](const db::Row& row) { ids.push_back(row.text("versionID")); });
    return ids;
}

std::vector<std::string> NoteRepository::SnapshotRows::filesNamedBy(const std::string& versionID) const {
    std::vector<std::string> ids;
    db_.forEachRow("SELECT DISTINCT contentID FROM historyReferences WHERE versionID=?", args(versionID),
                   [&](const db::Row& row) { ids.push_back(row.text("contentID")); });
    return ids;
}

std::optional<NoteVersion> NoteRepository::SnapshotRows::version(const std::string& versionID) const {
    auto row = db_.row("SELECT payload FROM noteHistory WHERE id=?", args(versionID));
    if (!row) return std::nullopt;
    return decodePayload<NoteVersion>(*row);
}

NoteRepository::StoredBytes NoteRepository::SnapshotRows::storedBytes() const { return storedBytesIn(db_); }

NoteRepository::StoredBytes NoteRepository::storedBytes() const {
    return database_->read([&](Connection& db) { return storedBytesIn(db); });
}

std::vector<UnreadableVersion> NoteRepository::SnapshotRows::unreadableVersions() const {
    std::vector<UnreadableVersion> out;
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
    db_.forEachRow("SELECT id FROM historyAssets ORDER BY rowid", {}, [&](const db::Row& row) { each(row.text("id")); });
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
    // The counts live on the writing connection; a snapshot read beside the
    // writes can't tell.
    if (!store_.countsSnapshotChanges_ || store_.database_->readsBeside(db_)) return {};
    auto changes = db_.row("SELECT value FROM temp.snapshotChanges");
    if (!changes) return {};
    // Changes other connections committed (the pragma reads the file's
    // state in this transaction); this connection's own are counted above.
    const auto version = db_.row("PRAGMA data_version")->integer("data_version");
    std::string mark =
        store_.instance_ + "/" + std::to_string(changes->integer("value")) + "/" + std::to_string(version);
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
