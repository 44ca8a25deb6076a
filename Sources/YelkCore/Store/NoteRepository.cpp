#include "YelkCore/Store/NoteRepository.hpp"

#include <map>
#include <set>
#include <mutex>

#include "Platform/Files.hpp"
#include "YelkCore/Store/NoteCache.hpp"

namespace yelk {

namespace fs = std::filesystem;
using db::args;
using db::Connection;

// --- Leases -------------------------------------------------------------------

struct NoteRepository::Leases {
    /// Guards the two fields below and nothing else; never held across
    /// database or file work.
    std::mutex lock;
    /// Attachment file names held by running backups, with their holder counts.
    std::map<std::string, std::int64_t> leasedAssetPaths;
    /// Set while a whole-library replacement runs.
    bool isReplacingLibraryAssets = false;

    /// The state of the library folder at `canonicalRoot`, shared with every
    /// other store open on it in this process; fresh once none is open.
    static std::shared_ptr<Leases> forFolder(const fs::path& canonicalRoot) {
        static std::mutex registryLock;
        static std::map<std::string, std::weak_ptr<Leases>> registry;
        std::lock_guard guard(registryLock);
        for (auto it = registry.begin(); it != registry.end();) {
            it = it->second.expired() ? registry.erase(it) : std::next(it);
        }
        auto& slot = registry[canonicalRoot.string()];
        auto shared = slot.lock();
        if (!shared) {
            shared = std::make_shared<Leases>();
            slot = shared;
        }
        return shared;
    }
};

void NoteRepository::checkNotRestoring() const {
    bool restoring;
    {
        std::lock_guard guard(leases_->lock);
        restoring = leases_->isReplacingLibraryAssets;
    }
    if (restoring) throw YelkError::unavailable(restoringMessage);
}

namespace {

std::vector<std::string> relativePaths(const std::vector<Attachment>& attachments) {
    std::vector<std::string> out;
    out.reserve(attachments.size());
    for (const auto& attachment : attachments) out.push_back(attachment.relativePath);
    return out;
}

}  // namespace

bool NoteRepository::takeLeases(const std::vector<Attachment>& attachments, bool allowDuringRestore) {
    return takeLeases(relativePaths(attachments), allowDuringRestore);
}

bool NoteRepository::takeLeases(const std::vector<std::string>& paths, bool allowDuringRestore) {
    std::lock_guard guard(leases_->lock);
    if (leases_->isReplacingLibraryAssets && !allowDuringRestore) return false;
    for (const auto& path : paths) leases_->leasedAssetPaths[path] += 1;
    return true;
}

bool NoteRepository::mayBackUp(bool allowDuringRestore) const {
    std::lock_guard guard(leases_->lock);
    return allowDuringRestore || !leases_->isReplacingLibraryAssets;
}

void NoteRepository::releaseLeases(const std::vector<Attachment>& attachments) {
    releaseLeases(relativePaths(attachments));
}

void NoteRepository::releaseLeases(const std::vector<std::string>& paths) {
    std::lock_guard guard(leases_->lock);
    auto& leased = leases_->leasedAssetPaths;
    for (const auto& path : paths) {
        auto it = leased.find(path);
        if (it == leased.end()) continue;
        if (--it->second < 1) leased.erase(it);
    }
}

bool NoteRepository::isLeased(const std::string& relativePath) const {
    std::lock_guard guard(leases_->lock);
    return leases_->leasedAssetPaths.count(relativePath) > 0;
}

bool NoteRepository::beginLibraryReplacement() {
    std::lock_guard guard(leases_->lock);
    if (!leases_->leasedAssetPaths.empty() || leases_->isReplacingLibraryAssets) return false;
    leases_->isReplacingLibraryAssets = true;
    return true;
}

void NoteRepository::endLibraryReplacement() {
    std::lock_guard guard(leases_->lock);
    leases_->isReplacingLibraryAssets = false;
}

// --- Schema -------------------------------------------------------------------

namespace {

constexpr const char* schemaV1 =
    "CREATE TABLE notes (id TEXT PRIMARY KEY, title TEXT NOT NULL, payload BLOB NOT NULL,\n"
    "    modified REAL NOT NULL, pinned INTEGER NOT NULL, archived INTEGER NOT NULL,\n"
    "    trashed INTEGER NOT NULL, deleted INTEGER NOT NULL, protected INTEGER NOT NULL);\n"
    "CREATE INDEX notes_modified ON notes(deleted, trashed, archived, pinned DESC, modified DESC);\n"
    "CREATE TABLE attachments (id TEXT PRIMARY KEY, noteID TEXT NOT NULL REFERENCES notes(id), payload BLOB NOT NULL);\n"
    "CREATE TABLE links (id TEXT PRIMARY KEY, sourceID TEXT NOT NULL REFERENCES notes(id), targetID TEXT NOT NULL, "
    "payload BLOB NOT NULL);\n"
    "CREATE INDEX links_target ON links(targetID);\n"
    "CREATE TABLE tagPreferences (id TEXT PRIMARY KEY, payload BLOB NOT NULL);\n"
    "CREATE TABLE pending (recordName TEXT PRIMARY KEY, kind TEXT NOT NULL, revision INTEGER NOT NULL);\n"
    "CREATE TABLE metadata (key TEXT PRIMARY KEY, value BLOB NOT NULL);\n"
    "CREATE VIRTUAL TABLE search USING fts5(noteID UNINDEXED, title, body, tags, attachments, "
    "tokenize='unicode61 remove_diacritics 2');";

constexpr const char* secureSearch = "INSERT INTO search(search, rank) VALUES('secure-delete', 1)";
constexpr const char* rebuildSearch = "INSERT INTO search(search) VALUES('rebuild')";
/// The first SQLite release whose FTS5 knows the 'secure-delete' option (3.42.0).
constexpr int secureDeleteRelease = 3042000;

constexpr const char* schemaV3 =
    "CREATE TABLE noteHistory (id TEXT PRIMARY KEY, noteID TEXT NOT NULL REFERENCES notes(id), recorded REAL NOT NULL, "
    "payload BLOB NOT NULL);\n"
    "CREATE INDEX history_note_recorded ON noteHistory(noteID, recorded DESC);\n"
    "CREATE TABLE historyAssets (id TEXT PRIMARY KEY, payload BLOB NOT NULL);";

constexpr const char* schemaV4 = "CREATE TABLE retiredAssets (path TEXT PRIMARY KEY)";

/// Which kept history files each version names, kept by triggers in the same
/// transaction as the versions themselves, so that finding the files a
/// change left unnamed reads a few index entries instead of every version.
/// A replaced version (INSERT OR REPLACE) fires no delete trigger, so the
/// insert trigger first drops the references of a version with the same id.
constexpr const char* schemaV5 =
    "CREATE TABLE historyReferences (versionID TEXT NOT NULL, contentID TEXT NOT NULL);\n"
    "CREATE INDEX history_references_version ON historyReferences(versionID);\n"
    "CREATE INDEX history_references_content ON historyReferences(contentID);\n"
    "CREATE TRIGGER history_references_insert AFTER INSERT ON noteHistory BEGIN\n"
    "    DELETE FROM historyReferences WHERE versionID = NEW.id;\n"
    "    INSERT INTO historyReferences SELECT NEW.id, json_extract(value,'$.contentID')\n"
    "        FROM json_each(CAST(NEW.payload AS TEXT),'$.attachments');\n"
    "END;\n"
    "CREATE TRIGGER history_references_delete AFTER DELETE ON noteHistory BEGIN\n"
    "    DELETE FROM historyReferences WHERE versionID = OLD.id;\n"
    "END;\n"
    "CREATE TRIGGER history_references_update AFTER UPDATE OF id, payload ON noteHistory BEGIN\n"
    "    DELETE FROM historyReferences WHERE versionID = OLD.id;\n"
    "    INSERT INTO historyReferences SELECT NEW.id, json_extract(value,'$.contentID')\n"
    "        FROM json_each(CAST(NEW.payload AS TEXT),'$.attachments');\n"
    "END;\n"
    "INSERT INTO historyReferences SELECT noteHistory.id, json_extract(value,'$.contentID')\n"
    "    FROM noteHistory, json_each(CAST(noteHistory.payload AS TEXT),'$.attachments');";


/// Finds a note's full-text row by its id without reading every row: the
/// noteID column is not indexed by the full-text table itself.
constexpr const char* searchLookupIndex = "CREATE INDEX IF NOT EXISTS search_note_id ON search_content(c0)";

/// A full-text row's note id by its rowid, in an index of small entries, so
/// that the ids of many matches are read without their rows, which hold the
/// whole text.
constexpr const char* searchRowIndex = "CREATE INDEX IF NOT EXISTS search_row_note ON search_content(id, c0)";

/// Finds the notes a wiki reference's title names, and a note's own links,
/// without reading every row.
constexpr const char* linkLookupIndexes =
    "CREATE INDEX IF NOT EXISTS notes_title ON notes(title);\n"
    "CREATE INDEX IF NOT EXISTS links_source ON links(sourceID)";

/// Finds a note's attachments without reading every attachment row; also
/// what keeps storing a note cheap while attachments stored before it wait
/// for it (a restore feeds them first).
constexpr const char* attachmentLookupIndex = "CREATE INDEX IF NOT EXISTS attachments_note ON attachments(noteID)";

/// Every version in history order (newest first; of one time, the later
/// written first: the row id breaks ties in every index), so a backup reads
/// them in order instead of sorting the whole history.
constexpr const char* historyOrderIndex = "CREATE INDEX IF NOT EXISTS history_recorded ON noteHistory(recorded)";

/// The note list in list order with the row ids and note ids, so listing
/// notes whose decoded form is cached reads no table row.
constexpr const char* listIndex =
    "CREATE INDEX IF NOT EXISTS notes_list ON notes(deleted, trashed, archived, pinned DESC, modified DESC, id)";

/// A note's list columns by its id, so a search, which finds notes by id,
/// reads them without the table row (they follow the payload there, on its
/// overflow pages when the note is long).
constexpr const char* lookupIndex =
    "CREATE INDEX IF NOT EXISTS notes_lookup ON notes(id, deleted, trashed, archived, pinned, modified)";

/// Fixed planner statistics for the notes table, written once: the list
/// conditions (deleted, trashed, archived) select most notes, while an id
/// lookup selects one. With them a search drives the list from the full-text
/// matches instead of visiting every live note.
void installPlannerStatistics(Connection& db) {
    if (!db.row("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'sqlite_stat1'")) {
        db.execute("ANALYZE sqlite_schema");  // creates the statistics table
    }
    bool added = false;
    if (!db.row("SELECT 1 FROM sqlite_stat1 WHERE tbl = 'notes'")) {
        db.execute(
            "INSERT INTO sqlite_stat1 (tbl, idx, stat) VALUES "
            "('notes', 'notes_modified', '10000 10000 10000 10000 5000 1'), "
            "('notes', 'sqlite_autoindex_notes_1', '10000 1')");
        added = true;
    }
    if (!db.row("SELECT 1 FROM sqlite_stat1 WHERE tbl = 'notes' AND idx = 'notes_list'")) {
        db.execute(
            "INSERT INTO sqlite_stat1 (tbl, idx, stat) VALUES "
            "('notes', 'notes_list', '10000 10000 10000 10000 5000 1 1')");
        added = true;
    }
    if (added) db.execute("ANALYZE sqlite_schema");  // makes the planner read them
}

}  // namespace

std::vector<db::Migration> NoteRepository::migrations() {
    return {
        {"v1", [](Connection& db) { db.execute(schemaV1); }},
        {"v2-secure-search",
         [](Connection& db) {
             secureSearchDeletes(db);
             db.execute(rebuildSearch);
         }},
        {"v3-note-history", [](Connection& db) { db.execute(schemaV3); }},
        {"v4-retired-assets", [](Connection& db) { db.execute(schemaV4); }},
        {"v5-history-references", [](Connection& db) { db.execute(schemaV5); }},
    };
}

void NoteRepository::secureSearchDeletes(Connection& db) {
    try {
        db.execute(secureSearch);
    } catch (const db::DatabaseError& error) {
        // Before 3.42 FTS5 does not know the option and refuses it as a
        // plain SQL error; the store then purges deleted entries itself
        // (purgeSearchIndex).
        bool unknownOption = db::libraryVersion() < secureDeleteRelease && (error.code() & 0xff) == 1;
        if (!unknownOption) throw;
    }
}

// --- Opening ------------------------------------------------------------------

namespace {

/// Whether the library folder `root` holds attachment files or backups.
bool holdsLibraryContent(const fs::path& root) {
    try {
        for (const char* folder : {"Attachments", NoteRepository::safetyBackupsFolder,
                                   NoteRepository::automaticBackupsFolder}) {
            if (!files::isFolder(root / folder)) continue;
            for (const auto& name : files::contents(root / folder)) {
                if (!files::isWriteTemporary(name)) return true;
            }
        }
    } catch (const files::FileError&) {
        // Unreadable: nothing known to be there.
    }
    return false;
}

}  // namespace

std::vector<std::string> NoteRepository::linkedItems(const fs::path& root) {
    std::vector<std::string> linked;
    // The folder itself may be reached through links (a data folder kept on another disk).
    std::error_code missing;
    if (!fs::is_directory(root, missing)) return linked;
    const std::string database = databaseFileName;
    const std::set<std::string> own{database,
                                    database + "-journal",
                                    database + "-wal",
                                    database + "-shm",
                                    libraryLockName,
                                    "Attachments",
                                    LibraryWorkflow::fileName,
                                    automaticBackupsFolder,
                                    safetyBackupsFolder,
                                    "SyncUploads",  // the sync coordinator's uploads
                                    recoveredAttachmentsFolder};
    for (const auto& name : files::contents(root)) {
        if (!own.count(name) && !name.starts_with(restoreStagingPrefix) && !name.starts_with(previousAssetsPrefix)) {
            continue;
        }
        const auto item = files::properties(root / name);
        if (item && item->kind == files::Kind::symbolicLink) linked.push_back(name);
    }
    return linked;
}

namespace {

/// Refuses the library folder `root` when one of its own items is a link.
void refuseLinkedItems(const fs::path& root) {
    const auto linked = NoteRepository::linkedItems(root);
    if (linked.empty()) return;
    const std::string& name = linked.front();
    const fs::path target = fs::read_symlink(root / name);
    std::error_code unreachable;
    const auto status = fs::status(root / name, unreachable);
    std::string next;
    if (fs::is_directory(status)) {
        next = "Move the folder back into the library, or restore a backup.";
    } else if (fs::exists(status)) {
        next = "Move the file back into the library, or restore a backup.";
    } else {
        next = "Put the item itself in its place, or restore a backup.";
    }
    throw LinkInLibrary(name, target,
                        "\"" + name + "\" in the library's folder is a link to \"" + target.string() +
                            "\"; Yelk doesn't follow links inside its library. " + next);
}

}  // namespace

NoteRepository::NoteRepository(fs::path root, std::shared_ptr<Clock> clock, LibraryOpenLock::Access access,
                               Writing writing)
    : root_(std::move(root)),
      assetsURL_(root_ / "Attachments"),
      clock_(std::move(clock)),
      noteCache_(std::make_unique<NoteCache>()),
      besideWritesCache_(std::make_unique<NoteCache>()),
      undecodable_(std::make_unique<UndecodableRecords>()) {
    // Before anything is made or opened in the folder.
    refuseLinkedItems(root_);
    // Existing folders on the way may be links (a linked data folder), as
    // when the platform creates intermediate folders: "Attachments" is made
    // as the parent of an item inside it, which follows them.
    files::createParentFolders(assetsURL_ / "", files::sharedFolderMode);
    leases_ = Leases::forFolder(fs::canonical(root_));
    // Alone: no other store, in this process or another, has the library
    // open, so no operation of it can be halfway through.
    bool alone = false;
    try {
        openLock_ = std::make_unique<LibraryOpenLock>(root_ / libraryLockName, access);
        alone = openLock_->alone();
    } catch (const files::FileError&) {
        // Then it never takes itself to be alone, and removes only what no one holds.
        openLock_.reset();
        alone = false;
    }

    // A database file that is gone or empty while the folder still holds
    // what a library leaves (its files, its backups) lost the notes: opening
    // makes a new one, and says so.
    {
        auto found = files::properties(root_ / databaseFileName);
        if (!found || found->size == 0) openingReport_.databaseWasMissing = holdsLibraryContent(root_);
    }
    // A header field astray from the one value the store writes (a bit the
    // disk changed) would keep SQLite from writing the file, or from reading
    // it: put right before it opens, and back as it was when the check finds
    // the file damaged beyond it, which leaves it as the damage found it.
    std::optional<db::HeaderMend> headerMend;
    try {
        headerMend = db::mendHeader(root_ / databaseFileName);
    } catch (const db::DatabaseError&) {
        // What keeps it from being read (a part the disk refuses, another
        // program holding it) is told by opening and the check.
    } catch (const files::FileError&) {
        // A file that takes no changes is told so by what writes it.
    }
    struct PutBackHeader {
        NoteRepository& store;
        const std::optional<db::HeaderMend>& mend;
        bool kept = false;
        ~PutBackHeader() {
            if (kept || !mend) return;
            store.damage_.reset();
            store.database_.reset();
            try {
                db::putBackHeader(store.root_ / databaseFileName, *mend);
            } catch (const std::exception&) {
                // It stays as SQLite writes it, which loses nothing.
            }
        }
    } headerPutBack{*this, headerMend};
    if (headerMend) openingReport_.rebuilt.insert(LibraryIntegrity::header);
    database_ = std::make_unique<db::Database>(root_ / databaseFileName, migrations(), [writing](Connection& db) {
        db.execute("PRAGMA secure_delete = ON");
        if (writing == Writing::apart) {
            // Nothing to survive a crash: a library left unfinished is thrown away.
            db.execute("PRAGMA journal_mode = MEMORY");
            db.execute("PRAGMA synchronous = OFF");
        } else {
            // A commit deletes the rollback journal; FULL flushes everything
            // but the folder after that, so a power cut soon after a save
            // that returned could bring the journal back, and the next
            // opening would roll the save back. EXTRA flushes the folder too.
            db.execute("PRAGMA synchronous = EXTRA");
        }
        // A page cache of 32 MB instead of 2 MB keeps the pages of the note
        // list and its lookups in memory between queries of a large library.
        db.execute("PRAGMA cache_size = -32768");
    }, writing == Writing::apart ? db::Reads::inTurn : db::Reads::besideWrites);
    database_->outsideTransaction([&](Connection& db) { connectionOpened(db); });
    watchNoteRows();
    database_->onReopen([this](Connection& db) { databaseReopened(db); });
    damage_ = std::make_unique<LibraryDamage>(*database_);
    // A damaged file is found before anything more is written into it: what
    // the store builds from the notes is built again; damage elsewhere
    // leaves no library to open. A large file has its essential tables
    // checked (the rest is found when an operation meets it).
    const auto checkAtOpening = [&] {
        const auto file = files::properties(root_ / databaseFileName);
        const auto finding = checkIntegrity(!file || file->size <= LibraryIntegrity::wholeCheckLimit,
                                            !file || file->size <= LibraryIntegrity::searchCheckLimit);
        // A check or rebuild the disk's state stopped opens nothing: the
        // disk is told as it is (records left damaged open as damaged).
        if (finding.stopped && finding.damage != LibraryIntegrity::Damage::records) {
            throw db::DatabaseError::stoppedBy(root_ / databaseFileName, "Couldn't open", *finding.stopped);
        }
        if (finding.damage == LibraryIntegrity::Damage::essential || finding.damage == LibraryIntegrity::Damage::derived) {
            throw db::DatabaseError::damagedFile(root_ / databaseFileName, "Couldn't read", finding.unreadable);
        }
        openingReport_.rebuilt.insert(finding.rebuilt.begin(), finding.rebuilt.end());
        openingReport_.unreadable = openingReport_.unreadable || finding.unreadable;
        openingReport_.unreadableUnused = openingReport_.unreadableUnused || finding.unreadableUnused;
        // A second look (below) adds to what the first one found.
        const auto damagedRecords = finding.named(LibraryIntegrity::Damage::records);
        openingReport_.damagedRecords.insert(damagedRecords.begin(), damagedRecords.end());
        if (!damagedRecords.empty() && finding.unreadable) openingReport_.damagedRecordsUnreadable = true;
        if (!damagedRecords.empty() && finding.stopped) openingReport_.damagedRecordsStopped = finding.stopped;
        openingReport_.mendedRecords.insert(finding.mend.tables.begin(), finding.mend.tables.end());
        const auto losing = finding.mend.losingRows();
        openingReport_.mendedRecordsLosingRows.insert(losing.begin(), losing.end());
        if (!finding.mend.keptCopy.empty()) {
            openingReport_.keptCopy = finding.mend.keptCopy;
            openingReport_.keptCopyUnreadable = finding.mend.keptCopyUnreadable;
        }
    };
    checkAtOpening();
    headerPutBack.kept = true;
    try {
        database_->write([](Connection& db) { createLookupIndexes(db); });
    } catch (const db::DatabaseError&) {
        // Only speed depends on these (a read-only library file, say).
    }
    finishInterruptedRestore();
    recordUndecodableAttachmentsAgain();
    removeLeftovers(alone);
    if (alone) foldWriteAheadLog();
    if (openLock_) {
        try {
            openLock_->settle();
        } catch (const files::FileError&) {
            openLock_.reset();
        }
    }
    try {
        cleanRetiredAssets();
    } catch (...) {
        // A file that can't be cleaned now is cleaned at a later chance.
    }
    // Damage that opening's own steps met after the check (the sweep of the
    // folder reads the attachment records, say) refused writes before anyone
    // watches the store: checked once more now, as an operation's would be.
    if (database_->refusesWrites()) checkAtOpening();
}

NoteRepository::~NoteRepository() = default;

void NoteRepository::foldWriteAheadLog() noexcept {
    try {
        database_->outsideTransaction([](Connection& db) { db.execute("PRAGMA wal_checkpoint(TRUNCATE)"); });
    } catch (...) {
        // Folded at a later chance: a checkpoint or the closing of the last connection.
    }
}

void NoteRepository::reopenDatabase(const std::function<void()>& whileClosed) {
    // databaseReopened (set up at opening) starts the store's caches afresh.
    database_->reopen(whileClosed);
}

void NoteRepository::createLookupIndexes(Connection& db) {
    db.execute(searchLookupIndex);
    db.execute(searchRowIndex);
    db.execute(linkLookupIndexes);
    db.execute(attachmentLookupIndex);
    db.execute(historyOrderIndex);
    db.execute(listIndex);
    db.execute(lookupIndex);
    installPlannerStatistics(db);
}

void NoteRepository::connectionOpened(Connection& db) {
    try {
        auto row = db.row("SELECT v FROM search_config WHERE k = 'secure-delete'");
        searchDeletesSecurely_ = row && row->integer("v") == 1;
    } catch (const db::DatabaseError&) {
        // A damaged index: the check of the file rebuilds it, and the reopening then reads this again.
        searchDeletesSecurely_ = false;
    }
}

void NoteRepository::databaseReopened(Connection& db) {
    // Every row may have changed: nothing decoded from the replaced file
    // stays, and change marks of the new file never equal earlier ones.
    forgetDecodedNotes();
    instance_ = Uuid::random().string();
    connectionOpened(db);
}

void NoteRepository::checkpoint(std::string_view step) {
    if (faultHook_) faultHook_(step);
}

// --- Metadata -----------------------------------------------------------------

std::optional<Data> NoteRepository::metadata(const std::string& key) const {
    return database_->read([&](Connection& db) -> std::optional<Data> {
        auto row = db.row("SELECT value FROM metadata WHERE key=?", args(key));
        if (!row) return std::nullopt;
        return row->data("value");
    });
}

void NoteRepository::setMetadata(const std::string& key, const std::optional<Data>& value) {
    setMetadata({{key, value}});
}

void NoteRepository::setMetadata(const std::vector<std::pair<std::string, std::optional<Data>>>& values) {
    database_->write([&](Connection& db) {
        for (const auto& [key, value] : values) {
            if (value) {
                db.execute("INSERT OR REPLACE INTO metadata VALUES (?,?)", args(key, *value));
            } else {
                db.execute("DELETE FROM metadata WHERE key=?", args(key));
            }
        }
    });
}

// --- Attachment files -----------------------------------------------------------

fs::path NoteRepository::assetURL(const Attachment& attachment) const {
    if (!files::isSingleFileName(attachment.relativePath)) throw YelkError::invalidAttachment();
    return assetsURL_ / attachment.relativePath;
}

std::vector<Attachment> NoteRepository::fetchAttachments(const std::optional<Uuid>& noteID, Connection& db) const {
    if (noteID) {
        return decodableRecords<Attachment>(db, "attachments",
                                            "SELECT rowid AS rowid, id, payload FROM attachments WHERE noteID = ?",
                                            args(noteID->string()));
    }
    return decodableRecords<Attachment>(db, "attachments", "SELECT rowid AS rowid, id, payload FROM attachments");
}

json::DecodingError NoteRepository::damagedNote(const db::Row& row, const json::DecodingError& error) {
    if (!row.has("id")) return error;
    return damagedNote(row.text("id"), row.has("title") ? row.text("title") : std::string(), error);
}

json::DecodingError NoteRepository::damagedNote(std::string_view id, std::string_view title,
                                                const json::DecodingError& error) {
    const std::string named = title.empty() ? "An untitled note" : "The note “" + std::string(title) + "”";
    return json::DecodingError(named + " (ID " + std::string(id) + ") is damaged: " + error.what());
}

Note NoteRepository::decodeNoteInPlace(const db::ColumnReader& row, int id, int title, int payload) {
    try {
        return Note::fromPayload(row.bytes(payload));
    } catch (const json::DecodingError& error) {
        throw damagedNote(row.text(id), row.text(title), error);
    }
}

void NoteRepository::inOneTransaction(const std::function<void()>& body) {
    GroupActions actions;
    try {
        database_->group([&](Connection&) {
            group_ = &actions;
            try {
                body();
            } catch (...) {
                group_ = nullptr;
                throw;
            }
            group_ = nullptr;
        });
    } catch (...) {
        for (auto it = actions.onRollback.rbegin(); it != actions.onRollback.rend(); ++it) (*it)();
        settleNewFiles(actions.newFiles, false);
        throw;
    }
    settleNewFiles(actions.newFiles, true);
    if (actions.cleanRetiredAssets) {
        try {
            cleanRetiredAssets();
        } catch (...) {
            // Retired files that can't be cleaned now are cleaned later.
        }
    }
}

// --- New attachment files ----------------------------------------------------------

fs::path NoteRepository::NewAttachmentFiles::add(const Attachment& attachment) {
    auto file = store_.assetURL(attachment);
    files::PendingFlushes unflushed;  // the file's own folder flush takes the marker along
    files::writeNewFile(fs::path(file.string() + newFileMarkerSuffix), Data{}, &unflushed);
    files_.push_back(file);
    return file;
}

void NoteRepository::NewAttachmentFiles::stored() {
    if (settled_) return;
    settled_ = true;
    if (store_.database_->inGroup() && store_.group_) {
        auto& waiting = store_.group_->newFiles;
        waiting.insert(waiting.end(), files_.begin(), files_.end());
        return;
    }
    settleNewFiles(files_, true);
}

NoteRepository::NewAttachmentFiles::~NewAttachmentFiles() {
    if (!settled_) settleNewFiles(files_, false);
}

void NoteRepository::settleNewFiles(const std::vector<fs::path>& written, bool stored) noexcept {
    for (const auto& file : written) {
        try {
            if (!stored && files::itemExists(file)) continue;
            files::removeItem(fs::path(file.string() + newFileMarkerSuffix));
        } catch (...) {
            // Opening removes what stays.
        }
    }
}

bool NoteRepository::inGroup() const { return database_->inGroup() && group_; }

void NoteRepository::onRollback(std::function<void()> undo) {
    if (inGroup()) group_->onRollback.push_back(std::move(undo));
}

void NoteRepository::cleanRetiredAssets() {
    // Inside a group the files a rollback would need again must stay: they
    // are cleaned once it committed.
    if (database_->inGroup() && group_) {
        group_->cleanRetiredAssets = true;
        return;
    }
    database_->write([&](Connection& db) {
        std::vector<std::string> retired;
        db.forEachRow("SELECT path FROM retiredAssets", {}, [&](const db::Row& row) { retired.push_back(row.text("path")); });
        // With nothing retired, the attachment records are not read: a
        // damaged page of them is met by what needs them.
        if (retired.empty()) return;
        std::set<std::string> inUse;
        for (const auto& attachment : fetchAttachments(std::nullopt, db)) inUse.insert(attachment.relativePath);
        bool removed = false;
        for (const auto& path : retired) {
            if (isLeased(path)) continue;
            if (!inUse.count(path)) {
                Attachment named;
                named.relativePath = path;
                auto file = assetURL(named);
                checkpoint("cleanRetiredAssets.delete");
                if (files::itemExists(file)) files::removeItem(file);
                removed = true;
            }
            db.execute("DELETE FROM retiredAssets WHERE path=?", args(path));
        }
        // The files must be gone for good before their rows are: a power cut
        // that brought one back after its row went would leave a file that
        // nothing names and nothing knows, which opening keeps.
        if (removed) files::syncFolder(assetsURL_);
    });
}

}  // namespace yelk
