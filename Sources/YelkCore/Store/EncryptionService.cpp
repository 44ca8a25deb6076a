/*
 * Seals a note's text and its attachment files with a key of its own, and opens them again.
 * protect draws a fresh salt and note key, derives a wrapping key from the password with
 * PBKDF2-HMAC-SHA256 over rounds_, seals the note key under it and the markdown under the note
 * key, and returns an EncryptionEnvelope. unlock reverses those steps from the envelope's salt and
 * rounds. Changes to stored notes rewrite each attachment into a new file in transformAssets
 * before the repository swaps the records. Note keys can be kept in the key store under the note's
 * id.
 */
#include "YelkCore/Store/EncryptionService.hpp"

#include <stdexcept>
#include <utility>

#include "Platform/Files.hpp"
#include "Platform/Text.hpp"
#include "YelkCore/Markdown/MarkdownEngine.hpp"
#include "YelkCore/Store/NoteRepository.hpp"
#include "YelkCore/Store/YelkError.hpp"

namespace yelk {

namespace fs = std::filesystem;

namespace {

// wrappingKey and isWellFormed both reject a salt of any other length.
constexpr std::size_t saltSize = 16;
// Counted in characters by text::characterCount, not in bytes, so a password of eight accented
// letters passes.
constexpr std::int64_t minimumPasswordCharacters = 8;

}  // namespace

const EncryptionService& EncryptionService::keyless() {
    // Built on first call and shared by every caller; it holds no key store.
    static const EncryptionService service{std::shared_ptr<KeyStore>{}};
    return service;
}

const SymmetricKey& EncryptionService::requiredKey(const std::optional<SymmetricKey>& key) {
    // Turns a key that is absent, a note still locked, into lockedNote.
    if (!key) throw YelkError::lockedNote();
    return *key;
}

EncryptionService::EncryptionService() : EncryptionService(KeyStore::system()) {}

EncryptionService::EncryptionService(std::shared_ptr<KeyStore> keyStore, std::int64_t rounds)
    : keyStore_(std::move(keyStore)), rounds_(rounds) {}

namespace {

Data sealBytes(const void* bytes, std::size_t count, const SymmetricKey& key) {
    try {
        // A failure here is reported as unavailable, never as a wrong password.
        return crypto::seal(static_cast<const std::uint8_t*>(bytes), count, key);
    } catch (const crypto::CryptoError&) {
        throw YelkError::unavailable("Encryption failed.");
    }
}

}  // namespace

Data EncryptionService::seal(const Data& bytes, const SymmetricKey& key) const {
    return sealBytes(bytes.data(), bytes.size(), key);
}

Data EncryptionService::open(const Data& box, const SymmetricKey& key) const {
    try {
        // Every failure to open is reported as a wrong password, so a wrong key and a damaged box
        // look the same.
        return crypto::open(box, key);
    } catch (const crypto::CryptoError&) {
        throw YelkError::wrongPassword();
    }
}

Data EncryptionService::randomData(std::int64_t count) const {
    // Checked before the cast to size_t, where -1 would wrap to a huge count.
    if (count < 0) throw std::invalid_argument("A count of random bytes cannot be negative.");
    try {
        return crypto::randomData(static_cast<std::size_t>(count));
    } catch (const crypto::CryptoError&) {
        throw YelkError::unavailable("Unable to create an encryption key.");
    }
}

SymmetricKey EncryptionService::wrappingKey(const std::string& password, const Data& salt, std::int64_t rounds) const {
    // Checked before any derivation runs, and told apart from nothing else.
    if (rounds < minimumRounds || rounds > maximumRounds || salt.size() != saltSize) {
        throw YelkError::wrongPassword();
    }
    try {
        // Yields a key of crypto::keySize bytes.
        return crypto::pbkdf2HmacSha256(password, salt, static_cast<std::uint32_t>(rounds), crypto::keySize);
    } catch (const crypto::CryptoError&) {
        throw YelkError::unavailable("Password derivation failed.");
    }
}

bool EncryptionService::isWellFormed(const EncryptionEnvelope& envelope) {
    // The body must hold at least the box overhead, so an envelope whose markdown was empty, with
    // a body of exactly boxOverhead bytes, still counts as well-formed.
    return envelope.version == envelopeVersion && envelope.rounds >= minimumRounds &&
           envelope.rounds <= maximumRounds && envelope.salt.size() == saltSize &&
           envelope.wrappedKey.size() == crypto::boxOverhead + crypto::keySize &&
           envelope.body.size() >= crypto::boxOverhead;
}

EncryptionService::Protection EncryptionService::protect(const std::string& markdown,
                                                         const std::string& password) const {
    if (text::characterCount(password) < minimumPasswordCharacters) {
        throw YelkError::unavailable("Use a password with at least eight characters.");
    }
    // A new salt and note key on each call, so protecting the same text twice gives different
    // envelopes.
    auto salt = randomData(saltSize);
    auto noteKey = [&] {
        try {
            return SymmetricKey::random(crypto::keySize);
        } catch (const crypto::CryptoError&) {
            throw YelkError::unavailable("Unable to create an encryption key.");
        }
    }();
    // rounds_ passes through the same bounds check, so a service built with rounds out of range
    // fails here with wrongPassword.
    auto wrapping = wrappingKey(password, salt, rounds_);

    EncryptionEnvelope envelope;
    envelope.version = envelopeVersion;
    envelope.rounds = rounds_;
    envelope.wrappedKey = sealBytes(noteKey.data(), noteKey.size(), wrapping);
    envelope.body = sealBytes(markdown.data(), markdown.size(), noteKey);
    envelope.salt = std::move(salt);
    // The note key is returned beside the envelope so the caller can seal more with it or remember
    // it.
    return Protection{std::move(envelope), std::move(noteKey)};
}

EncryptionService::Unlocked EncryptionService::unlock(const EncryptionEnvelope& envelope,
                                                      const std::string& password) const {
    // Checked before any derivation, so an unknown version gives its own error rather than
    // wrongPassword.
    if (envelope.version != envelopeVersion) {
        throw YelkError::unavailable("This encryption version is not supported.");
    }
    auto wrapping = wrappingKey(password, envelope.salt, envelope.rounds);
    auto noteKey = [&] {
        try {
            return crypto::openKey(envelope.wrappedKey, wrapping);
        } catch (const crypto::CryptoError&) {
            // Failing to open the wrapped key is the usual sign of a wrong password.
            throw YelkError::wrongPassword();
        }
    }();
    auto text = markdown(envelope, noteKey);
    return Unlocked{std::move(text), std::move(noteKey)};
}

std::string EncryptionService::markdown(const EncryptionEnvelope& envelope, const SymmetricKey& key) const {
    auto bytes = open(envelope.body, key);
    std::string text(bytes.begin(), bytes.end());
    // Bytes that open but are not valid UTF-8 are treated as the wrong key, not as readable text.
    if (!text::isValidUtf8(text)) throw YelkError::wrongPassword();
    return text;
}

Note EncryptionService::updating(const Note& note, const std::string& markdown, const SymmetricKey& key) const {
    if (!note.encryption) throw YelkError::lockedNote();
    // Only a key that opens the current body may seal the new one.
    this->markdown(*note.encryption, key);
    // Sealed with the same note key; the envelope's salt, rounds and wrapped key stay as they
    // were.
    auto body = sealBytes(markdown.data(), markdown.size(), key);

    Note updated = note;
    updated.encryption->body = std::move(body);
    // The plain text is not kept on the note; its title and tags are still recomputed from the new
    // text.
    updated.markdown.clear();
    updated.title = MarkdownEngine::title(markdown);
    updated.tags = MarkdownEngine::tags(markdown);
    return updated;
}

void EncryptionService::rememberKey(const SymmetricKey& key, const Uuid& noteID) const {
    auto account = noteID.string();
    // Any entry already stored for this note goes first, so the add does not meet an earlier key.
    forgetKey(noteID);
    try {
        keyStore_->add(keyStoreService, account, key);
    } catch (const KeyStore::Failure& failure) {
        // A missing key store gets the fixed message; any other failure carries its status code.
        if (failure.reason() == KeyStore::Failure::Reason::unavailable) {
            throw YelkError::unavailable(noKeyStoreMessage);
        }
        throw YelkError::unavailable("The unlock key could not be stored in the desktop key store (" +
                                     std::to_string(failure.status()) + ").");
    }
}

SymmetricKey EncryptionService::rememberedKey(const Uuid& noteID) const {
    try {
        return keyStore_->read(keyStoreService, noteID.string(), unlockReason);
    } catch (const KeyStore::Failure&) {
        throw YelkError::unavailable("Unable to unlock with the desktop key store. Use your note password.");
    }
}

void EncryptionService::forgetKey(const Uuid& noteID) const noexcept {
    // Declared noexcept, so a failing removal is never reported to the caller.
    keyStore_->remove(keyStoreService, noteID.string());
}

// --- Protection changes of stored notes ------------------------------------------

namespace {

/// The extension of a file opened from a sealed one: that of the attachment's
/// name read as a file path, or "asset" when it has none (or one that cannot
/// end a plain file name).
std::string plainExtension(const Attachment& attachment) {
    auto extension = fs::path(attachment.name).extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    // For example "photo.JPG" gives "JPG", and "README" gives "asset".
    return files::isSingleFileName(extension) ? extension : "asset";
}

}  // namespace

SymmetricKey EncryptionService::protect(const Note& note, const std::string& password,
                                        NoteRepository& repository) const {
    // Protecting a note that is already protected is refused.
    if (note.encryption) throw YelkError::lockedNote();
    auto protection = protect(note.markdown, password);
    protect(note, protection, repository);
    // The note key goes back so the caller can remember it for this note.
    return std::move(protection.key);
}

void EncryptionService::protect(const Note& note, const Protection& protection, NoteRepository& repository) const {
    if (note.encryption) throw YelkError::lockedNote();
    Note protectedNote = note;
    protectedNote.encryption = protection.envelope;
    // The body is sealed afresh under protection.key, replacing the one the envelope brought.
    protectedNote.encryption->body = sealBytes(note.markdown.data(), note.markdown.size(), protection.key);
    protectedNote.markdown.clear();
    transformAssets(protectedNote, protection.key, true, repository);
}

void EncryptionService::removeProtection(const Note& note, const SymmetricKey& key,
                                         NoteRepository& repository) const {
    // A note with no protection is left as it is, and no error is raised.
    if (!note.encryption) return;
    Note plainNote = note;
    plainNote.markdown = markdown(*note.encryption, key);
    plainNote.encryption.reset();
    plainNote.title = MarkdownEngine::title(plainNote.markdown);
    plainNote.tags = MarkdownEngine::tags(plainNote.markdown);
    transformAssets(plainNote, key, false, repository);
    // The change is stored: a key kept for the old protection would only
    // unlock something that no longer exists.
    forgetKey(note.id);
}

void EncryptionService::transformAssets(const Note& note, const SymmetricKey& key, bool encrypt,
                                        NoteRepository& repository) const {
    // Clears the files of earlier changes first, so only this change's leftovers can remain.
    repository.cleanRetiredAssets();

    std::vector<fs::path> written;
    NoteRepository::NewAttachmentFiles newFiles(repository);
    try {
        std::vector<Attachment> converted;
        for (const auto& attachment : repository.attachments(note.id)) {
            auto source = repository.assetURL(attachment);
            Attachment next = attachment;
            // Each new file gets a random name, so it is written beside the old file and never
            // over it.
            next.relativePath = Uuid::random().string() + (encrypt ? ".sealed" : "." + plainExtension(attachment));
            next.isEncrypted = encrypt;
            // Extracted text is dropped whichever way the file is converted.
            next.extractedText.clear();
            auto destination = newFiles.add(next);
            written.push_back(destination);
            // When sealing, only the sealing key is given; when opening, only the opening key, so
            // transformFile never reseals or copies here.
            transformFile(source, destination, encrypt ? std::nullopt : std::optional(key),
                          encrypt ? std::optional(key) : std::nullopt);
            converted.push_back(std::move(next));
        }
        // Only after each file is written are the new attachment records stored with the note's
        // change.
        repository.replaceProtection(note, converted, key);
    } catch (...) {
        // On any failure, the files written so far are removed and the error goes on.
        files::removeItemsQuietly(written);
        throw;
    }
    // Marked stored only after replaceProtection succeeded.
    newFiles.stored();

    try {
        repository.cleanRetiredAssets();
    } catch (...) {
        // The change is stored; the old files stay listed as retired and go
        // at the next clean-up.
    }
}

void EncryptionService::transformFile(const fs::path& source, const fs::path& destination,
                                      const std::optional<SymmetricKey>& openingKey,
                                      const std::optional<SymmetricKey>& sealingKey) const {
    try {
        if (openingKey && sealingKey) {
            // With both keys the file is resealed in one pass; with neither it is copied plainly
            // and its folder synced.
            crypto::resealFile(source, destination, *openingKey, *sealingKey);
        } else if (openingKey) {
            crypto::openFile(source, destination, *openingKey);
        } else if (sealingKey) {
            crypto::sealFile(source, destination, *sealingKey);
        } else {
            files::copyFile(source, destination);
            files::syncFolder(destination.parent_path());
        }
    } catch (const crypto::CryptoError& error) {
        switch (error.step()) {
            // File errors pass on unchanged, a failed opening becomes wrongPassword, and any other
            // step becomes unavailable.
            case crypto::CryptoError::Step::file: throw;
            case crypto::CryptoError::Step::opening: throw YelkError::wrongPassword();
            default: throw YelkError::unavailable("Encryption failed.");
        }
    }
}

}  // namespace yelk
