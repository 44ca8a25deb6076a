#pragma once
// Attachment records made again for files that lost them: what the notes and
// their versions tell about a file at hand that no record names. A restore
// gives the files of a package written while the records could not be read
// their records again this way, and a mend of the attachment records does the
// same for the library's own files, with what the library's automatic backups
// kept where the versions tell nothing.

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Platform/Types.hpp"
#include "YelkCore/Store/Models.hpp"
#include "YelkCore/Store/NoteHistory.hpp"

namespace yelk {

class LostAttachmentRecords {
public:
    /// An attachment a note's text names: the id after "yelk-asset://" and
    /// the name written between the brackets before it.
    struct Named {
        Uuid id;
        std::string name;
    };
    /// The attachments `markdown` names by a link or an image, each once.
    static std::vector<Named> named(const std::string& markdown);

    /// A note as stored: a deleted one tells nothing, and a protected one
    /// (its text sealed) names nothing, only that its files are sealed.
    void note(const Note& note);
    /// A record there is: its attachment and its file are not lost.
    void record(const Attachment& attachment);
    /// A version of a note; given newest first, so the first record of an
    /// attachment given is its newest.
    void version(const NoteVersion& version);

    /// A record an automatic backup of the library kept, with the digest of
    /// its file there; given newest backup first, so the first record of an
    /// attachment given is its newest. It tells what no version tells.
    void backedUp(const Attachment& attachment, const std::string& digest);
    /// The attachments a note's text names that no record names: those a
    /// backup may tell.
    std::set<Uuid> unrecorded() const;

    /// A record made again for a file at hand: the file `record.relativePath`
    /// inside `folder`.
    struct Found {
        Attachment record;
        std::filesystem::path folder;
    };
    /// The records lacking whose files are at hand: a file in `folder`, or
    /// in `versionedOnly` when given, that no record names. A note's version
    /// that holds the record tells it whole, its file told by name and
    /// checked by its digest (a protected note's file sealed as it is); so
    /// does the newest backup that kept the record, where no version does;
    /// otherwise an attachment a note's text names is given the file of
    /// `folder` that no record names when it is the only one of its type for
    /// the only such attachment of that type. A file goes to no note but the
    /// one a version names it for: an attachment a version holds, and a file
    /// a version names (by name or digest), are never paired by type. A
    /// record's text read from its file (which versions do not keep) comes
    /// from a backup's record of a file of the same digest, when one is given.
    std::vector<Found> find(const std::filesystem::path& folder,
                            const std::filesystem::path* versionedOnly = nullptr) const;

private:
    /// Gives each record of `found` that holds no text read from its file
    /// the text a backup's record of the same file holds.
    void giveBackedUpText(std::vector<Found>& found) const;

    /// What each note's text names, by note (none for a protected note).
    std::map<Uuid, std::vector<Named>> named_;
    std::set<Uuid> protectedNotes_;
    std::set<Uuid> records_;
    std::set<std::string> files_;
    /// The newest record each attachment has in the versions.
    std::map<Uuid, NoteHistoryAttachment> versions_;
    /// The files any version names, by name and by digest.
    std::set<std::string> versionedFiles_;
    std::set<std::string> versionedDigests_;
    /// The newest record each attachment has in the backups, with its file's digest.
    std::map<Uuid, std::pair<Attachment, std::string>> backedUp_;
};

}  // namespace yelk
