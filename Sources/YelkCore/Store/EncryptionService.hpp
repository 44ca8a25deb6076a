#pragma once
// Password protection of single notes: envelopes that keep a note's text
// sealed under a random note key, with the note key wrapped under a key
// derived from the password; re-sealing edited text under the same key;
// sealing and opening bytes with a note key; and remembering note keys in the
// platform key store.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Crypto.hpp"
#include "Platform/KeyStore.hpp"
#include "Platform/Types.hpp"
#include "YelkCore/Store/Models.hpp"

namespace yelk {

class NoteRepository;

class EncryptionService {
public:
    /// Iterations of the key derivation written into new envelopes.
    static constexpr std::int64_t defaultRounds = 600'000;
    /// The iteration counts an envelope may carry and still be opened.
    static constexpr std::int64_t minimumRounds = 100'000;
    static constexpr std::int64_t maximumRounds = 2'000'000;
    /// The only envelope version this build reads and writes.
    static constexpr std::int64_t envelopeVersion = 1;
    /// The service attribute of remembered note keys in the key store.
    static constexpr const char* keyStoreService = "app.yelk.note-key";
    /// The reason shown when the key store asks for user presence.
    static constexpr const char* unlockReason = "Unlock your Yelk note";
    /// Why a key cannot be remembered where no key store runs.
    static constexpr const char* noKeyStoreMessage =
        "This desktop has no key store to remember passwords in. Use the note\u2019s password to unlock it next time.";

    /// A new protection: its envelope and its note key.
    struct Protection {
        EncryptionEnvelope envelope;
        SymmetricKey key;
    };
    /// An unlocked envelope: its text and its note key.
    struct Unlocked {
        std::string markdown;
        SymmetricKey key;
    };

    /// A service writing 600,000 rounds that remembers keys in the platform
    /// key store (the desktop Secret Service).
    EncryptionService();
    /// A service over `keyStore` that writes `rounds` iterations into new envelopes.
    explicit EncryptionService(std::shared_ptr<KeyStore> keyStore, std::int64_t rounds = defaultRounds);

    /// A service that seals and opens with the keys it is given and never
    /// touches a key store, for the store's own sealing and opening.
    static const EncryptionService& keyless();
    /// `key`, or YelkError::lockedNote when none was given.
    static const SymmetricKey& requiredKey(const std::optional<SymmetricKey>& key);

    /// The iterations written into new envelopes.
    std::int64_t rounds() const { return rounds_; }

    /// Seals `bytes` under `key` into a combined box with a fresh nonce.
    /// Throws unavailable("Encryption failed.") when sealing fails.
    Data seal(const Data& bytes, const SymmetricKey& key) const;
    /// Opens a combined box with `key`; any failure (too short, wrong key,
    /// damaged) throws wrongPassword.
    Data open(const Data& box, const SymmetricKey& key) const;
    /// `count` bytes from the secure random generator; throws
    /// unavailable("Unable to create an encryption key.") when it fails.
    Data randomData(std::int64_t count) const;

    /// Seals `markdown` into a new envelope under a fresh note key wrapped
    /// under `password`, which must have at least eight characters.
    Protection protect(const std::string& markdown, const std::string& password) const;
    /// Opens `envelope` with `password` and returns its text and note key.
    /// An unknown version is refused before the password is used; a wrong
    /// password or damaged data throws wrongPassword.
    Unlocked unlock(const EncryptionEnvelope& envelope, const std::string& password) const;
    /// Whether `envelope` has the form of one this build makes and opens: the
    /// known version, an iteration count within bounds, a salt of the size
    /// written, a wrapped key that is one sealed note key and a body that is
    /// a whole sealed box. Whether it opens only the password tells.
    static bool isWellFormed(const EncryptionEnvelope& envelope);
    /// The text sealed in `envelope`, opened with its note key; a wrong key
    /// or damaged data throws wrongPassword.
    std::string markdown(const EncryptionEnvelope& envelope, const SymmetricKey& key) const;
    /// A copy of the protected `note` with `markdown` sealed into its envelope
    /// under the same key (version, salt, rounds and wrapped key unchanged),
    /// its title and tags taken from the new text. Revision and modification
    /// time are left to the caller's save. Throws lockedNote for a note
    /// without envelope, wrongPassword when `key` does not open its body.
    Note updating(const Note& note, const std::string& markdown, const SymmetricKey& key) const;

    /// Keeps `key` in the key store for `noteID`, replacing any earlier one,
    /// readable only on this device after user presence. Throws unavailable:
    /// `noKeyStoreMessage` when there is no key store, the store's status
    /// when it refuses the key.
    void rememberKey(const SymmetricKey& key, const Uuid& noteID) const;
    /// The key remembered for `noteID`, after the key store has checked user
    /// presence; may wait for the user, so call it off the main thread.
    SymmetricKey rememberedKey(const Uuid& noteID) const;
    /// Removes any key remembered for `noteID`. Never fails.
    void forgetKey(const Uuid& noteID) const noexcept;

    // --- Protection changes of stored notes --------------------------------------

    /// Protects the unprotected `note` with `password`, sealing its text,
    /// attachment files and history under a new note key in one stored change,
    /// and returns the key. Throws lockedNote for a protected note; on any
    /// failure nothing is stored and no new file is left.
    SymmetricKey protect(const Note& note, const std::string& password, NoteRepository& repository) const;
    /// The same under a protection made beforehand with protect(markdown,
    /// password), so the slow key derivation can run elsewhere: its envelope
    /// parameters and note key are used and the note's current text is sealed.
    void protect(const Note& note, const Protection& protection, NoteRepository& repository) const;
    /// Stores `note`'s text, attachment files and history in the clear in one
    /// change, opened with its note `key`, then forgets the remembered key; a
    /// note without envelope is left alone. Throws wrongPassword for a key that
    /// does not open the note; on any failure nothing is stored and no new file
    /// is left.
    void removeProtection(const Note& note, const SymmetricKey& key, NoteRepository& repository) const;

    /// Writes the file `source` anew at `destination` as an atomic stream,
    /// opened with `openingKey` and sealed under `sealingKey` where given.
    /// Throws wrongPassword when it does not open, unavailable("Encryption
    /// failed.") when sealing fails and file errors as they come, leaving
    /// `destination` as it was.
    void transformFile(const std::filesystem::path& source, const std::filesystem::path& destination,
                       const std::optional<SymmetricKey>& openingKey,
                       const std::optional<SymmetricKey>& sealingKey) const;

private:
    /// The file step of a protection change: every attachment file of `note`
    /// (in its new state) sealed under `key` (`encrypt`) or opened with it,
    /// written under a new name, then the change stored with the new records.
    void transformAssets(const Note& note, const SymmetricKey& key, bool encrypt, NoteRepository& repository) const;

    /// The 32-byte key that wraps the note key, derived from `password`.
    SymmetricKey wrappingKey(const std::string& password, const Data& salt, std::int64_t rounds) const;

    std::shared_ptr<KeyStore> keyStore_;
    std::int64_t rounds_;
};

}  // namespace yelk
