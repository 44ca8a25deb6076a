// One bit a disk changed in any table the search index keeps itself in (its
// terms, its segments, its copy of the text, its sizes, its settings),
// whatever words the file's check finds for it: the search index is built
// again from the notes in place, nothing is lost, and the notes are never
// blamed.

#include <gtest/gtest.h>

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
        reopen();
        EXPECT_TRUE(store().openingReport().rebuilt.empty());
        reopen();
    }
}

}  // namespace
}  // namespace yelk::testing
