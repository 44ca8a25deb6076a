#pragma once
// Digests, key derivation, sealed boxes and secure random bytes over OpenSSL 3.
//
// A sealed box is AES-256-GCM in the combined form: a random 12-byte nonce,
// the ciphertext (as long as the input) and the 16-byte tag, with no
// associated data. Secret bytes (keys) live in buffers that are wiped when
// released and are never logged.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Types.hpp"

namespace yelk {

namespace crypto {

/// An allocator whose memory is wiped (OPENSSL_cleanse) before it is freed.
template <typename T>
struct WipingAllocator {
    using value_type = T;
    WipingAllocator() = default;
    template <typename U>
    WipingAllocator(const WipingAllocator<U>&) noexcept {}
    T* allocate(std::size_t count) { return std::allocator<T>().allocate(count); }
    void deallocate(T* pointer, std::size_t count) noexcept;
    template <typename U>
    friend bool operator==(const WipingAllocator&, const WipingAllocator<U>&) noexcept {
        return true;
    }
};

/// Overwrites `count` bytes at `bytes` with zeros in a way the compiler keeps.
void wipe(void* bytes, std::size_t count) noexcept;

template <typename T>
void WipingAllocator<T>::deallocate(T* pointer, std::size_t count) noexcept {
    wipe(pointer, count * sizeof(T));
    std::allocator<T>().deallocate(pointer, count);
}

/// Bytes that are wiped when released: keys and other secrets.
using SecretBytes = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;

}  // namespace crypto

/// A symmetric key. Its bytes are wiped when the key is released.
class SymmetricKey {
public:
    /// Copies `count` bytes from `bytes`.
    SymmetricKey(const std::uint8_t* bytes, std::size_t count) : bytes_(bytes, bytes + count) {}
    explicit SymmetricKey(crypto::SecretBytes bytes) : bytes_(std::move(bytes)) {}

    /// A fresh key of `byteCount` bytes from the system's secure random generator.
    static SymmetricKey random(std::size_t byteCount = 32);

    const std::uint8_t* data() const { return bytes_.data(); }
    std::size_t size() const { return bytes_.size(); }

    /// Compares in constant time.
    friend bool operator==(const SymmetricKey& a, const SymmetricKey& b);

private:
    crypto::SecretBytes bytes_;
};

namespace crypto {

/// A failure of the cryptographic library. `step()` says what failed.
class CryptoError : public std::runtime_error {
public:
    enum class Step { random, digest, derivation, sealing, opening, file };
    CryptoError(Step step, const std::string& message) : std::runtime_error(message), step_(step) {}
    Step step() const { return step_; }

private:
    Step step_;
};

constexpr std::size_t nonceSize = 12;
constexpr std::size_t tagSize = 16;
/// The shortest sealed box: a nonce and a tag around nothing.
constexpr std::size_t boxOverhead = nonceSize + tagSize;
/// The only key size sealed boxes take (AES-256).
constexpr std::size_t keySize = 32;

// --- Random bytes -------------------------------------------------------------

/// Fills `count` bytes from the system's secure random generator; throws
/// CryptoError(random) when it fails.
void randomBytes(std::uint8_t* bytes, std::size_t count);
/// `count` fresh random bytes.
Data randomData(std::size_t count);

// --- SHA-256 ------------------------------------------------------------------

/// The SHA-256 of `count` bytes (32 bytes).
Data sha256(const std::uint8_t* bytes, std::size_t count);
Data sha256(const Data& bytes);
/// The SHA-256 of a regular file, read as a stream; links are refused.
Data sha256(const std::filesystem::path& file);
/// Lower-case hexadecimal digits of `bytes`.
std::string hexString(const Data& bytes);

/// SHA-256 over input given in pieces.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    /// Adds `count` bytes to the input.
    void update(const std::uint8_t* bytes, std::size_t count);
    /// The digest of everything added; the object is spent afterwards.
    Data finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// --- Key derivation -------------------------------------------------------------

/// PBKDF2 with HMAC-SHA256 over the bytes of `password` into `length` bytes.
/// Throws CryptoError(derivation) when the library reports a failure
/// (`rounds` must be at least 1).
SymmetricKey pbkdf2HmacSha256(std::string_view password, const Data& salt, std::uint32_t rounds,
                              std::size_t length);

// --- Sealed boxes ---------------------------------------------------------------

/// Seals `count` bytes under a 32-byte key with a fresh random nonce and returns
/// the combined box. Throws CryptoError(sealing) for a key of another size or
/// when the library fails, CryptoError(random) when no nonce can be drawn.
Data seal(const std::uint8_t* bytes, std::size_t count, const SymmetricKey& key);
Data seal(const Data& bytes, const SymmetricKey& key);
/// Seals with the given 12-byte nonce. Only for known-answer tests: a nonce
/// must never be used twice under one key.
Data sealWithNonce(const Data& bytes, const SymmetricKey& key, const Data& nonce);

/// Opens a combined box. Throws CryptoError(opening) for a box shorter than 28
/// bytes, a key of the wrong size, or when the tag does not check (wrong key,
/// damaged box); nothing of the plaintext is returned then.
Data open(const std::uint8_t* box, std::size_t count, const SymmetricKey& key);
Data open(const Data& box, const SymmetricKey& key);
/// The same, for a box whose content is itself a key: the opened bytes go
/// straight into a buffer that is wiped when released.
SymmetricKey openKey(const Data& box, const SymmetricKey& key);

// --- Sealed streams -------------------------------------------------------------
//
// A stream is sealed into the same layout as a box: the nonce first, then the
// ciphertext, then the tag. Either form opens the other's output.

/// Seals a stream given in pieces.
class StreamSealer {
public:
    /// Draws a fresh nonce. Throws like seal() for a key of the wrong size.
    explicit StreamSealer(const SymmetricKey& key);
    ~StreamSealer();
    StreamSealer(const StreamSealer&) = delete;
    StreamSealer& operator=(const StreamSealer&) = delete;

    /// The nonce, to be written before the ciphertext.
    const Data& header() const { return nonce_; }
    /// Encrypts `count` bytes of `input` into `output` (which has room for `count`).
    void update(const std::uint8_t* input, std::size_t count, std::uint8_t* output);
    /// Ends the stream and returns the tag, to be written after the ciphertext.
    Data finish();

private:
    struct State;
    std::unique_ptr<State> state_;
    Data nonce_;
};

/// Opens a stream given in pieces. Its output must not be trusted or used
/// until finish() has returned true.
class StreamOpener {
public:
    /// Throws CryptoError(opening) for a key or nonce of the wrong size.
    StreamOpener(const SymmetricKey& key, const Data& nonce);
    ~StreamOpener();
    StreamOpener(const StreamOpener&) = delete;
    StreamOpener& operator=(const StreamOpener&) = delete;

    /// Decrypts `count` bytes of `input` into `output` (which has room for `count`).
    void update(const std::uint8_t* input, std::size_t count, std::uint8_t* output);
    /// Whether `tag` proves the whole stream authentic and unchanged.
    bool finish(const Data& tag);

private:
    struct State;
    std::unique_ptr<State> state_;
};

/// Seals the regular file `source` into `destination` as a stream, never
/// holding it whole in memory. `destination` is written atomically (a
/// temporary beside it, moved into place at the end). Links are refused.
void sealFile(const std::filesystem::path& source, const std::filesystem::path& destination,
              const SymmetricKey& key);
/// The same for a file already open for reading, from where it stands;
/// `shown` names it in errors.
void sealOpenFile(int source, const std::filesystem::path& shown, const std::filesystem::path& destination,
                  const SymmetricKey& key);
/// Opens a file sealed as a box or a stream into `destination`. The plaintext
/// goes to a temporary beside `destination` and is moved into place only
/// after the tag checks; otherwise the temporary is deleted, `destination` is
/// left as it was and CryptoError(opening) is thrown.
void openFile(const std::filesystem::path& source, const std::filesystem::path& destination,
              const SymmetricKey& key);
/// Opens a file sealed under `openingKey` and seals its content under
/// `sealingKey` into `destination`, as a stream. `destination` is written
/// atomically and put in place only after the source's tag checks; otherwise
/// it is left as it was and CryptoError(opening) is thrown.
void resealFile(const std::filesystem::path& source, const std::filesystem::path& destination,
                const SymmetricKey& openingKey, const SymmetricKey& sealingKey);

}  // namespace crypto

}  // namespace yelk
