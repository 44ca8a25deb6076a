// A record whose stored text holds one ill-formed byte (one bit flipped on
// the disk, which SQLite's checks cannot see): every list leaves it out and
// the store names it; every other record works; no error shows its text.

#include <gtest/gtest.h>

#include <algorithm>

#include "Platform/Files.hpp"
#include "StoreFixture.hpp"
#include "Support/DamagedDatabase.hpp"

namespace yelk::testing {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

class UndecodableRecordTest : public StoreTest {
public:
    fs::path file() { return folder.path() / "Library" / "Library.sqlite"; }

    /// Five notes, the first linking to "Zanzibar" and "Harbour" and tagged;
    /// two tag preferences. Closed afterwards.
    void fill() {
        groceries_ = store().save(note("# Groceries\n\nmilk quietbasket bread #home [[Zanzibar]] [[Harbour]]"), true);
        for (const char* text : {"# Zanzibar\n\nspice", "# Harbour\n\nboats #home", "# Diary\n\ntoday", "# Plans\n\nlater"}) {
            others_.push_back(store().save(note(text), true));
        }
        store().saveTagPreference(TagPreference{Uuid::random(), "home", "house", true}, true);
        store().saveTagPreference(TagPreference{Uuid::random(), "work", "folderglyph", false}, true);
        reopen();
    }
    NoteRepository& opened() { return store(); }
    Strings titles(const std::vector<Note>& notes) {
        Strings out;
        for (const auto& n : notes) out.push_back(n.title);
        std::sort(out.begin(), out.end());
        return out;
    }
    Strings tagNames() {
        Strings out;
        for (const auto& preference : store().tagPreferences()) out.push_back(preference.name);
        std::sort(out.begin(), out.end());
        return out;
    }

    Note groceries_;
    std::vector<Note> others_;
};

TEST_F(UndecodableRecordTest, AnIllFormedByteInANoteLeavesItOutOfEveryListAndNamesIt) {
    fill();
    // The high bit of the "q": a lead byte followed by plain letters.
    DamagedDatabase(file()).flipBit("notes", "quietbasket", 0, 7);

    ASSERT_NO_THROW(store());
    EXPECT_TRUE(store().openingReport().damagedRecords.empty());
    const Strings others{"Diary", "Harbour", "Plans", "Zanzibar"};
    EXPECT_EQ(titles(store().allNotes(false)), others);
    EXPECT_EQ(titles(store().notes(LibraryFilter::all(), "")), others);
    EXPECT_EQ(titles(store().notes(LibraryFilter::tag("home"), "")), Strings{"Harbour"});
    EXPECT_EQ(titles(store().notes(LibraryFilter::all(), "milk")), Strings{});
    EXPECT_EQ(titles(store().notes(LibraryFilter::all(), "spice")), Strings{"Zanzibar"});
    EXPECT_EQ(store().sharedNotes(LibraryFilter::all(), "", 2).size(), 2u);
    EXPECT_EQ(titles(store().backlinks(others_[0].id)), Strings{});
    // Listed again, from the cache's kept lists, it stays out.
    EXPECT_EQ(titles(store().allNotes(false)), others);

    const auto named = store().undecodableRecords();
    ASSERT_EQ(named.size(), 1u);
    EXPECT_EQ(named[0], (UndecodableRecord{"notes", groceries_.id.string(), "Groceries"}));

    // Its own read fails without a word of its text; the other notes save.
    try {
        store().note(groceries_.id);
        FAIL() << "decoded";
    } catch (const std::exception& error) {
        const std::string message = error.what();
        EXPECT_EQ(message.find("milk"), std::string::npos) << message;
        EXPECT_EQ(message.find("basket"), std::string::npos) << message;
        EXPECT_LT(message.size(), 200u) << message;
    }
    Note diary = *store().note(others_[2].id);
    diary.markdown += "\n\nmore";
    EXPECT_NO_THROW(store().save(diary, true));
    EXPECT_EQ(titles(store().allNotes(false)), others);
    EXPECT_EQ(store().undecodableRecords(), named);
}

TEST_F(UndecodableRecordTest, AnIllFormedByteInAnotherRecordHidesNoOther) {
    struct Case {
        const char* table;
        const char* bytes;
        std::function<void(UndecodableRecordTest&)> expect;
    };
    const std::vector<Case> cases = {
        {"tagPreferences", "folderglyph",
         [](UndecodableRecordTest& test) { EXPECT_EQ(test.tagNames(), Strings{"home"}); }},
        {"links", "Harbour",
         [](UndecodableRecordTest& test) {
             const auto links = test.opened().links(test.groceries_.id);
             ASSERT_EQ(links.size(), 1u);
             EXPECT_EQ(links[0].label, "Zanzibar");
             EXPECT_EQ(test.titles(test.opened().backlinks(test.others_[0].id)), Strings{"Groceries"});
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        reopen();
        files::removeRecursively(folder.path() / "Library");
        others_.clear();
        fill();
        DamagedDatabase(file()).flipBit(c.table, c.bytes, 1, 7);
        ASSERT_NO_THROW(store());
        c.expect(*this);
        EXPECT_EQ(store().allNotes(false).size(), 5u);
        const auto named = store().undecodableRecords();
        ASSERT_EQ(named.size(), 1u);
        EXPECT_EQ(named[0].table, c.table);
        EXPECT_TRUE(named[0].title.empty());
    }
}

}  // namespace
}  // namespace yelk::testing
