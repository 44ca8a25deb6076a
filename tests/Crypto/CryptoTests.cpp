/*
 * Checks the platform crypto layer against fixed expected outputs and round trips: SHA-256 over
 * whole input, over pieces and over a file, and PBKDF2-HMAC-SHA256. It also covers sealed boxes
 * laid out as a 12-byte nonce, then the ciphertext, then a 16-byte tag, and stream sealers and
 * openers that must produce and accept that same layout. File sealing is checked to refuse damage
 * and links without changing the destination, and random bytes to be fresh each time. Small
 * helpers turn hex and text into Data and keys, and pattern gives position-dependent bytes for the
 * large inputs.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Crypto.hpp"
#include "Platform/Files.hpp"
#include "Support/TemporaryFolder.hpp"

using namespace yelk;
using yelk::testing::readText;
using yelk::testing::TemporaryFolder;
using yelk::testing::writeText;

namespace {

// Reads two digits at a time, so "0aff" gives {0x0A, 0xFF}; an odd trailing digit is ignored, and
// "" gives empty Data.
Data hex(const std::string& digits) {
    Data bytes;
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// Copies the characters only, with no terminating zero.
Data bytesOf(const std::string& text) { return Data(text.begin(), text.end()); }

SymmetricKey keyOf(const Data& bytes) { return SymmetricKey(bytes.data(), bytes.size()); }

// Copies the key's bytes into Data so hexString can print them and they can be compared with
// expected strings.
std::string hexOf(const SymmetricKey& key) { return crypto::hexString(Data(key.data(), key.data() + key.size())); }

/// Bytes that differ from position to position, so a misplaced chunk shows.
Data pattern(std::size_t count) {
    Data bytes(count);
    // For example, i = 1 gives 31 and i = 9 gives 279 & 0xFF = 23. The i / 251 term grows by 1 or
    // 2 over any 256 positions, so bytes 256 apart always differ, even though i * 31 alone would
    // repeat.
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>((i * 31 + i / 251) & 0xFF);
    return bytes;
}

// Every test file write goes through writeAtomically.
void writeBytes(const files::fs::path& path, const Data& bytes) { files::writeAtomically(path, bytes); }

}  // namespace

// --- Published vectors ----------------------------------------------------------

TEST(Sha256, MatchesPublishedDigestsWholeAndInPieces) {
    EXPECT_EQ(crypto::hexString(crypto::sha256(bytesOf("abc"))),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Empty input must also give the published digest.
    EXPECT_EQ(crypto::hexString(crypto::sha256(Data{})),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

    auto input = bytesOf("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq");
    crypto::Sha256 pieces;
    // The 56-byte input is fed as eight 7-byte updates, so the digest must not depend on how the
    // input is split; min only guards a shorter last piece.
    for (std::size_t i = 0; i < input.size(); i += 7) {
        pieces.update(input.data() + i, std::min<std::size_t>(7, input.size() - i));
    }
    EXPECT_EQ(crypto::hexString(pieces.finish()),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(Sha256, DigestOfAFileEqualsDigestOfItsBytes) {
    TemporaryFolder folder;
    // 3 MiB plus 17 bytes, so the file does not end on a MiB boundary.
    auto bytes = pattern(3 * (1 << 20) + 17);
    writeBytes(folder / "file", bytes);
    EXPECT_EQ(crypto::sha256(folder / "file"), crypto::sha256(bytes));
}

TEST(Pbkdf2HmacSha256, MatchesPublishedVectors) {
    struct Case {
        std::string password, salt;
        std::uint32_t rounds;
        std::size_t length;
        std::string expected;
    };
    // The cases that ask for 64 bytes need two SHA-256-sized output blocks, and one case uses
    // 80000 rounds.
    const std::vector<Case> cases = {
        // RFC 7914, section 11.
        {"passwd", "salt", 1, 64,
         "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
         "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
        {"Password", "NaCl", 80000, 64,
         "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
         "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d"},
        // The widely published SHA-256 counterparts of RFC 6070.
        {"password", "salt", 1, 32, "1205e6fc161dddfb14f8287977a37bcd63783cab6d92f937beb974ae29ac28af"},
        {"password", "salt", 4096, 32, "c5e99f135ad1f1ab1a7a8b1647f2e6c444cbc2788dc83cdd2b05aa5405d79f43"},
    };
    for (const auto& c : cases) {
        auto key = crypto::pbkdf2HmacSha256(c.password, bytesOf(c.salt), c.rounds, c.length);
        // The password and round count in the message name the case that failed.
        EXPECT_EQ(hexOf(key), c.expected) << c.password << " / " << c.rounds;
    }
}

TEST(Pbkdf2HmacSha256, RefusesZeroRounds) {
    // Zero rounds are refused with CryptoError rather than giving a key.
    EXPECT_THROW(crypto::pbkdf2HmacSha256("password", bytesOf("salt"), 0, 32), crypto::CryptoError);
}

TEST(SealedBox, MatchesGcmTestCasesWithTwelveByteNonces) {
    // McGrew and Viega, "The Galois/Counter Mode of Operation", test cases 13 to 15.
    struct Case {
        std::string key, nonce, plain, cipher, tag;
    };
    const std::vector<Case> cases = {
        {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000", "", "",
         "530f8afbc74536b9a963b4f1c4cb738b"},
        {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
         "00000000000000000000000000000000", "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
        {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
         "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
         "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255",
         "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
         "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad",
         "b094dac5d93471bdec1a502270e3cc6c"},
    };
    for (const auto& c : cases) {
        auto key = keyOf(hex(c.key));
        // sealWithNonce takes the nonce from the caller, which makes the output fixed; seal picks
        // its own nonce.
        auto box = crypto::sealWithNonce(hex(c.plain), key, hex(c.nonce));
        // The box is the nonce, then the ciphertext, then the tag, so empty plaintext gives only
        // the nonce and the tag.
        EXPECT_EQ(crypto::hexString(box), c.nonce + c.cipher + c.tag);
        EXPECT_EQ(crypto::open(box, key), hex(c.plain));
    }
}

// --- Sealed boxes ---------------------------------------------------------------

TEST(SealedBox, RoundTripsWithAFreshNonceEachTime) {
    auto key = SymmetricKey::random();
    auto plain = bytesOf("A note about the garden.");
    auto first = crypto::seal(plain, key);
    auto second = crypto::seal(plain, key);
    // 28 = 12 bytes of nonce + 16 bytes of tag on top of the plaintext.
    EXPECT_EQ(first.size(), plain.size() + 28);
    // The first 12 bytes are the nonce, and two seals of the same text must not share it.
    EXPECT_NE(Data(first.begin(), first.begin() + 12), Data(second.begin(), second.begin() + 12));
    EXPECT_EQ(crypto::open(first, key), plain);
    EXPECT_EQ(crypto::open(second, key), plain);
    EXPECT_EQ(crypto::open(crypto::seal(Data{}, key), key), Data{});
}

TEST(SealedBox, AnyChangedByteOrWrongKeyIsRefused) {
    auto key = SymmetricKey::random();
    auto box = crypto::seal(bytesOf("secret text"), key);
    // Every byte of the nonce, the ciphertext and the tag is covered.
    for (std::size_t i = 0; i < box.size(); ++i) {
        auto damaged = box;
        // Flipping the lowest bit of each byte in turn shows that no byte goes unchecked.
        damaged[i] ^= 0x01;
        EXPECT_THROW(crypto::open(damaged, key), crypto::CryptoError) << "byte " << i;
    }
    EXPECT_THROW(crypto::open(box, SymmetricKey::random()), crypto::CryptoError);
    // Dropping one byte cuts into the tag.
    EXPECT_THROW(crypto::open(Data(box.begin(), box.end() - 1), key), crypto::CryptoError);
    // 27 bytes is one short of the 28 an empty box takes.
    EXPECT_THROW(crypto::open(Data(27, 0), key), crypto::CryptoError);
    EXPECT_THROW(crypto::open(Data{}, key), crypto::CryptoError);
}

TEST(SealedBox, OnlyTakesAesTwoHundredFiftySixKeys) {
    // 16 bytes, where SymmetricKey::random() gives 32; both sealing with it and opening with it
    // must be refused.
    auto shortKey = SymmetricKey::random(16);
    EXPECT_THROW(crypto::seal(bytesOf("x"), shortKey), crypto::CryptoError);
    auto box = crypto::seal(bytesOf("x"), SymmetricKey::random());
    EXPECT_THROW(crypto::open(box, shortKey), crypto::CryptoError);
}

TEST(SealedBox, OpensAKeyIntoAKey) {
    auto wrapping = SymmetricKey::random();
    auto noteKey = SymmetricKey::random();
    // The pointer-and-size overload seals raw key bytes, and openKey gives them back as a
    // SymmetricKey compared with ==.
    auto box = crypto::seal(noteKey.data(), noteKey.size(), wrapping);
    EXPECT_TRUE(crypto::openKey(box, wrapping) == noteKey);
    EXPECT_FALSE(crypto::openKey(box, wrapping) == SymmetricKey::random());
}

// --- Sealed streams -------------------------------------------------------------

TEST(SealedStream, PiecesGiveTheSameLayoutAsABox) {
    auto key = SymmetricKey::random();
    auto plain = pattern(100'000);
    crypto::StreamSealer sealer(key);
    // The header goes first; open accepts the result, so the header holds the nonce the box begins
    // with.
    Data sealed = sealer.header();
    // 100000 bytes in pieces of 9999 means ten full pieces and a last piece of 10 bytes, none of
    // them aligned to a cipher block.
    for (std::size_t i = 0; i < plain.size(); i += 9'999) {
        auto count = std::min<std::size_t>(9'999, plain.size() - i);
        Data piece(count);
        // Each update writes exactly `count` output bytes into `piece`.
        sealer.update(plain.data() + i, count, piece.data());
        sealed.insert(sealed.end(), piece.begin(), piece.end());
    }
    auto tag = sealer.finish();
    sealed.insert(sealed.end(), tag.begin(), tag.end());
    EXPECT_EQ(crypto::open(sealed, key), plain);

    auto box = crypto::seal(plain, key);
    // The opener takes the box's first 12 bytes as the nonce, then the body, and finish checks the
    // last 16 bytes as the tag.
    crypto::StreamOpener opener(key, Data(box.begin(), box.begin() + 12));
    Data opened(plain.size());
    opener.update(box.data() + 12, plain.size(), opened.data());
    EXPECT_TRUE(opener.finish(Data(box.end() - 16, box.end())));
    EXPECT_EQ(opened, plain);
}

TEST(SealedStream, OpenerRejectsADamagedTag) {
    auto key = SymmetricKey::random();
    auto box = crypto::seal(pattern(64), key);
    // Only the last tag byte is changed, so the opener reports the damage through finish returning
    // false rather than by throwing.
    box.back() ^= 0x80;
    crypto::StreamOpener opener(key, Data(box.begin(), box.begin() + 12));
    Data opened(64);
    opener.update(box.data() + 12, 64, opened.data());
    EXPECT_FALSE(opener.finish(Data(box.end() - 16, box.end())));
}

TEST(SealedFile, SealedFilesOpenAsBoxesAndBoxesOpenAsFiles) {
    TemporaryFolder folder;
    auto key = SymmetricKey::random();
    // Empty, smaller than one chunk, and across several chunks of the stream.
    for (std::size_t size : {std::size_t{0}, std::size_t{5'000}, std::size_t{2'500'000}}) {
        auto plain = pattern(size);
        writeBytes(folder / "plain", plain);

        crypto::sealFile(folder / "plain", folder / "sealed", key);
        auto sealed = files::readFile(folder / "sealed");
        // A sealed file carries the same 28 bytes of overhead as a box.
        EXPECT_EQ(sealed.size(), size + 28);
        EXPECT_EQ(crypto::open(sealed, key), plain) << size;

        writeBytes(folder / "box", crypto::seal(plain, key));
        // openFile must read a box made in memory by seal.
        crypto::openFile(folder / "box", folder / "opened", key);
        EXPECT_EQ(files::readFile(folder / "opened"), plain) << size;
    }
}

TEST(SealedFile, DamagedFileIsRefusedAndNoPlaintextIsLeft) {
    TemporaryFolder folder;
    auto key = SymmetricKey::random();
    auto box = crypto::seal(pattern(3'000'000), key);
    struct Damage {
        std::string name;
        Data bytes;
    };
    auto flippedBody = box;
    // One bit deep inside the ciphertext of a 3000000-byte box.
    flippedBody[2'000'000] ^= 0x04;
    auto flippedTag = box;
    flippedTag[box.size() - 1] ^= 0x01;
    const std::vector<Damage> damages = {
        {"changed ciphertext", flippedBody},
        {"changed tag", flippedTag},
        {"cut short", Data(box.begin(), box.end() - 40)},
        {"shorter than a box", Data(box.begin(), box.begin() + 27)},
    };
    for (const auto& damage : damages) {
        writeBytes(folder / "sealed", damage.bytes);
        // The destination already holds "previous", so each failed open must leave it unchanged.
        writeText(folder / "opened", "previous");
        EXPECT_THROW(crypto::openFile(folder / "sealed", folder / "opened", key), crypto::CryptoError) << damage.name;
        EXPECT_EQ(readText(folder / "opened"), "previous") << damage.name;
        // Only the two files named remain, so no temporary from the failed open is left behind.
        EXPECT_EQ(files::contents(folder.path()), (std::vector<std::string>{"opened", "sealed"}))
            << damage.name << ": a temporary was left";
    }
    writeBytes(folder / "sealed", box);
    // An intact box opened with the wrong key must also leave the earlier destination in place.
    EXPECT_THROW(crypto::openFile(folder / "sealed", folder / "opened", SymmetricKey::random()), crypto::CryptoError);
    EXPECT_EQ(readText(folder / "opened"), "previous");
}

TEST(SealedFile, RefusesALinkAsSource) {
    TemporaryFolder folder;
    writeText(folder / "plain", "text");
    files::fs::create_symlink(folder / "plain", folder / "link");
    // A link as the source is refused with FileError, not CryptoError, and no sealed file is made.
    EXPECT_THROW(crypto::sealFile(folder / "link", folder / "sealed", SymmetricKey::random()), files::FileError);
    EXPECT_FALSE(files::itemExists(folder / "sealed"));
}

TEST(RandomBytes, AreFreshEachTime) {
    EXPECT_EQ(crypto::randomData(0).size(), 0u);
    EXPECT_EQ(crypto::randomData(33).size(), 33u);
    // Two 16-byte draws must differ; zero bytes is allowed and gives empty Data.
    EXPECT_NE(crypto::randomData(16), crypto::randomData(16));
    EXPECT_FALSE(SymmetricKey::random() == SymmetricKey::random());
    EXPECT_EQ(SymmetricKey::random().size(), 32u);
}
