#pragma once
// A note kept beside another as a note of its own (a conflict copy, unsaved
// changes brought back): the note's text under a new id and a title that says
// what it is, with its attachment files duplicated so that the copy never
// shares a file with the note it came from.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Types.hpp"
#include "YelkCore/Markdown/MarkdownEngine.hpp"
#include "YelkCore/Store/Models.hpp"
#include "YelkCore/Store/NoteRepository.hpp"

namespace yelk {

struct NoteCopy {
    NoteCopy() = delete;

    /// The id of a copy made from `bytes`: the first 16 bytes of their
    /// SHA-256, so that the same bytes always name the same copy.
    static Uuid idFrom(const Data& bytes);

    /// `markdown` with its title ending in `words` (the words of a note that
    /// came back, MarkdownEngine::cameBackWords), with no line added where
    /// one can carry them: the line the title comes from gets `words` at its
    /// end, its control characters left out as every title leaves them, and
    /// the title keeps them whatever the line's length; only when no line
    /// gives a title that ends in them (every line blank, a lone heading
    /// mark) does a heading with the title and `words` come first. The rest
    /// of the text is left as it is.
    static std::string titledText(const std::string& markdown, const std::string& words);

    /// How the title of a note ends whose text came back from a stored
    /// record that no longer decodes.
    static constexpr std::string_view recoveredSuffix = MarkdownEngine::recoveredWords;
    /// The note a stored record `payload` that does not decode (of a row
    /// keeping `row`) comes back as, beside the record: what Note::salvaged
    /// reads, under an id made from the record's bytes (the same record
    /// always names the same note), its title line ending in recoveredSuffix
    /// (titledText; a protected note's stored title, till it is unlocked),
    /// revision 0. Nothing when its text cannot be read.
    static std::optional<Note> recovered(ByteView payload, const Note::RowColumns& row);
    /// The records of `attachments` (the original's, sealed as `copy` is;
    /// others are left out) given to `copy`, each under an id made from the
    /// copy's and its own, its file named as before; the copy's references
    /// follow (rewritten in an unprotected text, aliased in a protected one).
    static std::vector<Attachment> giveAttachments(Note& copy, const std::vector<Attachment>& attachments);
    /// The versions `versions` of the note whose record does not decode,
    /// made the history of `copy`, the note its text came back as: each under
    /// an id made from the copy's and its own (the same version always gives
    /// the same one), of the copy's id, its attachments given to it as
    /// giveAttachments gives them, its links starting at it. A version sealed
    /// otherwise than the copy is left out.
    static std::vector<NoteVersion> versionsFollowing(const Note& copy, const std::vector<NoteVersion>& versions);
    /// Brings back the text of each note of `records` (undecodable records
    /// as the store names them) whose stored record can still be read, as
    /// `recovered` makes it, once: a note recovered before (whatever became
    /// of it since) is not made again. It keeps the record's dates, pin,
    /// archive and trash as it gives them; the original note's attachments
    /// are copied for it, and its versions follow it (versionsFollowing; for
    /// a note recovered before too). The records stay as they are. A record the store
    /// refuses to save from stays as it was; a failure of the disk or the
    /// database passes on.
    struct Recovered {
        /// `records`, each whose text is back (now or before) with `recoveredAs` set.
        std::vector<UndecodableRecord> records;
        /// How many notes were saved now.
        std::size_t saved = 0;
    };
    static Recovered recoverUndecodable(NoteRepository& repository, std::vector<UndecodableRecord> records);

    /// Saves `note` as the new note `id` (queued for sync) and returns it as
    /// stored: revision 0 before the save, neither deleted nor trashed,
    /// `titleSuffix` after its title (with `headed`, an unprotected copy's
    /// text starts with that title as a heading; without, its text is left to
    /// carry its title itself; a protected copy keeps its sealed text and
    /// envelope, so its password opens it). Each of `attachments` is
    /// duplicated for the copy under a new id and file name; the copy's
    /// references to it follow (rewritten in an unprotected text, aliased in
    /// a protected one). On a failure before the copy is saved no copied
    /// file is left behind; inside a group (inOneTransaction) the copied
    /// files go when the group is rolled back. The error passes on.
    static Note save(const Note& note, const Uuid& id, const std::string& titleSuffix,
                     const std::vector<Attachment>& attachments, NoteRepository& repository, bool headed = true);
    /// The same with the attachments' files read where `fileOf` says (a
    /// folder set aside beside the library, say) instead of in the library.
    static Note save(const Note& note, const Uuid& id, const std::string& titleSuffix,
                     const std::vector<Attachment>& attachments, NoteRepository& repository,
                     const std::function<std::filesystem::path(const Attachment&)>& fileOf, bool headed = true);
};

}  // namespace yelk
