// One bit a disk changed in any table the search index keeps itself in (its
// terms, its segments, its copy of the text, its sizes, its settings),
// whatever words the file's check finds for it: the search index is built
// again from the notes in place, nothing is lost, and the notes are never
// blamed.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <functional>
#include <tuple>

#include "DamagedFileFixture.hpp"
#include "Support/DamagedDatabase.hpp"

namespace yelk::testing {
namespace {

/// The offset in the file of the low byte of the cell count of the b-tree
/// page `page` (the count is two bytes at offset 3 of the page's header).
std::uint64_t cellCountLowByte(const DamagedDatabase& file, std::uint32_t page) {
    return std::uint64_t{page - 1} * file.pageSize() + (page == 1 ? 100 : 0) + 4;
}

/// The record in which the search index keeps its levels and segments (row
/// 10 of search_data), as the closed file `file` holds it.
std::string searchStructure(const DamagedDatabase& file) {
    sqlite3* handle = nullptr;
    std::string out;
    if (sqlite3_open_v2(file.path().c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        const auto row = db::Connection(handle).row("SELECT block FROM search_data WHERE id = 10");
        if (row) {
            const Data block = row->data("block");
            out.assign(block.begin(), block.end());
        }
    }
    sqlite3_close(handle);
    return out;
}

/// Flips bit `bit` of the count of segments that the search index's record
/// of its segments says a merge has under way, on the lowest level with
/// segments below a level with segments. The record begins with four bytes,
/// then the numbers of levels and segments and the count of writes; then,
/// by level, that count and the level's segments (three numbers each), all
/// varints.
void flipMergingCount(const DamagedDatabase& file, int bit) {
    const std::string record = searchStructure(file);
    std::size_t at = 4;
    const auto varint = [&] {
        std::uint64_t value = 0;
        while (at < record.size()) {
            const auto byte = static_cast<unsigned char>(record[at++]);
            value = (value << 7) | (byte & 0x7f);
            if (!(byte & 0x80)) break;
        }
        return value;
    };
    const auto levels = varint();
    varint();
    varint();
    std::vector<std::pair<std::size_t, std::uint64_t>> merging;  // where each level's count lies, its segments
    for (std::uint64_t level = 0; level < levels; ++level) {
        const std::size_t place = at;
        varint();
        const auto segments = varint();
        for (std::uint64_t n = 0; n < 3 * segments; ++n) varint();
        merging.emplace_back(place, segments);
    }
    for (std::size_t level = 0; level + 1 < merging.size(); ++level) {
        if (merging[level].second > 0 && merging[level + 1].second > 0) {
            file.flipBit("search_data", record, merging[level].first, bit);
            return;
        }
    }
    FAIL() << "no level below another with segments";
}

using SearchIndexDamageTest = DamagedFileTest;

TEST_F(SearchIndexDamageTest, AFlippedBitInAnyOfItsTablesRebuildsTheSearchIndexInPlace) {
    using Damage = std::function<void(const DamagedDatabase&)>;
    const auto middleOfLeaf = [](const std::string& table, int bit) -> Damage {
        return [table, bit](const DamagedDatabase& file) {
            const auto leaves = file.pages(table, "leaf");
            const auto page = leaves.at(leaves.size() / 2);
            file.flipBitAt(std::uint64_t{page - 1} * file.pageSize() + file.pageSize() * 3 / 4, bit);
        };
    };
    const std::vector<std::tuple<const char*, Damage>> cases = {
        // A term's letter: its row out of the order of the table's key.
        {"a term of search_idx", [](const DamagedDatabase& file) { file.flipBit("search_idx", "0the", 1, 2); }},
        {"another term of search_idx", [](const DamagedDatabase& file) { file.flipBit("search_idx", "029", 1, 4); }},
        // A term's last letter made smaller: still in order and passed by
        // FTS5's own check, yet the lookups of the terms between lead astray.
        {"the last letter of a term of search_idx",
         [](const DamagedDatabase& file) { file.flipBit("search_idx", "0the", 3, 2); }},
        {"the cell count of search_idx",
         [](const DamagedDatabase& file) { file.flipBitAt(cellCountLowByte(file, file.rootPage("search_idx")), 1); }},
        {"the cell count of search_config",
         [](const DamagedDatabase& file) { file.flipBitAt(cellCountLowByte(file, file.rootPage("search_config")), 1); }},
        {"the cell count of search_config, zero",
         [](const DamagedDatabase& file) { file.flipBitAt(cellCountLowByte(file, file.rootPage("search_config")), 0); }},
        {"a segment of search_data", middleOfLeaf("search_data", 5)},
        // A merge under way named where there is none: passed by FTS5's own
        // check, yet the next write merges the lowest level's oldest segments
        // into the newest one above, and a search then misses notes.
        {"the merge under way in search_data's record of its segments",
         [](const DamagedDatabase& file) { flipMergingCount(file, 0); }},
        {"the text in search_content", [](const DamagedDatabase& file) { file.flipBit("search_content", "word57", 0, 4); }},
        {"a size in search_docsize", middleOfLeaf("search_docsize", 2)},
    };
    for (const auto& [what, damage] : cases) {
        SCOPED_TRACE(what);
        fillAndDamage(damage);
        try {
            store();
        } catch (const std::exception& error) {
            ADD_FAILURE() << error.what();
            continue;
        }
        const auto& report = store().openingReport();
        EXPECT_EQ(report.rebuilt, std::set<std::string>{"search"});
        EXPECT_TRUE(report.damagedRecords.empty());
        EXPECT_TRUE(report.mendedRecords.empty());
        EXPECT_EQ(titles(), titles_);
        for (int i : {0, 33, 57, 119}) {
            EXPECT_EQ(store().notes(LibraryFilter::all(), "word" + std::to_string(i)).size(), 1u) << i;
        }
        EXPECT_FALSE(store().refusesWrites());
        EXPECT_NO_THROW(store().save(note("# After the rebuild\n\nnewword"), true));
        EXPECT_EQ(store().notes(LibraryFilter::all(), "newword").size(), 1u);
        // Enough writes for FTS5 to merge its segments (it works on a merge
        // after so many pages written) leave every note found.
        for (int n = 0; n < 60; ++n) store().save(note("# Written " + std::to_string(n) + "\n\nmore"), true);
        EXPECT_EQ(store().notes(LibraryFilter::all(), "fills").size(), titles_.size());
        EXPECT_EQ(store().notes(LibraryFilter::all(), "more").size(), 60u);
        reopen();
        EXPECT_TRUE(store().openingReport().rebuilt.empty());
        reopen();
    }
}

}  // namespace
}  // namespace yelk::testing
