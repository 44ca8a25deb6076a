// Protection changes in the store: the transaction that moves a note, its
// attachments and its history between plain and protected form, accepting a
// protection change made on another device, and the compaction afterwards.

#include <map>
#include <set>

#include "Platform/Files.hpp"
#include "Platform/UniformType.hpp"
#include "YelkCore/Store/EncryptionService.hpp"
#include "YelkCore/Markdown/MarkdownEngine.hpp"
#include "YelkCore/Store/NoteRepository.hpp"

namespace yelk {

namespace fs = std::filesystem;
using db::args;
using db::Connection;

namespace {

// Both messages go to YelkError::unavailable in resolveRemoteProtection: the first when the note
// is no longer stored here, the second when its protection already matches the remote one.
constexpr const char* localNoteMissingMessage = "The local note is no longer available. Sync again to receive it.";
constexpr const char* nothingToResolveMessage =
    "This note's protection no longer needs resolving. Sync again to receive the latest edit.";
/// Fails unless a protected `note` comes with a key that opens its text.
void checkOpens(const Note& note, const std::optional<SymmetricKey>& key) {
    // A plain note passes without a key. A protected one has its text opened and then dropped, so
    // only the failure matters, and the caller can stop before anything is written.
    if (note.isProtected()) EncryptionService::keyless().markdown(*note.encryption, EncryptionService::requiredKey(key));
}

/// A version's link list as sealed into `encryptedLinks`.
Data sealedLinks(const std::vector<NoteLink>& links, const SymmetricKey& key) {
    // The list is encoded to JSON bytes and sealed, so a protected version keeps no link titles in
    // the clear; openedLinks reverses it.
    return EncryptionService::keyless().seal(json::dumpData(encodedList(links)), key);
}

/// The link list sealed in a version's `encryptedLinks`.
std::vector<NoteLink> openedLinks(const Data& box, const SymmetricKey& key) {
    auto list = json::parse(EncryptionService::keyless().open(box, key));
    // A box that opens but holds something other than a JSON array is a decoding error, not an
    // empty list.
    if (!list.is_array()) throw json::DecodingError("The sealed links of a version are not a list.");
    return decodedList<NoteLink>(list);
}

}  // namespace

// Moves the note, its attachments and its history to the form `given` has. The caller supplies the
// attachments already converted to that form; they replace the stored ones.
void NoteRepository::replaceProtection(const Note& given, const std::vector<Attachment>& attachments,
                                       const std::optional<SymmetricKey>& historyKey) {
    database_->write([&](Connection& db) {
        checkNotRestoring();
        Note note = given;
        note.revision = raisedRevision(given.revision);
        note.modifiedAt = clock_->now();
        // A protected note's text lives only in its encryption, so plain markdown arriving with
        // one would be stored in the clear.
        if (note.isProtected() && !note.markdown.empty()) throw YelkError::lockedNote();
        for (const auto& attachment : attachments) {
            // Every attachment must belong to this note and match its protection; a sealed one may
            // not carry extracted text, which would be plain.
            if (attachment.noteID != note.id || attachment.isEncrypted != note.isProtected() ||
                (note.isProtected() && !attachment.extractedText.empty())) {
                throw YelkError::invalidAttachment();
            }
        }

        // Only a note that is already stored has history to rewrite, and that needs the key. The
        // same key is given as both the opening and the sealing key.
        if (auto stored = fetchNote(note.id, db)) {
            if (!historyKey) throw YelkError::lockedNote();
            // The stored state is kept as a version before it changes, then every version, that
            // one included, is rewritten into the new form.
            recordVersion(*stored, NoteHistoryReason::protectionChange, true, db);
            checkpoint("replaceProtection.recordVersion");
            transformHistory(note.id, note, historyKey, historyKey, db);
            checkpoint("replaceProtection.history");
        }

        std::set<std::string> kept;
        for (const auto& attachment : attachments) kept.insert(attachment.relativePath);
        // Stored files missing from the new list are queued in retiredAssets for removal; INSERT
        // OR IGNORE keeps a path from being queued twice.
        for (const auto& stored : fetchAttachments(note.id, db)) {
            if (!kept.count(stored.relativePath)) {
                db.execute("INSERT OR IGNORE INTO retiredAssets VALUES (?)", args(stored.relativePath));
            }
        }
        for (const auto& attachment : attachments) {
            writeAttachment(attachment, db, true);
            checkpoint("replaceProtection.writeAttachment");
        }

        write(note, db, true);
        checkpoint("replaceProtection.write");
        // A protected note keeps no link rows, since they hold titles in the clear; a plain one
        // gets its links resolved again from its text.
        if (note.isProtected()) {
            db.execute("DELETE FROM links WHERE sourceID=?", args(note.id.string()));
        } else {
            resolveLinks(note, db);
        }
        checkpoint("replaceProtection.end");
    });
    // Runs after the transaction, because VACUUM cannot run inside one; it rewrites the file so
    // pages that held the old form are dropped.
    compactDatabase();
}

Note NoteRepository::resolveRemoteProtection(const Note& remote, const std::optional<SymmetricKey>& localKey,
                                             const std::optional<SymmetricKey>& remoteKey) {
    // Files retired by earlier changes are cleared before new ones are written.
    cleanRetiredAssets();

    // Paths of files written so far; if the transaction throws, they are removed so no orphaned
    // copies stay behind.
    std::vector<fs::path> written;
    NewAttachmentFiles newFiles(*this);
    Note stored;
    try {
        stored = database_->write([&](Connection& db) {
            checkNotRestoring();
            auto local = fetchNote(remote.id, db);
            if (!local) throw YelkError::unavailable(localNoteMissingMessage);
            // Nothing to resolve when both notes are plain, or both are protected with the same
            // key.
            bool sameProtection = local->isProtected() == remote.isProtected() &&
                                  (!remote.isProtected() || local->encryption->hasSameKey(*remote.encryption));
            if (sameProtection) throw YelkError::unavailable(nothingToResolveMessage);
            if (remote.isProtected() && !remote.markdown.empty()) throw YelkError::lockedNote();
            // Both keys are checked before anything is written, so a wrong key fails without a
            // partial change.
            checkOpens(*local, localKey);
            checkOpens(remote, remoteKey);

            recordVersion(*local, NoteHistoryReason::protectionChange, true, db);
            checkpoint("resolveRemoteProtection.recordVersion");
            transformHistory(remote.id, remote, localKey, remoteKey, db);
            checkpoint("resolveRemoteProtection.history");

            // Each file is copied into a new file of the remote form. For example, local sealed
            // and remote plain: it is opened with localKey, not sealed, and named after its
            // content type.
            for (const auto& attachment : fetchAttachments(remote.id, db)) {
                std::optional<SymmetricKey> openingKey;
                std::optional<SymmetricKey> sealingKey;
                if (attachment.isEncrypted) {
                    if (!localKey) throw YelkError::lockedNote();
                    openingKey = localKey;
                }
                if (remote.isProtected()) {
                    if (!remoteKey) throw YelkError::lockedNote();
                    sealingKey = remoteKey;
                }
                Attachment next = attachment;
                next.isEncrypted = remote.isProtected();
                if (remote.isProtected()) next.extractedText.clear();
                // A sealed file's extension says nothing about its type; a plain one takes its
                // type's extension, or "asset" when the type has none.
                std::string extension = "sealed";
                if (!remote.isProtected()) {
                    auto type = platform::UniformType::forIdentifier(attachment.contentType);
                    extension = type && type->extension ? *type->extension : "asset";
                }
                // A fresh random name leaves the old file in place until the transaction commits
                // and the retired files are cleaned.
                next.relativePath = Uuid::random().string() + "." + extension;
                auto destination = newFiles.add(next);
                written.push_back(destination);
                EncryptionService::keyless().transformFile(assetURL(attachment), destination, openingKey, sealingKey);
                checkpoint("resolveRemoteProtection.file");

                // Written without queueing, and any pending entry for the record is dropped, since
                // the change came from the remote note rather than a local edit.
                writeAttachment(next, db, false);
                db.execute("INSERT OR IGNORE INTO retiredAssets VALUES (?)", args(attachment.relativePath));
                db.execute("DELETE FROM pending WHERE recordName=?", args("attachment-" + attachment.id.string()));
            }

            Note note = remote;
            // A protected note keeps the remote title and tags, since its text is not at hand here
            // to derive them.
            if (!note.isProtected()) {
                note.title = MarkdownEngine::title(note.markdown);
                note.tags = MarkdownEngine::tags(note.markdown);
            }
            write(note, db, false);
            db.execute("DELETE FROM pending WHERE recordName=?", args("note-" + note.id.string()));
            checkpoint("resolveRemoteProtection.write");
            if (note.isProtected()) {
                db.execute("DELETE FROM links WHERE sourceID=?", args(note.id.string()));
            } else {
                resolveLinks(note, db);
                // When the title changed, references in other notes that still name the old title
                // are rewritten.
                if (note.title != local->title) updateLinkLabels(note, local->title, db, false);
            }
            checkpoint("resolveRemoteProtection.end");
            return note;
        });
    } catch (...) {
        files::removeItemsQuietly(written);
        throw;
    }
    // The new files are marked as stored only once the transaction has returned.
    newFiles.stored();

    try {
        // A failed clean-up is ignored because the change is already committed.
        cleanRetiredAssets();
    } catch (...) {
        // The change is stored; the old files go at the next clean-up.
    }
    compactDatabase();
    return stored;
}

void NoteRepository::compactDatabase() noexcept {
    try {
        // The search index is purged first, in its own write, so the VACUUM that follows also
        // drops the freed pages.
        database_->write([&](Connection& db) { purgeSearchIndex(db); });
    } catch (...) {
        // Only the compaction's thoroughness depends on it.
    }
    try {
        database_->outsideTransaction([&](Connection& db) {
            checkpoint("compactDatabase");
            db.execute("VACUUM");
            // VACUUM may number the rows anew.
            forgetDecodedNotes();
            // The rewritten pages go through the write-ahead log: folded into
            // the file, they replace the old ones there, and the emptied log
            // keeps no earlier page either.
            db.execute("PRAGMA wal_checkpoint(TRUNCATE)");
        });
    } catch (...) {
        // The change is stored either way; the file is compacted after the next one.
    }
}

// --- Rewriting history ----------------------------------------------------------------

void NoteRepository::transformHistory(const Uuid& noteID, const Note& destination,
                                      const std::optional<SymmetricKey>& sourceKey,
                                      const std::optional<SymmetricKey>& destinationKey, Connection& db) {
    bool sealing = destination.isProtected();
    // Maps an old content ID to its converted one, so a file shared by several versions is
    // converted and stored once.
    std::map<std::string, std::string> convertedIDs;
    // A version whose record no longer decodes cannot be sealed or opened.
    // It goes: kept, it could hold the plain text protection must remove,
    // and it would stop every change of this note's protection for good.
    std::vector<std::string> unreadable;
    auto versions = fetchVersions(noteID, db, unreadable);
    // Rows that no longer decode are deleted outright rather than skipped.
    for (const auto& id : unreadable) db.execute("DELETE FROM noteHistory WHERE id=?", args(id));
    // Oldest first: each rewritten version gets a new row id, so rewriting in
    // this order keeps versions of the same time in their order.
    for (auto version = versions.rbegin(); version != versions.rend(); ++version) {
        Note& note = version->note;
        // The plain text comes from the sealed form with sourceKey, or straight from the markdown
        // when the version was plain.
        std::string text =
            note.encryption ? EncryptionService::keyless().markdown(*note.encryption, EncryptionService::requiredKey(sourceKey)) : note.markdown;
        if (sealing) {
            note.encryption = destination.encryption;
            // Sealing takes the destination's encryption settings and puts the text into it with
            // destinationKey.
            note = EncryptionService::keyless().updating(note, text, EncryptionService::requiredKey(destinationKey));
        } else {
            note.markdown = std::move(text);
            note.encryption.reset();
        }

        for (auto& entry : version->attachments) {
            // A file is converted when it was sealed or is about to be; a plain file staying plain
            // keeps its content ID.
            if (entry.attachment.isEncrypted || sealing) {
                auto converted = convertedIDs.find(entry.contentID);
                if (converted == convertedIDs.end()) {
                    auto newID = convertHistoryFile(entry, sealing, sourceKey, destinationKey, db);
                    converted = convertedIDs.emplace(entry.contentID, std::move(newID)).first;
                }
                entry.contentID = converted->second;
            }
            entry.attachment.isEncrypted = sealing;
            if (sealing) entry.attachment.extractedText.clear();
        }

        auto links = version->links;
        if (version->encryptedLinks) links = openedLinks(*version->encryptedLinks, EncryptionService::requiredKey(sourceKey));
        if (sealing) {
            const auto& key = EncryptionService::requiredKey(destinationKey);
            // An empty link list seals to no box at all, rather than to a sealed empty list.
            version->encryptedLinks = links.empty() ? std::nullopt : std::optional(sealedLinks(links, key));
            version->links.clear();
        } else {
            version->links = std::move(links);
            version->encryptedLinks.reset();
        }
        writeVersion(*version, db);
    }
    // Runs after every version is written, once old content IDs are no longer referenced, so the
    // files they named can go.
    dropUnusedHistoryFiles(db);
}

std::string NoteRepository::convertHistoryFile(const NoteHistoryAttachment& entry, bool sealing,
                                               const std::optional<SymmetricKey>& sourceKey,
                                               const std::optional<SymmetricKey>& destinationKey, Connection& db) {
    // History files are stored by content ID, which is their digest, so the row's bytes are
    // checked against it before use.
    auto row = db.row("SELECT payload FROM historyAssets WHERE id=?", args(entry.contentID));
    if (!row) throw YelkError::invalidAttachment();
    Data bytes = row->data("payload");
    if (historyDigest(bytes) != entry.contentID) throw YelkError::invalidAttachment();
    if (entry.attachment.isEncrypted) bytes = EncryptionService::keyless().open(bytes, EncryptionService::requiredKey(sourceKey));
    if (sealing) bytes = EncryptionService::keyless().seal(bytes, EncryptionService::requiredKey(destinationKey));
    // The converted bytes get their own digest; INSERT OR IGNORE leaves an existing row with
    // identical content as it is.
    std::string contentID = historyDigest(bytes);
    db.execute("INSERT OR IGNORE INTO historyAssets VALUES (?,?)", args(contentID, std::move(bytes)));
    return contentID;
}

}  // namespace yelk
