#pragma once
// A note kept beside another as a note of its own (a conflict copy, unsaved
// changes brought back): the note's text under a new id and a title that says
// what it is, with its attachment files duplicated so that the copy never
// shares a file with the note it came from.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Platform/Types.hpp"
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
