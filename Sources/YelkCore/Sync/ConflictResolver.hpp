#pragma once
// What happens to a note when a change from the cloud meets a local edit that
// was not sent yet: the remote version wins in place, and the local version,
// when it differs, survives as a separate note, the conflict copy. A value
// without state; every read and write goes through the store, each its own
// transaction.

#include <optional>

#include "Platform/Types.hpp"
#include "YelkCore/Store/Models.hpp"
#include "YelkCore/Store/NoteRepository.hpp"

namespace yelk {

class ConflictResolver {
public:
    /// The title suffix of every conflict copy.
    static constexpr const char* copySuffix = " (conflict copy)";

    /// Stores `remote` without queuing. When the stored note has an unsent
    /// edit (a queue entry) and differs from `remote` in any field, keeps the
    /// stored note as a conflict copy first, drops that queue entry afterwards
    /// and returns the copy; otherwise returns nothing. Store and file errors
    /// pass on unchanged.
    std::optional<Note> receive(const Note& remote, NoteRepository& repository) const;

    /// Keeps `note` as a conflict copy and returns the copy as stored: a new
    /// note whose id comes from the note's content (so the same state always
    /// gives the same copy, and a copy that exists is returned unchanged),
    /// with its attachments duplicated under new ids and file names, saved
    /// and queued. On a failure before the copy is saved, no copied file is
    /// left behind; the error passes on.
    Note preserve(const Note& note, NoteRepository& repository) const;

    /// Marks the stored note `id` deleted without queuing, after keeping an
    /// unsent edit of it as a conflict copy; drops its queue entry. An unknown
    /// id changes nothing.
    void receiveDeletion(const Uuid& id, NoteRepository& repository) const;

    /// The id of the conflict copy of `note`: the first 16 bytes of the
    /// SHA-256 of its stored JSON (sorted keys, compact, "/" not escaped).
    static Uuid copyID(const Note& note);
};

}  // namespace yelk
