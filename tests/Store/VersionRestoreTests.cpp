/*
 * Tests for comparing and restoring a note's earlier versions in the store. They cover the diff
 * shown against the current note and the errors for missing versions, missing notes and wrong or
 * absent keys. For a restore they check the note's fields, attachments written under fresh file
 * names, links, the sync queue, history records and the fifty-version cap. Checks must fail before
 * anything is written, and a failed file write must leave rows and files as they were. The fixture
 * builds sealed notes under its own key, inserts link rows directly and records versions. Its
 * everything() snapshot lets a test compare the whole stored state before and after a refused or
 * failed restore.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "HistoryFixture.hpp"

namespace yelk::testing {
namespace {

using Strings = std::vector<std::string>;

// These messages are matched exactly against the text the store puts into its unavailable errors,
// so any change to the store's wording must be made here too.
constexpr const char* versionGone = "This earlier version is no longer available.";
constexpr const char* noteGone = "This note is no longer available.";
constexpr const char* protectionDiffers =
    "Unlock this note and resolve its protection change before restoring an earlier version.";
constexpr const char* versionRestoreWhileRestoring =
    "Yelk is restoring this library. Your edit has not been saved yet; try again when restoration finishes.";

// Fixture over HistoryTest; every protected note it builds is sealed under key, so otherKey always
// stands for a wrong key.
class VersionRestore : public HistoryTest {
protected:
    // Both keys are random per test, so a value sealed under one never opens under the other.
    VersionRestore() : key(SymmetricKey::random()), otherKey(SymmetricKey::random()) {}

    /// A protected note whose body seals `text` under `key`.
    Note sealedNote(const std::string& text, const std::string& title = "Diary") const {
        Note n = note("");
        n.title = title;
        // Only the body is sealed, with the fixture's key; opening the title-bearing note
        // therefore needs key and fails with otherKey.
        n.encryption = EncryptionEnvelope{1, Data(16, 7), 600000, Data(60, 1), crypto::seal(bytes(text), key)};
        return n;
    }
    /// A copy of the protected `n` whose body seals `text` instead.
    Note resealed(Note n, const std::string& text) const {
        // Dereferences the optional envelope, so n must already be protected; the other envelope
        // fields stay as they were and only the sealed body changes.
        n.encryption->body = crypto::seal(bytes(text), key);
        return n;
    }
    // attach takes the payload as a string, so the sealed box is copied byte for byte into one.
    std::string sealedBytes(const std::string& text) const {
        auto box = crypto::seal(bytes(text), key);
        return std::string(box.begin(), box.end());
    }
    void link(const Note& source, const Note& target, const std::string& label) {
        // The row is inserted directly rather than through a save, so the test decides exactly
        // which links exist when a version is recorded.
        NoteLink l{Uuid::random(), source.id, target.id, label, std::nullopt};
        NoteRepositoryProbe::execute(store(), "INSERT INTO links VALUES (?,?,?,?)",
                                     db::args(l.id.string(), source.id.string(), target.id.string(), encodedRecord(l)));
    }
    /// Records the stored state of `n` as a version and returns its id.
    Uuid recordNow(const Note& n, NoteHistoryReason reason = NoteHistoryReason::edit) {
        // Records the note as stored, not the passed copy, so unsaved changes to n are ignored;
        // the note must exist or the dereference fails.
        NoteRepositoryProbe::recordVersion(store(), *store().note(n.id), reason, true);
        // History is listed newest first, so index 0 is the version just recorded.
        return store().noteHistory(n.id).at(0).id;
    }
    /// Every row a restore may touch and the names in "Attachments".
    Strings everything() {
        // The "--" after each query's rows keeps rows of one table from being read as rows of the
        // next when snapshots are compared.
        Strings out = savedState();
        for (const char* sql : {"SELECT id AS c0, noteID AS c1, payload AS c2 FROM attachments ORDER BY id",
                                "SELECT id AS c0 FROM historyAssets ORDER BY id",
                                "SELECT path AS c0 FROM retiredAssets ORDER BY path"}) {
            auto rows = dump(sql);
            out.insert(out.end(), rows.begin(), rows.end());
            out.push_back("--");
        }
        // File names in the assets folder are included so a stray or missing file also makes two
        // snapshots differ.
        for (const auto& name : files::contents(store().assetsURL())) out.push_back(name);
        return out;
    }
    std::string fileText(const Attachment& a) {
        auto data = files::readFile(store().assetURL(a));
        return std::string(data.begin(), data.end());
    }

    SymmetricKey key;
    SymmetricKey otherKey;
};

// --- Comparing ---------------------------------------------------------------------

TEST_F(VersionRestore, ComparesTheVersionsTextWithTheCurrentNote) {
    Note n = store().save(note("# Plan\na\nx\nc"), true);
    Uuid version = recordNow(n);
    n = edit(n, "# Plan\na\nb\nc");
    // Nothing is sealed here, so the random key is accepted and never used.
    auto comparison = store().compareVersion(version, SymmetricKey::random());  // ignored: nothing is sealed
    EXPECT_EQ(comparison.version, store().noteVersion(version)->summary());
    EXPECT_EQ(comparison.currentTitle, "Plan");
    EXPECT_EQ(comparison.historicalMarkdown, "# Plan\na\nx\nc");
    EXPECT_EQ(comparison.currentMarkdown, "# Plan\na\nb\nc");
    // Replacing the line x with b counts as one added and one removed line.
    EXPECT_EQ(comparison.addedLines, 1);
    EXPECT_EQ(comparison.removedLines, 1);
    EXPECT_TRUE(comparison.hasChanges());

    // An id that was never recorded gives the version-gone error rather than the note-gone one.
    EXPECT_EQ(errorOf([&] { store().compareVersion(Uuid::random(), std::nullopt); }),
              YelkError::unavailable(versionGone));
}

TEST_F(VersionRestore, AVersionWhoseNoteHasNoRowCannotBeComparedOrRestored) {
    Note n = store().save(note("# Plan"), true);
    // The version's payload holds a note that was never saved, while its row points at n.
    NoteVersion orphan(Uuid::random(), note("# Elsewhere"), clock->now(), NoteHistoryReason::edit, {}, {});
    // The row belongs to an existing note, the payload names another one.
    NoteRepositoryProbe::execute(store(), "INSERT INTO noteHistory VALUES (?,?,?,?)",
                                 db::args(orphan.id.string(), n.id.string(), 1.0, encodedRecord(orphan)));
    // The lookup follows the payload's note id, which has no row, so both calls report the note as
    // gone.
    EXPECT_EQ(errorOf([&] { store().compareVersion(orphan.id, std::nullopt); }), YelkError::unavailable(noteGone));
    EXPECT_EQ(errorOf([&] { store().restoreVersion(orphan.id, std::nullopt); }), YelkError::unavailable(noteGone));
}

TEST_F(VersionRestore, ComparingProtectedTextNeedsTheRightKey) {
    Note n = store().save(sealedNote("secret one"), true);
    Uuid version = recordNow(n);
    store().save(resealed(n, "secret two"), true);
    // No key gives lockedNote; a key that does not open the body gives wrongPassword.
    EXPECT_EQ(errorOf([&] { store().compareVersion(version, std::nullopt); }), YelkError::lockedNote());
    EXPECT_EQ(errorOf([&] { store().compareVersion(version, otherKey); }), YelkError::wrongPassword());
    EXPECT_EQ(std::string(errorOf([&] { store().compareVersion(version, std::nullopt); })->what()),
              "Unlock this note before continuing.");
    // With the right key both the historical and the current sealed bodies are opened for the
    // diff.
    auto comparison = store().compareVersion(version, key);
    EXPECT_EQ(comparison.historicalMarkdown, "secret one");
    EXPECT_EQ(comparison.currentMarkdown, "secret two");
    EXPECT_TRUE(comparison.version.isProtected);
}

// --- Restoring ----------------------------------------------------------------------

TEST_F(VersionRestore, RestoresTheNoteItsFilesAndItsLinksAndQueuesThem) {
    Note target = store().save(note("# Target"), true);
    Note trashed = store().save(note("# Trashed"), true);
    Note gone = store().save(note("# Gone"), true);
    Note n = store().save(note("# Plan\nsee [[Target]], [[Trashed]] and [[Gone]]"), true);
    // Pinning after the first save lets the test show that the restore brings the pin back.
    n.isPinned = true;
    n = store().save(n, true);
    Attachment photo = attach(n, "png bytes", "public.png");
    // A type the store does not know gets the .asset extension checked further down.
    Attachment odd = attach(n, "odd bytes", "com.example.unknown");
    link(n, target, "Target");
    link(n, trashed, "Trashed");
    link(n, gone, "Gone");
    Uuid versionID = recordNow(n);
    NoteVersion version = *store().noteVersion(versionID);

    // Meanwhile: new text, one file replaced, one removed, a new one added.
    clock->advance(1000);
    n.isPinned = false;
    n.markdown = "# Renamed\nnothing linked";
    n = store().save(n, true);
    NoteRepositoryProbe::execute(store(), "DELETE FROM links");
    NoteRepositoryProbe::execute(store(), "DELETE FROM attachments WHERE id = ?", db::args(odd.id.string()));
    writeFile(photo, "changed png");
    Attachment added = attach(n, "added bytes");
    trashed.isTrashed = true;
    store().save(trashed, true);
    // Removing both rows deletes gone outright, so its link has no target row at restore time.
    NoteRepositoryProbe::execute(store(), "DELETE FROM search WHERE noteID = ?", db::args(gone.id.string()));
    NoteRepositoryProbe::execute(store(), "DELETE FROM notes WHERE id = ?", db::args(gone.id.string()));
    std::size_t versionsBefore = store().noteHistory(n.id).size();

    clock->advance(10);
    Note restored = store().restoreVersion(versionID, std::nullopt);

    Note expected = version.note;
    // The restored note is the version's note except that createdAt stays the current one,
    // modifiedAt is the restore time and revision is the current revision plus one.
    expected.createdAt = n.createdAt;
    expected.modifiedAt = clock->now();
    expected.revision = n.revision + 1;
    EXPECT_EQ(restored, expected);
    EXPECT_EQ(store().note(n.id), expected);
    EXPECT_TRUE(restored.isPinned);

    // The state before was recorded; the restored version stays.
    auto history = store().noteHistory(n.id);
    // Exactly one entry is added, recording the state before the restore, whose title is the
    // renamed one; the restored version itself is kept.
    ASSERT_EQ(history.size(), versionsBefore + 1);
    EXPECT_EQ(history[0].reason, NoteHistoryReason::beforeRestore);
    EXPECT_EQ(history[0].title, "Renamed");
    EXPECT_TRUE(store().noteVersion(versionID));

    // Attachments: the version's records under fresh names, bytes as kept.
    auto attachments = store().attachments(n.id);
    ASSERT_EQ(attachments.size(), 2u);
    // Each attachment matches the version's record except for relativePath, which is a new name.
    for (std::size_t i = 0; i < 2; ++i) {
        Attachment record = version.attachments[i].attachment;
        EXPECT_NE(attachments[i].relativePath, record.relativePath);
        record.relativePath = attachments[i].relativePath;
        EXPECT_EQ(attachments[i], record);
    }
    EXPECT_TRUE(attachments[0].relativePath.ends_with(".png"));
    EXPECT_TRUE(attachments[1].relativePath.ends_with(".asset"));
    // A 36-character name plus the four characters of ".png".
    EXPECT_EQ(attachments[0].relativePath.size(), 36u + 4u);
    EXPECT_EQ(fileText(attachments[0]), "png bytes");
    EXPECT_EQ(fileText(attachments[1]), "odd bytes");
    // The former files are retired and cleaned.
    EXPECT_FALSE(files::itemExists(store().assetURL(photo)));
    EXPECT_FALSE(files::itemExists(store().assetURL(added)));
    EXPECT_TRUE(dump("SELECT path AS c0 FROM retiredAssets").empty());

    // Links whose target still has a row come back; the trashed one too.
    auto targets = dump("SELECT targetID AS c0 FROM links WHERE sourceID = '" + n.id.string() + "'");
    // Rows from dump end with "|"; the link to gone is dropped and the link to the trashed note
    // comes back.
    Strings expectedTargets{target.id.string() + "|", trashed.id.string() + "|"};
    std::sort(targets.begin(), targets.end());
    std::sort(expectedTargets.begin(), expectedTargets.end());
    EXPECT_EQ(targets, expectedTargets);

    // The note and every restored attachment are queued; the removed one is not.
    EXPECT_EQ(dump("SELECT revision AS c0 FROM pending WHERE recordName = 'note-" + n.id.string() + "'"),
              Strings{std::to_string(expected.revision) + "|"});
    for (const auto& a : attachments) {
        EXPECT_EQ(dump("SELECT revision AS c0 FROM pending WHERE recordName = 'attachment-" + a.id.string() + "'"),
                  Strings{"1|"});
    }
    // The attachment added after the version is removed and not queued.
    EXPECT_TRUE(dump("SELECT 1 AS c0 FROM pending WHERE recordName = 'attachment-" + added.id.string() + "'").empty());

    // Restoring the same version again writes new files again.
    Note again = store().restoreVersion(versionID, std::nullopt);
    EXPECT_EQ(again.revision, expected.revision + 1);
    auto second = store().attachments(n.id);
    ASSERT_EQ(second.size(), 2u);
    EXPECT_NE(second[0].relativePath, attachments[0].relativePath);
    EXPECT_FALSE(files::itemExists(store().assetURL(attachments[0])));
    EXPECT_EQ(keptFiles(), namedFiles());
}

TEST_F(VersionRestore, ADeletedNoteComesBackAndATrashedVersionGoesBackToTheTrash) {
    Note n = store().save(note("# Plan"), true);
    n.isTrashed = true;
    n = store().save(n, true);
    // The version is taken while the note is in the trash.
    Uuid inTrash = recordNow(n);
    clock->advance(1);
    n.isTrashed = false;
    n.isDeleted = true;
    n = store().save(n, true);
    // A deleted note is restored with the version's flags: trashed again and no longer deleted.
    Note restored = store().restoreVersion(inTrash, std::nullopt);
    EXPECT_TRUE(restored.isTrashed);
    EXPECT_FALSE(restored.isDeleted);
    EXPECT_EQ(dump("SELECT deleted AS c0, trashed AS c1 FROM notes WHERE id = '" + n.id.string() + "'"),
              Strings{"0|1|"});
}

// When the note already equals its newest version, no beforeRestore entry is recorded, yet the
// note is still saved at a higher revision and its files are rewritten.
TEST_F(VersionRestore, RestoringTheNewestStateRecordsNothingMoreButStillWritesTheNote) {
    Note n = store().save(note("# Plan"), true);
    Attachment a = attach(n, "bytes");
    Uuid versionID = recordNow(n);
    clock->advance(5);
    Note restored = store().restoreVersion(versionID, std::nullopt);
    EXPECT_EQ(store().noteHistory(n.id).size(), 1u);
    EXPECT_EQ(restored.revision, n.revision + 1);
    auto attachments = store().attachments(n.id);
    ASSERT_EQ(attachments.size(), 1u);
    EXPECT_NE(attachments[0].relativePath, a.relativePath);
    EXPECT_FALSE(files::itemExists(store().assetURL(a)));
}

TEST_F(VersionRestore, RestoringTheOldestOfFiftyPushesItOutWithTheStateBefore) {
    Note n = store().save(note("# v0"), true);
    Uuid oldest = recordNow(n);
    // Spacing edits by the coalescing interval makes each edit record its own version rather than
    // merging into the last one.
    for (int i = 1; i <= 50; ++i) {  // records v1 to v49 (v0 is the newest version at the first edit)
        clock->advance(NoteRepository::historyCoalescingInterval);
        n = edit(n, "# v" + std::to_string(i));
    }
    ASSERT_EQ(store().noteHistory(n.id).size(), 50u);
    // With history full at fifty, the version being restored is the oldest one.
    EXPECT_EQ(store().noteHistory(n.id).back().id, oldest);
    // Recording the state before the restore adds v50 at the front and pushes out the oldest
    // entry, which is the very version being restored.
    Note restored = store().restoreVersion(oldest, std::nullopt);
    EXPECT_EQ(restored.markdown, "# v0");
    auto history = store().noteHistory(n.id);
    EXPECT_EQ(history.size(), 50u);
    EXPECT_EQ(history.front().title, "v50");
    EXPECT_FALSE(store().noteVersion(oldest));
}

TEST_F(VersionRestore, AnUnprotectedRestoreWithANewTitleRewritesLabelsElsewhereAProtectedOneWritesNoLinks) {
    Note n = store().save(note("# Old title"), true);
    Note other = store().save(note("# Other\nsee [[Old title]]"), true);
    Uuid plain = recordNow(n);
    n = edit(n, "# New title");
    // Renaming a note rewrites [[...]] labels in notes that point at it.
    ASSERT_EQ(store().note(other.id)->markdown, "# Other\nsee [[New title]]");
    // An unprotected restore with a different title rewrites those labels back.
    store().restoreVersion(plain, std::nullopt);
    EXPECT_EQ(store().note(other.id)->markdown, "# Other\nsee [[Old title]]");

    Note target = store().save(note("# Target"), true);
    Note sealed = store().save(sealedNote("secret", "Diary"), true);
    link(sealed, target, "Target");  // a stray row, to show that none comes back
    Uuid version = recordNow(sealed);
    // The stray row is deleted after recording, so any link after the restore would have to come
    // from the version.
    NoteRepositoryProbe::execute(store(), "DELETE FROM links WHERE sourceID = ?", db::args(sealed.id.string()));
    Note renamed = resealed(*store().note(sealed.id), "renamed");
    renamed.title = "Renamed";
    store().save(renamed, true);
    Note pointing = store().save(note("# Pointing\nsee [[Renamed]]"), true);
    Note restored = store().restoreVersion(version, key);
    EXPECT_EQ(restored.title, "Diary");
    // A protected restore writes no links even though a link existed when the version was
    // recorded.
    EXPECT_TRUE(store().links(sealed.id).empty());
    // Labels that name the protected note's current title are not rewritten.
    EXPECT_EQ(store().note(pointing.id)->markdown, "# Pointing\nsee [[Renamed]]");
}

TEST_F(VersionRestore, SealedFilesComeBackSealedUnderFreshNames) {
    Note n = store().save(sealedNote("secret"), true);
    Attachment a = attach(n, sealedBytes("photo"), "public.jpeg", true);
    Uuid versionID = recordNow(n);
    store().save(resealed(*store().note(n.id), "secret two"), true);
    Note restored = store().restoreVersion(versionID, key);
    EXPECT_EQ(crypto::open(restored.encryption->body, key), bytes("secret"));
    auto attachments = store().attachments(n.id);
    ASSERT_EQ(attachments.size(), 1u);
    // A sealed attachment keeps its sealed bytes and gets the .sealed extension under a new name.
    EXPECT_TRUE(attachments[0].relativePath.ends_with(".sealed"));
    EXPECT_NE(attachments[0].relativePath, a.relativePath);
    EXPECT_EQ(crypto::open(files::readFile(store().assetURL(attachments[0])), key), bytes("photo"));
}

TEST_F(VersionRestore, EveryCheckRunsBeforeAnythingIsWritten) {
    Note plain = store().save(note("# Plain"), true);
    attach(plain, "plain file");
    Uuid plainVersion = recordNow(plain);
    Note sealed = store().save(sealedNote("secret"), true);
    Attachment sealedFile = attach(sealed, sealedBytes("sealed file"), "public.jpeg", true);
    Uuid sealedVersion = recordNow(sealed);
    Note pruned = store().save(note("# Pruned"), true);
    Uuid prunedVersion = recordNow(pruned);
    // Removing the history row leaves the id of a version that no longer exists.
    NoteRepositoryProbe::execute(store(), "DELETE FROM noteHistory WHERE id = ?", db::args(prunedVersion.string()));

    // A version whose protection differs from the note's now.
    Note changing = store().save(note("# Changing"), true);
    Uuid unprotectedVersion = recordNow(changing);
    Note nowProtected = sealedNote("sealed now");
    nowProtected.id = changing.id;
    // The note is overwritten through the probe as protected, while its recorded version is
    // unprotected.
    NoteRepositoryProbe::write(store(), nowProtected, false);

    // A sealed kept file that does not open with the key of its note.
    Note foreign = store().save(sealedNote("foreign"), true);
    // The attachment is sealed under otherKey while its note is sealed under key.
    auto foreignBox = crypto::seal(bytes("other"), otherKey);
    attach(foreign, std::string(foreignBox.begin(), foreignBox.end()), "public.jpeg", true);
    Uuid foreignVersion = recordNow(foreign);

    auto before = everything();
    struct Case {
        const char* name;
        Uuid version;
        std::optional<SymmetricKey> key;
        YelkError error;
    };
    const std::vector<Case> cases{
        {"pruned", prunedVersion, std::nullopt, YelkError::unavailable(versionGone)},
        {"unknown", Uuid::random(), key, YelkError::unavailable(versionGone)},
        {"protection differs", unprotectedVersion, key, YelkError::unavailable(protectionDiffers)},
        {"no key", sealedVersion, std::nullopt, YelkError::lockedNote()},
        {"wrong key", sealedVersion, otherKey, YelkError::wrongPassword()},
        {"kept file under another key", foreignVersion, key, YelkError::wrongPassword()},
    };
    // Each case must fail with its error and leave every row and file unchanged.
    for (const auto& c : cases) {
        EXPECT_EQ(errorOf([&] { store().restoreVersion(c.version, c.key); }), c.error) << c.name;
        EXPECT_EQ(everything(), before) << c.name;
    }

    // Kept files that were altered or lost.
    NoteRepositoryProbe::execute(store(), "UPDATE historyAssets SET payload = ? WHERE id = ?",
                                 db::args(bytes("plain filE"), digest("plain file")));
    before = everything();
    auto damaged = errorOf([&] { store().restoreVersion(plainVersion, std::nullopt); });
    EXPECT_EQ(damaged, YelkError::invalidArchive("an earlier attachment is missing or damaged"));
    EXPECT_EQ(std::string(damaged->what()), "This backup cannot be restored: an earlier attachment is missing or damaged");
    EXPECT_EQ(everything(), before);
    // A kept file whose row is gone entirely gives the same archive error.
    NoteRepositoryProbe::execute(store(), "DELETE FROM historyAssets WHERE id = ?", db::args(digest("plain file")));
    before = everything();
    EXPECT_EQ(errorOf([&] { store().restoreVersion(plainVersion, std::nullopt); }),
              YelkError::invalidArchive("an earlier attachment is missing or damaged"));
    EXPECT_EQ(everything(), before);

    // While a whole-library replacement runs.
    ASSERT_TRUE(NoteRepositoryProbe::beginLibraryReplacement(store()));
    EXPECT_EQ(errorOf([&] { store().restoreVersion(sealedVersion, key); }), YelkError::unavailable(versionRestoreWhileRestoring));
    NoteRepositoryProbe::endLibraryReplacement(store());
    EXPECT_EQ(everything(), before);
    // Once the replacement ends the same restore succeeds and deletes the former sealed file.
    store().restoreVersion(sealedVersion, key);
    EXPECT_FALSE(files::itemExists(store().assetURL(sealedFile)));
}

TEST_F(VersionRestore, AFileWriteThatFailsLeavesTheNoteItsAttachmentsAndTheFilesAsBefore) {
    Note n = store().save(note("# Plan\nfirst"), true);
    for (const char* text : {"one", "two", "three"}) attach(n, text);
    Uuid versionID = recordNow(n);
    n = edit(n, "# Plan\nsecond");
    auto before = everything();
    // Fails the second new file before it is in place.
    for (auto failing : {files::Operation::write, files::Operation::rename}) {
        int seen = 0;
        files::setFaultHook([&](files::Operation operation, const std::filesystem::path& path) {
            if (operation == failing && path.parent_path() == store().assetsURL() && ++seen == 2) {
                throw files::FileError("disk full");
            }
        });
        // The file error reaches the caller rather than being turned into a store error.
        EXPECT_THROW(store().restoreVersion(versionID, std::nullopt), files::FileError);
        // The hook is cleared before checking, so reading the snapshot cannot trigger it.
        files::setFaultHook({});
        // A count of two proves the failure happened at the second file and not earlier.
        EXPECT_EQ(seen, 2);
        EXPECT_EQ(everything(), before);
    }
    // And after the second file is in place: the fsync of its folder.
    int folderSyncs = 0;
    files::setFaultHook([&](files::Operation operation, const std::filesystem::path& path) {
        if (operation == files::Operation::fsync && path == store().assetsURL() && ++folderSyncs == 2) {
            throw files::FileError("disk full");
        }
    });
    EXPECT_THROW(store().restoreVersion(versionID, std::nullopt), files::FileError);
    files::setFaultHook({});
    EXPECT_EQ(everything(), before);
}

}  // namespace
}  // namespace yelk::testing
