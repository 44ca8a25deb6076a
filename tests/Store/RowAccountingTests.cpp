// Every whole row of a damaged file's pages goes to its own table, and a
// mend leaves each table with each row its pages held. A child pointer of
// an interior page gone astray (one bit changed) names a leaf of another
// table and leaves its own leaf used by nothing: the table whose tree
// reaches a page where it does not belong is the damaged one, never the
// table the page is a leaf of; its rows on the page nothing uses are its
// rows still, and no row of the other table becomes one of its own. A mend
// takes no row of another table that happens to fit, nor a row without its
// key, and reads a leaf whose type byte alone a bit changed.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <bit>
#include <map>
#include <iterator>
#include <set>

#include "DamagedFileFixture.hpp"
#include "Support/DamagedDatabase.hpp"
#include "Support/DiskFaults.hpp"

namespace yelk::testing {
namespace {

/// The library of DamagedFileTest with enough tag settings, queue entries,
/// attachment records and history files that each of those tables has an
/// interior page. Closed afterwards.
class StrayChildPointerTest : public DamagedFileTest {
protected:
    void fill() override {
        DamagedFileTest::fill();
        for (int i = 0; i < 150; ++i) {
            store().saveTagPreference({Uuid::random(), "tag" + std::to_string(i), "tag", i % 2 == 0}, true);
        }
        Note holder = store().notes(LibraryFilter::all(), "word7").front();
        for (int i = 0; i < 40; ++i) {
            const auto picked = folder.path() / ("File " + std::to_string(i) + ".txt");
            std::string text;
            for (int line = 0; line < 12; ++line) text += "File " + std::to_string(i) + " line " + std::to_string(line) + ".\n";
            files::writeAtomically(picked, text);
            AttachmentService().insert(picked, holder.id, store());
        }
        // A version that keeps each attached file in the history.
        holder = *store().note(holder.id);
        holder.markdown += "\nWith its files.";
        clock->advance(1000);
        store().save(holder, true);
        holder.markdown += "\nOnce more.";
        clock->advance(1000);
        store().save(holder, true);
        reopen();
    }

    /// The library made once (fill), closed, then as it was for each case.
    void freshLibrary() {
        reopen();
        const auto library = folder.path() / "Library";
        const auto made = folder.path() / "Library as made";
        if (!std::filesystem::exists(made)) {
            files::removeRecursively(library);
            fill();
            std::filesystem::copy(library, made, std::filesystem::copy_options::recursive);
        }
        files::removeRecursively(library);
        std::filesystem::copy(made, library, std::filesystem::copy_options::recursive);
    }

    /// Every row of `table`, each as its columns' SQL literals, in order.
    std::vector<std::string> rowsOf(const std::string& table) {
        std::string columns;
        for (const auto& column : dump("SELECT name AS c0 FROM pragma_table_info('" + table + "')")) {
            const std::string name = column.substr(0, column.size() - 1);
            columns += (columns.empty() ? "" : " || ',' || ") + std::string("quote(\"") + name + "\")";
        }
        // A link built again from the notes gets an id of its own.
        if (table == "links") columns = "sourceID || ',' || targetID || ',' || quote(payload ->> '$.label')";
        // The mend notes its kept copy in the metadata.
        const std::string other = table == "metadata" ? " WHERE key <> 'damaged-libraries-read-back'" : "";
        return dump("SELECT " + columns + " AS c0 FROM \"" + table + "\"" + other + " ORDER BY c0");
    }
    /// Points one child pointer of an interior page of `table` at a leaf of
    /// another records table, one bit from the child it named where there is
    /// one, else at that table's first leaf, never at a page of `spared`;
    /// the table that leaf belongs to (empty when there is none).
    std::string pointAstray(const std::string& table, const std::set<std::uint32_t>& spared = {}) {
        const std::vector<std::string> tables{"notes",          "noteHistory", "attachments", "tagPreferences",
                                              "historyAssets", "pending",     "links"};
        const DamagedDatabase damaged(file());
        const auto pointers = damaged.childPointers(table);
        for (const bool oneBit : {true, false}) {
            for (const auto& pointer : pointers) {
                for (const auto& candidate : tables) {
                    if (candidate == table) continue;
                    for (const std::uint32_t leaf : damaged.pages(candidate, "leaf")) {
                        if (spared.count(leaf) || (oneBit && std::popcount(pointer.child ^ leaf) != 1)) continue;
                        damaged.pointChildAt(pointer.offset, leaf);
                        return candidate;
                    }
                }
            }
        }
        return {};
    }

    std::map<std::string, std::vector<std::string>> everyRow() {
        std::map<std::string, std::vector<std::string>> out;
        for (const char* table : {"notes", "noteHistory", "attachments", "tagPreferences", "historyAssets", "pending",
                                  "links", "metadata", "retiredAssets"}) {
            out[table] = rowsOf(table);
        }
        return out;
    }
};

/// The rows of `before` that `after` lacks.
std::vector<std::string> missingRows(const std::vector<std::string>& before, const std::vector<std::string>& after) {
    std::vector<std::string> lost;
    std::set_difference(before.begin(), before.end(), after.begin(), after.end(), std::back_inserter(lost));
    return lost;
}

/// `after` holds the rows of `before`, and no other.
void expectSameRows(const std::string& table, const std::vector<std::string>& before,
                    const std::vector<std::string>& after) {
    const auto lost = missingRows(before, after);
    std::vector<std::string> added;
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(added));
    EXPECT_EQ(lost.size(), 0u) << table << ": " << (lost.empty() ? "" : lost.front().substr(0, 120));
    EXPECT_EQ(added.size(), 0u) << table << ": " << (added.empty() ? "" : added.front().substr(0, 120));
    EXPECT_EQ(after.size(), before.size()) << table;
}

/// The tables whose interior pages get a pointer astray, with what the
/// opening then does: mend the table in place from the rows the pages hold,
/// or build it again from the notes.
struct Case {
    std::string table;
    bool mended;
    /// What the opening builds again, when it is not mended.
    std::string rebuilt;
};

TEST_F(StrayChildPointerTest, APointerAstrayLosesNoRowOfEitherTable) {
    for (const auto& [table, mended, rebuilt] : std::vector<Case>{{"notes", true, ""},
                                                                   {"noteHistory", true, ""},
                                                                   {"attachments", true, ""},
                                                                   {"tagPreferences", true, ""},
                                                                   {"historyAssets", true, ""},
                                                                   {"pending", true, ""},
                                                                   {"links", false, "links"},
                                                                   {"search_data", false, "search"}}) {
        SCOPED_TRACE(table);
        freshLibrary();
        const auto before = everyRow();
        reopen();
        const std::string other = pointAstray(table);
        ASSERT_FALSE(other.empty());
        SCOPED_TRACE("a leaf of " + other);

        ASSERT_NO_THROW(store());
        const auto report = store().openingReport();
        EXPECT_TRUE(report.damagedRecords.empty());
        EXPECT_EQ(report.mendedRecords, mended ? std::set<std::string>{table} : std::set<std::string>{});
        if (!mended) {
            EXPECT_TRUE(report.rebuilt.count(rebuilt)) << rebuilt;
        }
        EXPECT_FALSE(report.rebuilt.count(other));
        const auto after = everyRow();
        for (const auto& [name, rows] : before) expectSameRows(name, rows, after.at(name));
        EXPECT_FALSE(store().checkIntegrity().damaged());
        EXPECT_FALSE(store().refusesWrites());
    }
}

// A child pointer of the notes that names a page of the notes' own overflow
// chains: one bit changed in a pointer SQLite's check meets after the chain
// (it names the page twice), or the right-most pointer of the notes' root,
// which the check meets first and cannot finish past. Either way the notes
// are mended in place as for any other page astray, and no row of any table
// is lost.
TEST_F(StrayChildPointerTest, ANotesPointerAtTheNotesOwnOverflowPageIsMendedInPlace) {
    for (const bool first : {false, true}) {
        SCOPED_TRACE(first ? "the root's right-most pointer" : "a pointer one bit from the page");
        freshLibrary();
        std::string text = "# A long note\n\n";
        for (int line = 0; text.size() < 40000; ++line) text += "Line " + std::to_string(line) + " of a long note.\n";
        store().save(note(text), true);
        const auto before = everyRow();
        reopen();
        const DamagedDatabase damaged(file());
        const auto overflow = damaged.pages("notes", "overflow");
        ASSERT_FALSE(overflow.empty());
        const std::uint64_t rootStart = std::uint64_t(damaged.rootPage("notes") - 1) * damaged.pageSize();
        std::optional<std::pair<DamagedDatabase::ChildPointer, std::uint32_t>> astray;
        for (const bool oneBit : {true, false}) {
            for (const auto& pointer : damaged.childPointers("notes")) {
                if (first && pointer.offset != rootStart + 8) continue;
                for (const std::uint32_t page : overflow) {
                    if (!astray && (first || !oneBit || std::popcount(pointer.child ^ page) == 1)) {
                        astray.emplace(pointer, page);
                    }
                }
            }
        }
        ASSERT_TRUE(astray);
        damaged.pointChildAt(astray->first.offset, astray->second);

        ASSERT_NO_THROW(store());
        const auto report = store().openingReport();
        EXPECT_TRUE(report.damagedRecords.empty());
        EXPECT_EQ(report.mendedRecords, std::set<std::string>{"notes"});
        const auto after = everyRow();
        for (const auto& [name, rows] : before) expectSameRows(name, rows, after.at(name));
        EXPECT_FALSE(store().checkIntegrity().damaged());
        EXPECT_FALSE(store().refusesWrites());
    }
}

/// The rows of the tag settings after a mend are those the pages held: a
/// leaf whose type byte alone has one bit changed keeps its rows, and the
/// leaves of the search index that its lost interior root leaves in no tree
/// (rows of two columns, the first NULL) never become tag settings.
TEST_F(StrayChildPointerTest, AMendOfTheTagSettingsTakesTheirRowsAloneEvenFromALeafOfAnotherType) {
    freshLibrary();
    const auto before = rowsOf("tagPreferences");
    ASSERT_GT(before.size(), 100u);
    reopen();
    const auto tree = pagesOfTable(file(), "tagPreferences");
    ASSERT_GT(tree.leaves.size(), 2u);
    const std::uint32_t leaf = tree.leaves.at(1);
    for (const bool searchRootLost : {false, true}) {
        for (int bit = 0; bit < 8; ++bit) {
            SCOPED_TRACE("bit " + std::to_string(bit) + (searchRootLost ? " beside the search index's root lost" : ""));
            freshLibrary();
            const DamagedDatabase damaged(file());
            if (searchRootLost) {
                ASSERT_FALSE(damaged.pages("search_data", "internal").empty());
                damaged.overwritePage(damaged.rootPage("search_data"), 0);
            }
            damaged.flipBitAt(std::uint64_t{leaf - 1} * damaged.pageSize(), bit);
            ASSERT_NO_THROW(store());
            EXPECT_EQ(store().openingReport().mendedRecords, std::set<std::string>{"tagPreferences"});
            expectSameRows("tagPreferences", before, rowsOf("tagPreferences"));
            EXPECT_TRUE(dump("SELECT id AS c0 FROM tagPreferences WHERE id IS NULL").empty());
            EXPECT_FALSE(store().checkIntegrity().damaged());
        }
    }
}

/// One child pointer of the notes astray beside one leaf of another records
/// table zeroed: one opening mends both, the notes first, so that the rows
/// naming their notes all find them. Each table keeps every row its pages
/// still hold; the other table loses at most the rows of its zeroed leaf,
/// and only it is told as losing rows. The damaged file kept beside the
/// library then holds no row the library lacks.
TEST_F(StrayChildPointerTest, AMendOfTheNotesBesideALostLeafOfAnotherTableKeepsEveryRowBothStillHold) {
    for (const std::string child : {"noteHistory", "attachments", "historyAssets", "tagPreferences"}) {
        SCOPED_TRACE(child);
        freshLibrary();
        const auto before = everyRow();
        reopen();
        const auto tree = pagesOfTable(file(), child);
        ASSERT_GT(tree.leaves.size(), 2u);
        const std::size_t middle = tree.leaves.size() / 2;
        ASSERT_FALSE(pointAstray("notes", {tree.leaves[middle]}).empty());
        DamagedDatabase(file()).overwritePage(tree.leaves[middle], 0);

        ASSERT_NO_THROW(store());
        const auto report = store().openingReport();
        EXPECT_TRUE(report.damagedRecords.empty());
        EXPECT_EQ(report.mendedRecords, (std::set<std::string>{"notes", child}));
        EXPECT_FALSE(report.mendedRecordsLosingRows.count("notes"));
        const auto after = everyRow();
        for (const auto& [name, rows] : before) {
            if (name != child) {
                expectSameRows(name, rows, after.at(name));
                continue;
            }
            const auto lost = missingRows(rows, after.at(name));
            EXPECT_LE(lost.size(), tree.rowsOnLeaf[middle]) << "of " << rows.size();
            EXPECT_EQ(report.mendedRecordsLosingRows.count(child), lost.empty() ? 0u : 1u);
        }
        // The copy holds no row the library lacks: it is listed as read back.
        const auto readBack = dump("SELECT CAST(value AS TEXT) AS c0 FROM metadata WHERE key = 'damaged-libraries-read-back'");
        ASSERT_EQ(readBack.size(), 1u);
        EXPECT_NE(readBack.front().find(report.keptCopy.filename().string()), std::string::npos);
        EXPECT_FALSE(store().checkIntegrity().damaged());
        EXPECT_FALSE(store().refusesWrites());
    }
}

/// A mend is told by what it counts against the rows the damaged file held:
/// a row the library cannot take back (a version whose note no page holds)
/// is lost by the mend, its table is told as losing rows, and the copy kept
/// beside the library, which holds that row, is never listed as read back.
TEST_F(StrayChildPointerTest, ARowAMendCannotWriteBackIsCountedLostAndItsCopyIsNotReadBack) {
    freshLibrary();
    reopen();
    {
        // A version of a note the notes do not hold, written past the store
        // (whose connection refuses it).
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(file().c_str(), &db), SQLITE_OK);
        const std::string ghost = Uuid::random().string(), version = Uuid::random().string();
        const std::string sql = "INSERT INTO noteHistory SELECT '" + version + "', '" + ghost +
                                "', recorded, json_set(json_set(CAST(payload AS TEXT), '$.id', '" + version +
                                "'), '$.note.id', '" + ghost + "') FROM noteHistory LIMIT 1";
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
        sqlite3_free(error);
        sqlite3_close(db);
    }
    const auto before = everyRow().at("noteHistory");
    reopen();
    // The history's first leaf zeroed: the version of no note lies on its last.
    const auto tree = pagesOfTable(file(), "noteHistory");
    ASSERT_GT(tree.leaves.size(), 2u);
    DamagedDatabase(file()).overwritePage(tree.leaves.front(), 0);

    ASSERT_NO_THROW(store());
    const auto report = store().openingReport();
    EXPECT_EQ(report.mendedRecords, std::set<std::string>{"noteHistory"});
    EXPECT_EQ(report.mendedRecordsLosingRows, std::set<std::string>{"noteHistory"});
    EXPECT_EQ(missingRows(before, everyRow().at("noteHistory")).size(), tree.rowsOnLeaf.front() + 1);
    EXPECT_TRUE(dump("SELECT 1 AS c0 FROM metadata WHERE key = 'damaged-libraries-read-back'").empty());
    EXPECT_TRUE(std::filesystem::exists(report.keptCopy));
    EXPECT_FALSE(store().checkIntegrity().damaged());
}

/// A version whose overflow page the disk will not read is a record cut
/// short (the kept copy holds that page as zeros): the history is mended
/// all the same, with every other version, and works afterwards.
TEST_F(StrayChildPointerTest, AVersionCutShortLeavesTheRestOfTheHistoryMended) {
    freshLibrary();
    const auto before = everyRow().at("noteHistory");
    const Note holder = store().notes(LibraryFilter::all(), "word7").front();
    reopen();
    const auto overflow = DamagedDatabase(file()).pages("noteHistory", "overflow");
    ASSERT_FALSE(overflow.empty());
    DiskFaults disk;
    disk.makeUnreadable(file(), {overflow.front()});

    ASSERT_NO_THROW(store());
    const auto report = store().openingReport();
    EXPECT_TRUE(report.damagedRecords.empty());
    EXPECT_EQ(report.mendedRecords, std::set<std::string>{"noteHistory"});
    EXPECT_LE(missingRows(before, everyRow().at("noteHistory")).size(), 1u);
    EXPECT_NO_THROW(store().noteHistory(holder.id));
    EXPECT_FALSE(store().checkIntegrity().damaged());
    EXPECT_FALSE(store().refusesWrites());
}

}  // namespace
}  // namespace yelk::testing
