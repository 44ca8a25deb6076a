// A backup of a library one of whose notes holds an ill-formed byte in its
// stored text (one bit a disk flipped, which the database's checks cannot
// see): the backup completes without that note and what names it (its
// attachments, links from and to it, its versions and versions linking to
// it), passes the package test, and says what it left out, never what the
// note holds.

#include <gtest/gtest.h>

#include <algorithm>

#include "BackupFixture.hpp"
#include "Store/Probe.hpp"
#include "Support/DamagedDatabase.hpp"
#include "Support/TemporaryFolder.hpp"
#include "YelkCore/Services/BackupPackage.hpp"
#include "YelkCore/Store/AttachmentService.hpp"

namespace yelk::testing {
namespace {

namespace fs = std::filesystem;
using Kind = ImportExportService::LeftOutRecords::Kind;
using Strings = std::vector<std::string>;

class UndecodableNoteBackupTest : public BackupTest {};

TEST_F(UndecodableNoteBackupTest, ANoteThatDoesNotDecodeIsLeftOutWithWhatNamesItAndTold) {
    Note groceries = saved("# Groceries\n\nmilk quietbasket bread [[Harbour]]");
    Note harbour = saved("# Harbour\n\nboats [[Groceries]]");
    Note diary = saved("# Diary\n\ntoday [[Groceries]] and [[Harbour]]");
    saved("# Plans\n\nlater");
    fs::create_directories(folder.path() / "Picked");
    writeText(folder.path() / "Picked" / "list.txt", "a picked file");
    AttachmentService().insert(folder.path() / "Picked" / "list.txt", groceries.id, store, std::nullopt);
    // Versions: the old Diary links to Groceries; Groceries has its own.
    clock->advance(301);
    diary = *store.note(diary.id);
    diary.markdown = "# Diary\n\ntoday [[Harbour]]";
    store.save(diary, true);
    groceries = *store.note(groceries.id);
    groceries.markdown += "\n\nmore";
    store.save(groceries, true);
    harbour = *store.note(harbour.id);
    harbour.markdown += "\n\nsails";
    store.save(harbour, true);
    const auto before = store.snapshot();

    NoteRepositoryProbe::reopenDatabase(store, [&] {
        DamagedDatabase(store.root() / "Library.sqlite").flipBit("notes", "quietbasket", 0, 7);
    });
    const fs::path package = folder.path() / "Damaged.yelkbackup";
    ImportExportService::BackupReport report;
    ASSERT_EQ(outcomeOf([&] { report = service.backup(store, package); }), "(none)");
    const auto kept = service.validateBackup(package);

    Strings titles;
    for (const auto& note : kept.notes) titles.push_back(note.title);
    std::sort(titles.begin(), titles.end());
    EXPECT_EQ(titles, (Strings{"Diary", "Harbour", "Plans"}));
    EXPECT_TRUE(kept.attachments.empty());
    for (const auto& link : kept.links) {
        EXPECT_NE(link.sourceID, groceries.id);
        EXPECT_NE(link.targetID, groceries.id);
    }
    EXPECT_EQ(kept.links.size(), 1u);  // Diary to Harbour
    std::size_t leftVersions = 0;
    for (const auto& version : *before.history) {
        const bool names = version.note.id == groceries.id ||
                           std::any_of(version.links.begin(), version.links.end(),
                                       [&](const NoteLink& link) { return link.targetID == groceries.id; });
        const bool inPackage = std::any_of(kept.history->begin(), kept.history->end(),
                                           [&](const NoteVersion& v) { return v.id == version.id; });
        EXPECT_NE(names, inPackage) << version.note.title;
        if (names) ++leftVersions;
    }
    EXPECT_GE(leftVersions, 2u);

    EXPECT_EQ(report.leftOutNotes, Strings{"Groceries"});
    EXPECT_TRUE(report.leftOutVersions.empty());
    EXPECT_TRUE(report.leftOutRecords.empty());
    EXPECT_EQ(report.leftWithNotes, (std::vector<ImportExportService::LeftOutRecords>{
                                        {Kind::attachments, 1}, {Kind::links, 2}, {Kind::versions, leftVersions}}));
    const std::string message = report.message();
    EXPECT_EQ(message, "Yelk left the note “Groceries” out of this backup because its stored text is damaged, and "
                       "with it one attachment, 2 links between notes and " +
                           std::to_string(leftVersions) + " earlier versions that name it. Everything else was backed up.");
    EXPECT_EQ(message.find("basket"), std::string::npos) << message;
    EXPECT_TRUE(backup::leftSomethingOut(package));
    EXPECT_EQ(readText(package / backup::leftOutName), message + "\n");
}

}  // namespace
}  // namespace yelk::testing
