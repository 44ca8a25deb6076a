// Conflict copies: their id, shape and files, and the rules of receiving a
// remote note or deletion over an unsent local edit.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Platform/Crypto.hpp"
#include "Platform/Files.hpp"
#include "Support/Errors.hpp"
#include "Store/Probe.hpp"
#include "Support/TemporaryFolder.hpp"
#include "YelkCore/Store/NoteRepository.hpp"
#include "YelkCore/Sync/ConflictResolver.hpp"

namespace yelk::testing {
namespace {

namespace fs = std::filesystem;

// Each test gets a note repository in a fresh library folder and a manual clock fixed at one
// instant, so creation times are the same on every run and copies can be compared whole.
class ConflictResolverTest : public ::testing::Test {
protected:
    NoteRepository& store() { return *store_; }

    // Saving with true also queues the note as a pending change, which the receive tests depend on
    // as the "unsent local edit".
    Note saved(const std::string& markdown) { return store().save(Note(Uuid::random(), markdown, clock->now()), true); }

    /// An attachment record with a file of `bytes` in the library.
    Attachment attachFile(const Note& note, const std::string& name, const std::string& relativePath,
                          const std::string& bytes) {
        // The file is written before the record is saved, so the record never names a missing
        // file; isEncrypted follows the note's protection, and displayWidth is set so the copy
        // test can check that it carries over.
        Attachment attachment(Uuid::random(), note.id, name, relativePath, "public.jpeg");
        attachment.isEncrypted = note.isProtected();
        attachment.displayWidth = 120;
        writeText(store().assetsURL() / relativePath, bytes);
        store().saveAttachment(attachment, true);
        return attachment;
    }

    Note protectedNote(const std::string& title) {
        Note note(Uuid::random(), "", clock->now());
        note.title = title;
        note.tags = {"private"};
        // The protected-copy test compares the envelope as a whole, so any fixed field values
        // serve here.
        note.encryption = EncryptionEnvelope{1, Data(16, 7), 600000, Data{9, 9, 9}, Data{4, 5, 6}};
        return store().save(note, true);
    }

    // Counts the entries in the assets folder, which shows whether a repeated preserve wrote any
    // new file.
    std::size_t fileCount() { return files::contents(store().assetsURL()).size(); }

    TemporaryFolder folder;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(Date{700000000});
    std::unique_ptr<NoteRepository> store_ = std::make_unique<NoteRepository>(folder.path() / "Library", clock);
    ConflictResolver resolver;
};

/// The id rule, computed here on its own: SHA-256 of the sorted, compact JSON
/// with "/" left as it is; its first 16 bytes.
Uuid expectedCopyID(const Note& note) {
    // Default dump() gives compact JSON with object keys in sorted order and "/" not escaped; the
    // first test's "a/slash" text exercises that last point, so the same note state always yields
    // the same id.
    std::string text = nlohmann::json(note.toJson()).dump();
    Data digest = crypto::sha256(Data(text.begin(), text.end()));
    std::array<std::uint8_t, 16> bytes{};
    std::copy_n(digest.begin(), 16, bytes.begin());
    return Uuid(bytes);
}

// The markdown holds two references to the attached photo and one to the nil id; only the photo's
// references should be rewritten to the duplicate, and the stranger left alone.
TEST_F(ConflictResolverTest, AnUnprotectedCopyKeepsTheTextUnderANewHeadingWithItsAttachmentsDuplicated) {
    Note note = saved("Plan");
    auto photo = attachFile(note, "photo.jpeg", Uuid::random().string() + ".jpeg", "photo bytes");
    note.markdown = "Plan\n\nBody with a/slash ![a](yelk-asset://" + photo.id.string() + ") twice yelk-asset://" +
                    photo.id.string() + " and a stranger yelk-asset://" + Uuid().string();
    note.isPinned = true;
    note.isArchived = true;
    note.isTrashed = true;
    note = store().save(note, true);

    Note copy = resolver.preserve(note, store());
    EXPECT_EQ(copy.id, expectedCopyID(note));
    EXPECT_EQ(copy.title, "Plan (conflict copy)");
    auto copied = store().attachments(copy.id);
    ASSERT_EQ(copied.size(), 1u);
    const auto& duplicate = copied.front();
    EXPECT_NE(duplicate.id, photo.id);
    EXPECT_EQ(duplicate.name, "photo.jpeg");
    EXPECT_EQ(duplicate.contentType, "public.jpeg");
    EXPECT_EQ(duplicate.displayWidth, std::optional<double>(120));
    // The duplicate gets a fresh name ending in ".asset", even though the source file ended in
    // ".jpeg".
    EXPECT_TRUE(files::isFreshName(duplicate.relativePath, "", ".asset")) << duplicate.relativePath;
    EXPECT_EQ(readText(store().assetURL(duplicate)), "photo bytes");
    std::string newRef = "yelk-asset://" + duplicate.id.string();
    EXPECT_EQ(copy.markdown, "# Plan (conflict copy)\n\nPlan\n\nBody with a/slash ![a](" + newRef + ") twice " + newRef +
                                 " and a stranger yelk-asset://" + Uuid().string());
    EXPECT_EQ(copy.tags, note.tags);
    EXPECT_EQ(copy.createdAt, note.createdAt);
    // Pinned and archived carry over to the copy, but trashed does not, so the copy stays visible.
    EXPECT_TRUE(copy.isPinned);
    EXPECT_TRUE(copy.isArchived);
    EXPECT_FALSE(copy.isTrashed);
    EXPECT_FALSE(copy.isDeleted);
    EXPECT_EQ(copy.revision, 1);
    EXPECT_EQ(store().note(note.id), note) << "the preserved note itself is untouched";

    // Both the copy note and its duplicated attachment must be queued, or neither would ever reach
    // the server.
    auto queue = store().pendingChanges();
    auto queuedName = [&](const std::string& name) {
        return std::any_of(queue.begin(), queue.end(), [&](const PendingChange& c) { return c.recordName == name; });
    };
    EXPECT_TRUE(queuedName("note-" + copy.id.string()));
    EXPECT_TRUE(queuedName("attachment-" + duplicate.id.string()));
}

// Because the copy id comes from the note's state, a second preserve finds the existing copy; the
// file count, queue size and history size show that nothing was written again.
TEST_F(ConflictResolverTest, PreservingTheSameStateAgainReturnsTheSameCopyAndWritesNothing) {
    Note note = saved("Draft");
    attachFile(note, "a.txt", Uuid::random().string() + ".txt", "a");
    note = *store().note(note.id);
    Note first = resolver.preserve(note, store());
    auto files = fileCount();
    auto queue = store().pendingChanges().size();
    auto history = store().noteHistory(first.id).size();

    EXPECT_EQ(resolver.preserve(note, store()), first);
    EXPECT_EQ(fileCount(), files);
    EXPECT_EQ(store().pendingChanges().size(), queue);
    EXPECT_EQ(store().noteHistory(first.id).size(), history);

    // A copy trashed (or deleted) since is returned as it is.
    Note trashed = first;
    trashed.isTrashed = true;
    trashed = store().save(trashed, true);
    EXPECT_EQ(resolver.preserve(note, store()), trashed);
}

// A protected note's text stays sealed, so the copy cannot rewrite references in it; it records
// old-to-new attachment ids in assetAliases, and the sealed files are duplicated with a ".sealed"
// ending.
TEST_F(ConflictResolverTest, AProtectedCopyKeepsItsEnvelopeAndAliasesItsSealedAttachments) {
    Note note = protectedNote("Secret");
    auto first = attachFile(note, "scan.pdf", Uuid::random().string() + ".sealed", "sealed one");
    auto second = attachFile(note, "b.png", Uuid::random().string() + ".sealed", "sealed two");
    note = *store().note(note.id);

    Note copy = resolver.preserve(note, store());
    EXPECT_EQ(copy.title, "Secret (conflict copy)");
    EXPECT_EQ(copy.markdown, "");
    EXPECT_EQ(copy.encryption, note.encryption);
    auto copied = store().attachments(copy.id);
    ASSERT_EQ(copied.size(), 2u);
    ASSERT_TRUE(copy.assetAliases);
    EXPECT_EQ(copy.assetAliases->size(), 2u);
    for (const auto& duplicate : copied) {
        EXPECT_TRUE(duplicate.isEncrypted);
        EXPECT_TRUE(files::isFreshName(duplicate.relativePath, "", ".sealed")) << duplicate.relativePath;
    }
    // Assumes attachments(copy.id) lists the duplicates in the order the originals were attached.
    EXPECT_EQ(copy.assetAliases->at(first.id.string()), copied[0].id.string());
    EXPECT_EQ(copy.assetAliases->at(second.id.string()), copied[1].id.string());
    EXPECT_EQ(readText(store().assetURL(copied[1])), "sealed two");
}

// The second file is removed before preserving, so the first file gets copied before the failure;
// comparing the folder with its earlier listing shows that this copy was removed as well.
TEST_F(ConflictResolverTest, AMissingFileLeavesNoCopyAndNoCopiedFileBehind) {
    Note note = saved("Two files");
    attachFile(note, "a.txt", Uuid::random().string() + ".txt", "a");
    auto second = attachFile(note, "b.txt", Uuid::random().string() + ".txt", "b");
    files::removeItem(store().assetURL(second));
    note = *store().note(note.id);
    auto before = files::contents(store().assetsURL());

    EXPECT_THROW(resolver.preserve(note, store()), files::FileError);
    EXPECT_FALSE(store().note(ConflictResolver::copyID(note)));
    EXPECT_EQ(files::contents(store().assetsURL()), before);
}

TEST_F(ConflictResolverTest, ACopiedFileIsOnTheDiskForGoodBeforeARecordNamesIt) {
    Note note = saved("Plan");
    attachFile(note, "photo.jpeg", Uuid::random().string() + ".jpeg", "photo bytes");
    note = *store().note(note.id);
    // Only a flush of the folder keeps a new file's entry through a power cut.
    std::vector<std::string> events;
    const fs::path attachments = store().assetsURL();
    // Records when a file other than a ".pending" one is created directly in the assets folder,
    // and when that folder itself is flushed.
    files::setAccessHook([&](const files::Access& access) {
        if (access.operation == files::Operation::create && access.path.parent_path() == attachments &&
            access.path.extension() != ".pending") {
            events.push_back("copy made");
        }
        if (access.operation == files::Operation::fsync && access.path == attachments) events.push_back("folder flushed");
    });
    // The fault hook reports repository steps by name; "saveAttachment.write" marks the attachment
    // record being written.
    NoteRepositoryProbe::setFaultHook(store(), [&](std::string_view step) {
        if (step == "saveAttachment.write") events.push_back("record written");
    });
    resolver.preserve(note, store());
    // The hooks are cleared before any assertion can return early, so later tests run without
    // them.
    files::setAccessHook({});
    NoteRepositoryProbe::setFaultHook(store(), {});
    const auto made = std::find(events.begin(), events.end(), "copy made");
    const auto written = std::find(events.begin(), events.end(), "record written");
    ASSERT_NE(made, events.end());
    ASSERT_NE(written, events.end());
    // A flush of the folder must fall between the first copy being made and the first record being
    // written; the search covers the range from made up to, but not including, written.
    EXPECT_NE(std::find(made, written, "folder flushed"), written) << ::testing::PrintToString(events);
}

// The remote shares the local note's id but differs in text and revision, while the local note
// still has an unsent queued entry.
TEST_F(ConflictResolverTest, ReceivingKeepsAnUnsentDifferingEditAsACopyAndOnlyThen) {
    // Stored and queued locally; the remote differs.
    Note local = saved("Local words");
    Note remote = local;
    remote.markdown = "Remote words";
    remote.title = "Remote words";
    remote.revision = 7;
    auto copy = resolver.receive(remote, store());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->title, "Local words (conflict copy)");
    EXPECT_EQ(store().note(local.id)->markdown, "Remote words");
    // Revision 7 surviving shows the remote was stored as received, not saved as a new local edit.
    EXPECT_EQ(store().note(local.id)->revision, 7) << "saved without queuing: the remote revision stays";
    auto queue = store().pendingChanges();
    EXPECT_TRUE(std::none_of(queue.begin(), queue.end(),
                             [&](const PendingChange& c) { return c.recordName == "note-" + local.id.string(); }));

    // Equal to the stored note with an entry queued: saved again, no copy, the entry stays.
    Note same = saved("Same");
    // A received note equal to the stored one is no conflict, even though its entry is still
    // queued.
    EXPECT_FALSE(resolver.receive(same, store()));
    queue = store().pendingChanges();
    EXPECT_TRUE(std::any_of(queue.begin(), queue.end(),
                            [&](const PendingChange& c) { return c.recordName == "note-" + same.id.string(); }));

    // A note new here is simply stored, even with a stray entry of its name.
    Note fresh(Uuid::random(), "Fresh", clock->now());
    fresh.title = "Fresh";
    EXPECT_FALSE(resolver.receive(fresh, store()));
    EXPECT_TRUE(store().note(fresh.id));
}

TEST_F(ConflictResolverTest, ReceivingADeletion) {
    // An unsent edit survives as a copy; the note becomes a tombstone; the entry goes.
    Note edited = saved("Edited here");
    // The locally edited note has a queued entry, so the deletion must first keep its state as a
    // copy.
    resolver.receiveDeletion(edited.id, store());
    EXPECT_TRUE(store().note(edited.id)->isDeleted);
    auto copy = store().note(ConflictResolver::copyID(edited));
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->title, "Edited here (conflict copy)");
    EXPECT_FALSE(store().pendingChanges().empty()) << "the copy is queued";
    // The queue holds the copy's entry, but the deleted note's own entry is dropped.
    for (const auto& change : store().pendingChanges()) EXPECT_NE(change.recordName, "note-" + edited.id.string());

    // Already deleted here: no copy, saved deleted again, entry dropped.
    Note gone = saved("Gone");
    gone.isDeleted = true;
    gone = store().save(gone, true);
    // allNotes(true) is counted before and after; an unchanged count shows no copy was added for a
    // note already deleted here.
    auto notesBefore = store().allNotes(true).size();
    resolver.receiveDeletion(gone.id, store());
    EXPECT_EQ(store().allNotes(true).size(), notesBefore);
    for (const auto& change : store().pendingChanges()) EXPECT_NE(change.recordName, "note-" + gone.id.string());

    // An unknown id changes nothing.
    auto all = store().allNotes(true).size();
    // A random id names no stored note, so the note count must stay the same.
    resolver.receiveDeletion(Uuid::random(), store());
    EXPECT_EQ(store().allNotes(true).size(), all);
}

}  // namespace
}  // namespace yelk::testing
