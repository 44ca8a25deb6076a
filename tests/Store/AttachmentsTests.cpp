/*
 * Tests how AttachmentService and the store bring a picked file into the library, keep its record
 * and read it back. Insert copies the file under a fresh UUID name into the attachments folder,
 * seals it when the note is protected, saves a record and queues one pending change; any failure
 * removes the copy again. Saves are refused for invalid records or while a library replacement
 * runs. They record a version unless only the extracted text changed, and they retire a replaced
 * file until no backup lease holds it. Listing order and markdown references are checked last.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "Platform/Crypto.hpp"
#include "Platform/Files.hpp"
#include "StoreFixture.hpp"
#include "Support/Errors.hpp"
#include "Support/PeakMemory.hpp"
#include "YelkCore/Store/AttachmentService.hpp"

namespace yelk::testing {
namespace {

using Strings = std::vector<std::string>;

// The exact message that both saveAttachment and insert give while a library replacement is in
// progress; the tests compare what() against it.
constexpr const char* restoring =
    "Yelk is restoring this library. Your edit has not been saved yet; try again when restoration finishes.";

/// A recogniser the store's attachment operations must never reach.
class UnusedRecognizer : public platform::TextRecognizer {
public:
    // Fails the test if called, yet returns an empty string so the test can go on and report every
    // other check.
    std::string recognize(const platform::Bitmap&) override {
        ADD_FAILURE() << "recognition ran";
        return "";
    }
};

// Copies the characters of text byte for byte, with no terminator, to compare with file contents.
Data bytesOf(const std::string& text) { return Data(text.begin(), text.end()); }

class Attachments : public StoreTest {
protected:
    // The service gets a recogniser that fails the test when used, so any insert or extractText
    // that reached text recognition would show up.
    Attachments() : service(std::make_shared<UnusedRecognizer>()) {}

    /// A file the user picked, outside the library.
    std::filesystem::path picked(const std::string& name, const std::string& content = "file bytes") {
        // Writes into a "Picked" folder beside the library, so the copy the store makes is a
        // separate file; reusing a name overwrites the earlier content.
        auto folderPath = folder.path() / "Picked";
        files::createFolders(folderPath);
        writeText(folderPath / name, content);
        return folderPath / name;
    }
    /// The names in the library's "Attachments" folder.
    Strings attachmentFiles() { return files::contents(store().assetsURL()); }
    // Reads the stored bytes straight from disk, so a sealed file is seen as its box and not as
    // its plain content.
    Data fileBytes(const Attachment& attachment) { return files::readFile(store().assetURL(attachment)); }
    /// The number of times each named step of the store was reached.
    void countSteps() {
        // Cleared first, so the counts cover only calls made after this point.
        steps.clear();
        NoteRepositoryProbe::setFaultHook(store(), [this](std::string_view step) { steps[std::string(step)] += 1; });
    }
    std::vector<PendingChange> attachmentQueue(const Attachment& attachment) {
        std::vector<PendingChange> out;
        for (const auto& change : store().pendingChanges()) {
            // Pending changes are matched by the record name "attachment-" followed by the id; the
            // tests expect one entry per attachment.
            if (change.recordName == "attachment-" + attachment.id.string()) out.push_back(change);
        }
        return out;
    }
    /// The rows an attachment save may write, for before/after comparisons.
    Strings attachmentState() {
        // Starts from the fixture's saved state and appends the attachment rows and retired paths.
        // Each block ends in "--", so an empty table still shows in the comparison.
        auto out = savedState();
        for (const char* sql : {"SELECT id AS c0, noteID AS c1, payload AS c2 FROM attachments ORDER BY id",
                                "SELECT path AS c0 FROM retiredAssets ORDER BY path"}) {
            auto rows = dump(sql);
            out.insert(out.end(), rows.begin(), rows.end());
            out.push_back("--");
        }
        return out;
    }

    AttachmentService service;
    std::map<std::string, int> steps;
};

// --- Inserting ------------------------------------------------------------------

TEST_F(Attachments, InsertCopiesThePickedFileUnderAFreshNameAndQueuesIt) {
    Note owner = store().save(note("# Owner"), true);
    struct Case {
        const char* name;
        const char* contentType;
        const char* extension;
    } cases[] = {
        {"Photo.jpeg", "public.jpeg", ".jpeg"},  {"Scan.JPG", "public.jpeg", ".jpeg"},
        {"report.pdf", "com.adobe.pdf", ".pdf"}, {"notes.unknownext", "public.data", ".asset"},
        {"README", "public.data", ".asset"},
    };
    // The content type comes from the extension without regard to case, so "Scan.JPG" is stored as
    // ".jpeg". An unknown or missing extension gives "public.data" and ".asset".
    for (const auto& c : cases) {
        auto source = picked(c.name, std::string("content of ") + c.name);
        Attachment inserted = service.insert(source, owner.id, store());
        EXPECT_EQ(inserted.name, c.name);
        EXPECT_EQ(inserted.noteID, owner.id);
        EXPECT_EQ(inserted.contentType, c.contentType);
        EXPECT_FALSE(inserted.isEncrypted);
        EXPECT_EQ(inserted.extractedText, "");
        EXPECT_EQ(inserted.displayWidth, std::nullopt);
        EXPECT_EQ(inserted.crop, std::nullopt);

        auto path = std::filesystem::path(inserted.relativePath);
        EXPECT_EQ(path.extension(), c.extension) << c.name;
        // The stored file's stem must parse as a UUID, read back as the same upper-case text, and
        // differ from the record's own id.
        auto fileID = Uuid::parse(path.stem().string());
        ASSERT_TRUE(fileID) << inserted.relativePath;
        EXPECT_EQ(fileID->string(), path.stem().string()) << "upper-case UUID text";
        EXPECT_NE(*fileID, inserted.id);

        EXPECT_EQ(fileBytes(inserted), bytesOf(std::string("content of ") + c.name));
        EXPECT_EQ(store().attachment(inserted.id), inserted);
        // A fresh insert queues exactly one change of type "Attachment" at revision 1.
        EXPECT_EQ(attachmentQueue(inserted),
                  (std::vector<PendingChange>{{"attachment-" + inserted.id.string(), "Attachment", 1}}));
    }
    // One file per case and nothing else, so no temporary copy is left behind.
    EXPECT_EQ(attachmentFiles().size(), std::size(cases)) << "nothing but the copies";
}

TEST_F(Attachments, InsertFollowsALinkToThePickedFile) {
    Note owner = store().save(note("# Owner"), true);
    auto target = picked("target.png", "png bytes");
    // The link is named ".pdf" but points at a ".png". Name and type follow the picked link, while
    // the bytes come from its target and are stored as a regular file, not as a link.
    std::filesystem::create_symlink(target, folder.path() / "Picked" / "Link.pdf");
    Attachment inserted = service.insert(folder.path() / "Picked" / "Link.pdf", owner.id, store());
    EXPECT_EQ(inserted.name, "Link.pdf") << "named and typed as picked";
    EXPECT_EQ(inserted.contentType, "com.adobe.pdf");
    EXPECT_EQ(fileBytes(inserted), bytesOf("png bytes"));
    EXPECT_EQ(files::properties(store().assetURL(inserted))->kind, files::Kind::regular);
}

TEST_F(Attachments, InsertForAMissingNoteFailsAndLeavesNoFile) {
    store();
    auto before = attachmentState();
    // An unknown note id is refused as invalidAttachment, and neither a file nor a row is left
    // behind.
    auto error = errorOf([&] { service.insert(picked("photo.png"), Uuid::random(), store()); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), YelkError::Kind::invalidAttachment);
    EXPECT_TRUE(attachmentFiles().empty());
    EXPECT_EQ(attachmentState(), before);
}

TEST_F(Attachments, InsertOfAnUnreadableSourceWritesNothing) {
    Note owner = store().save(note("# Owner"), true);
    auto before = attachmentState();
    files::createFolders(folder.path() / "Folder.pdf");
    // Both a missing source and a folder throw FileError before the store writes anything.
    EXPECT_THROW(service.insert(folder.path() / "missing.png", owner.id, store()), files::FileError);
    EXPECT_THROW(service.insert(folder.path() / "Folder.pdf", owner.id, store()), files::FileError);
    EXPECT_TRUE(attachmentFiles().empty());
    EXPECT_EQ(attachmentState(), before);
}

TEST_F(Attachments, AFailingSaveDeletesTheCopiedFileAgain) {
    Note owner = store().save(note("# Owner"), true);
    std::optional<SymmetricKey> key = SymmetricKey::random();
    Note locked = store().save(protectedNote("Locked"), true);
    auto before = attachmentState();
    // A fault is injected at each of three save steps, for an open note and a protected one. Every
    // one of the six throws, removes the copy and leaves the state captured once beforehand.
    for (const char* step : {"saveAttachment.recordVersion", "saveAttachment.write", "saveAttachment.end"}) {
        for (const Note* target : {&owner, &locked}) {
            NoteRepositoryProbe::setFaultHook(store(), [&](std::string_view at) {
                if (at == step) throw std::runtime_error("disk full");
            });
            EXPECT_THROW(service.insert(picked("photo.png"), target->id, store(), key), std::runtime_error) << step;
            EXPECT_TRUE(attachmentFiles().empty()) << step;
            EXPECT_EQ(attachmentState(), before) << step;
        }
    }
}

TEST_F(Attachments, AProtectedNoteTakesOnlySealedFiles) {
    Note locked = store().save(protectedNote("Locked"), true);
    auto source = picked("Secret Plan.png", "the plain bytes of a picture");
    auto before = attachmentState();

    // Without a key a protected note refuses the file as lockedNote rather than storing it
    // unsealed.
    auto error = errorOf([&] { service.insert(source, locked.id, store()); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), YelkError::Kind::lockedNote);
    EXPECT_TRUE(attachmentFiles().empty());
    EXPECT_EQ(attachmentState(), before);

    std::optional<SymmetricKey> key = SymmetricKey::random();
    // With a key the file is sealed and given a ".sealed" name, while the content type and display
    // name still come from the picked name.
    Attachment sealed = service.insert(source, locked.id, store(), key);
    EXPECT_TRUE(sealed.isEncrypted);
    EXPECT_EQ(std::filesystem::path(sealed.relativePath).extension(), ".sealed");
    EXPECT_EQ(sealed.contentType, "public.png");
    EXPECT_EQ(sealed.name, "Secret Plan.png");

    // The file is one combined box: nonce, ciphertext, tag.
    Data plain = bytesOf("the plain bytes of a picture");
    Data stored = fileBytes(sealed);
    // The 28-byte text gives a file of nonceSize + 28 + tagSize bytes.
    ASSERT_EQ(stored.size(), crypto::nonceSize + plain.size() + crypto::tagSize);
    EXPECT_EQ(crypto::open(stored, *key), plain);
    // The plain bytes appear nowhere in the stored file.
    EXPECT_EQ(std::search(stored.begin(), stored.end(), plain.begin(), plain.end()), stored.end());

    EXPECT_EQ(AttachmentService::data(sealed, store(), key), plain);
    // Reading without a key reports lockedNote, while a wrong key reports wrongPassword.
    auto noKey = errorOf([&] { AttachmentService::data(sealed, store()); });
    ASSERT_TRUE(noKey);
    EXPECT_EQ(noKey->kind(), YelkError::Kind::lockedNote);
    std::optional<SymmetricKey> otherKey = SymmetricKey::random();
    auto wrongKey = errorOf([&] { AttachmentService::data(sealed, store(), otherKey); });
    ASSERT_TRUE(wrongKey);
    EXPECT_EQ(wrongKey->kind(), YelkError::Kind::wrongPassword);

    // A damaged or truncated box does not open either.
    for (Data damaged : {Data(stored.begin(), stored.begin() + 20), [&] {
             Data flipped = stored;
             flipped[crypto::nonceSize] ^= 1;
             return flipped;
         }()}) {
        files::writeAtomically(store().assetURL(sealed), damaged);
        auto failure = errorOf([&] { AttachmentService::data(sealed, store(), key); });
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->kind(), YelkError::Kind::wrongPassword);
    }

    // Its text is never read, even when the file is gone.
    files::removeItem(store().assetURL(sealed));
    // extractText returns an empty string for a sealed file without reaching the file or the
    // recogniser, which would fail the test.
    EXPECT_EQ(service.extractText(sealed, store()), "");
}

TEST_F(Attachments, AnUnprotectedNoteKeepsFilesAsTheyAreEvenWithAKey) {
    Note owner = store().save(note("# Owner"), true);
    std::optional<SymmetricKey> key = SymmetricKey::random();
    // The key is ignored for an unprotected note: the file is stored plain and reads back with or
    // without the key.
    Attachment inserted = service.insert(picked("a.txt", "plain"), owner.id, store(), key);
    EXPECT_FALSE(inserted.isEncrypted);
    EXPECT_EQ(AttachmentService::data(inserted, store()), bytesOf("plain"));
    EXPECT_EQ(AttachmentService::data(inserted, store(), key), bytesOf("plain"));
    // A record whose file does not exist makes data throw FileError.
    EXPECT_THROW(AttachmentService::data(Attachment(Uuid::random(), owner.id, "x", "GONE.png", "public.png"), store()),
                 files::FileError);
}

// A file far larger than the memory the copy may take: reading it whole would
// raise the peak by its full size.
TEST_F(Attachments, LargeFilesAreCopiedAndSealedWithoutHoldingThemInMemory) {
    // The 192 MiB file is six times the 32 MiB the peak may grow by, so reading it whole could not
    // pass.
    constexpr std::int64_t size = 192 << 20;
    constexpr std::int64_t allowed = 32 << 20;
    Note owner = store().save(note("# Owner"), true);
    Note locked = store().save(protectedNote("Locked"), true);
    auto source = picked("Large.mov", "");
    std::filesystem::resize_file(source, size);  // sparse: reads as zeros
    std::optional<SymmetricKey> key = SymmetricKey::random();

    for (const Note* target : {&owner, &locked}) {
        Attachment inserted;
        auto growth = peakMemoryGrowth([&] { inserted = service.insert(source, target->id, store(), key); });
        // Where the platform cannot measure peak memory the test is skipped rather than passed.
        if (!growth) GTEST_SKIP() << "the peak memory of this process cannot be measured here";
        EXPECT_LT(*growth, allowed) << "sealed: " << inserted.isEncrypted;
        auto stored = files::existingProperties(store().assetURL(inserted)).size;
        // A sealed copy is larger by exactly boxOverhead, while a plain copy matches the source
        // size.
        EXPECT_EQ(stored, static_cast<std::uint64_t>(inserted.isEncrypted ? size + crypto::boxOverhead : size));
        files::removeItem(store().assetURL(inserted));
    }
}

// --- Saving ---------------------------------------------------------------------

TEST_F(Attachments, SavingOnlyTheExtractedTextRecordsNoVersionAndRetiresNothing) {
    Note owner = store().save(note("# Owner\nbody"), true);
    countSteps();
    // A new attachment records exactly one version during insert.
    Attachment inserted = service.insert(picked("scan.png"), owner.id, store());
    EXPECT_EQ(steps["saveAttachment.recordVersion"], 1) << "a new attachment records a version";

    countSteps();
    Attachment withText = inserted;
    withText.extractedText = "quartz lantern";
    // Only the extracted text changes here: no version is recorded and nothing is retired. The
    // queue entry rises to revision 2, and the note is reindexed so a search finds the new text.
    store().saveAttachment(withText, true);
    EXPECT_EQ(steps["saveAttachment.recordVersion"], 0);
    EXPECT_TRUE(dump("SELECT path AS c0 FROM retiredAssets").empty());
    EXPECT_EQ(store().attachment(inserted.id), withText);
    EXPECT_EQ(attachmentQueue(inserted)[0].revision, 2);
    EXPECT_EQ(store().notes(LibraryFilter::all(), "lantern").size(), 1u) << "the note was reindexed";
    EXPECT_TRUE(files::itemExists(store().assetURL(inserted)));

    // Any other change records one.
    Attachment resized = withText;
    resized.displayWidth = 320;
    countSteps();
    // Changing displayWidth records a version. Saved with false, it leaves the queue entry at
    // revision 2.
    store().saveAttachment(resized, false);
    EXPECT_EQ(steps["saveAttachment.recordVersion"], 1);
    EXPECT_EQ(attachmentQueue(inserted)[0].revision, 2) << "not queued";
}

TEST_F(Attachments, ANewFileNameRetiresTheOldFileWhichGoesOnceNoBackupHoldsIt) {
    Note owner = store().save(note("# Owner"), true);
    Attachment first = service.insert(picked("a.png", "first"), owner.id, store());
    Attachment replaced = first;
    replaced.relativePath = "NEW.png";
    // The new name's file is written before the save, as a replacement file would be.
    writeText(store().assetURL(replaced), "second");

    // A running backup holds the old file: it stays listed and on disk.
    ASSERT_TRUE(NoteRepositoryProbe::takeLeases(store(), {first}, false));
    countSteps();
    store().saveAttachment(replaced, true);
    EXPECT_EQ(steps["saveAttachment.recordVersion"], 1);
    EXPECT_EQ(dump("SELECT path AS c0 FROM retiredAssets"), Strings{first.relativePath + "|"});
    EXPECT_TRUE(files::itemExists(store().assetURL(first)));

    NoteRepositoryProbe::releaseLeases(store(), {first});
    // With the lease released, cleaning deletes the retired file and its listing, and the record
    // now reads the new file's bytes.
    store().cleanRetiredAssets();
    EXPECT_FALSE(files::itemExists(store().assetURL(first)));
    EXPECT_TRUE(dump("SELECT path AS c0 FROM retiredAssets").empty());
    EXPECT_EQ(AttachmentService::data(*store().attachment(first.id), store()), bytesOf("second"));

    // Without a lease the save cleans the old file itself, unless another
    // attachment uses that name: then only the listing goes.
    Attachment sharing = service.insert(picked("b.png"), owner.id, store());
    sharing.relativePath = "NEW.png";
    store().saveAttachment(sharing, true);
    Attachment moved = replaced;
    moved.relativePath = "NEWER.png";
    writeText(store().assetURL(moved), "third");
    store().saveAttachment(moved, true);
    EXPECT_TRUE(files::itemExists(store().assetsURL() / "NEW.png"));
    EXPECT_TRUE(dump("SELECT path AS c0 FROM retiredAssets").empty());
}

// In one transaction a replaced file stays until the commit: a rollback
// brings back the record that names it. Undo actions run only on rollback.
TEST_F(Attachments, InOneTransactionTheReplacedFileGoesOnlyAfterTheCommit) {
    Note owner = store().save(note("# Owner"), true);
    // The same steps run twice, first rolled back and then committed, each with a fresh
    // attachment.
    for (bool commits : {false, true}) {
        SCOPED_TRACE(commits ? "committed" : "rolled back");
        Attachment first = service.insert(picked("a.png", "first"), owner.id, store());
        Attachment replaced = first;
        replaced.relativePath = Uuid::random().string() + ".png";
        writeText(store().assetURL(replaced), "second");
        int undone = 0;
        auto run = [&] {
            store().inOneTransaction([&] {
                store().saveAttachment(replaced, true);
                store().onRollback([&] { ++undone; });
                // Inside the transaction the replaced file still exists, so a rollback can restore
                // a record that names it.
                EXPECT_TRUE(files::itemExists(store().assetURL(first))) << "cleaned before the commit";
                if (!commits) throw std::runtime_error("rolled back");
            });
        };
        if (commits) {
            run();
        } else {
            EXPECT_THROW(run(), std::runtime_error);
        }
        // The onRollback action runs once on rollback and never on commit.
        EXPECT_EQ(undone, commits ? 0 : 1);
        EXPECT_EQ(store().attachment(first.id)->relativePath, commits ? replaced.relativePath : first.relativePath);
        // The old file is gone only after a commit; a rollback keeps both the file and the old
        // path.
        EXPECT_EQ(files::itemExists(store().assetURL(first)), !commits);
    }
}

TEST_F(Attachments, RefusedSavesWriteNothing) {
    Note owner = store().save(note("# Owner"), true);
    Note locked = store().save(protectedNote("Locked"), true);
    // Records are built directly, with no files, because each refusal is expected before any file
    // is touched.
    Attachment plain(Uuid::random(), owner.id, "a.png", "A.png", "public.png");
    Attachment sealed(Uuid::random(), locked.id, "b.png", "B.sealed", "public.png");
    sealed.isEncrypted = true;
    // The sealed record is saved first, so the cases below change a valid sealed record.
    store().saveAttachment(sealed, true);
    auto before = attachmentState();

    auto with = [](Attachment a, auto change) {
        change(a);
        return a;
    };
    struct Case {
        const char* name;
        Attachment attachment;
        YelkError::Kind kind;
    } cases[] = {
        {"missing note", with(plain, [](Attachment& a) { a.noteID = Uuid::random(); }),
         YelkError::Kind::invalidAttachment},
        {"sealed on an open note", with(plain, [](Attachment& a) { a.isEncrypted = true; }),
         YelkError::Kind::lockedNote},
        {"open on a protected note", with(sealed, [](Attachment& a) { a.isEncrypted = false; }),
         YelkError::Kind::lockedNote},
        {"text on a sealed file", with(sealed, [](Attachment& a) { a.extractedText = "leak"; }),
         YelkError::Kind::lockedNote},
        {"path outside the folder", with(plain, [](Attachment& a) { a.relativePath = "../Library.sqlite"; }),
         YelkError::Kind::invalidAttachment},
        {"empty path", with(plain, [](Attachment& a) { a.relativePath = ""; }), YelkError::Kind::invalidAttachment},
    };
    // Each case must be refused with its kind while rows and retired paths stay exactly as
    // captured. A sealed file may not carry extracted text.
    for (const auto& c : cases) {
        auto error = errorOf([&] { store().saveAttachment(c.attachment, true); });
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(error->kind(), c.kind) << c.name;
        EXPECT_EQ(attachmentState(), before) << c.name;
    }

    // While a replacement runs, both saveAttachment and insert are refused as unavailable with the
    // restoring message, and the insert's copied file is removed.
    ASSERT_TRUE(NoteRepositoryProbe::beginLibraryReplacement(store()));
    auto error = errorOf([&] { store().saveAttachment(plain, true); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), YelkError::Kind::unavailable);
    EXPECT_STREQ(error->what(), restoring);
    auto insertError = errorOf([&] { service.insert(picked("c.png"), owner.id, store()); });
    ASSERT_TRUE(insertError);
    EXPECT_STREQ(insertError->what(), restoring);
    NoteRepositoryProbe::endLibraryReplacement(store());
    EXPECT_EQ(attachmentState(), before);
    EXPECT_EQ(attachmentFiles(), Strings{}) << "the refused insert's copy is gone";
}

TEST_F(Attachments, QueueRevisionsCountWritesUntilAcknowledged) {
    Note owner = store().save(note("# Owner"), true);
    Attachment a = service.insert(picked("a.png"), owner.id, store());
    // Each write raises the revision: the insert gives 1, and two saves bring it to 3.
    store().saveAttachment(a, true);
    store().saveAttachment(a, true);
    auto entry = attachmentQueue(a);
    ASSERT_EQ(entry.size(), 1u);
    EXPECT_EQ(entry[0].revision, 3);
    // Acknowledging clears the count, so the next save starts again at revision 1.
    store().acknowledge(entry[0]);
    store().saveAttachment(a, true);
    EXPECT_EQ(attachmentQueue(a)[0].revision, 1);
}

// --- Reading --------------------------------------------------------------------

TEST_F(Attachments, ListsAreInFirstWrittenOrderAndIncludeDeletedNotes) {
    Note first = store().save(note("# First"), true);
    Note second = store().save(note("# Second"), true);
    Attachment a = service.insert(picked("a.png"), first.id, store());
    Attachment b = service.insert(picked("b.png"), second.id, store());
    Attachment c = service.insert(picked("c.png"), first.id, store());
    a.extractedText = "later text";
    // An update keeps the attachment's place in the first-written order.
    store().saveAttachment(a, true);  // an update keeps its place

    Note gone = second;
    gone.isDeleted = true;
    // Deleting the second note leaves its attachment in every list.
    store().save(gone, true);

    EXPECT_EQ(store().attachments(first.id), (std::vector<Attachment>{a, c}));
    EXPECT_EQ(store().attachments(second.id), (std::vector<Attachment>{b}));
    // With no note given, every attachment is listed in first-written order, across notes.
    EXPECT_EQ(store().attachments(std::nullopt), (std::vector<Attachment>{a, b, c}));
    EXPECT_EQ(store().attachments(Uuid::random()), std::vector<Attachment>{});
    EXPECT_EQ(store().attachment(b.id), b);
    EXPECT_EQ(store().attachment(Uuid::random()), std::nullopt);
}

// --- References -------------------------------------------------------------------

TEST_F(Attachments, MarkdownReferencesEscapeTheNameAndMarkImages) {
    // A fixed id lets each expected reference be spelled out. The link target is the record's id,
    // not its file name.
    auto id = *Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    struct Case {
        std::string name;
        std::string contentType;
        std::string expected;
    } cases[] = {
        {"Plan [v2].png", "public.png", "![Plan \\[v2\\].png](yelk-asset://E621E1F8-C36C-495A-93FC-0C247A3E6E5F)"},
        {"Photo.jpeg", "public.jpeg", "![Photo.jpeg](yelk-asset://E621E1F8-C36C-495A-93FC-0C247A3E6E5F)"},
        {"report.pdf", "com.adobe.pdf", "[report.pdf](yelk-asset://E621E1F8-C36C-495A-93FC-0C247A3E6E5F)"},
        {"blob", "org.example.unknown", "[blob](yelk-asset://E621E1F8-C36C-495A-93FC-0C247A3E6E5F)"},
        {"ends in \\", "public.data", "[ends in \\\\](yelk-asset://E621E1F8-C36C-495A-93FC-0C247A3E6E5F)"},
        {"a\\]b", "public.data", "[a\\\\\\]b](yelk-asset://E621E1F8-C36C-495A-93FC-0C247A3E6E5F)"},
        {"", "public.data", "[](yelk-asset://E621E1F8-C36C-495A-93FC-0C247A3E6E5F)"},
    };
    // Images get a leading "!", other types a plain link. Any "[", "]" or "\" in the name is
    // escaped with a backslash, so "a\]b" becomes "a\\\]b".
    for (const auto& c : cases) {
        EXPECT_EQ(AttachmentService::markdown(Attachment(id, Uuid::random(), c.name, "X.asset", c.contentType)),
                  c.expected)
            << c.name;
    }
    // A name holding a NUL byte cannot be written as a reference and is refused as
    // invalidAttachment.
    auto error = errorOf(
        [&] { AttachmentService::markdown(Attachment(id, id, std::string("a\0b", 3), "X.asset", "public.data")); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), YelkError::Kind::invalidAttachment);
}

}  // namespace
}  // namespace yelk::testing
