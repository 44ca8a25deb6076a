#pragma once
// The library store: one object per library folder, through which the rest of
// the engine reads and writes notes, attachments, links, tag preferences,
// history, the outgoing sync queue and key/value metadata.
//
// Every public operation runs its database work as blocks on the store's
// serialized writing connection, synchronously on the caller's thread: a read
// block is one read-only transaction, a write block one IMMEDIATE transaction
// that rolls back everything when it throws. A read that would wait for
// another thread's block runs instead on a second, read-only connection and
// sees the last commit (db::Reads::besideWrites), so the window's reads never
// wait for the worker's writes; the reads that take backup leases or set the
// restore flag run in turn with the writes. Private helpers that take a
// `db::Connection&` run inside the caller's transaction and never open one.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "Platform/Clock.hpp"
#include "Platform/Crypto.hpp"
#include "Platform/Database.hpp"
#include "Platform/DatabaseHeader.hpp"
#include "Platform/Types.hpp"
#include "YelkCore/Services/LibraryWorkflow.hpp"
#include "YelkCore/Store/DamagedLibraryReader.hpp"
#include "YelkCore/Store/LibraryDamage.hpp"
#include "YelkCore/Store/LibraryIntegrity.hpp"
#include "YelkCore/Store/LibraryOpenLock.hpp"
#include "YelkCore/Store/Models.hpp"
#include "YelkCore/Store/NoteHistory.hpp"
#include "YelkCore/Store/UndecodableRecords.hpp"

namespace yelk {

class NoteCache;

namespace files {
class AtomicFileWriter;
}

struct NoteRepositoryProbe;
struct WikiReference;

/// Opening refused a library folder one of whose own items (its database and
/// journal, "Attachments", "Workflow.json", its backup folders...) is a
/// symbolic link: the library reads and writes nothing through it. Its
/// message names the item and where it points and says what to do.
class LinkInLibrary : public std::runtime_error {
public:
    LinkInLibrary(std::string item, std::filesystem::path target, const std::string& message)
        : std::runtime_error(message), item_(std::move(item)), target_(std::move(target)) {}
    /// The item's name in the library folder.
    const std::string& item() const { return item_; }
    /// What the link holds, as it holds it (never followed to check).
    const std::filesystem::path& target() const { return target_; }

private:
    std::string item_;
    std::filesystem::path target_;
};

class NoteRepository final {
public:
    /// How a store writes its database file.
    enum class Writing {
        /// Each commit lasts once it returns, and the reads of other
        /// threads go on beside the writes (the write-ahead log): the
        /// library's own store.
        lasting,
        /// A new library built in a folder of its own, which nothing else
        /// opens and which is thrown away unless it is finished: reads take
        /// turns with the writes, a transaction is undone from memory, and
        /// every page is written once, into the file, and not flushed; who
        /// puts the file in place flushes it first.
        apart,
    };

    /// Opens the library folder `root`: creates it and its "Attachments"
    /// folder when missing, opens "Library.sqlite" and applies the schema
    /// migrations, puts back what a restore that stopped midway moved aside,
    /// removes what interrupted operations left (removeLeftovers), then
    /// cleans retired attachment files (ignoring a failure there). The store
    /// holds the library's "Library.lock" while it lives. Throws the error of
    /// the step that failed. Times come from `clock`. A folder one of whose
    /// own items is a link (linkedItems) is refused with LinkInLibrary before
    /// anything is made or opened in it; the folder itself may be a link.
    /// With `access` exclusive, the library is this process's alone while
    /// the store lives (LibraryOpenLock). `writing` says how it writes.
    explicit NoteRepository(std::filesystem::path root, std::shared_ptr<Clock> clock = Clock::system(),
                            LibraryOpenLock::Access access = LibraryOpenLock::Access::shared,
                            Writing writing = Writing::lasting);
    ~NoteRepository();
    NoteRepository(const NoteRepository&) = delete;
    NoteRepository& operator=(const NoteRepository&) = delete;

    /// The library folder the store was opened on; fixed for the store's life.
    const std::filesystem::path& root() const { return root_; }
    /// The folder of attachment files, root + "Attachments".
    const std::filesystem::path& assetsURL() const { return assetsURL_; }

    /// What opening the library found that the user should hear about once.
    struct OpeningReport {
        /// Attachment files that no record names and that no interrupted
        /// operation of the engine is known to have written (a database put
        /// back from an older copy, say): kept, moved into `keptFolder`.
        std::size_t keptFiles = 0;
        /// Where those files now are: root + "Recovered Attachments" + the day.
        std::filesystem::path keptFolder;
        /// "Library.sqlite" was missing or empty while the library folder held
        /// attachment files or backups: the notes they belonged to are gone
        /// from this database, which opening made anew.
        bool databaseWasMissing = false;
        /// A restore was stopped before it finished (the app ended midway):
        /// opening undid what it had done, so the library is as it was.
        bool restoreWasUndone = false;
        /// What opening found damaged and built again from the notes, as
        /// LibraryIntegrity::Finding names it ("search", "links", ...).
        std::set<std::string> rebuilt;
        /// Records opening found damaged (LibraryIntegrity::Damage::records)
        /// and could not mend: the notes work, those records are partly lost.
        std::set<std::string> damagedRecords;
        /// Whether the disk couldn't read part of the file (a bad sector) where records are damaged.
        bool damagedRecordsUnreadable = false;
        /// Why damaged records were not mended, when the disk's state (a full
        /// disk, say) stopped their mend: never damage, and the next opening
        /// mends them.
        std::optional<platform::StorageFailure> damagedRecordsStopped;
        /// Records tables opening found damaged and mended in place from the
        /// rows that could be read (the rest are lost from the library), and
        /// where it kept the damaged file whole first.
        std::set<std::string> mendedRecords;
        /// Those of them some of whose rows could not be kept; the others kept every row.
        std::set<std::string> mendedRecordsLosingRows;
        std::filesystem::path keptCopy;
        /// Whether what opening found damaged was a part of the file the disk
        /// couldn't read (LibraryIntegrity::Finding::unreadable), and whether
        /// such a part stays in the file unused (unreadableUnused).
        bool unreadable = false;
        bool unreadableUnused = false;
        /// The pages of the file the disk couldn't read as it was kept: zeros in `keptCopy`.
        std::vector<std::uint32_t> keptCopyUnreadable;
    };
    const OpeningReport& openingReport() const { return openingReport_; }
    /// The folder a library keeps attachment files of unknown origin in.
    static constexpr const char* recoveredAttachmentsFolder = "Recovered Attachments";
    /// The suffix of the marker an operation makes beside an attachment file
    /// before writing it (see NewAttachmentFiles).
    static constexpr const char* newFileMarkerSuffix = ".pending";

    /// The attachment files one operation writes before the records naming
    /// them commit. Each file is announced by an empty marker beside it,
    /// made before the file, so that opening the library knows a file that no
    /// record names as one an interrupted operation wrote, and removes it;
    /// a file without a marker is of unknown origin, and opening keeps it.
    /// The markers go once the records are stored for good (at once, or
    /// when the enclosing group commits), or, when the operation fails, once
    /// its files are gone; a marker whose file stays is left to opening.
    class NewAttachmentFiles {
    public:
        explicit NewAttachmentFiles(NoteRepository& store) : store_(store) {}
        ~NewAttachmentFiles();
        NewAttachmentFiles(const NewAttachmentFiles&) = delete;
        NewAttachmentFiles& operator=(const NewAttachmentFiles&) = delete;
        /// Makes the marker of `attachment`'s file and returns the file's
        /// location (assetURL); write the file only after this returned.
        std::filesystem::path add(const Attachment& attachment);
        /// The records naming the files are written (call after the write
        /// transaction returned).
        void stored();

    private:
        NoteRepository& store_;
        std::vector<std::filesystem::path> files_;
        bool settled_ = false;
    };

    // --- Damage (NoteRepositoryIntegrity.cpp) ------------------------------------

    /// Checks "Library.sqlite" (LibraryIntegrity::check; the essential tables
    /// alone unless `everyTable`; with `searchIndex` the search index's own
    /// check too), counting what the store builds again from the notes and
    /// the schema lacks as damaged; when nothing essential is damaged, mends
    /// in place what is (repair: damaged records found so by a second look
    /// too, what is derived) and checks again, the repair's own failures
    /// never told as damage met. Returns what the last check found, with
    /// what was rebuilt and mended (only what the file now holds whole).
    LibraryIntegrity::Finding checkIntegrity(bool everyTable = true, bool searchIndex = true);
    /// Calls `met` (on the thread of the operation, after its transaction
    /// ended) when an operation meets damage in the file; from then on every
    /// write is refused, with a damaged-file error, until checkIntegrity finds
    /// the file whole or damaged in records only. Damage in records a check
    /// found is not told again. Replaces an earlier `met`.
    void onDamage(std::function<void()> met);
    /// Whether writes are refused because the file was found damaged.
    bool refusesWrites() const;
    /// The caller checks no more for the damage met while the last
    /// checkIntegrity ran: writes are allowed as that check's finding allows
    /// them, unless damage was met after it ended. Whether writes are
    /// allowed now.
    bool settleDamage();
    /// The library metadata listing the names of the damaged databases kept
    /// beside it whose notes the library holds (read back, or kept by a mend
    /// that left the notes as they were): a JSON array of file names.
    static constexpr const char* damagedLibrariesReadBackKey = "damaged-libraries-read-back";
    /// The library metadata set while pages that a rebuild or mend took out
    /// of their b-trees are neither in one nor free, until a vacuum drops
    /// them: such pages are no damage, and their vacuum is not told.
    static constexpr const char* unusedPagesLeftKey = "unused-pages-left";
    /// The library metadata holding the sync's change token (the sync
    /// coordinator's): without it, the next sync fetches every change again.
    static constexpr const char* syncStateKey = "sync-state";
    /// The name an item of a damaged library is kept under in its folder
    /// `root`: "<stem> (damaged <label>)<extension>", the label the time it
    /// was kept (a number added when that names something already).
    static std::filesystem::path damagedItemName(const std::filesystem::path& root, std::string_view stem,
                                                 std::string_view label, std::string_view extension);
    /// How many versions saves left out of the history since opening,
    /// because the file's damage kept them from being recorded.
    std::size_t versionsLeftOut() const { return versionsLeftOut_; }

    // --- Metadata -------------------------------------------------------------

    /// The bytes stored under `key`, or nothing when the key has no row.
    std::optional<Data> metadata(const std::string& key) const;
    /// Stores `value` under `key`, replacing an earlier value; nothing removes
    /// the key (removing a missing key is no error).
    void setMetadata(const std::string& key, const std::optional<Data>& value);
    /// The same for several keys in one transaction.
    void setMetadata(const std::vector<std::pair<std::string, std::optional<Data>>>& values);

    // --- Many operations as one transaction ------------------------------------

    /// Runs `body` as one write transaction that the store's operations inside
    /// it (on this thread) join, each as a savepoint of its own: a failing
    /// one is undone alone, as its own transaction would be, and the others
    /// stay. Everything commits together when `body` returns, or nothing does
    /// when it throws (then the undo actions run). Retired attachment files
    /// are cleaned once, after the commit. For applying many records at the
    /// cost of one commit; groups do not nest.
    void inOneTransaction(const std::function<void()>& body);
    /// Whether the caller runs inside inOneTransaction: what the store's
    /// operations do then is kept or undone when the group ends.
    bool inGroup() const;
    /// Inside inOneTransaction: runs `undo` if the group is rolled back (a
    /// file written for a record that is then not stored, say); elsewhere
    /// nothing, since an operation that returned has committed.
    void onRollback(std::function<void()> undo);

    // --- Notes ----------------------------------------------------------------

    /// Runs the save pipeline for one note in one write transaction and
    /// returns the note as stored. With `enqueue` the revision rises by one,
    /// the modification time becomes now and the change is queued for sync;
    /// without, both stay as given. Refuses during a library restore, a
    /// protected note with clear text and a protection change; on any failure
    /// nothing of the call is stored.
    Note save(const Note& note, bool enqueue);

    /// A note to store as it was elsewhere, with its attachment records
    /// (their files already in "Attachments").
    struct NoteAsItWas {
        Note note;
        std::vector<Attachment> attachments;
    };
    /// Stores notes the library lacks as they were (NoteRepositoryAsTheyWere.cpp),
    /// in one write transaction (joining a group): each with its own dates,
    /// revision, flags and attachment records, no version kept, queued for
    /// sync at its own revision (as a restore queues); title and tags are
    /// derived from an unprotected text as every save derives them. Their
    /// links, and those of the notes whose references their titles may now
    /// resolve, are rebuilt once they are all in. A note the library holds
    /// already (or one of its attachments), a protected note with clear text,
    /// a revision that could never rise again and an attachment whose sealing
    /// does not match its note's protection leave that note out; the indexes
    /// of those left out are returned. Refuses during a library restore. The
    /// bytes of each note's record are told to the thread's progress meter as
    /// its row and its full-text row are written.
    std::vector<std::size_t> storeAsTheyWere(std::vector<NoteAsItWas> notes);

    /// The history of notes and the tag settings as they were elsewhere (read
    /// back from a damaged library file).
    struct HistoryAsItWas {
        std::vector<NoteVersion> versions;
        std::vector<NoteHistoryAsset> historyFiles;
        std::vector<TagPreference> tags;
        /// The sync queue's entries, and the library's metadata by key.
        std::vector<PendingChange> queue{};
        std::vector<std::pair<std::string, Data>> metadata{};
    };
    /// How many of each storeHistoryAsTheyWere stored.
    struct HistoryStored {
        std::size_t versions = 0;
        std::size_t historyFiles = 0;
        std::size_t tags = 0;
        std::size_t queue = 0;
        std::size_t metadata = 0;
    };
    /// Stores `records` in one write transaction (joining a group), after
    /// the notes they belong to (NoteRepositoryAsTheyWere.cpp): each version
    /// the library lacks of a note it holds, sealed as the note is, under its
    /// own id and time (a note's versions beyond maximumVersionsPerNote go,
    /// oldest first, as they go at every edit); each history file the
    /// library lacks whose bytes are those its id names and that a version
    /// names; each tag setting the library lacks or holds otherwise (the
    /// later one: a damaged file was written up to its damage), queued for
    /// sync. Then each queue entry whose record the library holds (a
    /// note's deletion: its deleted record), at the higher revision of the
    /// two where the queue holds it already; and each metadata key the
    /// library lacks, but the record of a restore and the list of damaged
    /// libraries read back (a key the library holds keeps its value). What
    /// it holds as given is left as it is. Refuses during a library restore.
    HistoryStored storeHistoryAsTheyWere(const HistoryAsItWas& records);
    /// The shape of each records table of this library's schema, for
    /// giving the rows of a damaged file's pages to their tables
    /// (RecordTables::shapes).
    std::vector<DamagedLibraryReader::TableShape> recordTableShapes() const;

    /// The stored note with `id` in any state (deleted ones too), or nothing.
    std::optional<Note> note(const Uuid& id) const;
    /// The ids of every stored note, in any state, without decoding a note.
    std::set<Uuid> noteIDs() const;
    /// For each records table of `ids` (by name), how many of its ids (as
    /// its key column holds them) the library lacks; a table that lacks
    /// none is left out.
    std::map<std::string, std::size_t> lacking(const std::map<std::string, std::set<std::string>>& ids) const;
    /// Every stored note, or every note not marked deleted; in no defined order.
    std::vector<Note> allNotes(bool includeDeleted) const;
    /// The note list of `filter` narrowed by the search text `query`: pinned
    /// notes first, then newest modification first, ties by id text.
    std::vector<Note> notes(const LibraryFilter& filter, const std::string& query) const;

    /// A decoded note held by the store's cache of decoded notes; never
    /// changed once made, so it may be shared across threads.
    using SharedNote = std::shared_ptr<const Note>;
    /// The notes `allNotes(includeDeleted)` returns, in the same order,
    /// shared with the cache instead of copied.
    std::vector<SharedNote> sharedAllNotes(bool includeDeleted) const;
    /// The notes `notes(filter, query)` returns, in the same order, shared
    /// with the cache; with `limit`, only the first `limit` of them.
    std::vector<SharedNote> sharedNotes(const LibraryFilter& filter, const std::string& query,
                                        std::optional<std::size_t> limit = std::nullopt) const;
    /// The records that the reads since opening found not to decode (a
    /// damaged byte in their stored text), left out of every list: each
    /// named by its table, id and, for a note, the title its row keeps. An
    /// entry goes once its row is written.
    std::vector<UndecodableRecord> undecodableRecords() const;
    /// The stored record of the note `id` as its row holds it, not decoded,
    /// with what the row's other columns keep; nothing when there is no row.
    struct StoredNoteRow {
        Data payload;
        Note::RowColumns columns;
    };
    std::optional<StoredNoteRow> storedNoteRow(const Uuid& id) const;

    // --- Outgoing sync queue ----------------------------------------------------

    /// Every entry of the outgoing queue, in no defined order.
    std::vector<PendingChange> pendingChanges() const;
    /// The queue entry of `recordName`, looked up by its key; nothing when none.
    std::optional<PendingChange> pendingChange(const std::string& recordName) const;
    /// How many entries the queue holds.
    std::size_t pendingChangeCount() const;
    /// Queue entries a page at a time, in a fixed order: up to `limit` of
    /// them after the position `after` (0 for the first page), and the
    /// position the next page starts after.
    struct PendingPage {
        std::vector<PendingChange> changes;
        std::int64_t last = 0;
    };
    PendingPage pendingChanges(std::int64_t after, std::size_t limit) const;
    /// Removes the entry of `change.recordName` only while it still holds
    /// `change.revision`; anything else is left as it is, without an error.
    void acknowledge(const PendingChange& change);
    /// Queues every note (at its revision), attachment and tag preference (at
    /// revision 1) of the library in one write transaction.
    void enqueueEntireLibrary();

    // --- Tag preferences ----------------------------------------------------------

    /// Every stored tag preference, in no defined order.
    std::vector<TagPreference> tagPreferences() const;
    /// Stores `preference`, replacing one with the same id, and queues it for
    /// sync when `enqueue` is true.
    void saveTagPreference(const TagPreference& preference, bool enqueue);

    // --- Attachment files -------------------------------------------------------

    /// The location of an attachment's file, "Attachments" + its relative
    /// path. Throws YelkError::invalidAttachment for a path that is not one
    /// plain file name. Checks nothing on disk.
    std::filesystem::path assetURL(const Attachment& attachment) const;
    /// Deletes the retired attachment files that no running backup holds and
    /// no attachment uses, and forgets them; one write transaction.
    void cleanRetiredAssets();

    // --- Attachments ----------------------------------------------------------------

    /// The attachments of the note `noteID`, or of the whole library (deleted
    /// notes' too) when none is given; in stored order. One read transaction.
    std::vector<Attachment> attachments(const std::optional<Uuid>& noteID) const;
    /// The stored attachment with `id`, or nothing. One read transaction.
    std::optional<Attachment> attachment(const Uuid& id) const;
    /// Stores `attachment` in one write transaction (a version of its note
    /// unless only the extracted text changed, the row, with `enqueue` its
    /// queue entry, the replaced file listed for deletion, the note's search
    /// row), then cleans retired files, ignoring a failure there. Refuses
    /// during a restore (unavailable), for a missing note (invalidAttachment)
    /// and for sealing that does not match the note's protection or a sealed
    /// record with text (lockedNote).
    void saveAttachment(const Attachment& attachment, bool enqueue);
    /// Stores the records of the files copied for a note just made with them
    /// (a copy of another note, say) in one write transaction, each as
    /// saveAttachment stores it but with no version of the note recorded:
    /// the note never was without them. Refuses as saveAttachment does.
    void saveCopiedAttachments(const std::vector<Attachment>& attachments, bool enqueue);

    // --- Wiki links and tag renaming ------------------------------------------------

    /// The notes that link to the note `id`, each once: archived ones
    /// included, trashed, deleted and protected ones left out; in no defined
    /// order.
    std::vector<Note> backlinks(const Uuid& id) const;
    /// Every link whose source is the note `id`, in no defined order.
    std::vector<NoteLink> links(const Uuid& id) const;
    /// Binds the references labelled `label` in the note `sourceID` to the
    /// note `targetID`: every link of that source with that label, whatever
    /// its heading, gives way to one new link. Throws the database's
    /// constraint error when the source does not exist.
    void bindLink(const Uuid& sourceID, const Uuid& targetID, const std::string& label,
                  const std::optional<std::string>& heading);
    /// Renames the tag `oldName` and every tag below it to `newName` (removes
    /// them from the text when nothing is given) in every note not deleted,
    /// protected ones inside their envelopes with their keys from
    /// `unlockedKeys`, and in every tag preference; one write transaction.
    /// Refuses a name that would not read back as one tag, a missing key of an
    /// affected protected note, and any rename during a library restore
    /// (unavailable), before anything is written.
    void renameTag(const std::string& oldName, const std::optional<std::string>& newName,
                   const std::map<Uuid, SymmetricKey>& unlockedKeys);

    // --- Note history -------------------------------------------------------------

    /// An unforced recording is skipped while the note's newest version is
    /// younger than this many seconds.
    static constexpr double historyCoalescingInterval = 300;
    /// How many versions each note keeps at most; older ones are dropped.
    static constexpr std::int64_t maximumVersionsPerNote = 50;

    /// The content id of a stored attachment file: the SHA-256 of `bytes`
    /// (exactly as stored, sealed bytes for a protected note) as 64
    /// lower-case hexadecimal digits.
    static std::string historyDigest(const Data& bytes);

    /// The history list of one note, newest first (at most
    /// `maximumVersionsPerNote` rows), without the stored versions that do
    /// not decode, which it counts.
    NoteHistoryListing historyListing(const Uuid& noteID) const;
    /// The versions of historyListing(_:).
    std::vector<NoteVersionSummary> noteHistory(const Uuid& noteID) const;
    /// The stored version with `versionID`, or nothing when there is none.
    std::optional<NoteVersion> noteVersion(const Uuid& versionID) const;

    /// The version's text beside the current note's, with the lines added and
    /// removed since. `key` opens whichever side is protected (lockedNote
    /// without it, wrongPassword when it does not fit); it is ignored otherwise.
    NoteVersionComparison compareVersion(const Uuid& versionID, const std::optional<SymmetricKey>& key) const;
    /// Makes the version the current note again and returns the note as
    /// written: the state before is recorded first, the version's attachments
    /// come back as new files checked against their content ids, its links
    /// come back where their targets still exist, and everything is queued.
    /// Every check runs before anything is written; on failure nothing changes.
    Note restoreVersion(const Uuid& versionID, const std::optional<SymmetricKey>& key);

    // --- Protection changes ------------------------------------------------------------

    /// Stores a protection change in one write transaction and then compacts
    /// the database: `note` in its new state and the complete list of its
    /// `attachments` (files already written) queued, the old files retired, the
    /// stored state kept as a version and every version moved into the new
    /// protection with `historyKey`. Refuses during a restore, a protected note
    /// with text or a stored note without `historyKey` (lockedNote), and
    /// records of another note or the other protection (invalidAttachment).
    void replaceProtection(const Note& note, const std::vector<Attachment>& attachments,
                           const std::optional<SymmetricKey>& historyKey);
    /// Accepts the protection of `remote`, changed on another device, and
    /// returns the note as stored: history and attachment files move from the
    /// local protection (`localKey`) to the remote one (`remoteKey`), and no
    /// queue entry is left for the note or its attachments. On failure nothing
    /// changes and no new file is left.
    Note resolveRemoteProtection(const Note& remote, const std::optional<SymmetricKey>& localKey,
                                 const std::optional<SymmetricKey>& remoteKey);

    // --- Library snapshot and replacement ------------------------------------------

    /// The whole library as one record, as backup packages carry it.
    struct Snapshot {
        /// Format of the snapshot; the store always writes 1.
        std::int64_t version = 1;
        /// Every note row, deleted ones included.
        std::vector<Note> notes;
        std::vector<Attachment> attachments;
        std::vector<TagPreference> tags;
        std::vector<NoteLink> links;
        /// Every history version, newest first.
        std::optional<std::vector<NoteVersion>> history;
        /// Every kept history file.
        std::optional<std::vector<NoteHistoryAsset>> historyAssets;
        /// The library's workflow document; absent when the library has none.
        std::optional<LibraryWorkflow::Document> workflow;

        /// The first five keys always, the last three only when present.
        json::Json toJson() const;
        /// Throws json::DecodingError when one of the first five keys is
        /// missing or anything present is mistyped; the last three may be
        /// missing or null.
        static Snapshot fromJson(const json::Json& object);

        friend bool operator==(const Snapshot&, const Snapshot&) = default;
    };

    /// Reads the whole library, with its workflow document, in one read
    /// transaction. Throws on any row that does not decode and refuses a
    /// workflow document that is a link, larger than 1,000,000 bytes or invalid.
    Snapshot snapshot() const;

    /// Reads a snapshot and, in the same read transaction, leases every
    /// attachment file it names, so no cleaning deletes them; runs `body` with
    /// the snapshot outside any transaction; then gives the leases back and
    /// cleans retired files (ignoring a failure there), however `body` ended.
    /// Returns the body's value. During a library replacement it is refused
    /// with YelkError::unavailable unless `allowDuringRestore` is true.
    template <class Body>
    auto withSnapshotForBackup(bool allowDuringRestore, Body&& body) {
        const Snapshot leased = leasedSnapshot(allowDuringRestore);
        struct Release {
            NoteRepository& store;
            const Snapshot& snapshot;
            ~Release() { store.endBackup(snapshot.attachments); }
        } release{*this, leased};
        return body(leased);
    }

    /// How many bytes stored records and kept history files take.
    struct StoredBytes {
        std::uint64_t records = 0;
        std::uint64_t historyFiles = 0;
    };

    /// The library's records read one at a time inside the read transaction
    /// of withStreamedSnapshotForBackup, so that no whole library is held in
    /// memory. Each list comes in the order snapshot() gives it.
    class SnapshotRows {
    public:
        /// Each list gives every record decoded (a damaged row throws, as
        /// reading it anywhere does) with its stored bytes, which the store
        /// always writes as the record's compact JSON: `toJson` as dumped.
        template <class Record>
        using Each = std::function<void(const Record&, std::string_view payload)>;
        void notes(const Each<Note>& each) const;
        void attachments(const Each<Attachment>& each) const;
        void tags(const Each<TagPreference>& each) const;
        void links(const Each<NoteLink>& each) const;
        /// Every version, newest first.
        void history(const Each<NoteVersion>& each) const;
        /// The stored bytes of every row of one of the lists above, in the
        /// same order, read in place and not decoded.
        enum class List { notes, attachments, tags, links, history, historyFiles };
        void payloads(List list, const std::function<void(std::string_view)>& each) const;
        /// payloads(List::history) without the versions whose ids `leftOut` holds.
        void historyPayloads(const std::set<std::string>& leftOut,
                             const std::function<void(std::string_view)>& each) const;
        /// The ids of the kept history files, in the order snapshot() gives the files.
        void historyAssetIDs(const std::function<void(const std::string&)>& each) const;
        /// The ids of the versions whose attachment entries name the kept file `contentID`.
        std::vector<std::string> versionsNaming(const std::string& contentID) const;
        /// The kept files the attachment entries of the version `versionID` name.
        std::vector<std::string> filesNamedBy(const std::string& versionID) const;
        /// The version `versionID`; nothing when there is none.
        std::optional<NoteVersion> version(const std::string& versionID) const;
        /// Every version whose stored record does not decode, newest first.
        std::vector<UnreadableVersion> unreadableVersions() const;
        /// Finds the notes whose stored records do not decode and leaves
        /// them out of the lists from then on, with what names them: their
        /// attachments and every link from or to them (see also
        /// versionsLeftOutWithNotes). Returns them as the store names
        /// undecodable records; empty when there are none besides those
        /// left out already.
        std::vector<UndecodableRecord> leaveOutUndecodableNotes() const;
        /// The notes left out so far, by leaveOutUndecodableNotes.
        const std::vector<UndecodableRecord>& leftOutNotes() const { return leftOutNotes_; }
        /// How many attachments and links are left out with them.
        std::size_t leftOutWithNotes(List list) const;
        /// The ids of the versions of the notes left out, and of the other
        /// versions whose links name one of them.
        const std::set<std::string>& versionsLeftOutWithNotes() const { return versionsWithNotes_; }
        /// NoteRepository::storedBytes() of these rows.
        StoredBytes storedBytes() const;

        /// Reading past damage. A list whose table holds a page SQLite finds
        /// damaged (a read of it throws db::DatabaseError, which
        /// platform::storageFailure tells as damaged) is read, once named here, row range by row
        /// range around the pages that cannot be read: every list read above
        /// then gives only the rows that can be, in the same order, and
        /// historyAssetIDs likewise for `List::historyFiles`. The store is
        /// told of the damage (and the file checked again), unless `known`: a
        /// table a check found damaged already, read while it is built again.
        void readPastDamage(List list, bool known = false) const;
        bool readsPastDamage(List list) const;
        /// Whether any list is read past damage.
        bool readsPastDamage() const { return !pastDamage_.empty(); }
        /// The rows of a list read past damage that could not be read.
        struct LostRows {
            List list;
            /// How many; nothing when the table's own index cannot tell either.
            std::optional<std::size_t> count;
        };
        std::vector<LostRows> lostRows() const;
        /// The versions among them, each by what the history's index still
        /// tells of it (its note's title now and when it was recorded; its
        /// id stays empty), newest first; empty when the index cannot tell.
        std::vector<UnreadableVersion> lostVersions() const;
        /// The ids of the kept history files the history's attachment entries
        /// name that no readable row holds.
        std::vector<std::string> lostHistoryFiles() const;
        /// Hands the bytes of the kept history file `id` to `each` a piece at
        /// a time, never holding the whole file; false when there is none.
        bool historyAssetInPieces(const std::string& id,
                                  const std::function<void(const std::uint8_t*, std::size_t)>& each) const;
        /// The workflow document, as snapshot() reads it.
        std::optional<LibraryWorkflow::Document> workflow() const;
        /// A mark that is the same for two snapshots of this store only when
        /// nothing the snapshot holds changed between them (no change of
        /// this store to the rows, no commit of another connection to the
        /// library file, the same workflow file); empty when the store
        /// cannot tell.
        std::string changeMark() const;

    private:
        friend class NoteRepository;
        SnapshotRows(const NoteRepository& store, db::Connection& db) : store_(store), db_(db) {}
        /// Calls `each` for every row of `list` as its query above reads it,
        /// or, read past damage, for every row that can be read.
        void eachRow(List list, const std::function<void(const db::ColumnReader&)>& each) const;
        /// The row ids of `list` that can be read, in rowid order (read once).
        const std::vector<std::int64_t>& readableRows(List list) const;
        /// The history's readable row ids in history order (read once).
        const std::vector<std::int64_t>& readableHistory() const;
        const NoteRepository& store_;
        db::Connection& db_;
        mutable std::set<List> pastDamage_;
        mutable std::map<List, std::vector<std::int64_t>> readable_;
        mutable std::optional<std::vector<std::int64_t>> readableHistory_;
        /// The rows each list leaves out with the notes that do not decode.
        mutable std::map<List, std::set<std::int64_t>> leftOut_;
        mutable std::vector<UndecodableRecord> leftOutNotes_;
        mutable std::set<std::string> versionsWithNotes_;
    };

    /// withSnapshotForBackup for a library of any size: `read` gets the
    /// snapshot's rows inside the one read transaction that also leases every
    /// attachment file; then `body` runs outside any transaction, and the
    /// leases are given back and retired files cleaned however it ends.
    /// Refused in the same way during a library replacement.
    template <class Read, class Body>
    auto withStreamedSnapshotForBackup(bool allowDuringRestore, Read&& read, Body&& body) {
        const std::vector<std::string> leased =
            leasedRows(allowDuringRestore, [&](const SnapshotRows& rows) { read(rows); });
        struct Release {
            NoteRepository& store;
            const std::vector<std::string>& paths;
            ~Release() { store.endBackup(paths); }
        } release{*this, leased};
        return body();
    }

    /// Marks the library as being replaced and runs `body`; meanwhile edits,
    /// attachment saves, tag renames, protection changes, version restores and
    /// backups not allowed during a restore are refused. Refused with
    /// YelkError::unavailable while a backup holds leases or another
    /// replacement runs; the mark is cleared however `body` ends.
    template <class Body>
    auto withLibraryRestore(Body&& body) {
        beginLibraryRestore();
        struct Clear {
            NoteRepository& store;
            ~Clear() { store.endLibraryReplacement(); }
        } clear{*this};
        return body();
    }

    /// Replaces every note, attachment record, tag preference, link, history
    /// version and history file with the snapshot's, all at once (the
    /// library is built as a new database file that takes the old one's
    /// place in one step), and queues every note, attachment and tag
    /// preference for sync; metadata stays, except that the replacement
    /// clears the record of a restore in progress. The snapshot's workflow
    /// document, when it has one, replaces "Workflow.json" (put back when the
    /// replacement fails).
    /// Attachment files are not touched. Refuses an invalid history or
    /// workflow document (YelkError::invalidArchive) before changing anything.
    void restore(const Snapshot& snapshot);

    /// Takes the records of a replacement one at a time, inside its write
    /// transaction; the kinds may come in any order, versions newest first.
    class RestoreSink {
    public:
        virtual ~RestoreSink() = default;
        virtual void note(const Note& note) = 0;
        virtual void attachment(const Attachment& attachment) = 0;
        virtual void tag(const TagPreference& tag) = 0;
        virtual void link(const NoteLink& link) = 0;
        virtual void version(const NoteVersion& version) = 0;
        virtual void historyAsset(const NoteHistoryAsset& asset) = 0;
        /// True when the sink already holds the history file `id` with bytes
        /// that match it and keeps it as the feed's own: the feed then need
        /// not read and give its bytes.
        virtual bool keepsHistoryAsset(const std::string& id) {
            (void)id;
            return false;
        }
    };

    /// A replacement library built as a new database file beside the
    /// library's and not yet in place; dropped before it is put in place, the
    /// file is thrown away.
    class PreparedRestore {
    public:
        PreparedRestore(PreparedRestore&&) noexcept;
        PreparedRestore& operator=(PreparedRestore&&) noexcept;
        ~PreparedRestore();

    private:
        friend class NoteRepository;
        PreparedRestore(std::unique_ptr<files::AtomicFileWriter> file, std::unique_ptr<db::Database> database,
                        std::vector<std::pair<std::string, Data>> carried);
        std::unique_ptr<files::AtomicFileWriter> file_;
        /// The new file, open while it is built.
        std::unique_ptr<db::Database> database_;
        /// The metadata read when it was begun, which the new file takes over.
        std::vector<std::pair<std::string, Data>> carried_;
        /// Versions are numbered down from -1 in the order they are given.
        std::int64_t versionRowid_ = 0;
        enum class Step { filling, finishing, built } step_ = Step::filling;
    };

    /// restore(_:) for a library of any size, with records the caller
    /// tests as the package test does, in steps, so that the new library can
    /// be built while other work runs:
    /// - prepareRestore makes the new database file beside the library's and
    ///   reads the metadata it carries over.
    /// - fillRestore writes the records `feed` gives the sink (it may be
    ///   called more than once), and finishRestore then writes `tombstones`
    ///   (see restoreTombstones), builds the full-text index once and
    ///   flushes the file, telling the thread's progress meter how far it
    ///   has come in notes. Both read and write nothing but the new file, so
    ///   they may run on another thread while the library is read and
    ///   written, one after the other.
    /// - commitRestore puts the built library in place of the library's in
    ///   one step, together with the workflow document `workflow`, as
    ///   restore(_:) does; refuses an invalid workflow document before
    ///   anything else.
    /// A failure of any step, of `feed` too, leaves the library as it was.
    PreparedRestore prepareRestore();
    void fillRestore(PreparedRestore& prepared, const std::function<void(RestoreSink&)>& feed);
    void finishRestore(PreparedRestore& prepared, const std::vector<Note>& tombstones);
    void commitRestore(PreparedRestore& prepared, const std::optional<LibraryWorkflow::Document>& workflow);
    /// Every stored note whose id `kept` lacks, in the order the library
    /// stores them, as a deleted note with its revision raised by one and
    /// `time` as its modification time: a restore of records with the ids
    /// `kept` writes them, so that the deletion reaches other devices.
    std::vector<Note> restoreTombstones(const std::set<Uuid>& kept, Date time) const;

    /// The bytes the library's records and its kept history files take as
    /// stored: about what a backup package of the library reads and writes.
    StoredBytes storedBytes() const;

    /// Records, in one write transaction, that a restore is about to move
    /// "Attachments" aside to the folder `previousAssetsName` in the root and,
    /// when `replacesWorkflow`, to replace "Workflow.json" (its bytes are kept
    /// in the record). Until restore(_:) commits, opening the library puts
    /// both back, so a crash in between leaves the library as it was.
    void recordRestoreInProgress(const std::string& previousAssetsName, bool replacesWorkflow);
    /// Clears that record once a failed restore has put everything back itself.
    void clearRestoreInProgress();

    /// Checks that the snapshot's history is consistent with its notes and
    /// history files; throws YelkError::invalidArchive naming the first breach.
    static void validateHistory(const Snapshot& snapshot);

    /// validateHistory taking the snapshot a record at a time, holding only
    /// ids and protection keys: first every version id, history file and note
    /// (in any order), then checkRecords(), then each version with check(),
    /// then finish(). Each step throws the refusal validateHistory would.
    class HistoryCheck {
    public:
        /// What the tests of one version read of it, small enough to keep
        /// for every version of a library until its notes are known.
        struct VersionFacts {
            struct Entry {
                Uuid id;
                Uuid noteID;
                bool isEncrypted = false;
                bool hasText = false;
                std::string contentID;
            };
            Uuid noteID;
            bool finiteTime = false;
            /// The kept note's envelope without its body, when it is protected.
            std::optional<EncryptionEnvelope> key;
            bool hasMarkdown = false;
            std::vector<Entry> attachments;
            std::vector<std::pair<Uuid, Uuid>> links;  // source and target
            bool hasEncryptedLinks = false;

            static VersionFacts of(const NoteVersion& version);
        };

        void addVersionID(const Uuid& id);
        /// A history file, and whether its id is the digest of its bytes.
        void addAsset(const std::string& id, bool matchesChecksum);
        void addNote(const Note& note);
        /// The tests of duplicate versions, files and notes and of the files' checksums.
        void checkRecords();
        /// The tests of one version against the notes and history files.
        void check(const NoteVersion& version);
        /// The same on the facts of a version.
        void check(const VersionFacts& version);
        /// Refuses history files that no version checked names.
        void finish() const;

    private:
        std::vector<Uuid> versionIDs_;
        std::vector<std::string> assetIDs_;  // sorted by checkRecords()
        bool allAssetsMatch_ = true;
        bool duplicateNotes_ = false;
        /// Each note's protection: the envelope without its body, or nothing.
        std::map<Uuid, std::optional<EncryptionEnvelope>> notes_;
        std::set<std::string> referenced_;
    };

    /// Folders that whole-library operations make in and beside the library,
    /// named here so that opening the library finds what an interrupted one
    /// left: the safety backups a restore writes first, the automatic backups'
    /// default folder, the staging folder of a backup package being written
    /// (and the name rotation gives a package it deletes), the staging folder
    /// of the attachment files a restore copies in, and the folder the
    /// replaced attachment files move to (opening the library moves back no
    /// other folder). The prefixes are followed by a fresh UUID.
    static constexpr const char* safetyBackupsFolder = "SafetyBackups";
    static constexpr const char* automaticBackupsFolder = "AutomaticBackups";
    static constexpr const char* backupStagingPrefix = ".yelk-backup-";
    static constexpr const char* restoreStagingPrefix = "Restore-";
    static constexpr const char* previousAssetsPrefix = "PreviousAssets-";
    /// The library's database file in the root.
    static constexpr const char* databaseFileName = "Library.sqlite";
    /// The names of the items of the library folder `root` that are symbolic
    /// links among those the library keeps there itself: its database with
    /// its journal, write-ahead log and shared-memory index, its lock file,
    /// "Attachments", "Workflow.json", "AutomaticBackups", "SafetyBackups",
    /// "SyncUploads", "Recovered Attachments" and the folders of a restore
    /// ("Restore-", "PreviousAssets-"). Links are never followed.
    static std::vector<std::string> linkedItems(const std::filesystem::path& root);
    /// The library's lock file in the root: held shared by every store open
    /// on the library; held exclusively only by one that is opening while no
    /// other is, and by whatever must know that no store has it open.
    static constexpr const char* libraryLockName = "Library.lock";

private:
    friend struct NoteRepositoryProbe;

    /// The message of every edit refused while a library restore runs.
    static constexpr const char* restoringMessage =
        "Yelk is restoring this library. Your edit has not been saved yet; try again when restoration finishes.";
    /// The metadata key of a restore in progress: what opening the library
    /// puts back when the restore stopped before its transaction committed.
    static constexpr const char* restoreRecordKey = "restore.inProgress";

    /// Backup leases and the restore flag of one library folder. Shared by
    /// every store open on that folder in this process.
    struct Leases;

    /// The schema steps, in order.
    static std::vector<db::Migration> migrations();

    // --- Restore guard and leases (the lock is never held across other work) ---

    /// Throws YelkError::unavailable(restoringMessage) while a restore runs.
    void checkNotRestoring() const;
    /// Adds one lease per attachment's file unless a restore runs and
    /// `allowDuringRestore` is false; returns whether the leases were taken.
    bool takeLeases(const std::vector<Attachment>& attachments, bool allowDuringRestore);
    bool takeLeases(const std::vector<std::string>& relativePaths, bool allowDuringRestore);
    /// Gives back the leases `takeLeases` took for the same attachments.
    void releaseLeases(const std::vector<Attachment>& attachments);
    void releaseLeases(const std::vector<std::string>& relativePaths);
    /// Whether a running backup holds the file `relativePath`.
    bool isLeased(const std::string& relativePath) const;
    /// Sets the restore flag when no lease is held and no restore runs;
    /// returns whether it was set.
    bool beginLibraryReplacement();
    /// Clears the restore flag.
    void endLibraryReplacement();

    // --- Row writing (NoteRepositorySave.cpp) -------------------------------------

    /// The stored note with `id`, or nothing.
    std::optional<Note> fetchNote(const Uuid& id, db::Connection& db) const;
    /// The columns of a stored notes row besides its id and payload.
    struct StoredColumns {
        std::string title;
        double modified = 0;
        bool pinned = false, archived = false, trashed = false, deleted = false, isProtected = false;
    };
    /// Writes the note's row, its full-text row and, with `enqueue`, its queue
    /// entry, exactly as given (revision, times, title and tags unchanged).
    /// With the columns of the row as stored, only those that change are
    /// written besides the payload, so indexes over the others stay as they are.
    void write(const Note& note, db::Connection& db, bool enqueue, const StoredColumns* stored = nullptr);
    /// The same without the full-text row, for writers that index in bulk.
    void writeRow(const Note& note, db::Connection& db, bool enqueue, const StoredColumns* stored = nullptr);
    /// The same with the note's record as the store encodes it, made beforehand.
    void writeRow(const Note& note, Data payload, db::Connection& db, bool enqueue,
                  const StoredColumns* stored = nullptr);
    /// Keeps the stored copy as a history version before it is replaced, with
    /// its attachment files (kept once by content id) and its links. Unless
    /// `force`, nothing is kept while the newest version is younger than
    /// `historyCoalescingInterval`; nothing either when only revision and
    /// modification time differ from it. Keeps the newest 50 versions.
    /// Inside writeBesideDamagedRecords, damage met on the way is thrown as
    /// VersionUnrecordable, and a block run again without versions leaves
    /// each out (versionsLeftOut).
    void recordVersion(const Note& note, NoteHistoryReason reason, bool force, db::Connection& db);
    /// recordVersion as it is when nothing is left out.
    void recordEveryVersion(const Note& note, NoteHistoryReason reason, bool force, db::Connection& db);
    /// Drops the versions of the note `noteID` beyond maximumVersionsPerNote,
    /// oldest first, and the history files only they named.
    static void pruneHistory(const std::string& noteID, db::Connection& db);
    /// What save() throws in place of damage met while it recorded a version
    /// (in the history, or the attachment records a version names), or,
    /// with `attachmentText`, while it read the text of the note's
    /// attachments for the search index: SQLite lets no transaction that met
    /// damage write on, so the save is made again without what it could not read.
    struct VersionUnrecordable {
        std::exception_ptr damage;
        bool attachmentText = false;
    };
    /// The save of save() inside its write block (writeBesideDamagedRecords).
    Note saveInside(const Note& given, bool enqueue, db::Connection& db);
    /// Runs `body` as one write block that damaged records do not stop:
    /// when it meets them (VersionUnrecordable), it runs again without what
    /// they would have given (versions, the text of attachments in search
    /// rows), and the damage is told once that committed. Inside a group
    /// the damage fails the group.
    void writeBesideDamagedRecords(const std::function<void(db::Connection&)>& body);
    /// Rebuilds the link rows whose source is `note` from its wiki references.
    void resolveLinks(const Note& note, db::Connection& db);
    /// The links a damaged links table still holds: the rows SQLite can read.
    std::vector<NoteLink> readableLinks(db::Connection& db) const;
    /// Fills a links table made anew: `readable` (readableLinks of the table
    /// it replaces) kept where their notes' references still name them, as a
    /// save keeps them, and every other reference resolved again.
    void rebuildLinks(const std::vector<NoteLink>& readable, db::Connection& db);
    /// The same with `references`, the wiki references of the note's text as
    /// the caller already found them.
    void resolveLinks(const Note& note, const std::vector<WikiReference>& references, db::Connection& db);
    /// Rewrites the references to `target` in the notes that link to it after
    /// its title changed from `oldTitle`.
    void updateLinkLabels(const Note& target, const std::string& oldTitle, db::Connection& db, bool enqueue);
    /// Re-resolves the links of the other unprotected, undeleted notes whose
    /// references `saved` may now resolve or stop making ambiguous, after it
    /// was created (no `oldTitle`) or retitled from `oldTitle`.
    void resolveOtherNotes(const Note& saved, const std::optional<std::string>& oldTitle, db::Connection& db);

    // --- Full-text index (NoteRepositorySearch.cpp) ---------------------------------

    /// Rewrites the note's row of the full-text table; a deleted note keeps none.
    void reindex(const Note& note, db::Connection& db);
    /// Drops the entries of deleted and replaced full-text rows from the index
    /// itself, so text that left the index no longer lingers in the file.
    void purgeSearchIndex(db::Connection& db);

    // --- Queue (NoteRepositoryQueue.cpp) --------------------------------------------

    /// `revision` + 1; a revision that is already the largest 64-bit integer
    /// is refused (YelkError::unavailable) instead of wrapping around.
    static std::int64_t raisedRevision(std::int64_t revision);

    /// Upserts the queue entry of one record.
    static void upsertPending(db::Connection& db, const std::string& recordName, const std::string& kind,
                              std::int64_t revision);
    /// Queues an attachment at one more than its current entry's revision (1 when none).
    static void enqueueAttachment(const Uuid& id, db::Connection& db);
    /// Queues a tag preference at the current time in milliseconds since 1970,
    /// or one more than its entry's revision when that is not earlier.
    void enqueueTagPreference(const Uuid& id, db::Connection& db);

    // --- Attachment records (read side) ------------------------------------------

    /// The attachments of one note, or of the whole library, in stored order.
    std::vector<Attachment> fetchAttachments(const std::optional<Uuid>& noteID, db::Connection& db) const;

    /// The record in a row's "payload" column. A note that does not decode
    /// is named in the error when the row also holds its "id" and "title".
    template <class Record>
    static Record decodePayload(const db::Row& row) {
        if constexpr (std::is_same_v<Record, Note>) {
            try {
                return payloadRecord<Note>(row);
            } catch (const json::DecodingError& error) {
                throw damagedNote(row, error);
            }
        } else {
            return payloadRecord<Record>(row);
        }
    }
    template <class Record>
    static Record payloadRecord(const db::Row& row) {
        if (const auto* bytes = std::get_if<Data>(&row["payload"])) return decodedRecord<Record>(*bytes);
        return decodedRecord<Record>(row.data("payload"));
    }
    /// `error` of the note in `row`, told with the note's title and id when
    /// the row holds them, so the user knows which note is damaged.
    static json::DecodingError damagedNote(const db::Row& row, const json::DecodingError& error);
    /// The same for the note of `id` titled `title`.
    static json::DecodingError damagedNote(std::string_view id, std::string_view title,
                                           const json::DecodingError& error);
    /// The note in a row read in place whose columns `id`, `title` and
    /// `payload` are at those places; named in the error when it does not decode.
    static Note decodeNoteInPlace(const db::ColumnReader& row, int id, int title, int payload);
    /// What the noteHistory row `row` (its "id", "noteID" and "recorded"),
    /// whose record does not decode, and its note's row still tell.
    static UnreadableVersion unreadableVersion(db::Connection& db, const db::Row& row);
    /// The records in the "payload" column of every row of `sql` that
    /// decode, the rows' "rowid" and "id" (and a note's "title") read too:
    /// a row whose record does not decode is left out and kept among the
    /// undecodable records of `table`.
    template <class Record>
    std::vector<Record> decodableRecords(db::Connection& db, std::string_view table, const std::string& sql,
                                         const std::vector<db::Value>& arguments = {}) const {
        std::vector<Record> out;
        db.forEachRow(sql, arguments, [&](const db::Row& row) {
            try {
                out.push_back(payloadRecord<Record>(row));
            } catch (const json::DecodingError&) {
                keepUndecodable(table, row);
            }
        });
        return out;
    }
    /// Keeps the record of `row` of `table` (its "rowid", "id" and, when
    /// read, "title") among those that do not decode.
    void keepUndecodable(std::string_view table, const db::Row& row) const;
    /// The records in the "payload" column of every row of `sql`.
    template <class Record>
    static std::vector<Record> decodePayloads(db::Connection& db, const std::string& sql,
                                              const std::vector<db::Value>& arguments = {}) {
        std::vector<Record> out;
        db.forEachRow(sql, arguments, [&](const db::Row& row) { out.push_back(decodePayload<Record>(row)); });
        return out;
    }

    /// Folds the write-ahead log into the library file and empties it, so
    /// that no page a commit replaced lingers in either (at opening, when an
    /// interrupted run left a log). Best effort: never fails.
    void foldWriteAheadLog() noexcept;
    /// Closes "Library.sqlite" (both connections, once the blocks running now
    /// have ended), runs `whileClosed`, in which the file may be exchanged for
    /// another, and opens it again; what the store kept of the old file, its
    /// decoded notes and its change counts, starts afresh. Throws what
    /// `whileClosed` or the opening threw.
    void reopenDatabase(const std::function<void()>& whileClosed);

    /// Calls the test fault hook at a named step, when one is set.
    void checkpoint(std::string_view step);

    /// What a repair did: the objects it built again, and its mend of
    /// damaged records, with what that counted.
    struct Repair {
        std::set<std::string> rebuilt;
        LibraryIntegrity::Mend mend;
        /// Whether the vacuum failed on a page the disk couldn't read.
        bool unreadableUnused = false;
        /// The disk's state that stopped a step (a full disk, say), if any.
        std::optional<platform::StorageFailure> stopped;
        /// The header put right in place, to put back when the file does not
        /// read with it either.
        std::optional<db::HeaderMend> header;
        /// A step failed with `error`: kept when the disk's state is why.
        void failed(const std::exception& error);
    };
    /// Mends in place what `finding` found damaged short of the notes: the
    /// damaged records tables from the rows that can be read, once the file
    /// is kept whole beside the library (keepDamagedCopy), and what is
    /// derived (an index of damaged records that stay so is left); then
    /// vacuums the pages they used away (and a damaged free list with them)
    /// unless damaged records stay. The copy, the reading and the rewriting
    /// are one turn that no other write enters; a mend that fails removes
    /// its copy. Its failures are left to the next check.
    Repair repair(const LibraryIntegrity::Finding& finding);
    /// A damaged file kept beside the library, and the pages of it (1 is the
    /// first) the disk couldn't read, which the copy holds as zeros.
    struct KeptCopy {
        std::filesystem::path path;
        std::vector<std::uint32_t> unreadable;
    };
    /// Copies "Library.sqlite" (and its log) to "Library (damaged
    /// <time>).sqlite" in the library folder (damagedItemName), page by page
    /// as SQLite reads the file: a page the disk will not read is written as
    /// zeros, and named.
    KeptCopy keepDamagedCopy();
    /// Builds the derived objects `derived` (as LibraryIntegrity names them)
    /// again from the notes, and the records tables `records` afresh, in
    /// place, in one transaction: the mend's steps, each below. Reads every
    /// row the damaged tables hold (readRecords) and, with `keptCopy` (where
    /// the damaged file was kept), those their leaf pages hold that SQLite
    /// cannot reach (addAccountedRows: a root or interior page lost, a child
    /// pointer astray); writes the tables afresh, parents first
    /// (writeAfresh); counts each table against the rows the file held
    /// (MendRows::lackedBy), and lists the copy among the damaged databases
    /// read back only when the library lacks none of them. What it did and
    /// counted, for the records; nothing for derived objects alone.
    LibraryIntegrity::Mend rebuildInPlace(const std::set<std::string>& derived, const std::set<std::string>& records,
                                          const std::filesystem::path& keptCopy = {});
    /// The rows of one damaged records table a mend writes back.
    struct MendRows {
        DamagedLibraryReader::TableShape shape;
        std::vector<std::string> columns;
        /// The column of the table's key index and every key it holds, where it reads whole.
        std::optional<std::pair<std::string, std::set<std::string>>> keyIndex;
        std::vector<std::vector<db::Value>> rows;
        /// The row ids of the rows SQLite read, while only those are in `rows`.
        std::vector<std::int64_t> rowids;
        /// The keys of `rows`, once settled.
        std::set<std::string> keys;
        /// Rows whose own bytes did not read, rows without a value the table
        /// requires, and whether SQLite could not read its whole tree.
        std::size_t unreadRows = 0, incomplete = 0;
        bool treeUnread = false;

        /// Leaves out the rows without a value the table requires, and takes their keys.
        void settle();
        /// How many held rows the damage took (LibraryIntegrity::Mend::unreadable).
        std::size_t unreadable() const;
        std::size_t held() const { return keys.size(); }
        /// Writes the rows into the table `table` made afresh; a row a
        /// constraint refuses (its note no page holds) is left out.
        void insertInto(db::Connection& db, const std::string& table) const;
        /// How many of the keys the table of `db` lacks.
        std::size_t lackedBy(db::Connection& db) const;
    };
    /// Every row of the tables `records` SQLite still reads, each table with its key index.
    static std::map<std::string, MendRows> readRecords(db::Connection& db, const std::set<std::string>& records,
                                                       const std::vector<DamagedLibraryReader::TableShape>& shapes);
    /// Adds the rows `accounting` gives each table and drops those SQLite
    /// read on a page of another table.
    static void addAccountedRows(std::map<std::string, MendRows>& rows,
                                 const DamagedLibraryReader::Accounting& accounting);
    /// Takes `objects` out of the schema, makes them again and fills the
    /// records tables with `rows`, parents first, inside a write block.
    void writeAfresh(db::Connection& db, const std::set<std::string>& objects,
                     const std::map<std::string, MendRows>& rows);
    /// Lists the damaged database `copy` among those read back (`listed`), or takes it off the list.
    static void listReadBack(db::Connection& db, const std::filesystem::path& copy, bool listed);
    /// Gives the files in "Attachments" that no record names their records
    /// again where the notes and their versions tell whose they are, or
    /// else the newest automatic backup that kept the record
    /// (LostAttachmentRecords), inside the mend of the attachment records;
    /// the others stay for opening to keep as of unknown origin. Queues
    /// nothing: a record made again is one the library had.
    void recordLostAttachmentsAgain(db::Connection& db);
    /// At opening: an attachment record whose stored bytes do not decode (a
    /// byte the disk changed) is made again as recordLostAttachmentsAgain
    /// makes a lost one, in place of the row; one nothing tells stays as it is.
    void recordUndecodableAttachmentsAgain();
    /// The row ids of `table` whose rows can be found (see SnapshotRows), in order.
    static std::vector<std::int64_t> readableRowids(db::Connection& db, const std::string& table);
    /// Creates the full-text table's secure-delete option where SQLite knows
    /// it (see migration "v2-secure-search").
    static void secureSearchDeletes(db::Connection& db);

    // --- Attachments (NoteRepositoryAttachments.cpp) ---------------------------------

    /// Writes an attachment's row after checking its file name and, with
    /// `enqueue`, queues it at one more than its current queue revision.
    void writeAttachment(const Attachment& attachment, db::Connection& db, bool enqueue);
    /// saveAttachment's write inside the caller's transaction; a version of
    /// the note first only when `recordsVersion`.
    void storeAttachment(const Attachment& attachment, bool enqueue, bool recordsVersion, db::Connection& db);

    // --- Note history (NoteRepositoryHistory.cpp) -----------------------------------

    /// Stores `version` under its id, replacing a version with the same id.
    void writeVersion(const NoteVersion& version, db::Connection& db);
    /// Deletes the kept files that no attachment entry of any version names.
    static void dropUnusedHistoryFiles(db::Connection& db);
    /// The same for the kept files `ids` alone.
    static void dropUnusedHistoryFiles(db::Connection& db, const std::vector<std::string>& ids);
    /// Keeps the attachment file `file` among the history files and returns
    /// its content id: hashed a piece at a time, and copied into the database
    /// the same way only when no history file holds that id yet (one that
    /// does is referred to as it is). Never holds the file whole.
    static std::string keepHistoryFile(const std::filesystem::path& file, db::Connection& db);
    /// Every stored version of one note, newest first.
    /// The versions of a note that can be read, newest first; the row id of
    /// each one whose record does not decode is added to `unreadable`.
    std::vector<NoteVersion> fetchVersions(const Uuid& noteID, db::Connection& db,
                                           std::vector<std::string>& unreadable) const;
    /// The stored version with `versionID`, or nothing.
    std::optional<NoteVersion> fetchVersion(const Uuid& versionID, db::Connection& db) const;

    // --- Protection changes (NoteRepositoryProtection.cpp) -------------------------------

    /// Rewrites every version of the note `noteID` into the protection of
    /// `destination`: texts, history files and links opened with `sourceKey`
    /// where sealed and sealed under `destinationKey` where the destination is
    /// protected; history files no version names any more are dropped.
    void transformHistory(const Uuid& noteID, const Note& destination, const std::optional<SymmetricKey>& sourceKey,
                          const std::optional<SymmetricKey>& destinationKey, db::Connection& db);
    /// The content id of the history file `entry` names, converted into the
    /// new protection (opened with `sourceKey` when sealed, sealed under
    /// `destinationKey` when `sealing`) and kept; the file must still match
    /// its content id (invalidAttachment otherwise).
    std::string convertHistoryFile(const NoteHistoryAttachment& entry, bool sealing,
                                   const std::optional<SymmetricKey>& sourceKey,
                                   const std::optional<SymmetricKey>& destinationKey, db::Connection& db);
    /// Drops removed text from the full-text index, then rewrites the whole
    /// database file outside any transaction, so that nothing of a note's
    /// former state lingers in free pages. Best effort: never fails.
    void compactDatabase() noexcept;

    // --- Library snapshot and replacement (NoteRepositorySnapshot.cpp) ----------------

    /// The whole library, read inside the caller's transaction.
    Snapshot snapshot(db::Connection& db) const;
    /// The library's "Workflow.json": nothing when there is no file (or only a
    /// dangling link); refuses a link, more than 1,000,000 bytes or an invalid
    /// document with YelkError::invalidArchive.
    std::optional<LibraryWorkflow::Document> readWorkflow() const;
    /// A snapshot read together with leases on its attachment files, in one
    /// read transaction.
    Snapshot leasedSnapshot(bool allowDuringRestore);
    /// Runs `read` with the library's rows and leases every attachment file,
    /// in one read transaction; returns the leased file names.
    std::vector<std::string> leasedRows(bool allowDuringRestore,
                                        const std::function<void(const SnapshotRows&)>& read);
    /// Gives back a backup's leases and cleans retired files, ignoring a
    /// failure of the cleaning.
    void endBackup(const std::vector<Attachment>& attachments) noexcept;
    void endBackup(const std::vector<std::string>& relativePaths) noexcept;
    /// Opens the new database file `file` that a replacement builds the
    /// library in: without a journal, and without flushes of its own (the
    /// file is flushed before it is put in place).
    static std::unique_ptr<db::Database> openReplacement(const std::filesystem::path& file);

    /// Makes the indexes and planner statistics that only speed lookups up,
    /// where missing.
    static void createLookupIndexes(db::Connection& db);
    /// Sets up the store's state of a connection just opened (outside any
    /// transaction): its change counting and what its index does on deletion.
    void connectionOpened(db::Connection& db);
    /// The same after a replacement moved the connection to a new database
    /// file: also forgets what was read from the old one. Whatever holds a
    /// connection of its own to the library opens it again here.
    void databaseReopened(db::Connection& db);
    /// Fills the full-text index from every stored note and attachment, a
    /// batch of notes at a time, telling the thread's progress meter each
    /// batch's notes (deleted ones too).
    void reindexAll(db::Connection& db);
    /// Whether a backup may start: not during a library replacement unless `allowDuringRestore`.
    bool mayBackUp(bool allowDuringRestore) const;
    /// Sets the restore flag inside a read transaction, or refuses.
    void beginLibraryRestore();
    /// At opening, when a restore's record survived (the restore stopped
    /// before its transaction committed): puts the recorded "Workflow.json"
    /// and "Attachments" back and clears the record. Throws when that fails.
    void finishInterruptedRestore();

    // --- What interrupted operations left (NoteRepositoryLeftovers.cpp) ----------------

    /// At opening, removes what operations of this library left when they
    /// were interrupted, by the names the engine gives those items: the
    /// temporaries of atomic writes in the root and in "Attachments" that no
    /// writer holds; and, when `alone` (no other store anywhere has the
    /// library open, so none of its operations runs), attachment files that no
    /// record names, that are not listed for the retired-file cleaning and
    /// that an interrupted operation marked as its own (the others are kept,
    /// see OpeningReport), restore folders ("Restore-", and "PreviousAssets-" that no restore
    /// record names) and backup staging folders in "SafetyBackups" and
    /// "AutomaticBackups". Best effort: what can't be removed now is removed
    /// at a later opening.
    void removeLeftovers(bool alone) noexcept;
    /// Attachment files in "Attachments" that no record names, no retired
    /// listing holds and no backup leases.
    std::vector<std::string> unreferencedAttachmentFiles() const;

    // --- Decoded notes (NoteRepositoryCache.cpp) ------------------------------------

    /// Starts the cache: every row this connection writes leaves it, and a
    /// rollback empties it.
    void watchNoteRows();
    /// A statement listing notes: the rows of the notes table (as "n") where
    /// `condition` holds, in `order`.
    struct ListStatement {
        enum class Order {
            /// By rowid: the table's storage order.
            storage,
            /// Pinned first, then newest "modified" first, then by id text.
            list,
        };
        /// SQL over the columns of "n" (empty: every row), with `arguments`.
        std::string condition;
        std::vector<db::Value> arguments;
        Order order = Order::storage;
        /// Only the first rows (in list order only).
        std::optional<std::size_t> limit;
        /// Whether `condition` reads nothing but the row's own columns, so
        /// that the rows written since an earlier read are all that can have
        /// joined or left the result: its rows are kept and patched.
        bool rowsOnly = false;
        /// SQL giving the rowids of the rows `condition` selects, with the
        /// same `arguments`, read when the rows are read with their notes;
        /// empty: those of "notes n" where `condition` holds. A search gives
        /// a join led by the full-text index, which costs less there than
        /// the condition's lookups by id.
        std::string rowids;
    };
    /// The notes of the rows `statement` selects, in its order. Notes whose
    /// row is unchanged since they were decoded come from the cache; the
    /// others are read and decoded with one statement and kept. A statement
    /// over the rows alone reads again only the rows written since its last
    /// read.
    std::vector<SharedNote> cachedNotes(db::Connection& db, const ListStatement& statement) const;
    /// Forgets every decoded note (after a rewrite that can renumber rows).
    void forgetDecodedNotes() const;

    std::filesystem::path root_;
    /// Tells this store's change marks from any other's, and from its own
    /// before its database file was replaced.
    std::string instance_ = Uuid::random().string();
    /// How many rows of the tables a snapshot holds this store's connection
    /// wrote (see SnapshotRows::changeMark); declared before the connection,
    /// whose watcher counts them, so it outlives it.
    std::unique_ptr<std::atomic<std::uint64_t>> snapshotChanges_ = std::make_unique<std::atomic<std::uint64_t>>(0);
    std::filesystem::path assetsURL_;
    std::shared_ptr<Clock> clock_;
    /// Declared before the connection, whose watchers use it, so it outlives it.
    std::unique_ptr<NoteCache> noteCache_;
    /// The decoded notes of reads that run beside the writes, on the reading
    /// connection, which no watcher follows.
    std::unique_ptr<NoteCache> besideWritesCache_;
    /// The records that reads found not to decode; declared before the
    /// connection, whose watchers use it.
    std::unique_ptr<UndecodableRecords> undecodable_;
    std::unique_ptr<db::Database> database_;
    std::shared_ptr<Leases> leases_;
    /// "Library.lock", held for the store's life; absent when it could not
    /// be opened (the store then never takes itself to be alone).
    std::unique_ptr<LibraryOpenLock> openLock_;
    /// The full-text index removes deleted entries itself (FTS5 secure-delete).
    bool searchDeletesSecurely_ = false;
    std::function<void(std::string_view)> faultHook_;
    /// What waits for the end of the group that this store's database runs
    /// (inOneTransaction); only its own thread touches it.
    struct GroupActions {
        std::vector<std::function<void()>> onRollback;
        bool cleanRetiredAssets = false;
        /// New attachment files of operations inside the group, settled when
        /// it ends (after the undo actions when it is rolled back).
        std::vector<std::filesystem::path> newFiles;
    };
    GroupActions* group_ = nullptr;
    OpeningReport openingReport_;
    /// The one owner of damage met in the file (refusing writes, telling the
    /// watcher, lifting the refusal after a check); made with the connection.
    std::unique_ptr<LibraryDamage> damage_;
    /// See versionsLeftOut().
    std::atomic<std::size_t> versionsLeftOut_{0};
    /// A block of writeBesideDamagedRecords runs, and what it leaves out;
    /// only read and set inside write blocks, which run one at a time.
    bool besideDamagedRecords_ = false;
    bool leavingVersionsOut_ = false;
    bool leavingAttachmentTextOut_ = false;
    /// Removes the marker of each of `files` unless the file is still there
    /// while its records were not stored; ignores failures (opening finishes).
    static void settleNewFiles(const std::vector<std::filesystem::path>& files, bool stored) noexcept;
    /// Moves the attachment files of unknown origin that no record names to
    /// "Recovered Attachments/<day>"; removes those an interrupted operation
    /// wrote (marked) and the markers whose work ended.
    void keepUnknownAttachmentFiles() noexcept;
};

/// Turns the text typed into the search field into a full-text query.
struct SearchService {
    /// The FTS5 query of a search text: each word a quoted prefix phrase,
    /// joined with " AND "; empty when the text holds no searchable word.
    static std::string pattern(const std::string& query);
    /// The same as `repository.notes(filter, query)`.
    std::vector<Note> search(const std::string& query, const LibraryFilter& filter,
                             const NoteRepository& repository) const;
};

}  // namespace yelk
