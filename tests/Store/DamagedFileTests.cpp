// A library file damaged as disks leave it (one page of one table, the header,
// a file cut short): opening finds it; what the store builds from the notes is
// built again in place with nothing lost; damaged records leave the notes
// working; anything else refuses to open; and damage met by an operation of an
// open store stops every later write into the file.

#include <gtest/gtest.h>

#include "DamagedFileFixture.hpp"
#include "Platform/Files.hpp"
#include "Platform/StorageFailure.hpp"
#include "Support/DamagedDatabase.hpp"

namespace yelk::testing {
namespace {

TEST_F(DamagedFileTest, DamageToTheNotesTheirQueueOrTheFileItselfRefusesOpening) {
    expectEachRefused({
        {"a leaf page of the notes", [](const DamagedDatabase& file) { file.damageLeaf("notes"); }},
        {"the root page of the notes", [](const DamagedDatabase& file) { file.damageRoot("notes"); }},
        {"a zeroed leaf page of the notes",
         [](const DamagedDatabase& file) { file.overwritePage(file.pages("notes", "leaf").back(), 0); }},
        {"the sync queue", [](const DamagedDatabase& file) { file.damageRoot("pending"); }},
        {"the metadata", [](const DamagedDatabase& file) { file.damageRoot("metadata"); }},
        {"the header", [](const DamagedDatabase& file) { file.zeroHeader(); }},
        {"the file cut in half", [](const DamagedDatabase& file) { file.cut(0.5); }},
    });
}

TEST_F(DamagedFileTest, WhatTheStoreBuildsFromTheNotesIsBuiltAgainInPlaceWithNothingLost) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"search_data", "search"}, {"search_content", "search"},   {"search_docsize", "search"},
        {"links", "links"},        {"links_target", "links_target"}, {"notes_modified", "notes_modified"},
    };
    for (const auto& [tree, named] : cases) {
        SCOPED_TRACE(tree);
        files::removeRecursively(folder.path() / "Library");
        fill();
        DamagedDatabase(file()).damageLeaf(tree);
        ASSERT_NO_THROW(store());
        EXPECT_EQ(store().openingReport().rebuilt, std::set<std::string>{named});
        EXPECT_TRUE(store().openingReport().damagedRecords.empty());
        EXPECT_EQ(titles(), titles_);
        EXPECT_EQ(dump("SELECT sourceID, targetID FROM links ORDER BY sourceID"), links_);
        // Every note is found by a word of its own again, and the file is whole.
        for (int i : {0, 57, 119}) {
            const auto found = store().notes(LibraryFilter::all(), "word" + std::to_string(i));
            ASSERT_EQ(found.size(), 1u) << i;
            EXPECT_EQ(found[0].title, "Note " + std::to_string(i));
        }
        EXPECT_FALSE(store().checkIntegrity().damaged());
        EXPECT_FALSE(store().refusesWrites());
        EXPECT_NO_THROW(store().save(note("# After the repair"), true));
        reopen();
        EXPECT_TRUE(store().openingReport().rebuilt.empty());
        reopen();
    }
}

TEST_F(DamagedFileTest, DamagedHistoryOpensTheLibraryAndNamesTheRecords) {
    fill();
    DamagedDatabase(file()).damageRoot("noteHistory");
    ASSERT_NO_THROW(store());
    EXPECT_EQ(store().openingReport().damagedRecords, std::set<std::string>{"noteHistory"});
    EXPECT_EQ(titles(), titles_);
    EXPECT_EQ(store().allNotes(false).size(), 120u);
    EXPECT_FALSE(store().refusesWrites());
}

TEST_F(DamagedFileTest, DamageMetByAnOperationStopsEveryLaterWrite) {
    fill();
    auto& open = store();
    int told = 0;
    open.onDamage([&] { ++told; });
    const Note kept = open.notes(LibraryFilter::all(), "word3").front();
    DamagedDatabase(file()).damageRoot("notes");
    const std::string damaged = digest();
    // The page is read afresh, as once it has left the connection's cache.
    NoteRepositoryProbe::reopenDatabase(open, {});

    Note edited = kept;
    edited.markdown += "\nTyped after the damage.";
    EXPECT_THROW(open.save(edited, true), std::exception);
    EXPECT_EQ(told, 1);
    EXPECT_TRUE(open.refusesWrites());
    // Every later write is refused before it starts, and not told again.
    for (int i = 0; i < 3; ++i) {
        try {
            open.save(note("# Another"), true);
            FAIL() << "saved";
        } catch (const std::exception& error) {
            EXPECT_EQ(platform::storageFailure(error), platform::StorageFailure::damaged) << error.what();
        }
        EXPECT_THROW(open.setMetadata("key", Data{1}), std::exception);
    }
    EXPECT_EQ(told, 1);
    EXPECT_EQ(digest(), damaged);
    // A check confirms it: the notes are damaged, and writes stay refused.
    EXPECT_EQ(open.checkIntegrity().damage, LibraryIntegrity::Damage::essential);
    EXPECT_TRUE(open.refusesWrites());
    EXPECT_EQ(digest(), damaged);
}

TEST_F(DamagedFileTest, DamageMetInTheSearchIndexIsRebuiltByTheNextCheck) {
    fill();
    auto& open = store();
    int told = 0;
    open.onDamage([&] { ++told; });
    DamagedDatabase(file()).damageLeaf("search_data");
    NoteRepositoryProbe::reopenDatabase(open, {});
    // A search (or a save) meets the damaged index.
    bool met = false;
    for (int i = 0; i < 120 && !met; ++i) {
        try {
            open.notes(LibraryFilter::all(), "word" + std::to_string(i));
            Note next = open.notes(LibraryFilter::all(), "word" + std::to_string(i)).front();
            next.markdown += "\nMore.";
            open.save(next, true);
        } catch (const std::exception&) {
            met = true;
        }
    }
    ASSERT_TRUE(met);
    EXPECT_EQ(told, 1);
    EXPECT_TRUE(open.refusesWrites());
    const auto finding = open.checkIntegrity();
    EXPECT_FALSE(finding.damaged());
    EXPECT_EQ(finding.rebuilt, std::set<std::string>{"search"});
    EXPECT_FALSE(open.refusesWrites());
    EXPECT_EQ(open.notes(LibraryFilter::all(), "word77").size(), 1u);
    EXPECT_EQ(open.allNotes(false).size(), 120u);
}

}  // namespace
}  // namespace yelk::testing
