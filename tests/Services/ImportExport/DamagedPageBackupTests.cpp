// Backups of a library one page of whose database a disk damaged: the notes
// read, but a page of the versions, attachment records, tag preferences or
// links does not. Every backup still completes without what cannot be read,
// tells what it left out and keeps the files of attachments whose records
// are lost.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "BackupFixture.hpp"
#include "Platform/Files.hpp"
#include "Store/Probe.hpp"
#include "Support/DamagedDatabase.hpp"
#include "YelkCore/Services/BackupPackage.hpp"
#include "YelkCore/Store/AttachmentService.hpp"
#include "YelkCore/Store/EncryptionService.hpp"
#include "Platform/KeyStore.hpp"
#include "YelkCore/Store/LibraryIntegrity.hpp"

namespace yelk::testing {
namespace {

namespace fs = std::filesystem;
using Kind = ImportExportService::LeftOutRecords::Kind;

constexpr int noteCount = 40;

bool isFile(const fs::path& path) {
    const auto properties = files::properties(path);
    return properties && properties->kind == files::Kind::regular;
}

/// A library whose tables each take several pages: notes that each link the
/// next, hold an attachment and have versions, and a tag preference each.
class DamagedPageBackupTest : public BackupTest {
protected:
    void fillWide() {
        AttachmentService attachments;
        fs::create_directories(folder.path() / "Picked");
        std::vector<Note> notes;
        for (int i = 0; i < noteCount; ++i) {
            notes.push_back(saved("# Note " + std::to_string(i) + "\nSee [[Note " + std::to_string(i + 1) + "]] " +
                                  std::string(200, 'a' + i % 26)));
        }
        for (int i = 0; i < noteCount; ++i) {
            const fs::path picked = folder.path() / "Picked" / ("file " + std::to_string(i) + ".txt");
            writeText(picked, "attached words " + std::to_string(i) + " " + std::string(300, 'a' + i % 26));
            attachments.insert(picked, notes[i].id, store, std::nullopt);
            store.saveTagPreference(TagPreference{Uuid::random(), "tag" + std::to_string(i), "briefcase", true}, true);
        }
        clock->advance(301);
        for (auto& note : notes) {
            note = *store.note(note.id);
            note.markdown += "\nEdited later.";
            store.save(note, true);
        }
        before = store.snapshot();
    }

    fs::path databaseFile() const { return store.root() / "Library.sqlite"; }

    /// Overwrites a leaf page in the middle of `table` (its root with
    /// `root`), with the library file closed, and returns how many rows the
    /// damaged page held (every row of the table for the root).
    std::size_t damage(const std::string& table, bool root = false) {
        std::size_t rows = 0;
        NoteRepositoryProbe::reopenDatabase(store, [&] {
            const TablePages pages = pagesOfTable(databaseFile(), table);
            ASSERT_GE(pages.leaves.size(), 2u) << table;
            std::uint32_t page = pages.root;
            if (root) {
                for (const std::size_t count : pages.rowsOnLeaf) rows += count;
            } else {
                page = pages.leaves[pages.leaves.size() / 2];
                rows = pages.rowsOnLeaf[pages.leaves.size() / 2];
            }
            damagePage(databaseFile(), page);
        });
        return rows;
    }

    NoteRepository::Snapshot before;
};

/// Whether every record of `kept` is the record of the same id in `all`,
/// and how many of `all` are not in `kept`.
template <class Record>
std::size_t missingFrom(const std::vector<Record>& kept, const std::vector<Record>& all) {
    for (const auto& record : kept) {
        auto same = std::find_if(all.begin(), all.end(), [&](const Record& r) { return r.id == record.id; });
        EXPECT_TRUE(same != all.end() && *same == record);
    }
    return all.size() - kept.size();
}

struct DamagedTable {
    std::string table;
    bool root;
    Kind kind;
};

class DamagedTableBackupTest : public DamagedPageBackupTest,
                               public ::testing::WithParamInterface<DamagedTable> {};

// The records on the damaged page are left out and counted; everything
// else is in a package that passes the package test and says it is
// incomplete beside its manifest.
TEST_P(DamagedTableBackupTest, TheBackupCompletesWithoutTheRecordsOnTheDamagedPageAndCountsThem) {
    const DamagedTable& c = GetParam();
    fillWide();
    const fs::path whole = folder.path() / "Whole.yelkbackup";
    EXPECT_FALSE(service.backup(store, whole).leftSomethingOut());
    EXPECT_FALSE(backup::leftSomethingOut(whole));
    const std::size_t onDamagedPage = damage(c.table, c.root);

    const fs::path package = folder.path() / "Damaged.yelkbackup";
    ImportExportService::BackupReport report;
    ASSERT_EQ(outcomeOf([&] { report = service.backup(store, package); }), "(none)");
    const auto kept = service.validateBackup(package);
    EXPECT_EQ(kept.notes.size(), before.notes.size());
    const std::size_t lostAttachments = missingFrom(kept.attachments, before.attachments);
    const std::size_t lostTags = missingFrom(kept.tags, before.tags);
    const std::size_t lostLinks = missingFrom(kept.links, before.links);
    const std::size_t lostVersions = missingFrom(*kept.history, *before.history);
    const std::size_t lost = c.kind == Kind::attachments ? lostAttachments
                             : c.kind == Kind::tagPreferences ? lostTags
                             : c.kind == Kind::links          ? lostLinks
                                                              : lostVersions;
    // Exactly the rows of the damaged page, and only of that table.
    EXPECT_EQ(lost, onDamagedPage);
    EXPECT_EQ(lostAttachments + lostTags + lostLinks + lostVersions, lost);

    if (c.kind == Kind::versions) {
        // Each told by its note's title and its time, as the history's index has them.
        ASSERT_EQ(report.leftOutVersions.size(), lost);
        EXPECT_TRUE(report.leftOutRecords.empty());
        for (const auto& left : report.leftOutVersions) {
            EXPECT_FALSE(left.id);
            EXPECT_TRUE(std::any_of(before.history->begin(), before.history->end(), [&](const NoteVersion& v) {
                return left.noteTitle == v.note.title && left.recordedAt &&
                       std::abs(left.recordedAt->sinceReference - v.recordedAt.sinceReference) < 1e-3;
            }));
        }
    } else {
        EXPECT_TRUE(report.leftOutVersions.empty());
        EXPECT_EQ(report.leftOutRecords, (std::vector<ImportExportService::LeftOutRecords>{{c.kind, lost}}));
    }
    EXPECT_TRUE(backup::leftSomethingOut(package));
    EXPECT_EQ(readText(package / backup::leftOutName), report.message() + "\n");

    // The files of attachments whose records are lost are in the package as
    // they are, and stay in the library.
    std::vector<std::string> unnamed;
    for (const auto& attachment : before.attachments) {
        const bool keptRecord = std::any_of(kept.attachments.begin(), kept.attachments.end(),
                                            [&](const Attachment& a) { return a.id == attachment.id; });
        if (keptRecord) continue;
        unnamed.push_back(attachment.relativePath);
        EXPECT_EQ(readText(package / "Attachments" / attachment.relativePath),
                  readText(store.assetURL(attachment)));
    }
    std::sort(unnamed.begin(), unnamed.end());
    EXPECT_EQ(report.unnamedAttachmentFiles, unnamed);
}

INSTANTIATE_TEST_SUITE_P(
    Tables, DamagedTableBackupTest,
    ::testing::Values(DamagedTable{"noteHistory", false, Kind::versions},
                      DamagedTable{"attachments", false, Kind::attachments},
                      DamagedTable{"attachments", true, Kind::attachments},
                      DamagedTable{"tagPreferences", false, Kind::tagPreferences},
                      DamagedTable{"links", false, Kind::links}),
    [](const ::testing::TestParamInfo<DamagedTable>& info) {
        return info.param.table + (info.param.root ? "Root" : "Leaf");
    });

// A damaged page of the kept history files leaves out the versions that
// name a file on it; the package holds the rest and passes its test.
TEST_F(DamagedPageBackupTest, ADamagedPageOfTheHistoryFilesLeavesOutTheVersionsNamingThem) {
    fillWide();
    damage("historyAssets");
    const fs::path package = folder.path() / "Damaged.yelkbackup";
    ImportExportService::BackupReport report;
    ASSERT_EQ(outcomeOf([&] { report = service.backup(store, package); }), "(none)");
    const auto kept = service.validateBackup(package);
    EXPECT_GT(report.leftOutVersions.size(), 0u);
    EXPECT_EQ(kept.history->size() + report.leftOutVersions.size(), before.history->size());
    EXPECT_LT(kept.historyAssets->size(), before.historyAssets->size());
    EXPECT_EQ(kept.attachments, before.attachments);
}

// Restoring a good backup into a library with a damaged page: damage no
// check has named yet stops the restore before it writes; once the check
// finds only records damaged, the safety backup completes without what
// cannot be read and keeps the files of the lost attachment records, and the
// restore goes ahead and says so.
TEST_F(DamagedPageBackupTest, ARestoreIntoADamagedLibraryWritesItsSafetyBackupAndKeepsEveryFile) {
    fillWide();
    const fs::path good = folder.path() / "Good.yelkbackup";
    service.backup(store, good);
    damage("attachments");
    damage("noteHistory");

    ImportExportService::BackupReport report;
    fs::path safety;
    // The damage the safety backup reads past is in records, which leave
    // the library writable: it is told (and checked again), and the restore
    // goes ahead, as once a check has named it.
    int told = 0;
    store.onDamage([&] { ++told; });
    ASSERT_EQ(outcomeOf([&] { safety = service.restore(store, good, &report); }), "(none)");
    EXPECT_GE(told, 1);
    EXPECT_FALSE(store.refusesWrites());
    EXPECT_EQ(store.attachments(std::nullopt).size(), before.attachments.size());
    EXPECT_EQ(store.snapshot().history->size(), before.history->size());
    EXPECT_TRUE(report.leftSomethingOut());
    EXPECT_NE(report.restoreMessage().find("out of the safety backup made before restoring"), std::string::npos);
    EXPECT_TRUE(backup::leftSomethingOut(safety));
    ASSERT_FALSE(report.unnamedAttachmentFiles.empty());
    for (const auto& name : report.unnamedAttachmentFiles) {
        EXPECT_TRUE(isFile(safety / "Attachments" / name)) << name;
    }
}

/// How a package written after the attachment records were damaged is
/// restored, or whether the records are only mended in place.
enum class RestoreRoute { intoTheLibrary, settingTheLibraryAside, mendingInPlace };

class LostAttachmentRecordsTest : public BackupTest, public ::testing::WithParamInterface<RestoreRoute> {};

// A package written while the attachment records cannot be read holds their
// files without records. Its restore gives each file a note names its record
// again: the record a version of the note holds (a protected note's file
// still sealed), or for a picture no version holds, a record for the only
// file of its type that nothing names. A file the package lacks is taken
// from the damaged library's own folder. The mend of the records in place
// gives the library's own files the same records.
TEST_P(LostAttachmentRecordsTest, ARestoreOrAMendGivesTheFilesTheNotesNameTheirRecordsAgain) {
    fillLibrary();
    EncryptionService encryption(std::make_shared<MemoryKeyStore>(), EncryptionService::minimumRounds);
    // A version of the protected note that holds its sealed file.
    clock->advance(301);
    secret = store.save(encryption.updating(*store.note(secret.id), "# Secret\nHidden words, more", secretKey), true);
    // A picture that no version holds yet.
    writeText(folder.path() / "Picked" / "Photo of us.png", "the picture's bytes");
    Note photoNote = saved("# Photo\n");
    const Attachment photo =
        AttachmentService().insert(folder.path() / "Picked" / "Photo of us.png", photoNote.id, store, std::nullopt);
    photoNote = *store.note(photoNote.id);
    photoNote.markdown += AttachmentService::markdown(photo) + "\n";
    store.save(photoNote, true);
    const std::vector<Attachment> lost{*store.attachment(receipt.id), *store.attachment(sealedScan.id), photo};
    std::map<Uuid, Data> bytes;
    for (const auto& attachment : lost) bytes[attachment.id] = files::readFile(store.assetURL(attachment));

    const fs::path database = store.root() / "Library.sqlite";
    NoteRepositoryProbe::reopenDatabase(store, [&] { damagePage(database, pagesOfTable(database, "attachments").root); });
    const fs::path package = folder.path() / "Damaged.yelkbackup";
    ASSERT_EQ(outcomeOf([&] { service.backup(store, package); }), "(none)");
    ASSERT_TRUE(service.validateBackup(package).attachments.empty());

    fs::path restored = store.root();
    std::optional<NoteRepository> other;
    if (GetParam() == RestoreRoute::mendingInPlace) {
        EXPECT_EQ(store.checkIntegrity(true).mend.tables, std::set<std::string>{"attachments"});
    } else if (GetParam() == RestoreRoute::intoTheLibrary) {
        // The check keeps the damaged file and mends the records in place from what it can read.
        EXPECT_EQ(store.checkIntegrity(true).mend.tables, std::set<std::string>{"attachments"});
        ASSERT_EQ(outcomeOf([&] { service.restore(store, package); }), "(none)");
    } else {
        restored = folder.path() / "Copy";
        fs::copy(store.root(), restored, fs::copy_options::recursive);
        // The package lost a file the damaged library still holds.
        files::removeItem(package / "Attachments" / receipt.relativePath);
        ASSERT_EQ(outcomeOf([&] { service.restoreDamagedLibrary(restored, package); }), "(none)");
        other.emplace(restored, clock);
    }
    NoteRepository& library = other ? *other : store;
    for (const auto& attachment : lost) {
        SCOPED_TRACE(attachment.name);
        const auto back = library.attachment(attachment.id);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->noteID, attachment.noteID);
        EXPECT_EQ(back->name, attachment.name);
        EXPECT_EQ(back->contentType, attachment.contentType);
        EXPECT_EQ(back->isEncrypted, attachment.isEncrypted);
        EXPECT_EQ(files::readFile(library.assetURL(*back)), bytes[attachment.id]);
    }
    EXPECT_EQ(AttachmentService::data(*library.attachment(sealedScan.id), library, secretKey),
              Data({'s', 'e', 'c', 'r', 'e', 't', ' ', 's', 'c', 'a', 'n', ' ', 'w', 'o', 'r', 'd', 's'}));
}

INSTANTIATE_TEST_SUITE_P(Routes, LostAttachmentRecordsTest,
                         ::testing::Values(RestoreRoute::intoTheLibrary, RestoreRoute::settingTheLibraryAside,
                                           RestoreRoute::mendingInPlace),
                         [](const ::testing::TestParamInfo<RestoreRoute>& info) {
                             switch (info.param) {
                                 case RestoreRoute::intoTheLibrary: return "IntoTheLibrary";
                                 case RestoreRoute::settingTheLibraryAside: return "SettingTheLibraryAside";
                                 case RestoreRoute::mendingInPlace: return "MendingInPlace";
                             }
                             return "";
                         });

// Neither the cleaning of retired files nor the opening's look for files
// nothing names removes a file while the records that would name it
// cannot be read.
TEST_F(DamagedPageBackupTest, NoCleaningRemovesAFileWhileTheAttachmentRecordsCannotBeRead) {
    fillWide();
    std::vector<fs::path> files;
    for (const auto& attachment : before.attachments) files.push_back(store.assetURL(attachment));
    damage("attachments");
    for (const auto& attachment : before.attachments) {
        NoteRepositoryProbe::execute(store, "INSERT OR IGNORE INTO retiredAssets VALUES (?)",
                                     db::args(attachment.relativePath));
    }
    try {
        store.cleanRetiredAssets();
    } catch (const std::exception&) {
        // Refusing is what keeps the files.
    }
    NoteRepository reopened(store.root(), clock);
    for (const auto& file : files) EXPECT_TRUE(isFile(file)) << file;
}

// Reading past damage reads every row that lies on a page that can be read,
// however many damaged pages there are and wherever they lie: for layouts
// of two and three damaged leaves of the versions with readable leaves
// between, the package holds exactly the versions on the undamaged leaves.
TEST_F(DamagedPageBackupTest, EveryVersionOnAReadablePageIsBackedUpWhereverTheDamagedPagesLie) {
    fillWide();
    const fs::path pristine = folder.path() / "Pristine.sqlite";
    TablePages pages;
    NoteRepositoryProbe::reopenDatabase(store, [&] {
        pages = pagesOfTable(databaseFile(), "noteHistory");
        fs::copy_file(databaseFile(), pristine);
    });
    // The versions in row id order, the order the leaves hold them in.
    std::vector<std::string> ids;
    NoteRepositoryProbe::database(store).read([&](db::Connection& db) {
        db.forEachRow("SELECT id FROM noteHistory ORDER BY rowid", {},
                      [&](const db::Row& row) { ids.push_back(row.text("id")); });
    });
    const std::size_t leaves = pages.leaves.size();
    ASSERT_GE(leaves, 12u);
    // Two or three damaged leaves, first, last and between, with one or
    // more readable leaves between them.
    const std::size_t last = leaves - 1, middle = leaves / 2;
    const std::vector<std::vector<std::size_t>> layouts = {
        {0, 2},          {0, 3},          {0, 7},          {0, middle + 5}, {0, last},       {1, 3},
        {3, 9},          {9, 11},         {5, last - 1},   {middle, last},  {0, 2, 4},      {1, 3, 5},
        {0, middle, last}, {1, middle, last - 1}, {0, 3, last}, {2, 6, 10},
    };
    for (const auto& layout : layouts) {
        std::string named;
        for (const auto leaf : layout) named += std::to_string(leaf) + " ";
        SCOPED_TRACE("damaged leaves " + named + "of " + std::to_string(leaves));
        std::set<std::string> onReadablePages;
        std::size_t next = 0;
        for (std::size_t leaf = 0; leaf < leaves; ++leaf) {
            const bool damaged = std::find(layout.begin(), layout.end(), leaf) != layout.end();
            for (std::size_t i = 0; i < pages.rowsOnLeaf[leaf]; ++i, ++next) {
                if (!damaged) onReadablePages.insert(ids.at(next));
            }
        }
        ASSERT_EQ(next, ids.size());
        NoteRepositoryProbe::reopenDatabase(store, [&] {
            ASSERT_FALSE(fs::exists(databaseFile().string() + "-wal"));
            fs::copy_file(pristine, databaseFile(), fs::copy_options::overwrite_existing);
            for (const auto leaf : layout) damagePage(databaseFile(), pages.leaves[leaf]);
        });

        const fs::path package = folder.path() / "Damaged.yelkbackup";
        ImportExportService::BackupReport report;
        ASSERT_EQ(outcomeOf([&] { report = service.backup(store, package); }), "(none)");
        const auto kept = service.validateBackup(package);
        std::set<std::string> keptVersions;
        for (const auto& version : *kept.history) keptVersions.insert(version.id.string());
        EXPECT_EQ(keptVersions, onReadablePages);
        EXPECT_EQ(report.leftOutVersions.size(), ids.size() - onReadablePages.size());
        EXPECT_EQ(kept.notes.size(), before.notes.size());
    }
}

TEST(BackupReport, TellsTheRecordsOfEachKindLeftOutAndWhereTheFilesOfLostAttachmentsAre) {
    ImportExportService::BackupReport report;
    report.leftOutRecords = {{Kind::attachments, 2}, {Kind::links, 1}, {Kind::tagPreferences, std::nullopt}};
    EXPECT_EQ(report.message(), "Yelk left 2 attachments, one link between notes and some tag settings out of this "
                                "backup because the part of this library’s database that holds them is damaged. "
                                "Everything else was backed up.");
    report.unnamedAttachmentFiles = {"A.png", "B.png"};
    EXPECT_EQ(report.restoreMessage(),
              "The backup was restored, and it was fine. Yelk left 2 attachments, one link between notes and some "
              "tag settings out of the safety backup made before restoring because the part of this library’s "
              "database that holds them was damaged. The attachment files that no readable record names are kept "
              "in the “Attachments” folder of the safety backup. Everything else is in the safety backup.");
    report.leftOutRecords = {{Kind::attachments, 1}};
    report.unnamedAttachmentFiles = {"A.png"};
    EXPECT_EQ(report.message(), "Yelk left one attachment out of this backup because the part of this library’s "
                                "database that holds it is damaged. The attachment file that no readable record "
                                "names is kept in the “Attachments” folder of this backup, and it stays in your "
                                "library. Everything else was backed up.");
}

}  // namespace
}  // namespace yelk::testing
