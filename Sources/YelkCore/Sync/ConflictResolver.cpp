#include "YelkCore/Sync/ConflictResolver.hpp"

#include "Platform/Json.hpp"
#include "YelkCore/Store/NoteCopy.hpp"

namespace yelk {

namespace {

/// The queue entry of the note `id`, when it has one (kind and revision are
/// not looked at), looked up by its record name: a received note costs the
/// same however long the queue is.
std::optional<PendingChange> queuedEntry(const Uuid& id, const NoteRepository& repository) {
    return repository.pendingChange("note-" + id.string());
}

}  // namespace

Uuid ConflictResolver::copyID(const Note& note) { return NoteCopy::idFrom(json::dumpData(note.toJson())); }

std::optional<Note> ConflictResolver::receive(const Note& remote, NoteRepository& repository) const {
    auto entry = queuedEntry(remote.id, repository);
    auto stored = repository.note(remote.id);
    if (stored && entry && *stored != remote) {
        Note copy = preserve(*stored, repository);
        repository.save(remote, false);
        repository.acknowledge(*entry);
        return copy;
    }
    repository.save(remote, false);
    return std::nullopt;
}

Note ConflictResolver::preserve(const Note& note, NoteRepository& repository) const {
    const Uuid id = copyID(note);
    if (auto existing = repository.note(id)) return *existing;
    return NoteCopy::save(note, id, copySuffix, repository.attachments(note.id), repository);
}

void ConflictResolver::receiveDeletion(const Uuid& id, NoteRepository& repository) const {
    auto stored = repository.note(id);
    if (!stored) return;
    auto entry = queuedEntry(id, repository);
    if (entry && !stored->isDeleted) preserve(*stored, repository);
    Note deleted = *stored;
    deleted.isDeleted = true;
    repository.save(deleted, false);
    if (entry) repository.acknowledge(*entry);
}

}  // namespace yelk
