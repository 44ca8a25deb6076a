/*
 * Seals and opens data with AES-256-GCM over OpenSSL, and also provides SHA-256,
 * PBKDF2-HMAC-SHA256 and secure random bytes. A sealed box is the nonce, then ciphertext as long
 * as the plaintext, then the tag. The file functions use the same layout: openStream reads a nonce
 * first and the tag last. StreamSealer and StreamOpener are used in order: construct, call update
 * any number of times, then finish. finish gives the tag or checks it, and plaintext from updates
 * is not authenticated until then. Every failure throws CryptoError tagged with the step that
 * failed. File output goes through AtomicFileWriter and is committed only after the tag is written
 * or has checked.
 */
#include "Platform/Crypto.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>

#include "Platform/Files.hpp"
#include "Platform/Progress.hpp"

namespace yelk {

namespace crypto {

// A null pointer or a zero count does nothing. OPENSSL_cleanse is used because a plain memset
// before the memory is freed may be removed by the compiler.
void wipe(void* bytes, std::size_t count) noexcept {
    if (bytes && count) OPENSSL_cleanse(bytes, count);
}

}  // namespace crypto

using namespace crypto;

SymmetricKey SymmetricKey::random(std::size_t byteCount) {
    SecretBytes bytes(byteCount);
    randomBytes(bytes.data(), bytes.size());
    return SymmetricKey(std::move(bytes));
}

// The sizes are compared first. CRYPTO_memcmp then compares the bytes in time that does not depend
// on where they first differ.
bool operator==(const SymmetricKey& a, const SymmetricKey& b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

namespace crypto {

// Outside the anonymous namespace: the streams' states hold one.
struct CipherContextDeleter {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;

namespace {

/// The largest piece handed to one EVP call (its lengths are ints).
constexpr std::size_t maxPiece = 1u << 30;
/// The buffer size of the file streams.
constexpr std::size_t fileChunk = 1u << 20;

/// Starts AES-256-GCM with a 12-byte nonce, for sealing or opening.
CipherContext startGcm(const SymmetricKey& key, const std::uint8_t* nonce, bool sealing, CryptoError::Step step) {
    // The key size is checked before any OpenSSL context is created, so a wrong key allocates
    // nothing.
    if (key.size() != keySize) throw CryptoError(step, "A sealed box needs a 256-bit key.");
    CipherContext context(EVP_CIPHER_CTX_new());
    bool ok = context != nullptr;
    auto init = sealing ? EVP_EncryptInit_ex : EVP_DecryptInit_ex;
    // Initialization takes three calls because the GCM nonce length must be set after the cipher
    // is chosen and before the key and nonce are given. A failure in any call stops the later
    // ones.
    ok = ok && init(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1;
    ok = ok && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonceSize), nullptr) == 1;
    ok = ok && init(context.get(), nullptr, nullptr, key.data(), nonce) == 1;
    if (!ok) throw CryptoError(step, "The cipher could not be started.");
    return context;
}

/// Runs `count` bytes through the cipher in pieces an int can count.
bool runGcm(EVP_CIPHER_CTX* context, bool sealing, const std::uint8_t* input, std::size_t count,
            std::uint8_t* output) {
    auto update = sealing ? EVP_EncryptUpdate : EVP_DecryptUpdate;
    // For example, 3 GiB goes through as three 1 GiB pieces. output must have room for all count
    // bytes, since it advances with input.
    while (count > 0) {
        auto piece = std::min(count, maxPiece);
        int written = 0;
        if (update(context, output, &written, input, static_cast<int>(piece)) != 1) return false;
        // GCM is a stream mode: every byte in is a byte out at once.
        if (static_cast<std::size_t>(written) != piece) return false;
        input += piece;
        output += piece;
        count -= piece;
    }
    return true;
}

Data finishSealing(EVP_CIPHER_CTX* context) {
    // GCM has no padding, so EVP_EncryptFinal_ex must write nothing. written must be 0.
    std::uint8_t rest[16];
    int written = 0;
    // The tag exists only after EVP_EncryptFinal_ex, so it is fetched second.
    Data tag(tagSize);
    if (EVP_EncryptFinal_ex(context, rest, &written) != 1 || written != 0 ||
        EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, static_cast<int>(tagSize), tag.data()) != 1) {
        throw CryptoError(CryptoError::Step::sealing, "Sealing failed.");
    }
    return tag;
}

bool finishOpening(EVP_CIPHER_CTX* context, const std::uint8_t* tag) {
    std::uint8_t rest[16];
    int written = 0;
    // OpenSSL reads the expected tag through a non-const pointer but leaves it alone.
    return EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG, static_cast<int>(tagSize),
                               const_cast<std::uint8_t*>(tag)) == 1 &&
           EVP_DecryptFinal_ex(context, rest, &written) == 1 && written == 0;
}

Data sealWith(const std::uint8_t* bytes, std::size_t count, const SymmetricKey& key, const std::uint8_t* nonce) {
    auto context = startGcm(key, nonce, true, CryptoError::Step::sealing);
    // For example, 100 plaintext bytes give a 128-byte box: the nonce at 0–11, the ciphertext at
    // 12–111 and the tag at 112–127.
    Data box(boxOverhead + count);
    std::memcpy(box.data(), nonce, nonceSize);
    if (!runGcm(context.get(), true, bytes, count, box.data() + nonceSize)) {
        throw CryptoError(CryptoError::Step::sealing, "Sealing failed.");
    }
    auto tag = finishSealing(context.get());
    std::memcpy(box.data() + nonceSize + count, tag.data(), tagSize);
    return box;
}

/// Opens `box` into `output` (room for count - 28 bytes). On failure the
/// output is wiped and CryptoError(opening) thrown.
void openInto(const std::uint8_t* box, std::size_t count, const SymmetricKey& key, std::uint8_t* output) {
    // The length is checked before the cipher starts, so a box shorter than the nonce plus the tag
    // never reaches OpenSSL.
    if (count < boxOverhead) throw CryptoError(CryptoError::Step::opening, "The sealed box is too short.");
    auto length = count - boxOverhead;
    // The nonce is read from the first bytes of the box itself.
    auto context = startGcm(key, box, false, CryptoError::Step::opening);
    bool ok = runGcm(context.get(), false, box + nonceSize, length, output) &&
              finishOpening(context.get(), box + nonceSize + length);
    if (!ok) {
        // Plaintext that was already written is wiped, so nothing from an unauthenticated box is
        // left in the caller's buffer.
        wipe(output, length);
        throw CryptoError(CryptoError::Step::opening, "The sealed box does not open with this key.");
    }
}

/// Reads exactly `count` bytes, or throws.
void readFully(int fd, std::uint8_t* bytes, std::size_t count, const std::filesystem::path& path) {
    while (count > 0) {
        auto n = ::read(fd, bytes, count);
        // A read interrupted by a signal is retried. An end of file before count bytes are read
        // throws, the same as an error.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            throw CryptoError(CryptoError::Step::file, "Couldn't read \"" + path.filename().string() + "\".");
        }
        progress::read(static_cast<std::uint64_t>(n));
        bytes += n;
        count -= static_cast<std::size_t>(n);
    }
}

}  // namespace

// --- Random bytes -------------------------------------------------------------

void randomBytes(std::uint8_t* bytes, std::size_t count) {
    while (count > 0) {
        // RAND_bytes takes an int count, so larger requests are filled in pieces of at most
        // INT_MAX bytes.
        auto piece = std::min<std::size_t>(count, INT_MAX);
        if (RAND_bytes(bytes, static_cast<int>(piece)) != 1) {
            throw CryptoError(CryptoError::Step::random, "The system's secure random generator failed.");
        }
        bytes += piece;
        count -= piece;
    }
}

Data randomData(std::size_t count) {
    Data bytes(count);
    randomBytes(bytes.data(), bytes.size());
    return bytes;
}

// --- SHA-256 ------------------------------------------------------------------

struct Sha256::State {
    EVP_MD_CTX* context = nullptr;
    ~State() { EVP_MD_CTX_free(context); }
};

// If starting the digest fails, the constructor throws. The context already allocated is freed by
// State's destructor through state_.
Sha256::Sha256() : state_(std::make_unique<State>()) {
    state_->context = EVP_MD_CTX_new();
    if (!state_->context || EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr) != 1) {
        throw CryptoError(CryptoError::Step::digest, "SHA-256 could not be started.");
    }
}

Sha256::~Sha256() = default;

void Sha256::update(const std::uint8_t* bytes, std::size_t count) {
    // A zero count skips OpenSSL entirely, so bytes may be null when count is 0.
    if (count > 0 && EVP_DigestUpdate(state_->context, bytes, count) != 1) {
        throw CryptoError(CryptoError::Step::digest, "SHA-256 failed.");
    }
}

Data Sha256::finish() {
    Data digest(32);
    unsigned int length = 0;
    // The digest length is checked against the 32-byte buffer, as well as the return code.
    if (EVP_DigestFinal_ex(state_->context, digest.data(), &length) != 1 || length != digest.size()) {
        throw CryptoError(CryptoError::Step::digest, "SHA-256 failed.");
    }
    return digest;
}

Data sha256(const std::uint8_t* bytes, std::size_t count) {
    Sha256 digest;
    digest.update(bytes, count);
    return digest.finish();
}

Data sha256(const Data& bytes) { return sha256(bytes.data(), bytes.size()); }

Data sha256(const std::filesystem::path& file) {
    files::Descriptor in{files::openChecked(file, UINT64_MAX)};
    Sha256 digest;
    std::vector<std::uint8_t> buffer(fileChunk);
    while (true) {
        // The file is read in 1 MiB pieces until end of file. Interrupted reads are retried, and
        // each piece is reported to progress before it is hashed.
        auto n = ::read(in.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw CryptoError(CryptoError::Step::file, "Couldn't read \"" + file.filename().string() + "\".");
        if (n == 0) break;
        progress::read(static_cast<std::uint64_t>(n));
        digest.update(buffer.data(), static_cast<std::size_t>(n));
    }
    return digest.finish();
}

std::string hexString(const Data& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (auto byte : bytes) {
        // The high nibble is written first, in lowercase. For example, 0xA5 becomes "a5" and an
        // empty input gives "".
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0x0F]);
    }
    return text;
}

// --- Key derivation -------------------------------------------------------------

SymmetricKey pbkdf2HmacSha256(std::string_view password, const Data& salt, std::uint32_t rounds,
                              std::size_t length) {
    // OpenSSL takes every length and the round count as int, so anything above INT_MAX is
    // rejected. Zero rounds and a zero-length key are rejected as well.
    if (rounds == 0 || rounds > INT_MAX || length == 0 || length > INT_MAX || password.size() > INT_MAX ||
        salt.size() > INT_MAX) {
        throw CryptoError(CryptoError::Step::derivation, "Key derivation was given impossible parameters.");
    }
    SecretBytes key(length);
    // An empty password is passed as an empty (not null) buffer.
    static const char empty = 0;
    if (PKCS5_PBKDF2_HMAC(password.empty() ? &empty : password.data(), static_cast<int>(password.size()),
                          salt.data(), static_cast<int>(salt.size()), static_cast<int>(rounds), EVP_sha256(),
                          static_cast<int>(length), key.data()) != 1) {
        throw CryptoError(CryptoError::Step::derivation, "Key derivation failed.");
    }
    return SymmetricKey(std::move(key));
}

// --- Sealed boxes ---------------------------------------------------------------

Data seal(const std::uint8_t* bytes, std::size_t count, const SymmetricKey& key) {
    std::uint8_t nonce[nonceSize];
    // Every call draws a fresh random nonce, so sealing the same bytes twice gives different
    // boxes.
    randomBytes(nonce, nonceSize);
    return sealWith(bytes, count, key, nonce);
}

Data seal(const Data& bytes, const SymmetricKey& key) { return seal(bytes.data(), bytes.size(), key); }

Data sealWithNonce(const Data& bytes, const SymmetricKey& key, const Data& nonce) {
    // With a nonce chosen by the caller, the same bytes, key and nonce always produce the same
    // box.
    if (nonce.size() != nonceSize) throw CryptoError(CryptoError::Step::sealing, "A nonce has 12 bytes.");
    return sealWith(bytes.data(), bytes.size(), key, nonce.data());
}

Data open(const std::uint8_t* box, std::size_t count, const SymmetricKey& key) {
    // A box that is too short gets an empty buffer here; openInto then throws before writing
    // anything.
    Data plain(count >= boxOverhead ? count - boxOverhead : 0);
    openInto(box, count, key, plain.data());
    return plain;
}

Data open(const Data& box, const SymmetricKey& key) { return open(box.data(), box.size(), key); }

SymmetricKey openKey(const Data& box, const SymmetricKey& key) {
    // The plaintext is opened straight into SecretBytes, so the key material goes only into the
    // buffer type used for keys.
    SecretBytes plain(box.size() >= boxOverhead ? box.size() - boxOverhead : 0);
    openInto(box.data(), box.size(), key, plain.data());
    return SymmetricKey(std::move(plain));
}

// --- Sealed streams -------------------------------------------------------------

struct StreamSealer::State {
    CipherContext context;
};

// Each sealer draws its own random nonce when it is constructed.
StreamSealer::StreamSealer(const SymmetricKey& key) : state_(std::make_unique<State>()), nonce_(randomData(nonceSize)) {
    state_->context = startGcm(key, nonce_.data(), true, CryptoError::Step::sealing);
}

StreamSealer::~StreamSealer() = default;

// output needs room for count bytes. The ciphertext is exactly as long as the input.
void StreamSealer::update(const std::uint8_t* input, std::size_t count, std::uint8_t* output) {
    if (!runGcm(state_->context.get(), true, input, count, output)) {
        throw CryptoError(CryptoError::Step::sealing, "Sealing failed.");
    }
}

Data StreamSealer::finish() { return finishSealing(state_->context.get()); }

struct StreamOpener::State {
    CipherContext context;
};

StreamOpener::StreamOpener(const SymmetricKey& key, const Data& nonce) : state_(std::make_unique<State>()) {
    if (nonce.size() != nonceSize) throw CryptoError(CryptoError::Step::opening, "A nonce has 12 bytes.");
    state_->context = startGcm(key, nonce.data(), false, CryptoError::Step::opening);
}

StreamOpener::~StreamOpener() = default;

void StreamOpener::update(const std::uint8_t* input, std::size_t count, std::uint8_t* output) {
    if (!runGcm(state_->context.get(), false, input, count, output)) {
        throw CryptoError(CryptoError::Step::opening, "Opening failed.");
    }
}

// A tag of the wrong size is rejected before OpenSSL is asked. false means none of the plaintext
// from update may be used.
bool StreamOpener::finish(const Data& tag) {
    return tag.size() == tagSize && finishOpening(state_->context.get(), tag.data());
}

void sealFile(const std::filesystem::path& source, const std::filesystem::path& destination,
              const SymmetricKey& key) {
    files::Descriptor in{files::openChecked(source, UINT64_MAX)};
    sealOpenFile(in.get(), source, destination, key);
}

void sealOpenFile(int source, const std::filesystem::path& shown, const std::filesystem::path& destination,
                  const SymmetricKey& key) {
    StreamSealer sealer(key);
    files::AtomicFileWriter out(destination);
    // The file is laid out as the sealer's header, then ciphertext as long as the source, then the
    // tag. commit is called only after the tag is written.
    out.write(sealer.header().data(), sealer.header().size());
    std::vector<std::uint8_t> plain(fileChunk);
    std::vector<std::uint8_t> sealed(fileChunk);
    while (true) {
        auto n = ::read(source, plain.data(), plain.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            throw CryptoError(CryptoError::Step::file, "Couldn't read \"" + shown.filename().string() + "\".");
        }
        if (n == 0) break;
        auto count = static_cast<std::size_t>(n);
        progress::read(count);
        sealer.update(plain.data(), count, sealed.data());
        out.write(sealed.data(), count);
    }
    // Only the plaintext buffer is wiped. The sealed buffer holds ciphertext.
    wipe(plain.data(), plain.size());
    auto tag = sealer.finish();
    out.write(tag.data(), tag.size());
    out.commit();
}

namespace {

/// Opens the sealed file `source` as a stream and hands every piece of its
/// plaintext to `each`, which must keep it from use until this returns true:
/// whether the tag proved the whole file authentic.
bool openStream(const std::filesystem::path& source, const SymmetricKey& key,
                const std::function<void(const std::uint8_t*, std::size_t)>& each) {
    std::uint64_t size = 0;
    files::Descriptor in{files::openChecked(source, UINT64_MAX, &size)};
    // The size comes from opening the file, so the length of the ciphertext is known before
    // reading starts.
    if (size < boxOverhead) throw CryptoError(CryptoError::Step::opening, "The sealed file is too short.");
    Data nonce(nonceSize);
    readFully(in.get(), nonce.data(), nonce.size(), source);
    StreamOpener opener(key, nonce);
    std::vector<std::uint8_t> sealed(fileChunk);
    std::vector<std::uint8_t> plain(fileChunk);
    // For example, 2,500,000 bytes of ciphertext are read as pieces of 1,048,576, 1,048,576 and
    // 402,848 bytes.
    auto remaining = size - boxOverhead;
    while (remaining > 0) {
        auto count = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, sealed.size()));
        readFully(in.get(), sealed.data(), count, source);
        opener.update(sealed.data(), count, plain.data());
        // each sees plaintext before the tag has been read, so it must hold on to the plaintext
        // until the result comes back.
        each(plain.data(), count);
        remaining -= count;
    }
    wipe(plain.data(), plain.size());
    Data tag(tagSize);
    readFully(in.get(), tag.data(), tag.size(), source);
    // The tag is read last, after all the ciphertext. false means the key or the file does not
    // match.
    return opener.finish(tag);
}

[[noreturn]] void failOpening() {
    throw CryptoError(CryptoError::Step::opening, "The sealed file does not open with this key.");
}

}  // namespace

void openFile(const std::filesystem::path& source, const std::filesystem::path& destination,
              const SymmetricKey& key) {
    // Plaintext reaches only the temporary until the tag has checked.
    files::AtomicFileWriter out(destination);
    // If the tag fails, failOpening throws before commit, so the written plaintext is never
    // committed to destination.
    bool authentic =
        openStream(source, key, [&](const std::uint8_t* plain, std::size_t count) { out.write(plain, count); });
    if (!authentic) failOpening();
    out.commit();
}

void resealFile(const std::filesystem::path& source, const std::filesystem::path& destination,
                const SymmetricKey& openingKey, const SymmetricKey& sealingKey) {
    StreamSealer sealer(sealingKey);
    files::AtomicFileWriter out(destination);
    out.write(sealer.header().data(), sealer.header().size());
    std::vector<std::uint8_t> sealed(fileChunk);
    // Each piece is sealed again under the new key as soon as it is opened. The new file is
    // committed only when the old file's tag has checked and the new tag is written.
    bool authentic = openStream(source, openingKey, [&](const std::uint8_t* plain, std::size_t count) {
        sealer.update(plain, count, sealed.data());
        out.write(sealed.data(), count);
    });
    if (!authentic) failOpening();
    auto tag = sealer.finish();
    out.write(tag.data(), tag.size());
    out.commit();
}

}  // namespace crypto

}  // namespace yelk
