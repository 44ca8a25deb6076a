#pragma once
// Turning files into notes and notes into files: import of Markdown, plain
// text and TextBundle files, export as Markdown, plain text, TextBundle and a
// self-contained HTML document; backup packages of the whole library, their
// test and the restore from one.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/Clock.hpp"
#include "Platform/Crypto.hpp"
#include "Platform/Files.hpp"
#include "YelkCore/Store/Models.hpp"
#include "YelkCore/Services/DamagedLibraryNotes.hpp"
#include "YelkCore/Services/LibraryWorkflow.hpp"
#include "YelkCore/Store/NoteRepository.hpp"

namespace yelk {

/// Import and export of single notes and of whole libraries. Holds no state besides its clock; every
/// operation runs synchronously on the caller's thread.
class ImportExportService {
public:
    /// What a note is exported as; stored and passed as its raw value.
    enum class Format { markdown, text, textBundle, html, pdf };

    /// Every format, in the order the export menu lists them.
    static constexpr std::array<Format, 5> allCases{Format::markdown, Format::text, Format::textBundle,
                                                    Format::html, Format::pdf};
    /// The raw value: "markdown", "text", "textBundle", "html" or "pdf".
    static std::string rawValue(Format format);
    /// The format of a raw value; nothing for any other text.
    static std::optional<Format> format(std::string_view rawValue);

    /// The message of an import refused for its file type.
    static constexpr const char* unsupportedFileMessage = "Choose a Markdown, plain text, or TextBundle file.";
    /// The largest Markdown or text file import reads, a bundle's "text.md"
    /// too: far more than any note holds (a long book is a few million
    /// bytes). A larger file is refused with a file error naming it before
    /// anything is read.
    static constexpr std::uint64_t maximumImportedTextBytes = 50'000'000;
    /// The message of an export refused because PDF is rendered by the app.
    static constexpr const char* pdfExportMessage = "PDF export must be rendered by the Mac app.";

    /// The largest manifest a backup package may have (exclusive): far more
    /// than a library of 100,000 notes with their history takes. Manifests are
    /// written and read as streams, so the size costs time, not memory.
    static constexpr std::uint64_t maximumManifestBytes = 16'000'000'000;

    /// A service that takes the creation time of imported notes from `clock`
    /// and refuses backup manifests of `manifestLimit` bytes or more.
    explicit ImportExportService(std::shared_ptr<Clock> clock = Clock::system(),
                                 std::uint64_t manifestLimit = maximumManifestBytes);

    /// Saves the Markdown or text file (".md", ".markdown", ".txt") or the
    /// TextBundle folder (".textbundle") at `url` as a new note and returns it
    /// as last saved; a bundle's links into its "assets" folder become the
    /// note's attachments. Refuses other types with YelkError::unavailable,
    /// files over maximumImportedTextBytes and text that is not UTF-8 before
    /// anything is saved. Assets are read without following any link inside
    /// the bundle. A bad asset link throws
    /// YelkError::invalidAttachment and leaves the note saved with its text as read.
    Note importFile(const std::filesystem::path& url, NoteRepository& repository) const;

    /// Writes `note` to `destination` as `format`: single files atomically, a
    /// TextBundle built in a staging folder beside it (its missing parent
    /// folders made first) and moved into place in one step. Exported files
    /// and folders get the permissions the process's umask leaves. A
    /// protected note needs its `unlockedMarkdown` and `key`
    /// (YelkError::lockedNote otherwise); other notes are written from their
    /// own text. `key` also opens sealed attachment files.
    /// PDF is refused with YelkError::unavailable. A failure leaves an existing
    /// destination as it was and no staging folder behind.
    void exportNote(const Note& note, Format format, const std::filesystem::path& destination,
                    const NoteRepository& repository, const std::optional<std::string>& unlockedMarkdown,
                    const std::optional<SymmetricKey>& key) const;

    /// The complete HTML document of `markdown` titled `title`. Images of
    /// attachments are embedded as data URLs when `repository` is given (sealed
    /// ones only with `key`); unsafe links and raw HTML are dropped. Never fails.
    std::string html(const std::string& markdown, const std::string& title, const NoteRepository* repository,
                     const std::optional<SymmetricKey>& key) const;

    // --- Backup packages ------------------------------------------------------

    /// An earlier version of a note that a backup left out because the
    /// library's own copy of it is damaged: its record does not decode, or
    /// one of its files no longer matches its digest.
    struct LeftOutVersion {
        /// The version's id; nothing when its row's id is not one.
        std::optional<Uuid> id;
        /// The note's title in that version, or, when the version's record
        /// cannot be read, the note's title now; nothing when neither can be read.
        std::optional<std::string> noteTitle;
        std::optional<Date> recordedAt;
        bool operator==(const LeftOutVersion&) const = default;
    };

    /// Records of one kind that a backup left out because the library's own
    /// rows of them cannot be read at all (a page of the database is damaged).
    struct LeftOutRecords {
        enum class Kind { attachments, tagPreferences, links, versions };
        Kind kind;
        /// How many; nothing when the library cannot tell either.
        std::optional<std::size_t> count;
        bool operator==(const LeftOutRecords&) const = default;
    };

    /// What a backup package holds less than the library: nothing, or the
    /// earlier versions it left out, newest first (a version whose row cannot
    /// be read at all has no id), and the records of other kinds it left out.
    struct BackupReport {
        std::vector<LeftOutVersion> leftOutVersions;
        std::vector<LeftOutRecords> leftOutRecords;
        /// With attachment records left out: the library's attachment files
        /// that no readable record names, which the package keeps as they
        /// are in its "Attachments" folder (a restore does not take them in;
        /// they stay in the library's folder too).
        std::vector<std::string> unnamedAttachmentFiles;
        /// The titles of the notes left out because their stored records do
        /// not decode (empty for an untitled one), and the records left out
        /// with them: their attachments, the links from and to them, their
        /// versions and the versions that link to them.
        std::vector<std::string> leftOutNotes;
        std::vector<LeftOutRecords> leftWithNotes;

        /// Whether the package holds less than the library.
        bool leftSomethingOut() const {
            return !leftOutVersions.empty() || !leftOutRecords.empty() || !leftOutNotes.empty();
        }

        /// What to tell the user who made the backup; empty when nothing was left out.
        std::string message() const;
        /// The same for the safety backup of a restore, which also tells that
        /// the backup being restored is fine; empty when nothing was left out.
        std::string restoreMessage() const;
    };

    /// Writes a package of the whole library at `destination` (by convention
    /// ending in ".yelkbackup"), replacing what was there in one step. It is
    /// built in a staging folder beside `destination` (whose missing parent
    /// folders are made first, owner-only like the package) and tested like a
    /// restore would test it before it moves into place; on any failure the
    /// staging folder is removed and `destination` is left as it was. Refused
    /// with YelkError::unavailable while the library is being restored, and
    /// before any file is copied when its manifest would be too large for
    /// the package test to read. A version whose record does not decode, or
    /// a history file whose stored bytes no longer match their digest, does
    /// not fail the backup: those versions (and the versions naming that
    /// file) are left out, everything else is written, and the report names them.
    /// Likewise a damaged page of the database under the versions, history
    /// files, attachment records, tag preferences or links: the rows past it
    /// are read, the rows on it left out and told (a damaged page of the
    /// notes fails the backup). A package that left anything out says so in
    /// a file beside its manifest (backup::leftOutName).
    BackupReport backup(NoteRepository& repository, const std::filesystem::path& destination) const;

    /// Tests the package at `package` as a restore needs it (no links, a
    /// manifest below the limit, every checksum, records that fit together)
    /// and returns its snapshot with its history files. Refusals are
    /// YelkError::invalidArchive; file and decoding errors are passed on.
    NoteRepository::Snapshot validateBackup(const std::filesystem::path& package) const;

    /// Digests of files hashed earlier, each tied to the file it was computed
    /// from (device, inode, size and modification time), so that a file that
    /// is still that very file need not be read and hashed again.
    class FileDigests {
    public:
        /// Remembers `digest` for the file at `file` as it is now.
        void remember(const std::filesystem::path& file, const std::string& digest);
        /// Remembers `digest` for the regular file with `properties`.
        void remember(const files::Properties& properties, const std::string& digest);
        /// The digest remembered for the file at `file`, when it is still that file.
        std::optional<std::string> find(const std::filesystem::path& file) const;
        /// The digest remembered for the regular file with `properties`.
        std::optional<std::string> find(const files::Properties& properties) const;
        /// Every entry as [device, inode, size, modification time, digest].
        json::Json toJson() const;
        /// Throws json::DecodingError.
        static FileDigests fromJson(const json::Json& list);
        bool operator==(const FileDigests&) const = default;

    private:
        struct Entry {
            std::uint64_t size;
            double modified;
            std::string digest;
            bool operator==(const Entry&) const = default;
        };
        std::map<std::pair<std::uint64_t, std::uint64_t>, Entry> entries_;
    };

    /// What a backup leaves for the next one of the same library: the package
    /// it wrote and the digests of the library's attachment files and of the
    /// package's files.
    struct PackageMemory {
        std::filesystem::path package;
        FileDigests digests;
        /// Every file of the package, relative to it, as written and tested.
        std::vector<std::filesystem::path> files;
        /// The library's change mark when the package was written (see
        /// SnapshotRows::changeMark): meaningful only to the same store, so
        /// never kept as JSON.
        std::string libraryMark{};
        /// Whether the package left part of the damaged library out: the
        /// next package is then written whole again, so that it finds and
        /// tells the damage again (never kept as JSON either).
        bool leftSomethingOut = false;

        /// The memory as JSON, to be kept for the backup after the next start.
        json::Json toJson() const;
        /// The memory kept as JSON when it still describes the package at
        /// `package` (its manifest still the very file hashed), else an empty
        /// one: nothing of it is trusted otherwise, and each file it names is
        /// checked again when it is used. Never throws for what it reads.
        static PackageMemory recalled(const json::Json& kept, const std::filesystem::path& package);
    };

    /// backup(_:to:) that reuses the files of `memory.package` whose library
    /// file and package file are both still those `memory` hashed: the new
    /// package's file then shares the old one's storage (a clone, else a
    /// hard link; packages never change) instead of being copied. The staged
    /// package's test reads only files not hashed in this run. Afterwards
    /// `memory` describes the new package (and is emptied when it fails).
    BackupReport backup(NoteRepository& repository, const std::filesystem::path& destination,
                        PackageMemory& memory) const;

    /// The test of validateBackup(_:) without building the snapshot, reading
    /// the manifest as a stream. With `memory` of this very package: when
    /// none of its files changed since it was written and tested, only its
    /// folders are looked at again; otherwise files whose digests it holds
    /// are not hashed again.
    void checkBackup(const std::filesystem::path& package, const PackageMemory* memory = nullptr) const;

    /// Replaces the open library with the package's contents and returns the
    /// safety backup of the library as it was, written first under
    /// "SafetyBackups". Notes the package lacks come back as deleted notes
    /// with a raised revision. A refused package changes nothing and writes no
    /// safety backup; any later failure puts the library back as it was, and
    /// so does opening the library after a crash before the restore committed.
    /// A failure after the package passed its test removes the safety backup
    /// again when the library is as it was, and is thrown as
    /// YelkError::unavailable naming the package and saying what became of
    /// the library; refusals of the package pass as they are.
    /// `safetyBackupReport`, when given, receives what the safety backup left
    /// out of the library's damaged history (see backup).
    std::filesystem::path restore(NoteRepository& repository, const std::filesystem::path& package,
                                  BackupReport* safetyBackupReport = nullptr) const;

    /// Where restoring a damaged library set the damaged one aside, inside
    /// its folder, under names that say so and when: its database, and its
    /// attachment files and workflow document where the restore replaced them.
    struct SetAside {
        std::filesystem::path database;
        std::optional<std::filesystem::path> attachments;
        std::optional<std::filesystem::path> workflow;
        /// The other items of the library that were links (a backup folder,
        /// say), each by its name with where it was set aside, still a link.
        std::vector<std::pair<std::string, std::filesystem::path>> links;
        /// Recover Notes: what came back from the damaged database before
        /// the new library moved in; none when it could not be read (the
        /// library reads it again when it opens).
        std::optional<DamagedLibraryNotes::BroughtBack> broughtBack;
    };

    /// Restores the package into the library folder `root`, whose database
    /// does not open (it is damaged), and returns where the damaged library
    /// now is. The package is tested and the whole new library built in a
    /// folder of its own first; then the attempt is written down (a file
    /// "Library (damaged <time>).restoring" naming the damaged database by
    /// its digest), the damaged database (with its journal), its attachment
    /// folder and its workflow document are set aside as
    /// "Library (damaged <time>).sqlite", "Attachments (damaged <time>)" and
    /// "Workflow (damaged <time>).json" (a number follows the time when one
    /// of these names is taken), the new ones move in, and the new database
    /// takes the damaged one's place last, in one step. Items of the library
    /// that are links are set aside as links, never followed. Until that
    /// step the damaged database stays in place, so a crash at any point
    /// leaves a library that is damaged as before (and the next restore
    /// takes up the attempt it finds written down for that very database)
    /// or the restored one. Nothing of the damaged library is deleted or
    /// replaced. A failure puts everything back and leaves nothing behind;
    /// where putting back fails, its message says what is where. Refused
    /// with YelkError::unavailable while a store has the library open.
    SetAside restoreDamagedLibrary(const std::filesystem::path& root, const std::filesystem::path& package) const;
    /// Sets the damaged library in the folder `root` aside as
    /// restoreDamagedLibrary does (written down first, taken up again after
    /// a stop, nothing deleted or replaced) and puts a new library in its
    /// place, into which DamagedLibraryNotes has read what the damaged file
    /// still holds before it moves in: built apart, each page written once.
    /// Progress is told to the calling thread's meter, in bytes of about
    /// three times the damaged database (its digest, its reading, the storing). When the damaged file cannot be read,
    /// the new library moves in holding nothing and reads it when it opens.
    /// A failure, or `stopped` answering true (DamagedLibraryReader::Stopped),
    /// puts everything back, with a message that says so (or where each item is).
    SetAside recoverDamagedLibrary(const std::filesystem::path& root,
                                   const std::function<bool()>& stopped = {}) const;
    /// The message of that restore refused while a store has the library open.
    static constexpr const char* libraryInUseMessage =
        "Another Yelk window has this library open. Close it, then restore again.";

private:
    /// What the test of a package found: enough to read its records again.
    struct CheckedPackage {
        std::int64_t version = 0;
        /// The digest of each attachment's file, by its relative path; only
        /// the files the records name.
        std::map<std::string, std::string> checksums;
        /// Version 2: the history files in "HistoryAssets", in order.
        std::vector<std::string> historyAssetIDs;
        /// Whether the snapshot carries "history" and (version 1) "historyAssets".
        bool hasHistory = false;
        bool hasInlineHistoryAssets = false;
        std::optional<LibraryWorkflow::Document> workflow;
        /// The SHA-256 of the manifest's bytes as tested.
        std::string manifestDigest;
        /// The ids of the package's notes.
        std::set<Uuid> noteIDs;
    };
    /// Tests the package as a stream (see checkBackup). With `stage`, each
    /// attachment file is tested as it is copied into that folder, so the
    /// copies there are the very bytes tested. With `records`, the
    /// manifest's records also go to that sink in order as they are read (a
    /// failure of the sink is thrown once the package passed its test); the
    /// history files of a version 2 package do not (see giveHistoryFiles).
    CheckedPackage checkedPackage(const std::filesystem::path& package, const FileDigests* known,
                                  const std::filesystem::path* stage = nullptr,
                                  NoteRepository::RestoreSink* records = nullptr) const;
    /// Gives `sink` the history files of the tested version 2 package, each
    /// read again and refused when it no longer matches its id.
    void giveHistoryFiles(const std::filesystem::path& package, const CheckedPackage& checked,
                          NoteRepository::RestoreSink& sink) const;
    /// Tests the package just written in `staging` (its files' digests in
    /// `written`) and returns its manifest's digest; a manifest with the
    /// bytes of the one `memory` remembers tested is not tested again.
    std::string testedManifestDigest(const std::filesystem::path& staging, const PackageMemory* memory,
                                     const FileDigests& written) const;
    /// Reads the tested package's records again and gives each to `sink`;
    /// refuses a manifest or history file changed since the test.
    void readRecords(const std::filesystem::path& package, const CheckedPackage& checked,
                     NoteRepository::RestoreSink& sink) const;
    /// Writes the package; `memory` as in the public overload, when given.
    /// `safetyBackup` only for a restore's own safety backup: it is allowed
    /// during the restore, and its attachment files share the library files'
    /// storage (a clone, else a hard link: the library never changes an
    /// attachment file in place, and the restore moves its folder away).
    BackupReport backup(NoteRepository& repository, const std::filesystem::path& destination, bool safetyBackup,
                        PackageMemory* memory) const;
    /// One attempt at backup(): with `mayTakePreviousManifest`, a package of
    /// an unchanged library shares the previous package's manifest.
    BackupReport writePackage(NoteRepository& repository, const std::filesystem::path& destination,
                              bool safetyBackup, PackageMemory* memory, bool mayTakePreviousManifest) const;
    /// Throws the failure being handled as the failure to restore `package`,
    /// in words that name the package (not the temporaries the restore made)
    /// and say what became of the library: as it was, or put back by its
    /// next opening. The engine's own refusals (a package that cannot be
    /// restored, a library in use) already say so and pass as they are.
    [[noreturn]] static void throwRestoreFailure(const std::filesystem::path& package, bool libraryAsItWas);
    /// The same, ending with `aftermath`: what became of the library.
    [[noreturn]] static void throwRestoreFailure(const std::filesystem::path& package, const std::string& aftermath);
    /// Sets the damaged library in `root` aside and moves in a new library
    /// that `fill` made, in a folder of its own, from nothing (given the
    /// damaged library's attachment folder when it can be read), and that
    /// `fillFromAside` (when given) then adds to from where the damaged
    /// library was set aside (given the new library's folder); a failure,
    /// once undone, goes to `fail` with what became of the library, as the
    /// failure being handled.
    SetAside replaceDamagedLibrary(
        const std::filesystem::path& root,
        const std::function<void(NoteRepository&, const std::filesystem::path*)>& fill,
        const std::function<void(const std::string&)>& fail,
        const std::function<void(const std::filesystem::path&, SetAside&)>& fillFromAside = {}) const;
    /// The restore proper, while the store's replacement flag is set; the
    /// safety backup is written only when `safetyBackupFirst` (a library
    /// that holds nothing yet needs none), and its location returned.
    /// Attachment records the package lacks come back for the files it holds
    /// that no record names, and for those in `damagedAttachments` (the
    /// attachment folder of the damaged library it takes the place of).
    std::filesystem::path restoreReservedLibrary(NoteRepository& repository, const std::filesystem::path& package,
                                                 BackupReport* safetyBackupReport, bool safetyBackupFirst,
                                                 const std::filesystem::path* damagedAttachments = nullptr) const;

    /// Replaces the bundle's asset links in the saved note's text by
    /// references to attachments made from the linked files, and saves it again.
    Note importBundleAssets(const Note& saved, const std::filesystem::path& bundle,
                            NoteRepository& repository) const;
    /// Builds the TextBundle of `text` and the note's attachments at `destination`.
    void exportTextBundle(const Note& note, std::string text, const std::filesystem::path& destination,
                          const NoteRepository& repository, const std::optional<SymmetricKey>& key) const;

    std::shared_ptr<Clock> clock_;
    std::uint64_t manifestLimit_;
};

}  // namespace yelk
