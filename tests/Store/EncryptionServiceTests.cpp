/*
 * Tests for a service that seals markdown under a password, giving an envelope (version, salt,
 * rounds, wrapped key, body) and a note key. The tests open it again with the password, read it
 * with the key alone, seal it again after edits and keep keys in a key store. The fixture shares
 * one MemoryKeyStore between the service and the test, so a test can switch the store's behaviour
 * and count its items. The derivation counter lets a test show that an envelope is refused before
 * any PBKDF2 runs. Errors are compared through errorOf, which yields std::nullopt when the call
 * throws nothing.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "DerivationCounter.hpp"
#include "Platform/Crypto.hpp"
#include "Platform/KeyStore.hpp"
#include "YelkCore/Store/EncryptionService.hpp"
#include "Support/Errors.hpp"
#include "YelkCore/Store/YelkError.hpp"

using namespace yelk;
using yelk::testing::derivationCount;
using yelk::testing::errorOf;

namespace {

const std::string password = "correct horse";
// Holds a CR LF pair and multi-byte UTF-8 sequences, so each round trip checks bytes exactly and
// not just ASCII text.
const std::string sampleText = "# Garden\n\nPlant the #spring bulbs.\r\nCaf\xC3\xA9 \xF0\x9F\x8C\xB7";
// A fixed ID, so key-store items can be counted under its string form.
const Uuid noteID = *Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");

/// Tests derive keys with 100,000 rounds, the least an envelope may carry.
class EncryptionServiceTest : public ::testing::Test {
protected:
    // Shared with the service, so tests can set its behaviour and count the items the service
    // leaves in it.
    std::shared_ptr<MemoryKeyStore> keyStore = std::make_shared<MemoryKeyStore>();
    // Every envelope sealed by this fixture's service carries 100,000 rounds, as the first test
    // expects.
    EncryptionService service{keyStore, EncryptionService::minimumRounds};

    // Seals the text and hands the note key out through the pointer, overwriting whatever it held.
    // Every other field is set to a value unlike the default, so the updating tests can show that
    // each one survives.
    Note protectedNote(const std::string& text, SymmetricKey* key) {
        auto protection = service.protect(text, password);
        *key = protection.key;
        Note note;
        note.id = noteID;
        note.title = "Garden";
        note.tags = {"spring"};
        note.createdAt = Date{700000000};
        note.modifiedAt = Date{700000500};
        note.isPinned = true;
        note.revision = 7;
        note.encryption = protection.envelope;
        note.assetAliases = std::map<std::string, std::string>{{"A", "B"}};
        return note;
    }
};

// The single error that every failed read of a remembered key gives, whatever the store did.
const YelkError keychainFailure = YelkError::unavailable("Unable to unlock with the desktop key store. Use your note password.");

// --- Protecting and unlocking ---------------------------------------------------

TEST_F(EncryptionServiceTest, UnlockReturnsTheExactTextAndKey) {
    // The 14-byte length keeps the embedded NULs and the bytes between them, which a C-string
    // constructor would stop at. The empty text checks that a body of only overhead opens.
    for (const std::string& text : {sampleText, std::string(), std::string("\xEF\xBB\xBFline\0after", 14)}) {
        auto protection = service.protect(text, password);
        const auto& envelope = protection.envelope;
        EXPECT_EQ(envelope.version, 1);
        EXPECT_EQ(envelope.salt.size(), 16u);
        EXPECT_EQ(envelope.rounds, 100'000);
        // The 32-byte note key plus 28 bytes: a 12-byte nonce in front, as the nonce-comparison
        // test reads it, and the remaining 16 bytes at the end, where the tag cases flip bits. The
        // body pays the same 28 bytes, so the sample text's size plus 28.
        EXPECT_EQ(envelope.wrappedKey.size(), 32u + 28u);
        EXPECT_EQ(envelope.body.size(), text.size() + 28u);
        EXPECT_EQ(protection.key.size(), 32u);

        auto unlocked = service.unlock(envelope, password);
        EXPECT_EQ(unlocked.markdown, text);
        // Unlocking gives back the very key protect made, and markdown with that key alone opens
        // the same envelope.
        EXPECT_TRUE(unlocked.key == protection.key);
        EXPECT_EQ(service.markdown(envelope, unlocked.key), text);
    }
}

TEST_F(EncryptionServiceTest, PasswordsAreCountedInCharacters) {
    // 18 bytes that the service must count as one character, so byte length can't stand in for
    // length.
    const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";  // one character
    struct Case {
        std::string password;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"1234567", false},
        {"12345678", true},
        {family + "abcdef", false},  // 7 characters in 24 bytes
        {family + "abcdefg", true},
        {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", false},  // 7 characters in 14 bytes
        {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", true},
        {"abcdef\r\n", false},  // CR LF is one character
        {"", false},
    };
    const auto tooShort = YelkError::unavailable("Use a password with at least eight characters.");
    for (const auto& c : cases) {
        // Protect then unlock inside one errorOf. An accepted password must round-trip with no
        // error, and a refused one must fail with exactly the too-short error.
        auto error = errorOf([&] {
            auto protection = service.protect("text", c.password);
            EXPECT_EQ(service.unlock(protection.envelope, c.password).markdown, "text");
        });
        if (c.accepted) {
            EXPECT_EQ(error, std::nullopt) << c.password;
        } else {
            EXPECT_EQ(error, tooShort) << c.password;
        }
    }
}

TEST_F(EncryptionServiceTest, DamageAndWrongPasswordsAreNotToldApart) {
    auto protection = service.protect(sampleText, password);
    const auto& good = protection.envelope;
    auto invalidUtf8 = good;
    // Sealed under the right key, so authentication passes and only the UTF-8 check on the opened
    // bytes can fail.
    invalidUtf8.body = crypto::seal(Data{0x61, 0xC3, 0x28}, protection.key);

    struct Case {
        std::string name;
        std::function<void(EncryptionEnvelope&)> change;
        // The qualifier picks the file's password over this member of the same name. Each case
        // uses the right password unless it names another.
        std::string password = ::password;
    };
    // Tag and nonce bits, cuts below the 28 bytes of overhead, salts other than 16 bytes, and
    // round counts just outside each end of the accepted range all give the same error as a wrong
    // password.
    const std::vector<Case> cases = {
        {"wrong password", [](EncryptionEnvelope&) {}, "correct horsE"},
        {"flipped tag bit of the wrapped key", [](EncryptionEnvelope& e) { e.wrappedKey.back() ^= 0x01; }},
        {"changed nonce of the wrapped key", [](EncryptionEnvelope& e) { e.wrappedKey[0] ^= 0x01; }},
        {"changed byte of the body", [](EncryptionEnvelope& e) { e.body[14] ^= 0x20; }},
        {"flipped tag bit of the body", [](EncryptionEnvelope& e) { e.body.back() ^= 0x80; }},
        {"wrapped key cut below 28 bytes", [](EncryptionEnvelope& e) { e.wrappedKey.resize(27); }},
        {"body cut below 28 bytes", [](EncryptionEnvelope& e) { e.body.resize(27); }},
        {"body cut by one byte", [](EncryptionEnvelope& e) { e.body.pop_back(); }},
        {"15-byte salt", [](EncryptionEnvelope& e) { e.salt.pop_back(); }},
        {"17-byte salt", [](EncryptionEnvelope& e) { e.salt.push_back(0); }},
        {"changed salt", [](EncryptionEnvelope& e) { e.salt[3] ^= 0x01; }},
        {"99,999 rounds", [](EncryptionEnvelope& e) { e.rounds = 99'999; }},
        {"2,000,001 rounds", [](EncryptionEnvelope& e) { e.rounds = 2'000'001; }},
        {"negative rounds", [](EncryptionEnvelope& e) { e.rounds = -100'000; }},
        {"body that is not UTF-8", [&](EncryptionEnvelope& e) { e.body = invalidUtf8.body; }},
    };
    for (const auto& c : cases) {
        auto envelope = good;
        c.change(envelope);
        EXPECT_EQ(errorOf([&] { service.unlock(envelope, c.password); }), YelkError::wrongPassword()) << c.name;
    }
    // Reading with the key maps a non-UTF-8 body to the same error, not a separate one.
    EXPECT_EQ(errorOf([&] { service.markdown(invalidUtf8, protection.key); }), YelkError::wrongPassword());
    // The cases changed only copies, so the original envelope still opens.
    EXPECT_EQ(service.unlock(good, password).markdown, sampleText);
}

TEST_F(EncryptionServiceTest, UnknownVersionIsRefusedBeforeThePasswordIsUsed) {
    auto envelope = service.protect(sampleText, password).envelope;
    const auto unsupported = YelkError::unavailable("This encryption version is not supported.");
    // The broken copy has a short salt, an out-of-range count and a wrong password, and it still
    // gets the version error. The version is therefore checked before anything else.
    for (std::int64_t version : {0, 2, -1}) {
        envelope.version = version;
        EXPECT_EQ(errorOf([&] { service.unlock(envelope, password); }), unsupported);
        // Even where the derivation would refuse first.
        auto broken = envelope;
        broken.rounds = 99'999;
        broken.salt.resize(15);
        EXPECT_EQ(errorOf([&] { service.unlock(broken, "wrong"); }), unsupported);
    }
}

TEST(EncryptionServiceRounds, EnvelopesAtBothEndsOfTheRangeOpen) {
    auto keyStore = std::make_shared<MemoryKeyStore>();
    // The envelope records the count of the service that sealed it. A default service, at 600,000
    // rounds, opens both because it reads the count from the envelope.
    for (std::int64_t rounds : {EncryptionService::minimumRounds, EncryptionService::maximumRounds}) {
        EncryptionService service(keyStore, rounds);
        auto protection = service.protect(sampleText, password);
        EXPECT_EQ(protection.envelope.rounds, rounds);
        // Any service opens it: the envelope carries its own count.
        EncryptionService other(keyStore);
        EXPECT_EQ(other.unlock(protection.envelope, password).markdown, sampleText) << rounds;
    }
    EXPECT_EQ(EncryptionService(keyStore).rounds(), 600'000);
}

/// An envelope of `sampleText` whose note key is really wrapped under a key
/// derived with `derivedRounds` iterations and which says it used `rounds`.
EncryptionEnvelope envelopeWrappedWith(std::int64_t rounds, std::uint32_t derivedRounds) {
    const auto noteKey = SymmetricKey::random();
    EncryptionEnvelope envelope;
    envelope.version = 1;
    envelope.salt = crypto::randomData(16);
    envelope.rounds = rounds;
    // Derived at derivedRounds, not at the count the envelope declares, so the two can differ.
    const auto wrapping = crypto::pbkdf2HmacSha256(password, envelope.salt, derivedRounds, crypto::keySize);
    envelope.wrappedKey = crypto::seal(noteKey.data(), noteKey.size(), wrapping);
    envelope.body = crypto::seal(Data(sampleText.begin(), sampleText.end()), noteKey);
    return envelope;
}

TEST(EncryptionServiceRounds, ACountOutsideTheRangeIsRefusedBeforeAnyDerivation) {
    EncryptionService service(std::make_shared<MemoryKeyStore>());
    // Each envelope would open with the right password if its count were
    // taken: it is wrapped at that very count, or at the count a 32-bit
    // reading of it would give.
    struct Case {
        const char* name;
        EncryptionEnvelope envelope;
    };
    // The last case wraps at 100,000 because (2^32 + 100,000) mod 2^32 = 100,000. A count narrowed
    // to 32 bits would derive the right key and open it.
    const std::vector<Case> cases = {
        {"99,999 rounds", envelopeWrappedWith(99'999, 99'999)},
        {"2,000,001 rounds", envelopeWrappedWith(2'000'001, 2'000'001)},
        {"2^32 + 100,000 rounds", envelopeWrappedWith((std::int64_t{1} << 32) + 100'000, 100'000)},
    };
    for (const auto& c : cases) {
        const int before = derivationCount();
        EXPECT_EQ(errorOf([&] { service.unlock(c.envelope, password); }), YelkError::wrongPassword()) << c.name;
        // An unchanged counter shows the range check refused the envelope before PBKDF2 ran.
        EXPECT_EQ(derivationCount(), before) << c.name;
    }
    // The count does see an unlock's derivation.
    const auto inRange = envelopeWrappedWith(100'000, 100'000);
    const int before = derivationCount();
    EXPECT_EQ(service.unlock(inRange, password).markdown, sampleText);
    EXPECT_EQ(derivationCount(), before + 1);
}

TEST_F(EncryptionServiceTest, ProtectingTwiceSharesNothing) {
    auto first = service.protect(sampleText, password);
    auto second = service.protect(sampleText, password);
    EXPECT_NE(first.envelope.salt, second.envelope.salt);
    EXPECT_FALSE(first.key == second.key);
    // The first 12 bytes of each body are its nonce, so two seals of the same text under the same
    // password must use fresh nonces as well as fresh salts and keys.
    EXPECT_NE(Data(first.envelope.body.begin(), first.envelope.body.begin() + 12),
              Data(second.envelope.body.begin(), second.envelope.body.begin() + 12));
    EXPECT_NE(first.envelope.body, second.envelope.body);
    EXPECT_NE(first.envelope.wrappedKey, second.envelope.wrappedKey);
}

// --- Reading with the key -------------------------------------------------------

TEST_F(EncryptionServiceTest, MarkdownOpensWithTheKeyAlone) {
    auto protection = service.protect(sampleText, password);
    auto envelope = protection.envelope;
    envelope.version = 2;  // not looked at when the key is known
    EXPECT_EQ(service.markdown(envelope, protection.key), sampleText);
    EXPECT_EQ(errorOf([&] { service.markdown(envelope, SymmetricKey::random()); }), YelkError::wrongPassword());
    // A 16-byte key is a wrong key here, not an input error, unlike sealing with one below.
    EXPECT_EQ(errorOf([&] { service.markdown(envelope, SymmetricKey::random(16)); }), YelkError::wrongPassword());
}

TEST_F(EncryptionServiceTest, SealAndOpenBytes) {
    auto key = SymmetricKey::random();
    Data bytes{0, 1, 2, 0xFF};
    EXPECT_EQ(service.open(service.seal(bytes, key), key), bytes);
    // 27 bytes is shorter than nonce plus tag, and it is refused as a wrong password.
    EXPECT_EQ(errorOf([&] { service.open(Data(27, 0), key); }), YelkError::wrongPassword());
    EXPECT_EQ(errorOf([&] { service.open(service.seal(bytes, key), SymmetricKey::random()); }),
              YelkError::wrongPassword());
    // Sealing with a wrong-size key fails as unavailable. Opening never tells that case apart.
    EXPECT_EQ(errorOf([&] { service.seal(bytes, SymmetricKey::random(16)); }),
              YelkError::unavailable("Encryption failed."));
}

TEST_F(EncryptionServiceTest, RandomData) {
    EXPECT_EQ(service.randomData(0).size(), 0u);
    EXPECT_EQ(service.randomData(16).size(), 16u);
    EXPECT_NE(service.randomData(16), service.randomData(16));
    // A negative length throws std::invalid_argument, not a YelkError.
    EXPECT_THROW(service.randomData(-1), std::invalid_argument);
}

// --- Re-sealing edited text -----------------------------------------------------

TEST_F(EncryptionServiceTest, UpdatingKeepsTheKeyMaterialAndReplacesOnlyTheBody) {
    SymmetricKey key = SymmetricKey::random();
    // The random key is replaced by the one protectedNote seals with.
    auto note = protectedNote(sampleText, &key);
    const std::string edited = "# Orchard\n\nPrune the #trees and #tools/saws.";

    auto updated = service.updating(note, edited, key);
    ASSERT_TRUE(updated.encryption);
    EXPECT_EQ(updated.encryption->version, note.encryption->version);
    EXPECT_EQ(updated.encryption->salt, note.encryption->salt);
    EXPECT_EQ(updated.encryption->rounds, note.encryption->rounds);
    EXPECT_EQ(updated.encryption->wrappedKey, note.encryption->wrappedKey);
    EXPECT_NE(updated.encryption->body, note.encryption->body);
    EXPECT_EQ(updated.markdown, "");
    EXPECT_EQ(updated.title, "Orchard");
    // The title comes from the new heading. The tags come back sorted, "tools/saws" before
    // "trees", though the text names "trees" first.
    EXPECT_EQ(updated.tags, (std::vector<std::string>{"tools/saws", "trees"}));
    // The old password still unlocks, now to the new text, under the same key.
    auto unlocked = service.unlock(*updated.encryption, password);
    EXPECT_EQ(unlocked.markdown, edited);
    EXPECT_TRUE(unlocked.key == key);

    // Revision, modification time and every other field stay for the caller's save.
    auto expected = note;
    // Only the three fields updating may change are copied over, so any other changed field breaks
    // the equality.
    expected.encryption = updated.encryption;
    expected.title = updated.title;
    expected.tags = updated.tags;
    EXPECT_EQ(updated, expected);
    EXPECT_EQ(updated.revision, 7);
    EXPECT_EQ(updated.modifiedAt, Date{700000500});
}

TEST_F(EncryptionServiceTest, UpdatingWithTheWrongKeySealsNothing) {
    SymmetricKey key = SymmetricKey::random();
    auto note = protectedNote(sampleText, &key);
    const auto before = note;
    EXPECT_EQ(errorOf([&] { service.updating(note, "other", SymmetricKey::random()); }), YelkError::wrongPassword());
    // A failed update leaves the caller's note exactly as it was.
    EXPECT_EQ(note, before);

    Note plain;
    plain.markdown = "open text";
    // A note with no envelope can't be sealed again, even with a valid key.
    EXPECT_EQ(errorOf([&] { service.updating(plain, "other", key); }), YelkError::lockedNote());
}

// --- Remembered keys ------------------------------------------------------------

TEST_F(EncryptionServiceTest, RememberedKeyComesBackAfterThePresenceCheck) {
    auto key = SymmetricKey::random();
    service.rememberKey(key, noteID);
    EXPECT_TRUE(service.rememberedKey(noteID) == key);
    // Items are kept under the "app.yelk.note-key" service, with the note ID's string as the
    // account. Reading the key back recorded exactly one prompt reason.
    EXPECT_EQ(keyStore->count("app.yelk.note-key", noteID.string()), 1u);
    EXPECT_EQ(keyStore->reasons(), std::vector<std::string>{"Unlock your Yelk note"});
}

TEST_F(EncryptionServiceTest, RememberingTwiceLeavesOneItem) {
    auto first = SymmetricKey::random();
    auto second = SymmetricKey::random();
    service.rememberKey(first, noteID);
    // Remembering again replaces the item, so the count stays at one and the newer key is the one
    // read.
    service.rememberKey(second, noteID);
    EXPECT_EQ(keyStore->count("app.yelk.note-key", noteID.string()), 1u);
    EXPECT_TRUE(service.rememberedKey(noteID) == second);
}

TEST_F(EncryptionServiceTest, ForgettingIsSilentAndFinal) {
    // Forgetting throws nothing, whether the key was never remembered or the store is unavailable.
    service.forgetKey(noteID);  // never remembered
    keyStore->setBehavior(MemoryKeyStore::Behavior::unavailable);
    service.forgetKey(noteID);
    keyStore->setBehavior(MemoryKeyStore::Behavior::grant);

    service.rememberKey(SymmetricKey::random(), noteID);
    auto other = Uuid::random();
    service.rememberKey(SymmetricKey::random(), other);
    service.forgetKey(noteID);
    EXPECT_EQ(errorOf([&] { service.rememberedKey(noteID); }), keychainFailure);
    // Forgetting one note's key leaves another note's item in place.
    EXPECT_EQ(keyStore->count("app.yelk.note-key", other.string()), 1u);
}

TEST_F(EncryptionServiceTest, EveryReadFailureGivesTheKeychainMessage) {
    auto key = SymmetricKey::random();
    service.rememberKey(key, noteID);
    for (auto behavior : {MemoryKeyStore::Behavior::cancel, MemoryKeyStore::Behavior::fail,
                          MemoryKeyStore::Behavior::unavailable}) {
        keyStore->setBehavior(behavior);
        EXPECT_EQ(errorOf([&] { service.rememberedKey(noteID); }), keychainFailure);
    }
    keyStore->setBehavior(MemoryKeyStore::Behavior::grant);
    // A note with no item gives the same message as a store that refuses.
    EXPECT_EQ(errorOf([&] { service.rememberedKey(Uuid::random()); }), keychainFailure);
    // The failed reads removed nothing: once access is granted, the key is still there.
    EXPECT_TRUE(service.rememberedKey(noteID) == key);
}

TEST_F(EncryptionServiceTest, RememberingFailsWithTheStoresStatusOrAsUnavailable) {
    service.rememberKey(SymmetricKey::random(), noteID);
    keyStore->setBehavior(MemoryKeyStore::Behavior::fail, -25299);
    // The store's status number is put in parentheses in the message.
    EXPECT_EQ(errorOf([&] { service.rememberKey(SymmetricKey::random(), noteID); }),
              YelkError::unavailable("The unlock key could not be stored in the desktop key store (-25299)."));
    keyStore->setBehavior(MemoryKeyStore::Behavior::grant);
    // The earlier item was deleted before the add failed.
    EXPECT_EQ(keyStore->count("app.yelk.note-key", noteID.string()), 0u);

    // A store that is unavailable gives the service's own fixed message instead of a status.
    keyStore->setBehavior(MemoryKeyStore::Behavior::unavailable);
    EXPECT_EQ(errorOf([&] { service.rememberKey(SymmetricKey::random(), noteID); }),
              YelkError::unavailable(EncryptionService::noKeyStoreMessage));
}

}  // namespace
