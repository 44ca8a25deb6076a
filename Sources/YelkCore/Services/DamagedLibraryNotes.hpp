#pragma once
// The notes a damaged library still holds, brought back into the library
// restored in its place: once a restore set the damaged database aside as
// "Library (damaged <time>).sqlite" (its attachment files as "Attachments
// (damaged <time>)"), every note still readable there that the restored
// library lacks, or holds only in an older version, comes back beside what
// the restored library holds, never over it.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "YelkCore/Markdown/MarkdownEngine.hpp"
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
    };

    /// Brings the notes still readable in the damaged database
    /// `setAsideDatabase` (read, never written) into `repository`: a note
    /// the library lacks comes back as it was (a protected one still
    /// sealed), with its attachment records; a note the library holds in an
    /// older version comes back as a copy beside it, its title line ending in
    /// copySuffix (NoteCopy::titledText; a protected copy's stored title, till
    /// it is unlocked), with
    /// copies of its attachment files; a note the library holds as new or
    /// newer, and a deleted note, stay out. The files come from
    /// `attachmentsFolder`, else from the library's own folder when a file of
    /// that name is there; an attachment whose file is nowhere stays out. A
    /// copy's id comes from the record it copies, so bringing the same file
    /// back again stores nothing twice. What the library holds is looked at
    /// inside the transaction that stores: a note synced meanwhile is never
    /// overwritten. Everything is stored in one transaction, together with
    /// the mark that this file was read back (readBackKey); a file read back
    /// before whose notes are all here writes nothing. A note the store
    /// refuses, or a protected one whose sealed envelope is not well formed,
    /// stays out and is counted with the unreadable ones. `stopped` is asked
    /// while reading and once more before storing: when it says to stop,
    /// DamagedLibraryReader::Stopped is thrown, nothing is stored and the
    /// file waits for the next reading. Throws the reading's or the store's
    /// error; nothing is stored then.
    static BroughtBack bringBackFromDamaged(const std::filesystem::path& setAsideDatabase,
                                            const std::optional<std::filesystem::path>& attachmentsFolder,
                                            NoteRepository& repository,
                                            const std::function<bool()>& stopped = {});

    /// The damaged databases set aside in the library folder whose notes were
    /// not read back yet, oldest name first.
    static std::vector<std::filesystem::path> waiting(const NoteRepository& repository);
    /// Where the attachment files of the damaged database `setAsideDatabase`
    /// were set aside; nothing when no such folder is there.
    static std::optional<std::filesystem::path> setAsideAttachments(const std::filesystem::path& setAsideDatabase);

    /// The library metadata listing the names of the damaged databases read back.
    static constexpr const char* readBackKey = NoteRepository::damagedLibrariesReadBackKey;
    /// What a copy's title ends with.
    static constexpr std::string_view copySuffix = MarkdownEngine::damagedCopyWords;

private:
    /// Stores `note` as it was, inside the caller's group, with each of
    /// `attachments` under its own id and a copy of its file (`sources`, in
    /// the same order) under a new name.
    static void bringBackAsItWas(const Note& note, const std::vector<Attachment>& attachments,
                                 const std::vector<std::filesystem::path>& sources, NoteRepository& repository);
};

}  // namespace yelk
