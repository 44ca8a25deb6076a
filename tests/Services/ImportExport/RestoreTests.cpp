// Restoring backup packages into a library.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

#include "BackupFixture.hpp"
#include "Platform/Crypto.hpp"
#include "Platform/DateFormatting.hpp"
#include "Platform/Files.hpp"
#include "Platform/Progress.hpp"
#include "Store/Probe.hpp"
#include "Platform/KeyStore.hpp"
#include "Support/DamagedDatabase.hpp"
#include "Support/FullDisk.hpp"
#include "YelkCore/Store/AttachmentService.hpp"
#include "YelkCore/Store/EncryptionService.hpp"

namespace yelk::testing {
namespace {

namespace fs = std::filesystem;
using Snapshot = NoteRepository::Snapshot;

constexpr const char* finishingBackup = "Yelk is finishing a library backup. Try restoring again in a moment.";
constexpr const char* restoringEdit =
    "Yelk is restoring this library. Your edit has not been saved yet; try again when restoration finishes.";

/// The notes of a snapshot by id, for comparisons that ignore order.
std::map<Uuid, Note> notesByID(const Snapshot& snapshot) {
    std::map<Uuid, Note> out;
    for (const auto& note : snapshot.notes) out.emplace(note.id, note);
    return out;
}

/// The library's leftovers a restore must never leave behind.
std::vector<std::string> leftovers(const NoteRepository& store) {
    std::vector<std::string> out;
    for (const auto& name : files::contents(store.root())) {
        // The new library's database is built in a write temporary beside the library's.
        if (name.rfind("Restore-", 0) == 0 || name.rfind("PreviousAssets-", 0) == 0 ||
            name.rfind(".Library.sqlite", 0) == 0) {
            out.push_back(name);
        }
    }
    if (files::isFolder(store.root() / "SafetyBackups")) {
        for (const auto& name : files::contents(store.root() / "SafetyBackups")) {
            if (name.rfind(".yelk-backup-", 0) == 0) out.push_back(name);
        }
    }
    return out;
}

// The library's own damaged history neither stops the restore nor is
// blamed on the backup: the safety backup leaves the versions naming the
// damaged file out and says so, and the restore brings the package's
// history back whole.
TEST_F(BackupTest, ADamagedHistoryFileOfTheLibraryDoesNotStopRestoringAGoodPackage) {
    fillLibrary();
    auto library = store.snapshot();
    auto package = writePackage();
    NoteRepositoryProbe::execute(store, "UPDATE historyAssets SET payload=X'00112233'");
    auto damaged = store.snapshot();

    ImportExportService::BackupReport report;
    fs::path safety;
    ASSERT_EQ(outcomeOf([&] { safety = service.restore(store, package, &report); }), "(none)");
    ASSERT_EQ(report.leftOutVersions.size(), 2u);
    EXPECT_THAT(report.restoreMessage(),
                ::testing::StartsWith("The backup was restored, and it was fine. Yelk left 2 earlier versions out of "
                                      "the safety backup made before restoring because this library’s own stored "
                                      "copies of them were damaged: “Alpha” from "));
    EXPECT_EQ(store.snapshot(), library);
    EXPECT_TRUE(leftovers(store).empty());
    // Everything else of the damaged library is in the safety backup.
    auto saved = service.validateBackup(safety);
    EXPECT_EQ(saved.notes, damaged.notes);
    EXPECT_EQ(saved.attachments, damaged.attachments);
    EXPECT_EQ(saved.history->size(), damaged.history->size() - 2);
    EXPECT_TRUE(saved.historyAssets->empty());
}

// So does a version of the library whose record no longer decodes: the
// safety backup leaves it out and names it, and the package is restored.
TEST_F(BackupTest, ADamagedVersionRecordOfTheLibraryDoesNotStopRestoringAGoodPackage) {
    fillLibrary();
    auto library = store.snapshot();
    auto package = writePackage();
    const auto damaged = store.noteHistory(alpha.id).at(0);
    for (const std::string damage : {"substr(payload, 1, 150)", "json_set(CAST(payload AS TEXT), '$.id', 'x')"}) {
        SCOPED_TRACE(damage);
        NoteRepositoryProbe::damageVersion(store, damaged.id, damage);
        ImportExportService::BackupReport report;
        fs::path safety;
        ASSERT_EQ(outcomeOf([&] { safety = service.restore(store, package, &report); }), "(none)");
        ASSERT_EQ(report.leftOutVersions.size(), 1u);
        EXPECT_EQ(report.leftOutVersions[0].id, damaged.id);
        EXPECT_EQ(report.restoreMessage(),
                  "The backup was restored, and it was fine. Yelk left one earlier version out of the safety backup "
                  "made before restoring because this library’s own stored copy of it was damaged: “Alpha” from " +
                      platform::mediumDateShortTime(*report.leftOutVersions[0].recordedAt) +
                      ". Everything else is in the safety backup.");
        EXPECT_EQ(store.snapshot(), library);
        EXPECT_EQ(service.validateBackup(safety).history->size(), library.history->size() - 1);
        EXPECT_TRUE(leftovers(store).empty());
    }
}

TEST_F(BackupTest, RestoringIntoTheSameLibraryGivesItBackWithOneSafetyBackup) {
    fillLibrary();
    auto library = store.snapshot();
    auto package = writePackage();

    auto safety = service.restore(store, package);
    EXPECT_EQ(safety.parent_path(), store.root() / "SafetyBackups");
    EXPECT_THAT(safety.filename().string(), ::testing::MatchesRegex("Before restore-[0-9A-F-]{36}\\.yelkbackup"));
    EXPECT_EQ(files::contents(store.root() / "SafetyBackups"), (std::vector<std::string>{safety.filename()}));
    EXPECT_EQ(service.validateBackup(safety), library);
    EXPECT_EQ(store.snapshot(), library);
    for (const auto& attachment : library.attachments) {
        EXPECT_EQ(files::readFile(store.assetURL(attachment)),
                  files::readFile(package / "Attachments" / attachment.relativePath));
    }
    EXPECT_TRUE(leftovers(store).empty());
    // The restored library opens again as it was and takes edits.
    EXPECT_EQ(NoteRepository(store.root(), clock).snapshot(), library);
    EXPECT_NO_THROW(saved("# After the restore"));
}

// The digest beside the manifest guards what it says; a package written
// before packages carried one is restored as it always was, and one whose
// notes were changed since is refused before anything changes.
TEST_F(BackupTest, ThePackageTestTellsAChangedLetterAndTakesAPackageWithoutItsDigest) {
    fillLibrary();
    auto library = store.snapshot();
    auto package = writePackage();
    const std::string digest = testing::readText(package / "manifest.sha256");
    EXPECT_EQ(digest, crypto::hexString(crypto::sha256(files::readFile(package / "manifest.json"))) +
                          "  manifest.json\n");

    auto text = testing::readText(package / "manifest.json");
    const auto at = text.find("The plan");
    ASSERT_NE(at, std::string::npos);
    writeText(package / "manifest.json", std::string(text).replace(at, 1, "S"));
    const auto before = libraryFingerprint();
    EXPECT_EQ(outcomeOf([&] { service.restore(store, package); }),
              "its notes were changed or damaged after it was written.");
    EXPECT_EQ(libraryFingerprint(), before);
    EXPECT_FALSE(files::itemExists(store.root() / "SafetyBackups"));

    writeText(package / "manifest.json", text);
    fs::remove(package / "manifest.sha256");
    saved("# Written after the backup");
    ASSERT_EQ(outcomeOf([&] { service.restore(store, package); }), "(none)");
    EXPECT_EQ(notesByID(store.snapshot()).at(beta.id), notesByID(library).at(beta.id));
    EXPECT_EQ(store.allNotes(false).size(), library.notes.size() - 1);  // the deleted one stays deleted
}

/// Every share of its work a restore tells its meter, as fractions of the
/// total it expects.
class RestoreProgressTrail final : public progress::Meter {
public:
    void expect(std::uint64_t total) noexcept override {
        const std::lock_guard lock(mutex_);
        ++expectations;
        total_ = total;
        done_ = 0;
    }
    void read(std::uint64_t bytes) noexcept override {
        const std::lock_guard lock(mutex_);
        done_ += bytes;
        fractions.push_back(total_ ? static_cast<double>(done_) / static_cast<double>(total_) : -1);
    }
    int expectations = 0;
    std::vector<double> fractions;

private:
    std::mutex mutex_;
    std::uint64_t total_ = 0;
    std::uint64_t done_ = 0;
};

// A restore's progress grows through all of its work (the package's test,
// writing its records, the full-text index, the safety backup), only grows,
// never by more than a twentieth at once, and ends at its total.
TEST_F(BackupTest, ARestoresProgressGrowsInSmallStepsAndReachesItsTotal) {
    fillLibrary();
    std::vector<Note> notes;
    for (int i = 0; i < 2000; ++i) {
        std::string text = "# Note " + std::to_string(i) + "\n";
        for (int word = 0; word < 300; ++word) text += "word" + std::to_string((i * 7 + word) % 997) + " ";
        Note note(Uuid::random(), text, clock->now());
        note.title = "Note " + std::to_string(i);
        notes.push_back(std::move(note));
    }
    NoteRepositoryProbe::writeAll(store, notes, true);
    const auto package = writePackage();
    saved("# Written after the backup");

    RestoreProgressTrail trail;
    {
        const progress::Scope metered(&trail);
        service.restore(store, package);
    }
    EXPECT_EQ(trail.expectations, 1) << "the restore measures itself once, before it counts";
    ASSERT_FALSE(trail.fractions.empty());
    double last = 0;
    double largestStep = 0;
    for (const double fraction : trail.fractions) {
        ASSERT_GE(fraction, last);
        largestStep = std::max(largestStep, fraction - last);
        last = fraction;
    }
    EXPECT_EQ(last, 1.0);
    EXPECT_LE(largestStep, 0.05);
    EXPECT_EQ(store.allNotes(true).size(), notes.size() + 5);
}

TEST_F(BackupTest, ABackupRestoredElsewhereAndBackedUpAgainGivesAnEqualSnapshot) {
    fillLibrary();
    auto package = writePackage();
    auto library = service.validateBackup(package);

    NoteRepository other(folder.path() / "Other", clock);
    Note mine = other.save(Note(Uuid::random(), "# Only in the other library", clock->now()), true);
    const auto otherBefore = other.snapshot();
    clock->advance(60);
    auto safety = service.restore(other, package);

    // The other library's own note comes back deleted, one revision higher.
    auto restored = other.snapshot();
    auto tombstone = notesByID(restored).at(mine.id);
    EXPECT_TRUE(tombstone.isDeleted);
    EXPECT_EQ(tombstone.revision, mine.revision + 1);
    EXPECT_EQ(tombstone.modifiedAt, clock->now());
    EXPECT_EQ(tombstone.markdown, mine.markdown);
    restored.notes.pop_back();
    EXPECT_EQ(restored, library);

    service.backup(other, folder.path() / "Again.yelkbackup");
    auto again = service.validateBackup(folder.path() / "Again.yelkbackup");
    again.notes.pop_back();
    EXPECT_EQ(again, library);

    // The safety backup brings the other library's note back.
    service.restore(other, safety);
    auto back = notesByID(other.snapshot());
    EXPECT_FALSE(back.at(mine.id).isDeleted);
    EXPECT_EQ(back.at(mine.id).markdown, mine.markdown);
    for (const auto& note : library.notes) EXPECT_TRUE(back.at(note.id).isDeleted) << note.markdown;
    EXPECT_EQ(other.snapshot().attachments, otherBefore.attachments);
}

TEST_F(BackupTest, NotesMissingFromThePackageBecomeTombstonesAndTheQueueOffersEverything) {
    fillLibrary();
    auto package = writePackage();
    Note later = saved("# Written after the backup");
    Note trashed = saved("# Deleted after the backup");
    trashed.isDeleted = true;
    trashed = store.save(trashed, true);
    clock->advance(5);

    service.restore(store, package);
    auto notes = notesByID(store.snapshot());
    for (const auto& note : {later, trashed}) {
        EXPECT_TRUE(notes.at(note.id).isDeleted);
        EXPECT_EQ(notes.at(note.id).revision, note.revision + 1);
        EXPECT_EQ(notes.at(note.id).modifiedAt, clock->now());
    }
    // Every note, attachment and tag preference waits to be sent.
    auto pending = store.pendingChanges();
    EXPECT_EQ(pending.size(), notes.size() + 2 + 1);
}

// A kept history file is named by the digest of its bytes: restoring a
// library's package into that library keeps its rows, and into another one
// leaves none of the other's own.
TEST_F(BackupTest, RestoredHistoryFilesAreThePackagesWhateverTheLibraryHeld) {
    fillLibrary();
    auto package = writePackage();
    const auto library = service.validateBackup(package);
    ASSERT_TRUE(library.historyAssets && !library.historyAssets->empty());
    service.restore(store, package);
    EXPECT_EQ(store.snapshot(), library);

    NoteRepository other(folder.path() / "Other", clock);
    Note mine = other.save(Note(Uuid::random(), "# Mine", clock->now()), true);
    files::writeAtomically(folder.path() / "Picked" / "own.txt", std::string_view("own"));
    Attachment own = AttachmentService().insert(folder.path() / "Picked" / "own.txt", mine.id, other, std::nullopt);
    clock->advance(301);
    mine.markdown += "\n" + AttachmentService::markdown(own);
    mine = other.save(mine, true);
    clock->advance(301);
    mine.markdown += "\nMore.";
    other.save(mine, true);
    ASSERT_FALSE(other.snapshot().historyAssets->empty());
    service.restore(other, package);
    EXPECT_EQ(other.snapshot().historyAssets, library.historyAssets);
}

TEST_F(BackupTest, APackageWithoutNavigationSettingsLeavesTheCurrentFile) {
    fillLibrary();
    auto package = writePackage();
    editManifest(package, [](json::Json& m) { m["snapshot"].erase("workflow"); });
    const auto workflow = testing::readText(store.root() / "Workflow.json");
    files::writeAtomically(store.root() / "Workflow.json", std::string_view(workflow));
    service.restore(store, package);
    EXPECT_EQ(testing::readText(store.root() / "Workflow.json"), workflow);
}

TEST_F(BackupTest, ARestoreWaitsForRunningBackupsAndHoldsEditsBack) {
    fillLibrary();
    auto package = writePackage();
    store.withSnapshotForBackup(false, [&](const Snapshot&) {
        EXPECT_EQ(outcomeOf([&] { service.restore(store, package); }), finishingBackup);
        return 0;
    });
    EXPECT_FALSE(files::itemExists(store.root() / "SafetyBackups"));

    // An edit that arrives while the restore runs (here: while it copies the
    // attachment files of its safety backup) is refused.
    std::string refused;
    files::setFaultHook([&](files::Operation, const fs::path& path) {
        if (refused.empty() && path.string().find("SafetyBackups") != std::string::npos &&
            path.parent_path().filename() == "Attachments") {
            refused = outcomeOf([&] { saved("# Too late"); });
        }
    });
    service.restore(store, package);
    files::setFaultHook(nullptr);
    EXPECT_EQ(refused, restoringEdit);
    EXPECT_NO_THROW(saved("# In time"));
}

/// Where a restore is made to fail: the first file operation that matches.
struct Injection {
    const char* name;
    std::function<bool(files::Operation, const fs::path&)> matches;
};

/// The safety backups in the library's folder for them.
std::vector<std::string> safetyBackups(const NoteRepository& store) {
    const fs::path folder = store.root() / "SafetyBackups";
    return files::isFolder(folder) ? files::contents(folder) : std::vector<std::string>{};
}

TEST_F(BackupTest, AFailedRestorePutsTheLibraryBackSaysSoAndLeavesNoSafetyBackup) {
    fillLibrary();
    auto package = writePackage();
    saved("# Only here");  // the restore would make this a tombstone
    auto inside = [](const char* prefix) {
        return [prefix](files::Operation, const fs::path& path) {
            return path.string().find(prefix) != std::string::npos;
        };
    };
    const Injection injections[] = {
        // The package's files are copied as they are tested, before the safety backup.
        {"copying a file", inside("/Restore-")},
        // The new library is being built meanwhile; it is thrown away.
        {"writing the safety backup", inside("/SafetyBackups/")},
        {"moving Attachments aside", inside("/PreviousAssets-")},
        {"moving the new files in",
         [&](files::Operation op, const fs::path& path) {
             return op == files::Operation::rename && path == store.assetsURL();
         }},
        {"writing the navigation settings", inside("Workflow.json")},
    };
    for (const auto& injection : injections) {
        SCOPED_TRACE(injection.name);
        const auto before = store.snapshot();
        const auto attachmentsBefore = files::contents(store.assetsURL());
        bool fired = false;
        files::setFaultHook([&](files::Operation op, const fs::path& path) {
            if (!fired && injection.matches(op, path)) {
                fired = true;
                throw files::FileError("injected failure");
            }
        });
        auto outcome = outcomeOf([&] { service.restore(store, package); });
        files::setFaultHook(nullptr);
        EXPECT_EQ(outcome, "Couldn't restore \"Library.yelkbackup\": injected failure. Your library is as it was.");
        EXPECT_EQ(store.snapshot(), before);
        EXPECT_EQ(files::contents(store.assetsURL()), attachmentsBefore);
        EXPECT_TRUE(leftovers(store).empty()) << ::testing::PrintToString(leftovers(store));
        // The library is as it was: a copy of it would only take up the disk.
        EXPECT_EQ(safetyBackups(store), std::vector<std::string>{});
        EXPECT_NO_THROW(saved("# The library takes edits again"));
    }
}

// A full disk, wherever the restore meets it, is told of the package the user
// chose (not of the temporaries the restore made) with what became of the
// library; no attempt leaves a copy of the library behind, and once there is
// room again the same restore goes through.
TEST_F(BackupTest, ARestoreOnAFullDiskNamesThePackageAndLeavesNoCopyBehind) {
    fillLibrary();
    auto package = writePackage();
    saved("# Only here");
    const auto before = store.snapshot();
    const auto attachmentsBefore = files::contents(store.assetsURL());
    struct Case {
        const char* name;
        /// The last operation that finds room; none: the disk is full from the start.
        std::function<bool(const files::Access&)> last;
    } const cases[] = {
        {"from the start", nullptr},
        {"while the new library's database is written",
         [](const files::Access& access) {
             return access.operation == files::Operation::create && access.path.filename() == "Library.sqlite";
         }},
        {"once the safety backup is written",
         [](const files::Access& access) {
             return access.operation == files::Operation::rename &&
                    access.path.parent_path().filename() == "SafetyBackups";
         }},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Four attempts, as a user tries again.
        for (int attempt = 0; attempt < 4; ++attempt) {
            FullDisk disk;
            if (test.last) {
                disk.fillAfter(test.last);
            } else {
                disk.fill();
            }
            EXPECT_EQ(outcomeOf([&] { service.restore(store, package); }),
                      "Couldn't restore \"Library.yelkbackup\": the disk is full. Your library is as it was.");
        }
        EXPECT_EQ(store.snapshot(), before);
        EXPECT_EQ(files::contents(store.assetsURL()), attachmentsBefore);
        EXPECT_TRUE(leftovers(store).empty()) << ::testing::PrintToString(leftovers(store));
        EXPECT_EQ(safetyBackups(store), std::vector<std::string>{});
    }
    EXPECT_EQ(outcomeOf([&] { service.restore(store, package); }), "(none)");
    EXPECT_EQ(safetyBackups(store).size(), 1u);
}

TEST_F(BackupTest, AFileChangedAfterTheTestDoesNotReachTheLibrary) {
    fillLibrary();
    auto package = writePackage();
    const Data tested = files::readFile(package / "Attachments" / receipt.relativePath);
    // The package changes while the safety backup is written, after the test:
    // the library gets the bytes the test copied, never the changed ones.
    bool changed = false;
    files::setFaultHook([&](files::Operation op, const fs::path& path) {
        if (!changed && op == files::Operation::rename && path.string().find("Before restore-") != std::string::npos) {
            changed = true;
            writeText(package / "Attachments" / receipt.relativePath, "another receipt");
        }
    });
    auto outcome = outcomeOf([&] { service.restore(store, package); });
    files::setFaultHook(nullptr);
    EXPECT_TRUE(changed);
    EXPECT_EQ(outcome, "(none)");
    EXPECT_EQ(files::readFile(store.assetURL(receipt)), tested);
    EXPECT_TRUE(leftovers(store).empty());
}

TEST_F(BackupTest, AFileChangedWhileItIsCopiedIsRefused) {
    fillLibrary();
    auto package = writePackage();
    const auto before = libraryFingerprint();
    // The package's file changes in place after it was opened, before it is read.
    bool changed = false;
    files::setFaultHook([&](files::Operation op, const fs::path& path) {
        if (!changed && op == files::Operation::create && path.string().find("/Restore-") != std::string::npos &&
            path.filename() == receipt.relativePath) {
            changed = true;
            writeText(package / "Attachments" / receipt.relativePath, "another receipt, longer than the first one");
        }
    });
    auto outcome = outcomeOf([&] { service.restore(store, package); });
    files::setFaultHook(nullptr);
    EXPECT_TRUE(changed);
    EXPECT_EQ(outcome, "attachment checksum does not match");
    EXPECT_EQ(libraryFingerprint(), before);
    EXPECT_TRUE(leftovers(store).empty());
}

/// One library of a case below, on the test's clock, in a folder of its own.
class CaseLibrary {
public:
    CaseLibrary(const fs::path& root, std::shared_ptr<ManualClock> clock)
        : root_(root), clock_(clock), store(root / "Library", clock) {}

    Note note(const std::string& markdown) { return store.save(Note(Uuid::random(), markdown, clock_->now()), true); }
    /// `bytes` attached to `owner` as a file named `name`, sealed with `key` when given.
    Attachment attach(const Note& owner, const std::string& name, const std::string& bytes,
                      const std::optional<SymmetricKey>& key = std::nullopt) {
        files::createFolders(root_ / "Picked");
        writeText(root_ / "Picked" / name, bytes);
        return AttachmentService().insert(root_ / "Picked" / name, owner.id, store, key);
    }
    /// The note `id` with `markdown` as its text.
    void write(const Uuid& id, const std::string& markdown) {
        Note note = *store.note(id);
        note.markdown = markdown;
        store.save(note, true);
    }
    /// Saves the note `id` again later, with a line added, so that a
    /// version holds it as it was, attachments and all.
    void keepVersion(const Uuid& id) {
        clock_->advance(301);
        write(id, store.note(id)->markdown + "\nEdited.");
    }
    /// A protected note, whose text (`markdown`) is sealed under its key.
    std::pair<Note, SymmetricKey> protectedNote(const std::string& markdown) {
        EncryptionService encryption(std::make_shared<MemoryKeyStore>(), EncryptionService::minimumRounds);
        auto protection = encryption.protect(markdown, "a long password");
        Note note(Uuid::random(), "", clock_->now());
        note.encryption = protection.envelope;
        return {store.save(encryption.updating(note, markdown, protection.key), true), protection.key};
    }
    void keepProtectedVersion(const Uuid& id, const SymmetricKey& key) {
        EncryptionService encryption(std::make_shared<MemoryKeyStore>(), EncryptionService::minimumRounds);
        clock_->advance(301);
        store.save(encryption.updating(*store.note(id), "# Secret\nEdited.", key), true);
    }
    /// Whether a version of its note holds `attachment`.
    bool aVersionHolds(const Attachment& attachment) {
        const auto snapshot = store.snapshot();
        for (const auto& version : *snapshot.history) {
            for (const auto& kept : version.attachments) {
                if (kept.attachment.id == attachment.id) return true;
            }
        }
        return false;
    }
    /// A package of the library written while its attachment records
    /// cannot be read: it holds their files without records.
    fs::path backUpWithoutAttachmentRecords(const ImportExportService& service) {
        const fs::path database = store.root() / "Library.sqlite";
        NoteRepositoryProbe::reopenDatabase(store, [&] { damagePage(database, pagesOfTable(database, "attachments").root); });
        const fs::path package = root_ / "Damaged.yelkbackup";
        service.backup(store, package);
        EXPECT_TRUE(service.validateBackup(package).attachments.empty());
        return package;
    }

private:
    fs::path root_;
    std::shared_ptr<ManualClock> clock_;

public:
    NoteRepository store;
};

// A package written while the attachment records could not be read holds
// their files without records; the restore records a file again only for
// the note it belongs to: the one whose version names it by its digest and
// whose text still names it (a protected note's text is sealed, so its
// version alone tells), or, where no version names the file (by name or
// digest) or holds the attachment, the only attachment of the file's type
// that a text names without a record when the file is the only such one of
// that type that nothing names. Each rule has cases that fail without it.
TEST_F(BackupTest, ARestoreRecordsAFileAgainOnlyForTheNoteItBelongsTo) {
    /// What a case expects of one attachment after the restore: back for
    /// `owner` with `bytes`, or (no owner) without a record.
    struct Expected {
        Attachment attachment;
        std::optional<Uuid> owner;
        Data bytes = {};
    };
    const auto back = [](const Attachment& attachment, const std::string& bytes) {
        return Expected{attachment, attachment.noteID, Data(bytes.begin(), bytes.end())};
    };
    const auto gone = [](const Attachment& attachment) { return Expected{attachment, std::nullopt}; };
    struct Case {
        const char* name;
        /// Fills the library and changes the package; what it expects.
        std::function<std::vector<Expected>(CaseLibrary&, const std::function<fs::path()>&)> run;
    };
    const auto pictureOf = [](CaseLibrary& library, const Note& owner, const std::string& name,
                              const std::string& bytes) {
        const Attachment picture = library.attach(owner, name, bytes);
        library.write(owner.id, owner.markdown + AttachmentService::markdown(picture) + "\n");
        return picture;
    };
    /// A picture of a new note `title` that its text names.
    const auto namedPicture = [&](CaseLibrary& library, const std::string& title) {
        return pictureOf(library, library.note("# " + title + "\n"), title + "'s photo.png", title + "'s picture");
    };
    /// A picture of a new note `title` that a version of the note holds
    /// and its text no longer names.
    const auto droppedPicture = [&](CaseLibrary& library, const std::string& title) {
        const Attachment picture = namedPicture(library, title);
        library.keepVersion(picture.noteID);
        library.write(picture.noteID, "# " + title + "\nThe picture is gone from the text.");
        EXPECT_TRUE(library.aVersionHolds(picture));
        return picture;
    };
    const Case cases[] = {
        // The digest check.
        {"a version names the file by its digest",
         [&](CaseLibrary& library, const auto& backUp) {
             const Attachment photo = namedPicture(library, "A");
             library.keepVersion(photo.noteID);
             EXPECT_TRUE(library.aVersionHolds(photo));
             backUp();
             return std::vector{back(photo, "A's picture")};
         }},
        {"the file's bytes are not those the version names",
         [&](CaseLibrary& library, const auto& backUp) {
             const Attachment photo = namedPicture(library, "A");
             library.keepVersion(photo.noteID);
             writeText(backUp() / "Attachments" / photo.relativePath, "other bytes under its name");
             return std::vector{gone(photo)};
         }},
        // The protection and "named by the text" check.
        {"a protected note's version holds its sealed file",
         [&](CaseLibrary& library, const auto& backUp) {
             auto [secret, key] = library.protectedNote("# Secret\n");
             const Attachment scan = library.attach(secret, "scan.png", "sealed scan", key);
             library.keepProtectedVersion(secret.id, key);
             EXPECT_TRUE(library.aVersionHolds(scan));
             const Data sealed = files::readFile(library.store.assetURL(scan));
             backUp();
             return std::vector{Expected{scan, secret.id, sealed}};
         }},
        {"a version holds a file its note's text no longer names",
         [&](CaseLibrary& library, const auto& backUp) {
             const Attachment photo = droppedPicture(library, "B");
             backUp();
             return std::vector{gone(photo)};
         }},
        // The "exactly one" rule, for attachments no version holds.
        {"the only picture named without a record and the only picture nothing names",
         [&](CaseLibrary& library, const auto& backUp) {
             const Attachment photo = namedPicture(library, "A");
             EXPECT_FALSE(library.aVersionHolds(photo));
             backUp();
             return std::vector{back(photo, "A's picture")};
         }},
        {"two pictures named without a record, one file",
         [&](CaseLibrary& library, const auto& backUp) {
             const Attachment photo = namedPicture(library, "A");
             const Attachment other = namedPicture(library, "C");
             files::removeItem(backUp() / "Attachments" / other.relativePath);
             return std::vector{gone(photo), gone(other)};
         }},
        {"one picture named without a record, two files",
         [&](CaseLibrary& library, const auto& backUp) {
             const Attachment photo = namedPicture(library, "A");
             const Attachment unnamed = library.attach(library.note("# B\n"), "B's photo.png", "B's picture");
             backUp();
             return std::vector{gone(photo), gone(unnamed)};
         }},
        // A file a version names goes to no other note.
        {"the only picture nothing names is one another note's version names",
         [&](CaseLibrary& library, const auto& backUp) {
             const Attachment photo = namedPicture(library, "A");
             const Attachment other = droppedPicture(library, "B");
             files::removeItem(backUp() / "Attachments" / photo.relativePath);
             return std::vector{gone(photo), gone(other)};
         }},
        {"the only picture nothing names is one another note's version names, its bytes changed",
         [&](CaseLibrary& library, const auto& backUp) {
             const Attachment photo = namedPicture(library, "A");
             const Attachment other = droppedPicture(library, "B");
             const fs::path package = backUp();
             files::removeItem(package / "Attachments" / photo.relativePath);
             writeText(package / "Attachments" / other.relativePath, "B's picture, damaged");
             return std::vector{gone(photo), gone(other)};
         }},
        {"the only picture nothing names holds the bytes another note's version names",
         [&](CaseLibrary& library, const auto& backUp) {
             const Attachment photo = namedPicture(library, "A");
             const Attachment other = droppedPicture(library, "B");
             const Attachment copy = library.attach(library.note("# C\n"), "A copy.png", "B's picture");
             const fs::path package = backUp();
             files::removeItem(package / "Attachments" / photo.relativePath);
             files::removeItem(package / "Attachments" / other.relativePath);
             return std::vector{gone(photo), gone(other), gone(copy)};
         }},
        // An attachment a version holds gets no other file.
        {"a version holds the attachment, whose file is lost, and another note's picture nothing names",
         [&](CaseLibrary& library, const auto& backUp) {
             const Attachment photo = namedPicture(library, "A");
             library.keepVersion(photo.noteID);
             const Attachment unnamed = library.attach(library.note("# C\n"), "C's photo.png", "C's picture");
             EXPECT_TRUE(library.aVersionHolds(photo));
             EXPECT_FALSE(library.aVersionHolds(unnamed));
             files::removeItem(backUp() / "Attachments" / photo.relativePath);
             return std::vector{gone(photo), gone(unnamed)};
         }},
        {"a text names another note's attachment that a version of that note holds",
         [&](CaseLibrary& library, const auto& backUp) {
             const Attachment other = droppedPicture(library, "B");
             library.note("# A\nB's picture: " + AttachmentService::markdown(other) + "\n");
             backUp();
             return std::vector{gone(other)};
         }},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CaseLibrary library(folder.path() / ("Case " + std::to_string(index++)), clock);
        fs::path package;
        const auto expected = c.run(library, [&] { return package = library.backUpWithoutAttachmentRecords(service); });
        ASSERT_EQ(outcomeOf([&] { service.restore(library.store, package); }), "(none)");
        for (const auto& e : expected) {
            SCOPED_TRACE(e.attachment.name);
            const auto record = library.store.attachment(e.attachment.id);
            if (!e.owner) {
                EXPECT_FALSE(record.has_value()) << "recorded for " << record->noteID.string();
                continue;
            }
            ASSERT_TRUE(record.has_value());
            EXPECT_EQ(record->noteID, *e.owner);
            EXPECT_EQ(record->isEncrypted, e.attachment.isEncrypted);
            EXPECT_EQ(files::readFile(library.store.assetURL(*record)), e.bytes);
        }
        // No note holds a record the case does not expect.
        EXPECT_EQ(library.store.attachments(std::nullopt).size(),
                  static_cast<std::size_t>(std::count_if(expected.begin(), expected.end(),
                                                         [](const Expected& e) { return e.owner.has_value(); })));
    }
}

}  // namespace
}  // namespace yelk::testing
