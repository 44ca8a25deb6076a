// A library file damaged as disks leave it (one page of one table, the header,
// a file cut short): opening finds it; what the store builds from the notes is
// built again in place with nothing lost; damaged records leave the notes
// working; anything else refuses to open; and damage met by an operation of an
// open store stops every later write into the file.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <future>
#include <tuple>

#include "DamagedFileFixture.hpp"
#include "Platform/Files.hpp"
#include "Platform/StorageFailure.hpp"
#include "Support/DamagedDatabase.hpp"
#include "Support/HeldBlock.hpp"

namespace yelk::testing {
namespace {

namespace fs = std::filesystem;

/// What a block of `database` that writes a row of metadata named `key`
/// gives: "committed", or the message it was refused with.
std::string writeOutcome(db::Database& database, const std::string& key, const std::function<void()>& inside = {}) {
    try {
        database.write([&](db::Connection& db) {
            db.execute("INSERT OR REPLACE INTO metadata VALUES (?, x'01')", db::args(key));
            if (inside) inside();
        });
        return "committed";
    } catch (const std::exception& error) {
        return error.what();
    }
}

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
        // Indexes that are part of their tables: the notes' and the history's keys.
        {"sqlite_autoindex_notes_1", "sqlite_autoindex_notes_1"},
        {"sqlite_autoindex_noteHistory_1", "sqlite_autoindex_noteHistory_1"},
    };
    for (const auto& [tree, named] : cases) {
        SCOPED_TRACE(tree);
        files::removeRecursively(folder.path() / "Library");
        fill();
        DamagedDatabase(file()).damageLeaf(tree);
        ASSERT_NO_THROW(store());
        EXPECT_EQ(store().openingReport().rebuilt, std::set<std::string>{named});
        // Nothing is lost, and nothing says so.
        EXPECT_TRUE(store().openingReport().damagedRecords.empty());
        EXPECT_TRUE(store().openingReport().mendedRecords.empty());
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

TEST_F(DamagedFileTest, RecordsFoundDamagedAreMendedInPlaceOnceTheDamagedFileIsKept) {
    using Damage = std::function<void(const DamagedDatabase&)>;
    const std::vector<std::tuple<const char*, std::string, Damage>> cases = {
        {"the history's root", "noteHistory", [](const DamagedDatabase& file) { file.damageRoot("noteHistory"); }},
        {"a leaf of the history", "noteHistory", [](const DamagedDatabase& file) { file.damageLeaf("noteHistory"); }},
        {"the attachments' only page", "attachments", [](const DamagedDatabase& file) { file.damageRoot("attachments"); }},
        {"the tag settings' only page", "tagPreferences",
         [](const DamagedDatabase& file) { file.damageRoot("tagPreferences"); }},
    };
    for (const auto& [what, table, damage] : cases) {
        SCOPED_TRACE(what);
        fillAndDamage(damage);
        const std::string damaged = digest();
        ASSERT_NO_THROW(store());
        const auto& report = store().openingReport();
        EXPECT_EQ(report.mendedRecords, std::set<std::string>{table});
        EXPECT_TRUE(report.damagedRecords.empty());
        // The damaged file is kept whole beside the library first.
        ASSERT_TRUE(fs::exists(report.keptCopy));
        EXPECT_EQ(crypto::hexString(crypto::sha256(files::readFile(report.keptCopy))), damaged);
        EXPECT_EQ(titles(), titles_);
        expectEveryWriteWorks(store());
        EXPECT_FALSE(store().checkIntegrity().damaged());
        reopen();
        EXPECT_TRUE(store().openingReport().mendedRecords.empty());
        reopen();
    }
}

TEST_F(DamagedFileTest, DamageTheWholeFileCheckCannotPlaceIsPlacedObjectByObject) {
    // One bit of one record's header: the record's columns no longer read.
    const std::vector<std::tuple<std::string, std::string, bool>> cases = {
        {"noteHistory", "noteHistory", true},      {"attachments", "attachments", true},
        {"tagPreferences", "tagPreferences", true}, {"links", "links", false},
        {"search_content", "search", false},
    };
    for (const auto& [tree, named, records] : cases) {
        SCOPED_TRACE(tree);
        reopen();
        files::removeRecursively(folder.path() / "Library");
        fill();
        const auto rows = [&] { return dump("SELECT rowid FROM " + tree).size(); };
        const std::size_t before = rows();
        reopen();
        DamagedDatabase(file()).flipRecordHeaderBit(tree, 7);
        ASSERT_NO_THROW(store());
        const auto& report = store().openingReport();
        EXPECT_EQ(records ? report.mendedRecords : report.rebuilt, std::set<std::string>{named});
        // The record whose header went wrong is all that a mend loses.
        if (records) {
            EXPECT_EQ(rows(), before - 1);
        }
        EXPECT_TRUE(report.damagedRecords.empty());
        EXPECT_EQ(titles(), titles_);
        EXPECT_EQ(store().notes(LibraryFilter::all(), "word57").size(), 1u);
        expectEveryWriteWorks(store());
        EXPECT_FALSE(store().checkIntegrity().damaged());
        reopen();
    }
}

TEST_F(DamagedFileTest, DamagedHistoryOpensTheLibraryAndNamesTheRecords) {
    fill();
    DamagedDatabase(file()).damageRoot("noteHistory");
    ASSERT_NO_THROW(store());
    EXPECT_EQ(store().openingReport().mendedRecords, std::set<std::string>{"noteHistory"});
    EXPECT_TRUE(fs::exists(store().openingReport().keptCopy));
    EXPECT_EQ(titles(), titles_);
    EXPECT_EQ(store().allNotes(false).size(), 120u);
    EXPECT_FALSE(store().refusesWrites());
}

TEST_F(DamagedFileTest, DamageMetByAnOperationStopsEveryLaterWrite) {
    fill();
    auto& open = store();
    int told = 0;
    open.onDamage([&] { ++told; });
    const std::string damaged = typeIntoDamagedNotes(open);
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

TEST_F(DamagedFileTest, AnEditSavesBesideADamagedHistoryWhichLeavesItsVersionOut) {
    const std::vector<std::pair<const char*, std::function<void(const DamagedDatabase&)>>> cases = {
        {"the root page of the history", [](const DamagedDatabase& file) { file.damageRoot("noteHistory"); }},
        {"the history's last leaf",
         [](const DamagedDatabase& file) { file.overwritePage(file.pages("noteHistory", "leaf").back()); }},
    };
    for (const auto& [what, damage] : cases) {
        SCOPED_TRACE(what);
        fillAndDamage([](const DamagedDatabase&) {});
        auto& open = store();
        int told = 0;
        open.onDamage([&] { ++told; });
        const Uuid id = open.notes(LibraryFilter::all(), "word50").front().id;
        // The pages are read afresh, as once they have left the connection's cache.
        damage(DamagedDatabase(file()));
        NoteRepositoryProbe::reopenDatabase(open, {});
        for (int edit = 1; edit <= 2; ++edit) {
            Note next = *open.note(id);
            next.markdown += "\nEdit " + std::to_string(edit) + ".";
            clock->advance(1000);
            ASSERT_NO_THROW(open.save(next, true));
            EXPECT_EQ(open.note(id)->markdown, next.markdown);
            if (edit == 1) {
                // Writes wait for the check, which mends the records in place.
                EXPECT_EQ(told, 1);
                EXPECT_TRUE(open.refusesWrites());
                const auto finding = open.checkIntegrity();
                EXPECT_FALSE(finding.damaged());
                EXPECT_EQ(finding.mend.tables, std::set<std::string>{"noteHistory"});
            }
            EXPECT_FALSE(open.refusesWrites());
        }
        // The second edit's version is recorded into the mended history.
        EXPECT_EQ(told, 1);
        EXPECT_EQ(open.versionsLeftOut(), 1u);
        reopen();
        EXPECT_NE(store().note(id)->markdown.find("Edit 2."), std::string::npos);
    }
}

TEST_F(DamagedFileTest, DamageMetBesideRecordsKnownDamagedIsToldAndStopsWrites) {
    fill();
    auto& open = store();
    DamagedDatabase(file()).damageRoot("noteHistory");
    NoteRepositoryProbe::reopenDatabase(open, {});
    // Records the check cannot mend (no room to keep the damaged file) stay known damaged.
    NoteRepositoryProbe::setFaultHook(open, [](std::string_view step) {
        if (step == "mendRecords") throw std::runtime_error("no room for the copy");
    });
    ASSERT_EQ(open.checkIntegrity().damage, LibraryIntegrity::Damage::records);
    int told = 0;
    open.onDamage([&] { ++told; });
    const std::string damaged = typeIntoDamagedNotes(open);
    EXPECT_EQ(told, 1);
    EXPECT_TRUE(open.refusesWrites());
    EXPECT_EQ(open.checkIntegrity().damage, LibraryIntegrity::Damage::essential);
    EXPECT_TRUE(open.refusesWrites());
    EXPECT_EQ(digest(), damaged);
}

TEST_F(DamagedFileTest, DamageMetWhileACheckRunsKeepsWritesRefusedUntilTheNextCheck) {
    fill();
    auto& open = store();
    DamagedDatabase(file()).damageRoot("noteHistory");
    NoteRepositoryProbe::reopenDatabase(open, {});
    int told = 0;
    open.onDamage([&] { ++told; });
    const Uuid withHistory = open.notes(LibraryFilter::all(), "word0").front().id;
    bool met = false;
    NoteRepositoryProbe::setFaultHook(open, [&](std::string_view step) {
        if (step != "checkIntegrity" || met) return;
        met = true;
        // Another operation meets the damage once the check has begun.
        EXPECT_THROW(open.historyListing(withHistory), std::exception);
    });
    // Nothing is written while damage met meanwhile is not placed: the
    // records are mended by the next check.
    EXPECT_EQ(open.checkIntegrity().damage, LibraryIntegrity::Damage::records);
    ASSERT_TRUE(met);
    EXPECT_EQ(told, 1);
    EXPECT_TRUE(open.refusesWrites());
    EXPECT_EQ(open.checkIntegrity().damage, LibraryIntegrity::Damage::none);
    EXPECT_FALSE(open.refusesWrites());
}

// A caller that checks no more for damage met while a check ran settles on
// what that check found: writes are allowed as its finding allows them,
// unless damage was met after it ended.
TEST_F(DamagedFileTest, SettlingOnACheckAllowsWhatItFoundUnlessDamageWasMetSinceItEnded) {
    struct Case {
        const char* name;
        /// The notes' root is overwritten too.
        bool notesDamaged;
        /// Damage is met once the check has ended.
        bool metSince;
        bool allowed;
    };
    const std::vector<Case> cases = {
        {"the history damaged, nothing met since", false, false, true},
        {"the history damaged, damage met since", false, true, false},
        {"the notes damaged too", true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reopen();
        files::removeRecursively(folder.path() / "Library");
        fill();
        auto& open = store();
        const Uuid withHistory = open.notes(LibraryFilter::all(), "word0").front().id;
        DamagedDatabase(file()).damageRoot("noteHistory");
        if (c.notesDamaged) DamagedDatabase(file()).damageRoot("notes");
        NoteRepositoryProbe::reopenDatabase(open, {});
        // Records the check cannot mend (no room to keep the damaged file).
        const auto meetDamage = [&] { EXPECT_THROW(open.historyListing(withHistory), std::exception); };
        NoteRepositoryProbe::setFaultHook(open, [&](std::string_view step) {
            if (step == "mendRecords") throw std::runtime_error("no room for the copy");
            // Every check meets the damage again once it has begun.
            if (step == "checkIntegrity") meetDamage();
        });
        meetDamage();
        const auto worst = c.notesDamaged ? LibraryIntegrity::Damage::essential : LibraryIntegrity::Damage::records;
        for (int check = 1; check <= 2; ++check) {
            EXPECT_EQ(open.checkIntegrity().damage, worst);
            EXPECT_TRUE(open.refusesWrites());
        }
        if (c.metSince) meetDamage();
        EXPECT_EQ(open.settleDamage(), c.allowed);
        EXPECT_EQ(open.refusesWrites(), !c.allowed);
        if (!c.allowed) continue;
        // Settled once: damage met afterwards refuses writes again until it is checked.
        Note edited = open.notes(LibraryFilter::all(), "word57").front();
        edited.markdown += "\nSaved once settled.";
        clock->advance(1000);
        ASSERT_NO_THROW(open.save(edited, true));
        meetDamage();
        EXPECT_TRUE(open.refusesWrites());
        EXPECT_FALSE(open.settleDamage());
    }
}

TEST_F(DamagedFileTest, AWriteWaitingForTheWriterWhenWritesAreRefusedCommitsNothing) {
    fill();
    auto& database = NoteRepositoryProbe::database(store());
    std::promise<void> queued;
    bool waited = false;
    database.whenWaiting([&] {
        if (!waited) queued.set_value();
        waited = true;
    });
    std::string running;
    HeldBlock held([&](const std::function<void()>& hold) { running = writeOutcome(database, "running", hold); });
    auto waiting = std::async(std::launch::async, [&] { return writeOutcome(database, "waiting"); });
    queued.get_future().wait();
    const std::string refusal = "Couldn't save \"Library.sqlite\": the file is damaged.";
    database.refuseWrites(refusal);
    held.release();
    // Neither the write that ran nor the one that waited commits after the refusal.
    EXPECT_EQ(running, refusal);
    EXPECT_EQ(waiting.get(), refusal);
    EXPECT_TRUE(dump("SELECT key FROM metadata WHERE key IN ('running', 'waiting')").empty());
}

TEST_F(DamagedFileTest, AStartThatFindsDamageLeavesTheFileAndItsLogAsTheyWere) {
    const std::vector<std::pair<const char*, std::function<void(const DamagedDatabase&)>>> cases = {
        {"a leaf page of the notes", [](const DamagedDatabase& file) { file.damageLeaf("notes"); }},
        {"the root page of the notes", [](const DamagedDatabase& file) { file.damageRoot("notes"); }},
        {"the header", [](const DamagedDatabase& file) { file.zeroHeader(); }},
    };
    const fs::path log = file().string() + "-wal";
    for (const auto& [what, damage] : cases) {
        SCOPED_TRACE(what);
        files::removeRecursively(folder.path() / "Library");
        fill();
        // Stopped between a commit and its fold, then a page went bad.
        DamagedDatabase(file()).commitToLogOnly("INSERT OR REPLACE INTO metadata VALUES ('last-commit', x'01')");
        damage(DamagedDatabase(file()));
        const Data damaged = files::readFile(file());
        const Data unfolded = files::readFile(log);
        ASSERT_FALSE(unfolded.empty());
        expectRefused();
        EXPECT_TRUE(files::readFile(file()) == damaged);
        ASSERT_TRUE(fs::exists(log));
        EXPECT_TRUE(files::readFile(log) == unfolded);
    }
}

// The copy a mend keeps is one file that holds the library's last commit:
// the log is folded in first, which writes over pages only with their newer
// copies from the log, so the damaged pages are in the copy as the damage
// left them.
TEST_F(DamagedFileTest, AMendKeepsTheDamagedFileWithItsLogFoldedInAndItsDamagedPagesAsTheyWere) {
    fill();
    const fs::path log = file().string() + "-wal";
    // Stopped between a commit and its fold, then a page of the history went bad.
    DamagedDatabase(file()).commitToLogOnly("INSERT OR REPLACE INTO metadata VALUES ('last-commit', x'01')");
    const DamagedDatabase damaged(file());
    const std::uint32_t page = damaged.damageRoot("noteHistory");
    const std::size_t size = damaged.pageSize();
    const Data before = files::readFile(file());
    const auto holdsLastCommit = [](const Data& bytes) {
        const std::string_view key = "last-commit";
        return std::search(bytes.begin(), bytes.end(), key.begin(), key.end()) != bytes.end();
    };
    ASSERT_FALSE(holdsLastCommit(before)) << "the commit is in the log only";
    ASSERT_FALSE(files::readFile(log).empty());

    ASSERT_NO_THROW(store());
    const auto& report = store().openingReport();
    ASSERT_EQ(report.mendedRecords, std::set<std::string>{"noteHistory"});
    const Data kept = files::readFile(report.keptCopy);
    EXPECT_TRUE(holdsLastCommit(kept));
    const auto keptLog = files::properties(report.keptCopy.string() + "-wal");
    EXPECT_TRUE(!keptLog || keptLog->size == 0) << "the copy alone is the library";
    const std::size_t at = (page - 1) * size;
    ASSERT_GE(kept.size(), at + size);
    EXPECT_TRUE(std::equal(kept.begin() + static_cast<std::ptrdiff_t>(at),
                           kept.begin() + static_cast<std::ptrdiff_t>(at + size),
                           before.begin() + static_cast<std::ptrdiff_t>(at)))
        << "the damaged page is kept as it was";
    EXPECT_EQ(store().metadata("last-commit"), std::optional<Data>(Data{0x01}));
}

// While another program reading the library holds an earlier state of it,
// its log cannot be folded into the file: a mend copies the log beside the
// copy it keeps, read through SQLite's own file layer, and the two together
// hold the last commit.
TEST_F(DamagedFileTest, AMendBesideAReaderOfAnEarlierStateKeepsTheLogBesideItsCopy) {
    fill();
    auto& open = store();
    sqlite3* reader = nullptr;
    ASSERT_EQ(sqlite3_open_v2(file().c_str(), &reader, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM notes;", nullptr, nullptr, nullptr), SQLITE_OK);
    open.save(note("# Saved beside the reader\n\nlastcommitword"), true);
    DamagedDatabase(file()).damageRoot("noteHistory");
    NoteRepositoryProbe::reopenDatabase(open, {});
    // The reader ends once the copy is kept, before the vacuum.
    const auto endReading = [&] {
        if (!reader) return;
        sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(reader);
        reader = nullptr;
    };
    NoteRepositoryProbe::setFaultHook(open, [&](std::string_view step) {
        if (step == "vacuum") endReading();
    });
    const auto finding = open.checkIntegrity(true);
    NoteRepositoryProbe::setFaultHook(open, {});
    endReading();
    ASSERT_EQ(finding.mend.tables, std::set<std::string>{"noteHistory"});
    ASSERT_FALSE(finding.mend.keptCopy.empty());
    const fs::path keptLog = finding.mend.keptCopy.string() + "-wal";
    ASSERT_TRUE(fs::exists(keptLog));
    const Data copied = files::readFile(keptLog);
    const std::string_view word = "lastcommitword";
    EXPECT_NE(std::search(copied.begin(), copied.end(), word.begin(), word.end()), copied.end());
    EXPECT_EQ(open.notes(LibraryFilter::all(), "lastcommitword").size(), 1u);
}

}  // namespace
}  // namespace yelk::testing
