// A library on a disk that fails: no room for temporary files is the disk's
// state, never damage; a file the disk cannot read in part (a sector that
// gives EIO) is read again, and what still will not read is damage, told as
// the disk's and met as other damage is; a format the search index cannot
// read is damage too, never SQLite's words.

#include <gtest/gtest.h>

#include "DamagedFileFixture.hpp"
#include "Platform/StorageFailure.hpp"
#include "Support/DamagedDatabase.hpp"
#include "Support/DiskFaults.hpp"

namespace yelk::testing {
namespace {

constexpr const char* unreadableAtOpening =
    "Couldn't read \"Library.sqlite\": the disk couldn't read part of the library's file.";

using UnreadableFileTest = DamagedFileTest;

// Opening a library whose essential pages the disk cannot read refuses it as
// damaged, which offers the ways back, and writes nothing into the file.
TEST_F(UnreadableFileTest, AnEssentialPageTheDiskCannotReadRefusesOpeningAsDamage) {
    const std::vector<std::pair<std::string, std::function<std::uint32_t(const DamagedDatabase&)>>> cases = {
        {"a leaf of the notes", [](const DamagedDatabase& d) { return d.pages("notes", "leaf").at(3); }},
        {"the interior page of the notes", [](const DamagedDatabase& d) { return d.rootPage("notes"); }},
        {"the first page", [](const DamagedDatabase&) { return 1u; }},
    };
    for (const auto& [what, page] : cases) {
        SCOPED_TRACE(what);
        reopen();
        files::removeRecursively(folder.path() / "Library");
        fill();
        const std::string before = digest();
        DiskFaults disk;
        disk.makeUnreadable(file(), {page(DamagedDatabase(file()))});
        try {
            store();
            ADD_FAILURE() << "opened";
        } catch (const std::exception& error) {
            EXPECT_EQ(platform::storageFailure(error), platform::StorageFailure::damaged) << error.what();
            EXPECT_STREQ(error.what(), unreadableAtOpening);
        }
        EXPECT_GT(disk.failedReads(), 0);
        EXPECT_EQ(digest(), before);
    }
}

// A page the disk cannot read elsewhere is placed as other damage there is:
// the search index is built again with nothing lost, and the library opens
// beside unreadable history.
TEST_F(UnreadableFileTest, APageTheDiskCannotReadIsPlacedAsDamageOfItsTable) {
    fill();
    {
        DiskFaults disk;
        disk.makeUnreadable(file(), {DamagedDatabase(file()).pages("search_data", "leaf").at(1)});
        ASSERT_NO_THROW(store());
        EXPECT_EQ(store().openingReport().rebuilt, std::set<std::string>{"search"});
        EXPECT_EQ(store().notes(LibraryFilter::all(), "word57").size(), 1u);
        EXPECT_FALSE(store().refusesWrites());
    }
    reopen();
    files::removeRecursively(folder.path() / "Library");
    fill();
    DiskFaults disk;
    disk.makeUnreadable(file(), {DamagedDatabase(file()).rootPage("noteHistory")});
    ASSERT_NO_THROW(store());
    // The history is mended in place from what reads, the whole file kept first.
    EXPECT_EQ(store().openingReport().mendedRecords, std::set<std::string>{"noteHistory"});
    EXPECT_FALSE(store().openingReport().keptCopy.empty());
    EXPECT_EQ(titles(), titles_);
    EXPECT_FALSE(store().refusesWrites());
}

// A page the disk will not read, of the search index or of the history: the
// first start builds the index again (or mends the history, the damaged file
// kept first) and tells the disk; the page, which holds nothing now, is
// written afresh, where a disk puts a sector that it reads again, and the
// file vacuumed. Every later start finds nothing to tell: neither the disk
// nor damaged free space.
TEST_F(UnreadableFileTest, AnUnreadablePageLeftHoldingNothingIsWrittenAfreshAndLaterStartsAreQuiet) {
    const std::vector<std::pair<std::string, std::function<std::uint32_t(const DamagedDatabase&)>>> cases = {
        {"search", [](const DamagedDatabase& d) { return d.pages("search_data", "leaf").at(1); }},
        {"noteHistory", [](const DamagedDatabase& d) { return d.rootPage("noteHistory"); }},
    };
    for (const auto& [table, page] : cases) {
        SCOPED_TRACE(table);
        reopen();
        files::removeRecursively(folder.path() / "Library");
        fill();
        DiskFaults disk;
        disk.makeUnreadable(file(), {page(DamagedDatabase(file()))});
        ASSERT_NO_THROW(store());
        const auto& first = store().openingReport();
        EXPECT_EQ(table == "search" ? first.rebuilt : first.mendedRecords, std::set<std::string>{table});
        EXPECT_TRUE(first.unreadable);
        EXPECT_FALSE(first.unreadableUnused);
        for (int start = 2; start <= 3; ++start) {
            SCOPED_TRACE("start " + std::to_string(start));
            reopen();
            ASSERT_NO_THROW(store());
            const auto& report = store().openingReport();
            EXPECT_TRUE(report.rebuilt.empty());
            EXPECT_TRUE(report.mendedRecords.empty());
            EXPECT_FALSE(report.unreadable);
            EXPECT_FALSE(report.unreadableUnused);
            EXPECT_TRUE(report.damagedRecords.empty());
            EXPECT_EQ(store().allNotes(false).size(), 120u + static_cast<std::size_t>(start - 2));
            EXPECT_EQ(store().notes(LibraryFilter::all(), "word57").size(), 1u);
            EXPECT_NO_THROW(store().save(note("# Saved at a later start"), true));
            EXPECT_FALSE(store().refusesWrites());
            EXPECT_FALSE(store().checkIntegrity(true).damaged());
        }
    }
}

// A mend of the history whose vacuum a full disk stops: the old pages of the
// history stay out of every tree, which is no damage; the next start, with
// room, drops them and tells nothing.
TEST_F(UnreadableFileTest, PagesAMendLeftBecauseTheDiskFilledAreDroppedUntoldAtTheNextStart) {
    fill();
    auto& open = store();
    DiskFaults disk;
    DamagedDatabase(file()).damageRoot("noteHistory");
    NoteRepositoryProbe::reopenDatabase(open, {});
    NoteRepositoryProbe::setFaultHook(open, [&](std::string_view step) {
        if (step == "vacuum") disk.setSpace(DiskFaults::Space::full);
    });
    const auto mended = open.checkIntegrity(true);
    EXPECT_EQ(mended.mend.tables, std::set<std::string>{"noteHistory"});
    EXPECT_FALSE(mended.damaged());
    NoteRepositoryProbe::setFaultHook(open, {});
    disk.setSpace(DiskFaults::Space::free);
    reopen();
    ASSERT_NO_THROW(store());
    EXPECT_TRUE(store().openingReport().rebuilt.empty());
    EXPECT_TRUE(store().openingReport().mendedRecords.empty());
    EXPECT_FALSE(store().checkIntegrity(true).damaged());
    reopen();
    ASSERT_NO_THROW(store());
    EXPECT_TRUE(store().openingReport().rebuilt.empty());
}

// A trunk page of the free list the disk will not read: opening writes the
// page afresh (a disk puts a sector written again where it reads) and builds
// the free list again, or, on a disk that will not read the sector even once
// written, writes the whole file afresh without it; either way every save
// that needs a new page takes one, at this start and the next, and the check
// finds the file whole.
TEST_F(UnreadableFileTest, AFreeListTrunkTheDiskCannotReadIsBuiltAgainAndSavesTakeNewPages) {
    for (const auto remapping : {DiskFaults::Remapping::writtenReads, DiskFaults::Remapping::neverReads}) {
        SCOPED_TRACE(remapping == DiskFaults::Remapping::writtenReads ? "a disk that remaps the sector"
                                                                      : "a disk that never reads the sector again");
        fillWithFreePages();
        const std::uint32_t trunk = DamagedDatabase(file()).freeListTrunk();
        ASSERT_NE(trunk, 0u);
        DiskFaults disk;
        disk.makeUnreadable(file(), {trunk}, -1, remapping);
        const std::string page(3000, 'x');
        for (int start = 1; start <= 2; ++start) {
            SCOPED_TRACE("start " + std::to_string(start));
            reopen();
            ASSERT_NO_THROW(store());
            EXPECT_FALSE(store().openingReport().unreadableUnused);
            // The first start names the disk, not damage of the file.
            if (start == 1) {
                EXPECT_TRUE(store().openingReport().unreadable);
            }
            for (int n = 0; n < 10; ++n) {
                EXPECT_NO_THROW(store().save(
                    note("# Saved " + std::to_string(start) + "-" + std::to_string(n) + "\n\n" + page), true));
            }
            EXPECT_FALSE(store().refusesWrites());
            EXPECT_EQ(store().allNotes(false).size(), 120u + 10u * static_cast<std::size_t>(start));
            EXPECT_FALSE(store().checkIntegrity(true).damaged());
        }
        reopen();
        ASSERT_NO_THROW(store());
        EXPECT_TRUE(store().openingReport().rebuilt.empty());
        EXPECT_FALSE(store().openingReport().unreadable);
        EXPECT_FALSE(store().openingReport().unreadableUnused);
    }
}

// A sector that fails once reads the second time: the library opens whole.
TEST_F(UnreadableFileTest, APageTheDiskReadsTheSecondTimeIsNoDamage) {
    fill();
    DiskFaults disk;
    disk.makeUnreadable(file(), {DamagedDatabase(file()).pages("notes", "leaf").at(3)}, 1);
    ASSERT_NO_THROW(store());
    EXPECT_EQ(disk.failedReads(), 1);
    EXPECT_FALSE(store().openingReport().rebuilt.size());
    EXPECT_TRUE(store().openingReport().damagedRecords.empty());
    EXPECT_EQ(titles(), titles_);
}

// Met by an operation of an open library, a page that will not read is
// damage: told once, writes refused, in words.
TEST_F(UnreadableFileTest, APageTheDiskCannotReadMetByAnOperationIsDamage) {
    fill();
    auto& open = store();
    int told = 0;
    open.onDamage([&] { ++told; });
    DiskFaults disk;
    disk.makeUnreadable(file(), DamagedDatabase(file()).pages("notes", "leaf"));
    // The pages are read afresh, as once they have left the connection's cache.
    NoteRepositoryProbe::reopenDatabase(open, {});
    try {
        open.allNotes(false);
        FAIL() << "read";
    } catch (const std::exception& error) {
        EXPECT_EQ(platform::storageFailure(error), platform::StorageFailure::damaged) << error.what();
        EXPECT_STREQ(error.what(), unreadableAtOpening);
    }
    EXPECT_EQ(told, 1);
    EXPECT_TRUE(open.refusesWrites());
}

// One bit of the search index's stored format version (4 read as 12), as a
// disk flips it: opening finds the index damaged and builds it again, so
// saving and searching work with nothing lost.
TEST_F(UnreadableFileTest, ASearchIndexOfAnotherFormatIsBuiltAgainAtOpening) {
    fill();
    DamagedDatabase(file()).flipBit("search_config", std::string("version") + '\x04', 7, 3);
    auto& open = store();
    EXPECT_EQ(open.openingReport().rebuilt, std::set<std::string>{"search"});
    int told = 0;
    open.onDamage([&] { ++told; });
    ASSERT_NO_THROW(open.save(note("# New\n\nA word."), true));
    EXPECT_EQ(open.notes(LibraryFilter::all(), "word57").size(), 1u);
    EXPECT_EQ(told, 0);
    EXPECT_FALSE(open.refusesWrites());
}

// The backlinks of a note are gathered in a temporary index, which a large
// enough list writes into a temporary file: without room for it, the query
// fails as the disk's state, and the library stays open and saving.
TEST_F(StoreTest, BacklinksWithoutRoomForTemporaryFilesAreNoDamage) {
    const Note target = store().save(note("# Target\n\nLinked to."), true);
    std::string filler;
    for (int line = 0; line < 1500; ++line) filler += "A line that makes the linking note long enough " + std::to_string(line) + ".\n";
    store().inOneTransaction([&] {
        for (int i = 0; i < 40; ++i) store().save(note("# Linker " + std::to_string(i) + "\n\n[[Target]]\n\n" + filler), true);
    });
    ASSERT_EQ(store().backlinks(target.id).size(), 40u);
    int told = 0;
    store().onDamage([&] { ++told; });
    DiskFaults disk;
    NoteRepositoryProbe::reopenDatabase(store(), {});
    disk.setSpace(DiskFaults::Space::fullForTemporaryFiles);
    try {
        store().backlinks(target.id);
        FAIL() << "read";
    } catch (const std::exception& error) {
        EXPECT_EQ(platform::storageFailure(error), platform::StorageFailure::temporarySpaceFull) << error.what();
        EXPECT_STREQ(error.what(), "Couldn't read \"Library.sqlite\": the space for temporary files is full.");
    }
    EXPECT_EQ(told, 0);
    EXPECT_FALSE(store().refusesWrites());
    disk.setSpace(DiskFaults::Space::free);
    EXPECT_EQ(store().backlinks(target.id).size(), 40u);
    EXPECT_NO_THROW(store().save(note("# After\n\n[[Target]]"), true));
}

// A check whose rebuild the disk's state stops (no room, say) ends all the
// same: what is still damaged is named with why it was not built, writes are
// not refused for it, and the next check builds it once there is room.
TEST_F(UnreadableFileTest, ARebuildAFullDiskStopsEndsTheCheckAndTheNextOneBuildsIt) {
    fill();
    auto& open = store();
    int told = 0;
    open.onDamage([&] { ++told; });
    DiskFaults disk;
    DamagedDatabase(file()).damageLeaf("search_data");
    NoteRepositoryProbe::reopenDatabase(open, {});
    disk.setSpace(DiskFaults::Space::full);
    const auto stopped = open.checkIntegrity();
    EXPECT_EQ(stopped.stopped, platform::StorageFailure::diskFull);
    EXPECT_EQ(stopped.named(LibraryIntegrity::Damage::derived), std::set<std::string>{"search"});
    EXPECT_NE(stopped.damage, LibraryIntegrity::Damage::essential);
    EXPECT_TRUE(stopped.rebuilt.empty());
    EXPECT_FALSE(open.refusesWrites());
    EXPECT_EQ(told, 0);
    disk.setSpace(DiskFaults::Space::free);
    const auto built = open.checkIntegrity();
    EXPECT_FALSE(built.damaged());
    EXPECT_FALSE(built.stopped);
    EXPECT_EQ(built.rebuilt, std::set<std::string>{"search"});
    EXPECT_FALSE(open.refusesWrites());
    EXPECT_EQ(open.notes(LibraryFilter::all(), "word77").size(), 1u);
}

// Opening a library whose search index a full disk keeps from being built
// again tells the disk as it is, never damage, and the next opening with
// room builds it.
TEST_F(UnreadableFileTest, OpeningWhoseRebuildAFullDiskStopsTellsTheDisk) {
    fill();
    reopen();
    DamagedDatabase(file()).damageLeaf("search_data");
    {
        DiskFaults disk;
        disk.setSpace(DiskFaults::Space::full);
        try {
            store();
            ADD_FAILURE() << "opened";
        } catch (const std::exception& error) {
            EXPECT_EQ(platform::storageFailure(error), platform::StorageFailure::diskFull) << error.what();
            EXPECT_STREQ(error.what(), "Couldn't open \"Library.sqlite\": the disk is full.");
        }
    }
    EXPECT_EQ(store().notes(LibraryFilter::all(), "word77").size(), 1u);
}

// A check the disk's state stops before it can place anything ends all the
// same: it says why, and the writes the damage refused are allowed again
// until damage is met anew.
TEST_F(UnreadableFileTest, ACheckTheDisksStateStopsEndsAndSaysWhy) {
    const std::vector<std::pair<int, platform::StorageFailure>> cases = {
        {13, platform::StorageFailure::diskFull},  // SQLITE_FULL
        {8, platform::StorageFailure::readOnly},   // SQLITE_READONLY
        {5, platform::StorageFailure::busy},       // SQLITE_BUSY
    };
    fill();
    auto& open = store();
    DamagedDatabase(file()).damageRoot("noteHistory");
    NoteRepositoryProbe::reopenDatabase(open, {});
    const Uuid withHistory = open.notes(LibraryFilter::all(), "word0").front().id;
    for (const auto& [code, failure] : cases) {
        SCOPED_TRACE(code);
        EXPECT_THROW(open.historyListing(withHistory), std::exception);
        ASSERT_TRUE(open.refusesWrites());
        NoteRepositoryProbe::setFaultHook(open, [code = code](std::string_view step) {
            if (step == "checkIntegrity") throw db::DatabaseError("stopped", code);
        });
        const auto finding = open.checkIntegrity();
        EXPECT_EQ(finding.stopped, failure);
        EXPECT_FALSE(open.refusesWrites());
    }
    NoteRepositoryProbe::setFaultHook(open, {});
    const auto mended = open.checkIntegrity();
    EXPECT_FALSE(mended.damaged());
    EXPECT_FALSE(mended.stopped);
    EXPECT_EQ(mended.mend.tables, std::set<std::string>{"noteHistory"});
}

}  // namespace
}  // namespace yelk::testing
