/*
 * Tests how a note is protected, opened again and resolved against a change of protection from
 * another device, through EncryptionService and the store's replaceProtection and
 * resolveRemoteProtection. The Protection fixture extends HistoryTest with an encryption service
 * over an in-memory key store, an attachment service, and helpers that snapshot every row a
 * protection change may write and every attachment file. Failure tests take these snapshots, make
 * a step throw and compare the snapshots afterwards, so each failing change must leave nothing
 * behind. Faults come from the store's named-step hook, set through NoteRepositoryProbe, and from
 * the files layer's operation hook, which FilesHookGuard clears. RemoteProtection adds a stored
 * plain note with two attachments and a copy of it protected under another password.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "Platform/Crypto.hpp"
#include "Platform/Files.hpp"
#include "Platform/KeyStore.hpp"
#include "HistoryFixture.hpp"
#include "Probe.hpp"
#include "Support/Errors.hpp"
#include "YelkCore/Store/AttachmentService.hpp"
#include "YelkCore/Store/EncryptionService.hpp"

namespace yelk::testing {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// Eight characters or more, so protecting with it passes the length check that the short-password
// test trips with a seven-character one.
constexpr const char* password = "correct horse battery";
// Errors are compared whole, so these sentences must match the store's text word for word; this
// one is expected whenever a protection change or a resolution runs during a library restore.
constexpr const char* protectionWhileRestoring =
    "Yelk is restoring this library. Your edit has not been saved yet; try again when restoration finishes.";
// Expected when the remote note's id has no local note.
constexpr const char* localNoteMissing = "The local note is no longer available. Sync again to receive it.";
// Expected when both sides are plain, or both envelopes carry the same key, so there is no change
// of protection to resolve.
constexpr const char* nothingToResolve =
    "This note's protection no longer needs resolving. Sync again to receive the latest edit.";

/// A note whose body words appear nowhere else: not in its title, tags or files.
constexpr const char* secretMarkdown = "# Garden plans\n\nThe zebrafinch nests behind the shed. #spring";

// Byte-wise search of the whole buffer; an empty needle matches any non-empty file.
bool contains(const Data& haystack, const std::string& needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

/// Removes the files hook when a test ends, also when it fails.
struct FilesHookGuard {
    // Resetting the files layer's global hook to an empty function in the destructor means a test
    // that stops early on a failed ASSERT still leaves no hook behind for the next test.
    ~FilesHookGuard() { files::setFaultHook({}); }
};

// Tests construct `encryption` from `keyStore`; that works because members are initialised in
// declaration order and `keyStore` is declared first.
class Protection : public HistoryTest {
protected:
    /// Key derivation at the least number of rounds an envelope may carry keeps the tests fast.
    Protection() : encryption(keyStore, EncryptionService::minimumRounds), attaching(nullptr) {}

    /// Inserts a file named `name` holding `content` into `owner`, with
    /// `extractedText` saved as its searchable text when given.
    Attachment insertFile(const Note& owner, const std::string& name, const std::string& content,
                      const std::string& extractedText = "", const std::optional<SymmetricKey>& key = std::nullopt) {
        // The source file lives in a "Picked" folder outside the store's assets, so the store's
        // copy and the original are different files; createFolders runs on every call, and later
        // files are written into the same folder.
        auto picked = folder.path() / "Picked";
        files::createFolders(picked);
        writeText(picked / name, content);
        // With a key the attachment service stores the file sealed under it; without one it stores
        // it plain.
        Attachment attachment = attaching.insert(picked / name, owner.id, store(), key);
        // Extracted text is added by saving the record a second time; an empty string means no
        // searchable text.
        if (!extractedText.empty()) {
            attachment.extractedText = extractedText;
            store().saveAttachment(attachment, true);
        }
        return attachment;
    }

    // Reads the bytes exactly as stored, sealed or not, from the path the store gives the record.
    Data fileBytes(const Attachment& attachment) { return files::readFile(store().assetURL(attachment)); }
    // File names in the assets folder, compared before and after a change to show no file was
    // added, left over or lost.
    Strings attachmentFiles() { return files::contents(store().assetsURL()); }
    /// Every row a protection change may write.
    Strings state() {
        // Starts from the fixture's own snapshot and appends each table's rows followed by "--",
        // so a row moving from one table to the next still changes the result.
        auto out = savedState();
        for (const char* sql : {"SELECT id AS c0, noteID AS c1, payload AS c2 FROM attachments ORDER BY id",
                                "SELECT path AS c0 FROM retiredAssets ORDER BY path",
                                "SELECT id AS c0, payload AS c1 FROM historyAssets ORDER BY id"}) {
            auto rows = dump(sql);
            out.insert(out.end(), rows.begin(), rows.end());
            out.push_back("--");
        }
        return out;
    }
    // The first pending change whose record name matches, or nullopt when the record is not
    // queued.
    std::optional<PendingChange> queued(const std::string& recordName) {
        for (const auto& change : store().pendingChanges()) {
            if (change.recordName == recordName) return change;
        }
        return std::nullopt;
    }
    /// The library files (database, attachments, anything else) whose bytes hold `needle`.
    Strings filesHolding(const std::string& needle) {
        // Walks everything under the store's root, database files included, and reports file names
        // only; a name appears when the needle occurs anywhere in its raw bytes.
        Strings out;
        for (const auto& entry : fs::recursive_directory_iterator(store().root())) {
            if (!entry.is_regular_file()) continue;
            if (contains(files::readFile(entry.path()), needle)) out.push_back(entry.path().filename().string());
        }
        return out;
    }
    /// A note with a protected body (sealed under a fresh key kept in `key`).
    Note sealedNote(const std::string& markdown, std::optional<SymmetricKey>& key) {
        // The envelope carries the text, so the returned note has an empty markdown and only the
        // title "Sealed" in the clear; the key is handed back for the test to open it.
        auto protection = encryption.protect(markdown, password);
        key = protection.key;
        Note sealed = note("");
        sealed.title = "Sealed";
        sealed.encryption = protection.envelope;
        return sealed;
    }

    // Shared with the encryption service, which stores remembered keys in it; tests count its
    // entries to see whether a key was remembered or forgotten.
    std::shared_ptr<MemoryKeyStore> keyStore = std::make_shared<MemoryKeyStore>();
    EncryptionService encryption;
    /// Inserting never recognises text, so no recogniser is needed.
    AttachmentService attaching;
};

// --- Protecting -------------------------------------------------------------------

TEST_F(Protection, ProtectingSealsTheTextAndEveryFileAndQueuesThemAll) {
    Note plain = store().save(note(secretMarkdown), true);
    Attachment photo = insertFile(plain, "Photo.jpeg", "jpeg bytes of the garden", "pangolin receipt");
    Attachment list = insertFile(plain, "list.txt", "seeds to buy");
    Note stored = *store().note(plain.id);
    // Kept so the later check can show protecting queued the photo again one revision higher.
    auto photoQueue = queued("attachment-" + photo.id.string());
    ASSERT_TRUE(photoQueue);
    // Moving the clock makes the modification time set by protecting differ from the one set at
    // saving.
    clock->advance(60);

    // Protecting returns the new key; the note's envelope wraps that same key under the password,
    // as the unlock check below shows.
    SymmetricKey key = encryption.protect(stored, password, store());

    Note sealed = *store().note(plain.id);
    ASSERT_TRUE(sealed.encryption);
    EXPECT_EQ(sealed.markdown, "");
    // Only the body is sealed: title and tags stay readable, while the revision goes up by one and
    // the note is queued at it.
    EXPECT_EQ(sealed.title, "Garden plans") << "title and tags stay as they were";
    EXPECT_EQ(sealed.tags, Strings{"spring"});
    EXPECT_EQ(sealed.revision, stored.revision + 1);
    EXPECT_EQ(sealed.modifiedAt, clock->now());
    EXPECT_EQ(encryption.markdown(*sealed.encryption, key), secretMarkdown);
    EXPECT_EQ(encryption.unlock(*sealed.encryption, password).key, key);
    EXPECT_EQ(queued("note-" + plain.id.string()),
              (PendingChange{"note-" + plain.id.string(), "Note", sealed.revision}));

    auto records = store().attachments(plain.id);
    ASSERT_EQ(records.size(), 2u);
    std::set<std::string> names;
    for (const auto& record : records) {
        // Only two records exist, so any record that is not the photo is the list.
        const Attachment& before = record.id == photo.id ? photo : list;
        EXPECT_TRUE(record.isEncrypted);
        EXPECT_EQ(record.extractedText, "");
        EXPECT_EQ(record.name, before.name);
        EXPECT_EQ(record.contentType, before.contentType);
        // Each file is rewritten under a new ".sealed" path, so the plain original is a separate
        // file that the cleaning removes afterwards.
        EXPECT_EQ(fs::path(record.relativePath).extension(), ".sealed");
        EXPECT_NE(record.relativePath, before.relativePath);
        EXPECT_EQ(crypto::open(fileBytes(record), key),
                  bytes(record.id == photo.id ? "jpeg bytes of the garden" : "seeds to buy"));
        names.insert(record.relativePath);
    }
    // The photo had been queued before, so its entry must now carry a revision one higher.
    EXPECT_EQ(queued("attachment-" + photo.id.string())->revision, photoQueue->revision + 1);
    EXPECT_TRUE(queued("attachment-" + list.id.string()));

    // The folder holds exactly the sealed files and no retired path stays listed, so the plain
    // copies are gone from disk.
    EXPECT_EQ(attachmentFiles(), Strings(names.begin(), names.end())) << "the old files went at the final cleaning";
    EXPECT_TRUE(dump("SELECT path AS c0 FROM retiredAssets").empty());
    // Neither the body word nor the photo's extracted text is searchable after sealing, while the
    // title still is.
    EXPECT_TRUE(store().notes(LibraryFilter::all(), "zebrafinch").empty());
    EXPECT_TRUE(store().notes(LibraryFilter::all(), "pangolin").empty());
    EXPECT_EQ(store().notes(LibraryFilter::all(), "Garden").size(), 1u) << "the title stays searchable";
}

TEST_F(Protection, AfterProtectingNoPlainTextOrBytesRemainInTheLibraryFolder) {
    const std::string fileContent = "QUOKKA plain attachment bytes";
    Note plain = store().save(note(secretMarkdown), true);
    insertFile(plain, "scan.png", fileContent, "pangolin receipt");
    insertFile(plain, "other.txt", "WOMBAT second file");
    // A second edit leaves the first text in the index's older segments.
    plain = store().save(*store().note(plain.id), true);

    // Each needle is first shown present somewhere in the library, so finding it nowhere
    // afterwards is not an empty result by accident.
    for (const std::string& needle : {std::string("zebrafinch"), fileContent, std::string("pangolin"),
                                      std::string("WOMBAT")}) {
        EXPECT_FALSE(filesHolding(needle).empty()) << needle << " is found before, so the search can see it";
    }

    encryption.protect(*store().note(plain.id), password, store());

    // Besides the whole text, single words and a phrase of it are searched, since index files may
    // hold the text in pieces.
    for (const std::string& needle : {std::string(secretMarkdown), std::string("zebrafinch"),
                                      std::string("behind the shed"),
                                      fileContent, std::string("QUOKKA"), std::string("pangolin"),
                                      std::string("WOMBAT")}) {
        EXPECT_EQ(filesHolding(needle), Strings{}) << needle;
    }
}

// A version damaged where it is stored can be neither sealed nor opened: it
// goes, and the change of protection goes through with every other version.
TEST_F(Protection, AVersionThatDoesNotDecodeGoesAndNeverStopsAChangeOfProtection) {
    // Two kinds of damage: the payload cut to its first 150 characters, which is no longer whole
    // JSON, and JSON whose id is replaced by 'x', which parses but does not decode as a version.
    for (const std::string damage : {"substr(payload, 1, 150)", "json_set(CAST(payload AS TEXT), '$.id', 'x')"}) {
        SCOPED_TRACE(damage);
        Note plain = edit(store().save(note("# Plans\nokapi one"), true), "# Plans\nokapi two");
        // The clock moves on before the third edit; the assertion below requires two recorded
        // versions at that point, one of which is then damaged.
        clock->advance(301);
        plain = edit(plain, "# Plans\nokapi three");
        auto history = store().noteHistory(plain.id);
        ASSERT_EQ(history.size(), 2u);
        NoteRepositoryProbe::damageVersion(store(), history[1].id, damage);

        // Protecting succeeds although one version cannot be read.
        const SymmetricKey key = encryption.protect(*store().note(plain.id), password, store());
        auto listing = store().historyListing(plain.id);
        // No version is left unreadable: the damaged one was removed rather than kept, and every
        // remaining one is sealed.
        EXPECT_EQ(listing.unreadable, 0);
        ASSERT_FALSE(listing.versions.empty());
        for (const auto& version : listing.versions) {
            EXPECT_TRUE(store().noteVersion(version.id)->note.encryption) << "sealed like the note";
        }
        // "okapi one" appears only in the earliest text, so its absence shows no plain copy of the
        // damaged version stayed in any file.
        EXPECT_EQ(filesHolding("okapi one"), Strings{}) << "nothing of the damaged version stays in plain text";

        // Removing protection then restores the latest text and again leaves no unreadable
        // version.
        encryption.removeProtection(*store().note(plain.id), key, store());
        EXPECT_EQ(store().note(plain.id)->markdown, "# Plans\nokapi three");
        EXPECT_EQ(store().historyListing(plain.id).unreadable, 0);
    }
}

TEST_F(Protection, ProtectingRefusesAProtectedNoteAndAShortPassword) {
    Note plain = store().save(note(secretMarkdown), true);
    insertFile(plain, "a.txt", "a");
    std::optional<SymmetricKey> key;
    // Saved already sealed, so protecting it a second time must be refused.
    Note locked = store().save(sealedNote("# Locked", key), true);
    auto before = state();
    auto filesBefore = attachmentFiles();

    // A note that already has protection is refused with the lockedNote kind.
    auto again = errorOf([&] { encryption.protect(locked, password, store()); });
    ASSERT_TRUE(again);
    EXPECT_EQ(again->kind(), YelkError::Kind::lockedNote);
    // "seven77" is one character short of the eight the message asks for.
    auto shortPassword = errorOf([&] { encryption.protect(plain, "seven77", store()); });
    EXPECT_EQ(shortPassword, YelkError::unavailable("Use a password with at least eight characters."));

    // Both refusals come before any write, so rows and files match the snapshots.
    EXPECT_EQ(state(), before);
    EXPECT_EQ(attachmentFiles(), filesBefore);
}

TEST_F(Protection, AProtectionMadeBeforehandSealsTheNotesCurrentTextAndFiles) {
    // Made for other text, as a derivation that ran while the note was still edited.
    auto protection = encryption.protect("# Older text", password);
    Note plain = store().save(note(secretMarkdown), true);
    Attachment list = insertFile(plain, "list.txt", "seeds to buy");
    encryption.protect(plain, protection, store());

    Note stored = *store().note(plain.id);
    ASSERT_TRUE(stored.encryption);
    EXPECT_EQ(stored.markdown, "");
    // Salt and wrapped key come from the prepared envelope, so the password and the prepared key
    // both open the note.
    EXPECT_EQ(stored.encryption->salt, protection.envelope.salt);
    EXPECT_EQ(stored.encryption->wrappedKey, protection.envelope.wrappedKey);
    EXPECT_EQ(encryption.unlock(*stored.encryption, password).markdown, secretMarkdown);
    EXPECT_EQ(encryption.markdown(*stored.encryption, protection.key), secretMarkdown);
    Attachment sealedList = *store().attachment(list.id);
    EXPECT_TRUE(sealedList.isEncrypted);
    const std::string bytes = "seeds to buy";
    // The attachment service opens a sealed file with the key given.
    EXPECT_EQ(attaching.data(sealedList, store(), protection.key), Data(bytes.begin(), bytes.end()));

    // Reusing the prepared protection on the now protected note is refused like any second
    // protection.
    auto again = errorOf([&] { encryption.protect(stored, protection, store()); });
    ASSERT_TRUE(again);
    EXPECT_EQ(again->kind(), YelkError::Kind::lockedNote);
}

TEST_F(Protection, AFailureWhileWritingTheThirdFileLeavesNothingBehind) {
    Note plain = store().save(note(secretMarkdown), true);
    for (int i = 0; i < 4; ++i) insertFile(plain, "file" + std::to_string(i) + ".txt", "content " + std::to_string(i));
    auto before = state();
    auto filesBefore = attachmentFiles();

    FilesHookGuard guard;
    std::set<fs::path> seen;
    // Counts distinct writes into the assets folder and throws at the third, so two sealed files
    // are already on disk when protecting fails; writes anywhere else are ignored.
    files::setFaultHook([&](files::Operation operation, const fs::path& path) {
        if (operation != files::Operation::write || path.parent_path() != store().assetsURL()) return;
        seen.insert(path);
        if (seen.size() == 3) throw files::FileError("No space left on the device.");
    });
    // The files layer's own error reaches the caller unchanged.
    EXPECT_THROW(encryption.protect(*store().note(plain.id), password, store()), files::FileError);
    // Cleared here so the checks below run without it; the guard clears it too if the test stopped
    // earlier.
    files::setFaultHook({});

    // Exactly three writes: after the failure no further file is attempted.
    EXPECT_EQ(seen.size(), 3u);
    // The two sealed files already written were removed and every plain file is still there.
    EXPECT_EQ(attachmentFiles(), filesBefore) << "no new file, no temporary, every old file";
    EXPECT_EQ(state(), before);
    EXPECT_FALSE(store().note(plain.id)->isProtected());
}

TEST_F(Protection, AFailureInsideTheTransactionDeletesTheNewFiles) {
    Note plain = store().save(note(secretMarkdown), true);
    insertFile(plain, "a.txt", "a");
    insertFile(plain, "b.txt", "b");
    auto before = state();
    auto filesBefore = attachmentFiles();
    // Each step inside the protection transaction fails in turn; protecting the same note again
    // each round works only because every failed attempt leaves the note plain and unchanged.
    for (const char* step : {"replaceProtection.recordVersion", "replaceProtection.history",
                             "replaceProtection.writeAttachment", "replaceProtection.write", "replaceProtection.end"}) {
        // Replaces the hook of the previous round; the lambda reads the current loop variable.
        NoteRepositoryProbe::setFaultHook(store(), [&](std::string_view at) {
            if (at == step) throw std::runtime_error("disk full");
        });
        EXPECT_THROW(encryption.protect(*store().note(plain.id), password, store()), std::runtime_error) << step;
        EXPECT_EQ(attachmentFiles(), filesBefore) << step;
        EXPECT_EQ(state(), before) << step;
    }
}

TEST_F(Protection, ProtectingIsRefusedWhileALibraryRestoreRuns) {
    Note plain = store().save(note(secretMarkdown), true);
    insertFile(plain, "a.txt", "a");
    auto before = state();
    auto filesBefore = attachmentFiles();
    // Starting a library replacement returns true when it began; it is ended again before the
    // checks.
    ASSERT_TRUE(NoteRepositoryProbe::beginLibraryReplacement(store()));
    auto error = errorOf([&] { encryption.protect(*store().note(plain.id), password, store()); });
    NoteRepositoryProbe::endLibraryReplacement(store());
    // Refused with the restore sentence, and nothing is written.
    EXPECT_EQ(error, YelkError::unavailable(protectionWhileRestoring));
    EXPECT_EQ(attachmentFiles(), filesBefore);
    EXPECT_EQ(state(), before);
}

TEST_F(Protection, AFailingCleaningBeforeTheChangeFailsItWithoutEffect) {
    Note plain = store().save(note(secretMarkdown), true);
    insertFile(plain, "a.txt", "a");
    // A stray file, listed as retired, makes the cleaning that runs before the change attempt a
    // deletion.
    writeText(store().assetsURL() / "LEFTOVER.txt", "left over");
    // The retired table takes only the file's path relative to the assets folder.
    NoteRepositoryProbe::execute(store(), "INSERT INTO retiredAssets VALUES ('LEFTOVER.txt')");
    auto before = state();
    auto filesBefore = attachmentFiles();
    // Fails that deletion, so protecting must fail before changing anything, leaving the stray
    // file and its row in place.
    NoteRepositoryProbe::setFaultHook(store(), [](std::string_view at) {
        if (at == "cleanRetiredAssets.delete") throw std::runtime_error("busy");
    });
    EXPECT_THROW(encryption.protect(*store().note(plain.id), password, store()), std::runtime_error);
    EXPECT_EQ(attachmentFiles(), filesBefore);
    EXPECT_EQ(state(), before);
}

TEST_F(Protection, OnceStoredTheChangeSucceedsEvenWhenCleaningOrCompactionFails) {
    Note plain = store().save(note(secretMarkdown), true);
    Attachment file = insertFile(plain, "a.txt", "a");
    int compactions = 0;
    // Both the cleaning after the change and the compaction fail here, yet protecting still
    // returns its key.
    NoteRepositoryProbe::setFaultHook(store(), [&](std::string_view at) {
        if (at == "compactDatabase") ++compactions;
        if (at == "cleanRetiredAssets.delete" || at == "compactDatabase") throw std::runtime_error("busy");
    });
    SymmetricKey key = encryption.protect(*store().note(plain.id), password, store());
    // Compaction is attempted once and its failure is swallowed.
    EXPECT_EQ(compactions, 1);
    EXPECT_TRUE(store().note(plain.id)->isProtected());
    // Each row renders here as its single column followed by "|"; the old plain file stays listed
    // as retired and on disk.
    EXPECT_EQ(dump("SELECT path AS c0 FROM retiredAssets"), Strings{file.relativePath + "|"})
        << "the old file stays listed as retired";
    EXPECT_TRUE(files::itemExists(store().assetURL(file)));


    // With the hook gone, an explicit cleaning deletes the retired file, leaving the one sealed
    // file.
    NoteRepositoryProbe::setFaultHook(store(), {});
    store().cleanRetiredAssets();
    EXPECT_FALSE(files::itemExists(store().assetURL(file))) << "the next cleaning deletes it";
    EXPECT_EQ(attachmentFiles().size(), 1u);

    // Removing protection forgets the remembered key although the final cleaning fails.
    encryption.rememberKey(key, plain.id);
    // The single sealed file, which removal must retire.
    auto sealedFiles = attachmentFiles();
    NoteRepositoryProbe::setFaultHook(store(), [&](std::string_view at) {
        if (at == "cleanRetiredAssets.delete") throw std::runtime_error("busy");
    });
    encryption.removeProtection(*store().note(plain.id), key, store());
    EXPECT_FALSE(store().note(plain.id)->isProtected());
    // The remembered key is gone although the cleaning failed, and the sealed file stays listed
    // for the next cleaning.
    EXPECT_EQ(keyStore->count(EncryptionService::keyStoreService, plain.id.string()), 0u);
    EXPECT_EQ(dump("SELECT path AS c0 FROM retiredAssets"), Strings{sealedFiles.at(0) + "|"});
}

// --- Removing protection ----------------------------------------------------------

TEST_F(Protection, RemovingProtectionOpensEveryFileAndMakesTheNoteSearchableAgain) {
    Note plain = store().save(note(secretMarkdown), true);
    struct Case {
        const char* name;
        const char* extension;
    } cases[] = {{"Photo.JPG", ".JPG"}, {"README", ".asset"}, {"archive.tar.gz", ".gz"},
                 {".hidden", ".asset"}, {"odd.a\\b", ".asset"}};
    for (const auto& c : cases) insertFile(plain, c.name, std::string("bytes of ") + c.name);
    SymmetricKey key = encryption.protect(*store().note(plain.id), password, store());
    // Remembered so the test can show that removing protection forgets it.
    encryption.rememberKey(key, plain.id);
    Note sealed = *store().note(plain.id);
    ASSERT_TRUE(store().notes(LibraryFilter::all(), "zebrafinch").empty());
    // Moving the clock makes the opened note's modification time distinguishable.
    clock->advance(30);

    encryption.removeProtection(sealed, key, store());

    Note opened = *store().note(plain.id);
    EXPECT_FALSE(opened.encryption);
    EXPECT_EQ(opened.markdown, secretMarkdown);
    EXPECT_EQ(opened.title, "Garden plans");
    EXPECT_EQ(opened.tags, Strings{"spring"});
    // Opening, like sealing, raises the revision by one and queues the note at the new revision.
    EXPECT_EQ(opened.revision, sealed.revision + 1);
    EXPECT_EQ(opened.modifiedAt, clock->now());
    EXPECT_EQ(queued("note-" + plain.id.string())->revision, opened.revision);
    EXPECT_EQ(keyStore->count(EncryptionService::keyStoreService, plain.id.string()), 0u) << "the key is forgotten";

    auto records = store().attachments(plain.id);
    ASSERT_EQ(records.size(), std::size(cases));
    for (const auto& record : records) {
        // Records are matched by name, since their order is not relied upon.
        auto c = std::find_if(std::begin(cases), std::end(cases), [&](const Case& c) { return record.name == c.name; });
        ASSERT_NE(c, std::end(cases));
        EXPECT_FALSE(record.isEncrypted);
        // Extracted text removed at sealing does not come back on opening.
        EXPECT_EQ(record.extractedText, "");
        EXPECT_EQ(fs::path(record.relativePath).extension(), c->extension) << c->name;
        EXPECT_EQ(fileBytes(record), bytes(std::string("bytes of ") + c->name));
    }
    EXPECT_EQ(attachmentFiles().size(), std::size(cases));
    // The body word is searchable again.
    EXPECT_EQ(store().notes(LibraryFilter::all(), "zebrafinch").size(), 1u);
}

TEST_F(Protection, RemovingProtectionRefusesAWrongKeyAndIgnoresAPlainNote) {
    Note plain = store().save(note(secretMarkdown), true);
    insertFile(plain, "a.txt", "a");
    auto before = state();
    auto filesBefore = attachmentFiles();
    // A note without protection is left alone, even with a key that opens nothing.
    encryption.removeProtection(plain, SymmetricKey::random(), store());
    EXPECT_EQ(state(), before) << "a note without protection is left alone";
    EXPECT_EQ(attachmentFiles(), filesBefore);

    SymmetricKey key = encryption.protect(*store().note(plain.id), password, store());
    encryption.rememberKey(key, plain.id);
    before = state();
    filesBefore = attachmentFiles();
    // A random key cannot open the envelope: refused as wrongPassword, with no row, file or
    // remembered key changed.
    auto error =
        errorOf([&] { encryption.removeProtection(*store().note(plain.id), SymmetricKey::random(), store()); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), YelkError::Kind::wrongPassword);
    EXPECT_EQ(state(), before);
    EXPECT_EQ(attachmentFiles(), filesBefore);
    EXPECT_EQ(keyStore->count(EncryptionService::keyStoreService, plain.id.string()), 1u);
}

TEST_F(Protection, ADamagedSealedFileFailsTheRemovalWithoutEffect) {
    Note plain = store().save(note(secretMarkdown), true);
    insertFile(plain, "a.txt", "first");
    insertFile(plain, "b.txt", "second");
    SymmetricKey key = encryption.protect(*store().note(plain.id), password, store());
    auto records = store().attachments(plain.id);
    Data damaged = fileBytes(records[1]);
    // Flips one bit of the second sealed file at offset crypto::nonceSize and writes it back
    // whole, so that file alone no longer opens while the first still does.
    damaged[crypto::nonceSize] ^= 1;
    files::writeAtomically(store().assetURL(records[1]), damaged);
    auto before = state();
    auto filesBefore = attachmentFiles();

    // Although the first file opens, the damaged second one fails the whole removal with
    // wrongPassword and nothing changes.
    auto error = errorOf([&] { encryption.removeProtection(*store().note(plain.id), key, store()); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), YelkError::Kind::wrongPassword);
    EXPECT_EQ(state(), before);
    EXPECT_EQ(attachmentFiles(), filesBefore);
}

TEST_F(Protection, LinksLeaveWithTheProtectionAndComeBackWithoutIt) {
    Note pond = store().save(note("# Pond"), true);
    Note plain = store().save(note(std::string(secretMarkdown) + "\n\nSee [[Pond]]."), true);
    // One link to Pond is resolved while the note is plain.
    ASSERT_EQ(store().links(plain.id).size(), 1u);

    SymmetricKey key = encryption.protect(*store().note(plain.id), password, store());
    // Sealing drops the note's links, so Pond loses its backlink too.
    EXPECT_TRUE(store().links(plain.id).empty());
    EXPECT_TRUE(store().backlinks(pond.id).empty());

    // Opening resolves the link again from the restored text, with its target and label.
    encryption.removeProtection(*store().note(plain.id), key, store());
    auto links = store().links(plain.id);
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].targetID, pond.id);
    EXPECT_EQ(links[0].label, "Pond");
}

// --- History ----------------------------------------------------------------------

TEST_F(Protection, ProtectingANoteWithoutHistoryKeepsItsPlainStateAsOneSealedVersion) {
    Note plain = store().save(note(secretMarkdown), true);
    ASSERT_TRUE(store().noteHistory(plain.id).empty());

    SymmetricKey key = encryption.protect(*store().note(plain.id), password, store());

    // Protecting records the stored plain state as one version, sealed under the note's key.
    auto history = versions(plain.id);
    ASSERT_EQ(history.size(), 1u);
    const NoteVersion& version = history[0];
    EXPECT_EQ(version.reason, NoteHistoryReason::protectionChange);
    ASSERT_TRUE(version.note.encryption);
    EXPECT_TRUE(version.note.encryption->hasSameKey(*store().note(plain.id)->encryption));
    EXPECT_EQ(version.note.markdown, "");
    EXPECT_EQ(version.note.title, "Garden plans");
    // The version keeps the revision stored before the change, not the new one.
    EXPECT_EQ(version.note.revision, plain.revision) << "the stored state before the change";
    EXPECT_EQ(encryption.markdown(*version.note.encryption, key), secretMarkdown);
    // The version's envelope refuses a random key like the note's does.
    auto wrongKey = errorOf([&] { encryption.markdown(*version.note.encryption, SymmetricKey::random()); });
    ASSERT_TRUE(wrongKey);
    EXPECT_EQ(wrongKey->kind(), YelkError::Kind::wrongPassword);
    EXPECT_TRUE(version.links.empty());
    // With no links, no sealed link list is stored either.
    EXPECT_FALSE(version.encryptedLinks) << "an empty link list is not sealed";
}

TEST_F(Protection, EveryVersionAndKeptFileIsSealedAndASharedFileIsConvertedOnce) {
    Note plain = store().save(note(secretMarkdown), true);
    insertFile(plain, "photo.png", "photo bytes");
    insertFile(plain, "list.txt", "list bytes");
    // Waiting the full interval makes the edit record a version of its own.
    clock->advance(NoteRepository::historyCoalescingInterval);
    edit(*store().note(plain.id), std::string(secretMarkdown) + "\nMore.");
    // Another note keeps a file with the same bytes in its own history.
    Note neighbour = store().save(note("# Neighbour"), true);
    // The neighbour's copy has the same bytes as the photo, so the same kept file serves both
    // notes' histories.
    insertFile(neighbour, "copy.png", "photo bytes");
    insertFile(neighbour, "other.txt", "other bytes");
    auto before = versions(plain.id);
    // Three versions, the oldest two sharing the photo's kept file.
    ASSERT_EQ(before.size(), 3u);
    ASSERT_EQ(before[0].attachments.size(), 2u);
    ASSERT_EQ(before[1].attachments.size(), 1u);
    ASSERT_EQ(before[0].attachments[0].contentID, before[1].attachments[0].contentID) << "shared by two versions";

    SymmetricKey key = encryption.protect(*store().note(plain.id), password, store());

    auto after = versions(plain.id);
    // One more version, for the protection change, comes first; each older version's text then
    // sits one place further back.
    ASSERT_EQ(after.size(), 4u);
    for (std::size_t i = 0; i < after.size(); ++i) {
        const auto& version = after[i];
        ASSERT_TRUE(version.note.encryption) << i;
        EXPECT_EQ(version.note.markdown, "") << i;
        std::string text = encryption.markdown(*version.note.encryption, key);
        if (i > 0) {
            EXPECT_EQ(text, before[i - 1].note.markdown) << i;
        }
        for (const auto& entry : version.attachments) {
            EXPECT_TRUE(entry.attachment.isEncrypted);
            EXPECT_EQ(entry.attachment.extractedText, "");
            // Each kept payload renders with a trailing "|", removed before opening; its digest
            // equals the version's content id, so kept files are named by their sealed bytes.
            auto kept = dump("SELECT payload AS c0 FROM historyAssets WHERE id='" + entry.contentID + "'");
            ASSERT_EQ(kept.size(), 1u) << entry.contentID;
            Data sealed = bytes(kept[0].substr(0, kept[0].size() - 1));
            EXPECT_EQ(NoteRepository::historyDigest(sealed), entry.contentID);
            EXPECT_EQ(crypto::open(sealed, key),
                      bytes(entry.attachment.name == "photo.png" ? "photo bytes" : "list bytes"));
        }
    }
    // Both versions still name the same sealed file, so the shared content was sealed once.
    EXPECT_EQ(after[1].attachments[0].contentID, after[2].attachments[0].contentID) << "converted once";
    // The kept files and the files versions name agree: no orphan is kept and none is missing.
    EXPECT_EQ(keptFiles(), namedFiles());
    // The plain photo copy survives because the neighbour's version still names it; the plain list
    // copy is gone.
    EXPECT_TRUE(keptFiles().count(digest("photo bytes"))) << "the neighbour's version still names it";
    EXPECT_FALSE(keptFiles().count(digest("list bytes")));
}

TEST_F(Protection, VersionLinksAreSealedAndComeBackWhenProtectionIsRemoved) {
    Note pond = store().save(note("# Pond"), true);
    Note plain = store().save(note("# Garden plans\n\nSee [[Pond]]."), true);
    // Waiting the full interval makes the edit record the first state, with its link to Pond, as a
    // version.
    clock->advance(NoteRepository::historyCoalescingInterval);
    edit(*store().note(plain.id), "# Garden plans\n\nSee [[Pond]] again.");
    auto recorded = versions(plain.id);
    ASSERT_EQ(recorded.size(), 1u);
    ASSERT_EQ(recorded[0].links.size(), 1u);
    EXPECT_EQ(recorded[0].links[0].targetID, pond.id);

    SymmetricKey key = encryption.protect(*store().note(plain.id), password, store());
    auto sealed = versions(plain.id);
    ASSERT_EQ(sealed.size(), 2u);
    for (const auto& version : sealed) {
        // Each version's links are moved into a sealed list that opens to one link.
        EXPECT_TRUE(version.links.empty());
        ASSERT_TRUE(version.encryptedLinks);
        auto list = json::parse(crypto::open(*version.encryptedLinks, key));
        EXPECT_EQ(decodedList<NoteLink>(list).size(), 1u);
    }
    // No history payload holds "Pond" in the clear.
    EXPECT_TRUE(dump("SELECT payload AS c0 FROM noteHistory WHERE CAST(payload AS TEXT) LIKE '%Pond%'").empty())
        << "no version shows the link labels in the clear";

    encryption.removeProtection(*store().note(plain.id), key, store());
    auto opened = versions(plain.id);
    // Removal records a third version; the first recorded one comes back under its own id with its
    // original links and text.
    ASSERT_EQ(opened.size(), 3u);
    EXPECT_EQ(opened[2].id, recorded[0].id) << "rewritten under its own id";
    EXPECT_EQ(opened[2].links, recorded[0].links);
    EXPECT_EQ(opened[2].note.markdown, recorded[0].note.markdown);
    for (const auto& version : opened) {
        EXPECT_FALSE(version.note.encryption);
        EXPECT_FALSE(version.encryptedLinks);
    }
    // The version of the protected state had no links, since sealing had dropped them.
    EXPECT_TRUE(opened[0].links.empty()) << "the protected state had no links";
    EXPECT_EQ(opened[1].links.size(), 1u);
}

TEST_F(Protection, RemovingProtectionOpensEveryVersionAndKeptFile) {
    Note plain = store().save(note(secretMarkdown), true);
    insertFile(plain, "photo.png", "photo bytes", "pangolin");
    SymmetricKey key = encryption.protect(*store().note(plain.id), password, store());
    Note sealed = *store().note(plain.id);
    auto sealedHistory = versions(plain.id);

    encryption.removeProtection(sealed, key, store());

    auto history = versions(plain.id);
    // Removal adds one version, and every version and kept file is opened.
    ASSERT_EQ(history.size(), sealedHistory.size() + 1);
    for (const auto& version : history) {
        EXPECT_FALSE(version.note.encryption);
        for (const auto& entry : version.attachments) {
            EXPECT_FALSE(entry.attachment.isEncrypted);
            // Content ids return to the digest of the plain bytes.
            EXPECT_EQ(entry.contentID, digest("photo bytes"));
        }
    }
    EXPECT_EQ(history[0].reason, NoteHistoryReason::protectionChange);
    // The newest version holds the protected state opened again.
    EXPECT_EQ(history[0].note.markdown, secretMarkdown) << "the protected state, opened";
    EXPECT_EQ(history[0].note.title, sealed.title) << "titles stay as recorded";
    // Only the plain photo remains kept.
    EXPECT_EQ(keptFiles(), std::set<std::string>{digest("photo bytes")});
}

TEST_F(Protection, ADamagedOrMissingKeptFileFailsTheChangeWithoutEffect) {
    Note plain = store().save(note(secretMarkdown), true);
    insertFile(plain, "a.txt", "first");
    insertFile(plain, "b.txt", "second");
    ASSERT_FALSE(keptFiles().empty());
    // The recording at the change keeps the current files again, so the
    // version must name a file that no current attachment holds.
    for (const std::string& damage : {std::string("UPDATE historyAssets SET payload = X'00'"),
                               "UPDATE noteHistory SET payload = json_set(CAST(payload AS TEXT), "
                               "'$.attachments[0].contentID', '" + std::string(64, 'f') +
                                   "') WHERE json_array_length(CAST(payload AS TEXT), '$.attachments') > 0"}) {
        NoteRepositoryProbe::execute(store(), damage);
        auto before = state();
        auto filesBefore = attachmentFiles();
        auto error = errorOf([&] { encryption.protect(*store().note(plain.id), password, store()); });
        ASSERT_TRUE(error) << damage;
        EXPECT_EQ(error->kind(), YelkError::Kind::invalidAttachment) << damage;
        EXPECT_EQ(state(), before) << damage;
        EXPECT_EQ(attachmentFiles(), filesBefore) << damage;
    }
}

TEST_F(Protection, VersionsOfTheSameTimeKeepTheirOrder) {
    // The clock stands still: every version below is recorded at one time.
    Note plain = store().save(note(secretMarkdown), true);
    insertFile(plain, "a.txt", "first");
    insertFile(plain, "b.txt", "second");
    insertFile(plain, "c.txt", "third");
    auto before = store().noteHistory(plain.id);
    ASSERT_EQ(before.size(), 3u);

    encryption.protect(*store().note(plain.id), password, store());

    auto after = store().noteHistory(plain.id);
    ASSERT_EQ(after.size(), 4u);
    // The new version comes first, and the three older ones follow in their old order although
    // their times are equal.
    for (std::size_t i = 0; i < before.size(); ++i) EXPECT_EQ(after[i + 1].id, before[i].id) << i;
}

// --- The transaction itself -------------------------------------------------------

TEST_F(Protection, ReplaceProtectionChecksTheNoteAndItsRecordsBeforeWriting) {
    Note plain = store().save(note(secretMarkdown), true);
    Attachment file = insertFile(plain, "a.txt", "a");
    std::optional<SymmetricKey> key;
    // A sealed note carrying the stored note's id, with a record sealed under a new path, is the
    // valid change each case below breaks in one way.
    Note target = sealedNote(secretMarkdown, key);
    target.id = plain.id;
    Attachment sealedRecord = file;
    sealedRecord.isEncrypted = true;
    sealedRecord.relativePath = Uuid::random().string() + ".sealed";

    Note withText = target;
    withText.markdown = "clear text";
    Attachment otherNote = sealedRecord;
    otherNote.noteID = Uuid::random();
    Attachment wrongProtection = sealedRecord;
    wrongProtection.isEncrypted = false;
    Attachment withExtractedText = sealedRecord;
    withExtractedText.extractedText = "text";

    // Each case breaks one rule: text beside an envelope, a record of another note, a plain
    // record, extracted text on a sealed record, and a stored note without a key for its history.
    struct Case {
        const char* name;
        Note note;
        std::vector<Attachment> attachments;
        std::optional<SymmetricKey> key;
        YelkError::Kind error;
    } cases[] = {
        {"protected note with text", withText, {sealedRecord}, key, YelkError::Kind::lockedNote},
        {"record of another note", target, {otherNote}, key, YelkError::Kind::invalidAttachment},
        {"record of the other protection", target, {wrongProtection}, key, YelkError::Kind::invalidAttachment},
        {"sealed record with text", target, {withExtractedText}, key, YelkError::Kind::invalidAttachment},
        {"stored note without a history key", target, {sealedRecord}, std::nullopt, YelkError::Kind::lockedNote},
    };
    auto before = state();
    for (const auto& c : cases) {
        // The key argument seals the history; every refusal comes before any write.
        auto error = errorOf([&] { store().replaceProtection(c.note, c.attachments, c.key); });
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(error->kind(), c.error) << c.name;
        EXPECT_EQ(state(), before) << c.name;
    }
}

TEST_F(Protection, ReplaceProtectionStoresANoteThatIsNotStoredYetWithoutAKey) {
    std::optional<SymmetricKey> key;
    Note fresh = sealedNote(secretMarkdown, key);
    // A note not yet stored has no history to seal, so no key is needed; it is stored one revision
    // higher and queued.
    store().replaceProtection(fresh, {}, std::nullopt);
    Note stored = *store().note(fresh.id);
    EXPECT_EQ(stored.encryption, fresh.encryption);
    EXPECT_EQ(stored.revision, fresh.revision + 1);
    EXPECT_EQ(queued("note-" + fresh.id.string())->revision, stored.revision);
}

// --- Resolving a change from another device ---------------------------------------

class RemoteProtection : public Protection {
protected:
    /// A stored plain note with two attachments, one with searchable text.
    void SetUp() override {
        // The note is read again after the insertions so `local` matches what the store holds.
        local = store().save(note(secretMarkdown), true);
        photo = insertFile(local, "Photo.png", "png bytes", "pangolin receipt");
        other = insertFile(local, "data.bin", "binary bytes");
        local = *store().note(local.id);
    }
    /// The remote side: the same note, as another device protected it.
    Note remoteProtected(std::optional<SymmetricKey>& key) {
        // Sealed under another password and with other text; revision and time are set to values
        // the local note does not have, so the test can see the remote note stored exactly as
        // received.
        auto protection = encryption.protect("# Garden plans\n\nEdited elsewhere.", "another password");
        key = protection.key;
        Note remote = local;
        remote.markdown.clear();
        remote.encryption = protection.envelope;
        remote.revision = 40;
        remote.modifiedAt = Date{700009999};
        return remote;
    }
    /// No queue entry for the note or any of its attachments.
    void expectNothingQueued() {
        // Scans every pending change; the setup queued the note, so this also shows resolving
        // removed those entries.
        for (const auto& change : store().pendingChanges()) {
            EXPECT_NE(change.recordName, "note-" + local.id.string());
            EXPECT_NE(change.recordName, "attachment-" + photo.id.string());
            EXPECT_NE(change.recordName, "attachment-" + other.id.string());
        }
    }

    Note local;
    Attachment photo;
    Attachment other;
};

TEST_F(RemoteProtection, ARemoteProtectionReSealsTheLocalFilesUnderTheRemoteKey) {
    std::optional<SymmetricKey> remoteKey;
    Note remote = remoteProtected(remoteKey);
    // The note is queued before resolving.
    ASSERT_TRUE(queued("note-" + local.id.string()));

    // The local side is plain, so only the remote key is given.
    Note stored = store().resolveRemoteProtection(remote, std::nullopt, remoteKey);

    EXPECT_EQ(stored, remote) << "stored as received, revision and times included";
    EXPECT_EQ(store().note(local.id), remote);
    for (const auto& record : store().attachments(local.id)) {
        EXPECT_TRUE(record.isEncrypted);
        EXPECT_EQ(record.extractedText, "");
        EXPECT_EQ(fs::path(record.relativePath).extension(), ".sealed");
        EXPECT_EQ(crypto::open(fileBytes(record), *remoteKey),
                  bytes(record.id == photo.id ? "png bytes" : "binary bytes"));
    }
    expectNothingQueued();
    // Only the two sealed files remain, and no file holds the plain bytes.
    EXPECT_EQ(attachmentFiles().size(), 2u) << "the old plain files are gone";
    EXPECT_TRUE(filesHolding("png bytes").empty());
    EXPECT_TRUE(store().notes(LibraryFilter::all(), "zebrafinch").empty());
}

TEST_F(RemoteProtection, ARemoteRemovalOpensTheLocalFilesAndTakesTheRemoteText) {
    std::optional<SymmetricKey> localKey = encryption.protect(local, password, store());
    local = *store().note(local.id);
    Note remote = local;
    remote.encryption.reset();
    remote.markdown = "# Renamed elsewhere\n\nThe heron is back. #summer";
    // A title that disagrees with the text; the stored title is derived from the remote text
    // instead.
    remote.title = "stale";
    remote.revision = 41;

    // The local note is protected, so the local key is needed to open its files.
    Note stored = store().resolveRemoteProtection(remote, localKey, std::nullopt);

    EXPECT_EQ(stored.title, "Renamed elsewhere") << "title and tags follow the remote text";
    EXPECT_EQ(stored.tags, Strings{"summer"});
    EXPECT_EQ(stored.revision, 41);
    EXPECT_EQ(store().note(local.id), stored);
    for (const auto& record : store().attachments(local.id)) {
        EXPECT_FALSE(record.isEncrypted);
        // The extension follows the content type, not the name.
        EXPECT_EQ(fs::path(record.relativePath).extension(), record.id == photo.id ? ".png" : ".asset");
        EXPECT_EQ(fileBytes(record), bytes(record.id == photo.id ? "png bytes" : "binary bytes"));
    }
    expectNothingQueued();
    EXPECT_EQ(attachmentFiles().size(), 2u);
    EXPECT_EQ(store().notes(LibraryFilter::all(), "heron").size(), 1u);
}

TEST_F(RemoteProtection, ARemoteRetitleRewritesReferencesInOtherNotesWithoutQueuingThem) {
    // The reference by title makes Pond-style backlink to the local note, and this note's queue
    // entry is recorded.
    Note other = store().save(note("# Other\n\nSee [[Garden plans]]."), true);
    ASSERT_EQ(store().backlinks(local.id).size(), 1u);
    auto otherQueued = queued("note-" + other.id.string());
    std::optional<SymmetricKey> localKey = encryption.protect(local, password, store());
    local = *store().note(local.id);
    Note remote = local;
    remote.encryption.reset();
    remote.markdown = "# Renamed elsewhere\n\nText.";

    // The remote text changes the title, so references in other notes are rewritten.
    store().resolveRemoteProtection(remote, localKey, std::nullopt);

    EXPECT_EQ(store().note(other.id)->markdown, "# Other\n\nSee [[Renamed elsewhere]].");
    // The other note's text changes, but its queue entry stays as it was.
    EXPECT_EQ(queued("note-" + other.id.string()), otherQueued);
    EXPECT_EQ(store().backlinks(local.id).size(), 1u);
}

TEST_F(RemoteProtection, TheLocalStateIsKeptAsAVersionSealedUnderTheRemoteKey) {
    std::optional<SymmetricKey> remoteKey;
    Note remote = remoteProtected(remoteKey);
    auto before = versions(local.id);

    // The local plain state is kept as a version, sealed under the remote key.
    store().resolveRemoteProtection(remote, std::nullopt, remoteKey);

    auto history = versions(local.id);
    ASSERT_EQ(history.size(), before.size() + 1);
    EXPECT_EQ(history[0].reason, NoteHistoryReason::protectionChange);
    for (const auto& version : history) {
        ASSERT_TRUE(version.note.encryption);
        EXPECT_TRUE(version.note.encryption->hasSameKey(*remote.encryption));
        for (const auto& entry : version.attachments) {
            auto kept = dump("SELECT payload AS c0 FROM historyAssets WHERE id='" + entry.contentID + "'");
            ASSERT_EQ(kept.size(), 1u);
            // The trailing "|" of the rendering is removed before opening with the remote key.
            EXPECT_NO_THROW(crypto::open(bytes(kept[0].substr(0, kept[0].size() - 1)), *remoteKey));
        }
    }
    EXPECT_EQ(encryption.markdown(*history[0].note.encryption, *remoteKey), secretMarkdown);
    EXPECT_EQ(history[0].attachments.size(), 2u);
}

TEST_F(RemoteProtection, AProtectionUnderAnotherPasswordMovesTheFilesToTheRemoteKey) {
    std::optional<SymmetricKey> localKey = encryption.protect(local, password, store());
    local = *store().note(local.id);
    std::optional<SymmetricKey> remoteKey;
    Note remote = remoteProtected(remoteKey);

    // Both keys are given, so the files are opened with the local key and sealed again under the
    // remote one.
    store().resolveRemoteProtection(remote, localKey, remoteKey);

    for (const auto& record : store().attachments(local.id)) {
        EXPECT_TRUE(record.isEncrypted);
        EXPECT_EQ(crypto::open(fileBytes(record), *remoteKey),
                  bytes(record.id == photo.id ? "png bytes" : "binary bytes"));
    }
    expectNothingQueued();
}

TEST_F(RemoteProtection, RefusalsHaveTheirSentencesAndChangeNothing) {
    std::optional<SymmetricKey> remoteKey;
    Note remote = remoteProtected(remoteKey);
    // Variants of the remote note, each with one reason to be refused.
    Note missing = remote;
    missing.id = Uuid::random();
    Note samePlain = local;
    samePlain.markdown = "# Edited";
    Note withText = remote;
    withText.markdown = "clear";

    struct Case {
        const char* name;
        Note remote;
        std::optional<SymmetricKey> localKey;
        std::optional<SymmetricKey> remoteKey;
        YelkError expected;
    } cases[] = {
        {"no local note", missing, std::nullopt, remoteKey, YelkError::unavailable(localNoteMissing)},
        {"both plain", samePlain, std::nullopt, std::nullopt, YelkError::unavailable(nothingToResolve)},
        {"remote with text", withText, std::nullopt, remoteKey, YelkError::lockedNote()},
        {"remote without its key", remote, std::nullopt, std::nullopt, YelkError::lockedNote()},
        {"remote with a wrong key", remote, std::nullopt, SymmetricKey::random(), YelkError::wrongPassword()},
    };
    auto before = state();
    auto filesBefore = attachmentFiles();
    // Each refusal carries its own error and leaves rows and files untouched.
    for (const auto& c : cases) {
        auto error = errorOf([&] { store().resolveRemoteProtection(c.remote, c.localKey, c.remoteKey); });
        EXPECT_EQ(error, c.expected) << c.name;
        EXPECT_EQ(state(), before) << c.name;
        EXPECT_EQ(attachmentFiles(), filesBefore) << c.name;
    }

    ASSERT_TRUE(NoteRepositoryProbe::beginLibraryReplacement(store()));
    // During a restore, the otherwise valid resolution is refused with the restore sentence.
    auto duringRestore = errorOf([&] { store().resolveRemoteProtection(remote, std::nullopt, remoteKey); });
    NoteRepositoryProbe::endLibraryReplacement(store());
    EXPECT_EQ(duringRestore, YelkError::unavailable(protectionWhileRestoring));
    EXPECT_EQ(state(), before);
}

TEST_F(RemoteProtection, EqualEnvelopesNeedNoResolvingAndALocalSideNeedsItsKey) {
    std::optional<SymmetricKey> localKey = encryption.protect(local, password, store());
    local = *store().note(local.id);
    // Same envelope key with another body, so there is no change of protection to resolve.
    Note sameKey = encryption.updating(local, "# Edited elsewhere", *localKey);
    Note plainRemote = local;
    plainRemote.encryption.reset();
    plainRemote.markdown = "# Plain";

    struct Case {
        const char* name;
        Note remote;
        std::optional<SymmetricKey> localKey;
        YelkError expected;
    } cases[] = {
        {"same envelope key, other body", sameKey, localKey, YelkError::unavailable(nothingToResolve)},
        {"local without its key", plainRemote, std::nullopt, YelkError::lockedNote()},
        {"local with a wrong key", plainRemote, SymmetricKey::random(), YelkError::wrongPassword()},
    };
    auto before = state();
    auto filesBefore = attachmentFiles();
    for (const auto& c : cases) {
        // The local note is protected and the remote plain, so resolving needs a working local
        // key.
        auto error = errorOf([&] { store().resolveRemoteProtection(c.remote, c.localKey, std::nullopt); });
        EXPECT_EQ(error, c.expected) << c.name;
        EXPECT_EQ(state(), before) << c.name;
        EXPECT_EQ(attachmentFiles(), filesBefore) << c.name;
    }
}

TEST_F(RemoteProtection, AFailureAfterTheFirstFileDeletesTheFilesWritten) {
    std::optional<SymmetricKey> remoteKey;
    Note remote = remoteProtected(remoteKey);
    auto before = state();
    auto filesBefore = attachmentFiles();
    // Each step fails in turn; the "file" step is reached once per attachment.
    for (const char* step : {"resolveRemoteProtection.file", "resolveRemoteProtection.write",
                             "resolveRemoteProtection.end"}) {
        int reached = 0;
        // `reached` is reset for each step, so the count starts afresh in every round.
        NoteRepositoryProbe::setFaultHook(store(), [&](std::string_view at) {
            // The second file has been written when its step is reached.
            if (at == step && ++reached == (at == std::string_view("resolveRemoteProtection.file") ? 2 : 1)) {
                throw std::runtime_error("disk full");
            }
        });
        // Whichever step fails, the files written are deleted and rows are unchanged.
        EXPECT_THROW(store().resolveRemoteProtection(remote, std::nullopt, remoteKey), std::runtime_error) << step;
        EXPECT_EQ(attachmentFiles(), filesBefore) << step;
        EXPECT_EQ(state(), before) << step;
    }
}

}  // namespace
}  // namespace yelk::testing
