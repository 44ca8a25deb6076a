#pragma once
// The notes a damaged library still holds, brought back into the library
// restored in its place: once a restore set the damaged database aside as
// "Library (damaged <time>).sqlite" (its attachment files as "Attachments
// (damaged <time>)"), every note still readable there that the restored
// library lacks, or holds only in an older version, comes back beside what
// the restored library holds, never over it, with the history of notes, the
// tag settings, the sync queue and the metadata the file still holds.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "YelkCore/Markdown/MarkdownEngine.hpp"
#include "YelkCore/Store/DamagedLibraryReader.hpp"
#include "YelkCore/Store/NoteRepository.hpp"

namespace yelk {

class DamagedLibraryNotes {
public:
    DamagedLibraryNotes() = delete;

    /// What one reading of a damaged database brought back.
    struct BroughtBack {
        /// Notes stored: those the library lacked, as they were, and copies
        /// of those it held in an older version.
        std::size_t notes = 0;
        /// How many of them are copies.
        std::size_t copies = 0;
        /// Notes of the damaged file that the library lacks and that did not
        /// come back: those the file names without holding them whole, and
        /// those the store refused (a record no note of the store could be).
        std::size_t unreadable = 0;
        /// The titles of those whose title the damaged file still holds.
        std::vector<std::string> unreadableTitles;
        /// Notes of the damaged file, read or not, that the library holds
        /// and that did not come back as copies.
        std::size_t held = 0;
        /// Notes the library lacked whose own record is lost, stored from the
        /// newest version their history kept (not counted in `notes`).
        std::size_t fromLastVersion = 0;
        /// Earlier versions of notes, history files and tag settings stored.
        std::size_t versions = 0;
        std::size_t historyFiles = 0;
        std::size_t tags = 0;
        /// Entries of the sync queue and metadata keys stored.
        std::size_t queued = 0;
        std::size_t metadata = 0;
        /// Whether the sync's change token stayed behind (some note the
        /// file held did not come back whole), so that the next sync
        /// fetches every change again and the server's copies fill the gap.
        bool syncFetchesAll = false;
        /// By table, the rows of the user's records the file holds whole,
        /// each under its own key, that the library lacks once every note is
        /// in, as counted then: of its notes and tag settings, of the
        /// attachment records of the notes it holds as the file has them
        /// (those back as they were, or brought back before), and of the
        /// versions of the notes the library holds. A table that lacks none
        /// is left out. The file is read back only when this is empty.
        std::map<std::string, std::size_t> lacking{};

        /// Adds what another reading brought back.
        BroughtBack& operator+=(const BroughtBack& other);
    };

    /// Brings the notes still readable in the damaged database
    /// `setAsideDatabase` (read, never written) into `repository`: a note
    /// the library lacks comes back as it was, with its own dates, revision,
    /// pinned, archive and trash state (a protected one still sealed), with
    /// its attachment records; a note the library holds in an older version
    /// comes back as a copy beside it, a new note whose title line ends in
    /// copySuffix (NoteCopy::titledText; a protected copy's stored title, till
    /// it is unlocked), with copies of its attachment files, in the archive
    /// or the trash where the note was; a note the library holds as new or
    /// newer, and a deleted note, stay out. The files come from
    /// `attachmentsFolder`, else from the library's own folder when a file of
    /// that name is there; an attachment whose file is nowhere stays out. A
    /// copy's id comes from the record it copies, so bringing the same file
    /// back again stores nothing twice. The notes are stored in large
    /// transactions (batches), the bytes of their records told to the
    /// thread's progress meter as they are stored; what the library holds is
    /// looked at inside the transaction that stores: a note synced meanwhile
    /// is never overwritten. The last transaction counts the library against
    /// every row of the user's records the file holds whole (lacking) and,
    /// when it lacks none, lists this file in the library as read back
    /// (readBackKey); once it committed, the mark beside the file tells every
    /// later library too (waiting). Else the file is taken off the list and
    /// waits for the next reading. A note the library
    /// lacks whose own record the file no longer holds whole, while its
    /// history holds a version of it with text, comes back as the newest
    /// such version under its own id, its title line ending in
    /// lastVersionWords (a protected one's stored title), where the lists
    /// showed its row when the file still tells it (its modification date,
    /// pin, archive and trash); one whose versions are all blank stays out,
    /// counted with the unreadable ones. In the last transaction, after the
    /// notes, come the versions, history files and tag settings the file
    /// holds whole (each row of its table whose record decodes as that
    /// table's, under its row's id), as
    /// NoteRepository::storeHistoryAsTheyWere stores them: the versions of a
    /// note whose record does not decode follow the note its text came back
    /// as (NoteCopy::versionsFollowing); then the sync queue's entries and
    /// the metadata, as storeHistoryAsTheyWere stores them, but the sync's
    /// change token when some note the file held did not come back whole
    /// (one it names without holding it whole, one back from its last
    /// version or from a record that does not decode): the next sync then
    /// fetches every change again. A note deleted for good that the library
    /// lacks comes back as its deleted record, so that its deletion still
    /// syncs. A note the store
    /// refuses, or a protected one whose sealed envelope is not well formed,
    /// stays out and is counted with the unreadable ones. `stopped` is asked
    /// while reading and before each transaction: when it says to stop,
    /// DamagedLibraryReader::Stopped is thrown, nothing more is stored and
    /// the file waits for the next reading, which brings the rest. Throws the
    /// reading's or the store's error; what the transaction that failed
    /// would have stored is not stored then.
    static BroughtBack bringBackFromDamaged(const std::filesystem::path& setAsideDatabase,
                                            const std::optional<std::filesystem::path>& attachmentsFolder,
                                            NoteRepository& repository,
                                            const std::function<bool()>& stopped = {});

    /// The damaged databases set aside in the library folder whose notes no
    /// library read back yet, oldest name first: a file is read back once
    /// the mark beside it ("Library (damaged <time>).read-back") names it,
    /// or this library's own list does (a file it lists without the mark is
    /// marked now).
    static std::vector<std::filesystem::path> waiting(const NoteRepository& repository);
    /// The mark beside a damaged database that its notes were read back:
    /// "Library (damaged <time>).read-back", holding the database's size, so
    /// that another file put under the same name later is read all the same.
    static std::filesystem::path readBackMark(const std::filesystem::path& setAsideDatabase);
    /// Where the attachment files of the damaged database `setAsideDatabase`
    /// were set aside; nothing when no such folder is there.
    static std::optional<std::filesystem::path> setAsideAttachments(const std::filesystem::path& setAsideDatabase);

    /// The library metadata listing the names of the damaged databases this
    /// library read back.
    static constexpr const char* readBackKey = NoteRepository::damagedLibrariesReadBackKey;
    /// What a copy's title ends with.
    static constexpr std::string_view copySuffix = MarkdownEngine::damagedCopyWords;
    /// What the title of a note back from its last version ends with.
    static constexpr std::string_view lastVersionSuffix = MarkdownEngine::lastVersionWords;

private:
    /// Stores the copy `id` of the note `found`, inside the caller's group,
    /// with copies of `attachments` (their files at `sources`, in the same order).
    static void storeCopy(const DamagedLibraryReader::FoundNote& found, const Uuid& id,
                          const std::vector<Attachment>& attachments, const std::vector<std::filesystem::path>& sources,
                          NoteRepository& repository);
    /// Stores `notes` as they were, inside the caller's group, each with its
    /// `attachments` under their own ids and a copy of each file (`sources`,
    /// in the same order) under a new name; returns the indexes of the notes
    /// the store left out (their files gone with them). The notes' texts are
    /// taken.
    static std::vector<std::size_t> bringBackAsTheyWere(const std::vector<Note*>& notes,
                                                        const std::vector<std::vector<Attachment>>& attachments,
                                                        const std::vector<std::vector<std::filesystem::path>>& sources,
                                                        NoteRepository& repository);
};

}  // namespace yelk
