#include "YelkCore/Sync/ConflictResolver.hpp"

#include <algorithm>
#include <array>

#include "Platform/Crypto.hpp"
#include "Platform/Files.hpp"
#include "Platform/Json.hpp"

namespace yelk {

namespace {

/// The queue entry of the note `id`, when it has one (kind and revision are
/// not looked at), looked up by its record name: a received note costs the
/// same however long the queue is.
std::optional<PendingChange> queuedEntry(const Uuid& id, const NoteRepository& repository) {
    return repository.pendingChange("note-" + id.string());
}

/// `text` with every occurrence of `from` replaced by `to`, plainly.
std::string replacingAll(std::string text, const std::string& from, const std::string& to) {
    std::size_t position = 0;
    while ((position = text.find(from, position)) != std::string::npos) {
        text.replace(position, from.size(), to);
        position += to.size();
    }
    return text;
}

}  // namespace

Uuid ConflictResolver::copyID(const Note& note) {
    Data digest = crypto::sha256(json::dumpData(note.toJson()));
    std::array<std::uint8_t, 16> bytes{};
    std::copy_n(digest.begin(), bytes.size(), bytes.begin());
    return Uuid(bytes);
}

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

    Note copy = note;
    copy.id = id;
    copy.revision = 0;
    copy.isDeleted = false;
    copy.isTrashed = false;
    copy.title += copySuffix;
    if (!copy.isProtected()) copy.markdown = "# " + copy.title + "\n\n" + note.markdown;

    std::vector<std::filesystem::path> copiedFiles;
    std::vector<Attachment> copiedAttachments;
    NoteRepository::NewAttachmentFiles newFiles(repository);
    try {
        for (const auto& attachment : repository.attachments(note.id)) {
            const std::string oldID = attachment.id.string();
            const auto source = repository.assetURL(attachment);
            Attachment duplicate = attachment;
            duplicate.id = Uuid::random();
            duplicate.noteID = id;
            duplicate.relativePath = Uuid::random().string() + (attachment.isEncrypted ? ".sealed" : ".asset");
            const auto destination = newFiles.add(duplicate);
            files::copyFile(source, destination);
            copiedFiles.push_back(destination);
            copiedAttachments.push_back(duplicate);
            const std::string newID = duplicate.id.string();
            if (copy.isProtected()) {
                if (!copy.assetAliases) copy.assetAliases.emplace();
                (*copy.assetAliases)[oldID] = newID;
            } else {
                copy.markdown = replacingAll(copy.markdown, "yelk-asset://" + oldID, "yelk-asset://" + newID);
            }
        }
        repository.save(copy, true);
        // Stored now, but only for good once a transaction the save joined commits.
        repository.onRollback([copiedFiles] { files::removeItemsQuietly(copiedFiles); });
        for (const auto& attachment : copiedAttachments) {
            repository.saveAttachment(attachment, true);
            try {
                repository.cleanRetiredAssets();
            } catch (...) {
                // Retired files that can't be cleaned now are cleaned later.
            }
        }
    } catch (...) {
        // Once the copy is stored its files belong to it; before, they are strays.
        std::optional<Note> saved;
        try {
            saved = repository.note(id);
        } catch (...) {
        }
        if (!saved) files::removeItemsQuietly(copiedFiles);
        throw;
    }
    newFiles.stored();
    if (auto stored = repository.note(id)) return *stored;
    return copy;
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
