#pragma once
// The latest text of a note that the app could not save before it ended,
// kept in a file of its own outside the library, and its way back into the
// library. The file is named after the note and the time: "Plan (unsaved
// 2024-05-01 09.30.00).md" holds the Markdown of a plain note; a ".json" file
// holds the record of a protected note with the text sealed in its envelope.
// Either comes back as a note of its own beside the original, never over it,
// and only into the library it was kept from: each library keeps its texts in
// a folder of its own in each place the app keeps them. Words of a capture
// that was not saved yet ("Call Ana (captured 2024-05-01 09.30.00).md") come
// back as the new note saving them would have made, under no other title.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Types.hpp"
#include "YelkCore/Store/Models.hpp"
#include "YelkCore/Store/NoteRepository.hpp"

namespace yelk {

class UnsavedChanges {
public:
    UnsavedChanges() = delete;

    /// What the name of a kept file says.
    struct KeptName {
        /// When the text was kept, in local time as the name gives it: "2024-05-01 09.30.00".
        std::string time;
        /// The file holds a protected note's record (".json"), not Markdown (".md").
        bool sealed = false;
        /// The file holds the words of a capture, a new note's Markdown ("captured").
        bool capture = false;
    };
    /// The word a kept draft's name has before the time.
    static constexpr std::string_view draftWord = "unsaved";
    /// The word a kept capture's name has before the time.
    static constexpr std::string_view captureWord = "captured";
    /// What `name` says when it is a name the app gives kept files: a title,
    /// " (unsaved " (" (captured " for a capture) and the time, from the
    /// second file of the same name on ", " and a number, then ").md" or
    /// ").json" (a draft's only); nothing for any other name.
    static std::optional<KeptName> keptName(std::string_view name);

    /// The end of the title of a note brought back from text kept at `name`'s
    /// time: " (unsaved changes of 2024-05-01 09:30:00)".
    static std::string titleSuffix(const KeptName& name);
    /// The text a protected note that came back (from kept changes, or as a
    /// damaged library's copy) takes once it is unlocked, so that its title keeps telling it apart after any edit:
    /// NoteCopy::titledText with the words its stored `title` ends in (those
    /// of a kept draft or of a damaged library's copy), when the title of its
    /// sealed `markdown` does not end in them yet; nothing otherwise.
    static std::optional<std::string> broughtBackText(const std::string& title, const std::string& markdown);

    /// Where the texts kept from one library are.
    struct LibraryPlaces {
        /// The places the app keeps texts in, in the order tried; in each, the
        /// folders of this user's own (files::ownFolders) count.
        std::vector<std::filesystem::path> places;
        /// The root folder of the library, as the app opened it.
        std::filesystem::path library;
        /// Whether the texts kept before each library had a folder of its
        /// own, which lie in the places themselves, are this library's: only
        /// the library the app opens when no library is named to it.
        bool earlierToo = false;
    };
    /// The name of the folder, in a place, of the texts kept from the library
    /// whose root is `library`: "Library-" and 24 lower-case hexadecimal
    /// digits of the SHA-256 of its path.
    static std::string libraryFolderName(const std::filesystem::path& library);
    /// The texts kept from `places.library`: regular files of this user with
    /// a kept name in its folders of each place (and the places themselves
    /// when `earlierToo`), sorted by path. A folder that cannot be read counts
    /// as empty.
    static std::vector<std::filesystem::path> found(const LibraryPlaces& places);

    /// The largest kept file read: far more than any note's text, sealed.
    static constexpr std::uint64_t maximumFileBytes = 100'000'000;

    /// A kept file's note, and whether an earlier bring-back stored it.
    struct BroughtBack {
        Note note;
        bool earlier = false;
    };
    /// Brings the kept file `file` back into `repository` as a note of its
    /// own, stored for good when this returns; the caller removes the file
    /// then, and only then. The note's id comes from the file's bytes, so a
    /// file brought back before (a stop came before its removal) gives the
    /// note it gave then, as it is now, never a second one. Markdown becomes
    /// a plain note created `now`; a protected note's record comes back still
    /// sealed under the same envelope, so the note's password opens it. The
    /// title ends in titleSuffix; the attachment files the text uses (the
    /// sealed files of the protected note; for Markdown, the unsealed files it
    /// references) are duplicated for the new note, in the note's one
    /// transaction. The title and the text of a plain note are made with
    /// NoteCopy::titledText; a protected note's stored title ends in
    /// titleSuffix until it is unlocked (broughtBackText). A capture's
    /// Markdown comes back as it is, a new note with the title its words
    /// give. The file is left as it is. Throws
    /// YelkError::unavailable naming the file for a name that is not a kept
    /// one and for a damaged file (for a protected note, also one whose
    /// envelope is not well formed: EncryptionService::isWellFormed), and file and store errors as they come (a
    /// full disk, say); nothing is stored then.
    static BroughtBack bringBack(const std::filesystem::path& file, NoteRepository& repository, Date now);
    /// Removes the kept file `file`, once bringBack returned its note, and
    /// flushes its folder. Throws when it cannot be removed; a failed flush is
    /// no failure: should a power cut bring the file back, the next
    /// bringBack finds its note.
    static void remove(const std::filesystem::path& file);
};

}  // namespace yelk
