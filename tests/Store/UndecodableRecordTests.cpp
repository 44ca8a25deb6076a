// A record whose stored text holds one ill-formed byte (one bit flipped on
// the disk, which SQLite's checks cannot see): every list leaves it out and
// the store names it; every other record works; no error shows its text.

#include <gtest/gtest.h>

#include <algorithm>

#include <sqlite3.h>

#include "Platform/Files.hpp"
#include "Platform/Json.hpp"
#include "StoreFixture.hpp"
#include "Support/DamagedDatabase.hpp"
#include "YelkCore/Store/AttachmentService.hpp"
#include "YelkCore/Store/NoteCopy.hpp"
#include "YelkCore/Store/YelkError.hpp"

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

/// Where `part` begins in the stored record of `note`, as the store writes it.
std::size_t placeInRecord(const Note& note, const std::string& part) {
    const std::string payload = json::dump(note.toJson());
    const std::size_t at = payload.find(part);
    EXPECT_NE(at, std::string::npos) << part;
    return at;
}

// One bit of a note's stored record flipped, as a disk flips it: the record
// stays out of the lists and in the file as it is, and its text comes back
// once, as a note of its own whose title line ends in "(recovered)", with
// the one damaged character shown as it now reads.
TEST_F(UndecodableRecordTest, ANoteWhoseRecordOneBitHidesComesBackOnceAsARecoveredNote) {
    struct Case {
        const char* what;
        std::string part;  // the bytes of the record holding the bit
        std::size_t at;    // the byte within them
        int bit;
        std::string from, to;  // the text as it comes back: `from` reads as `to`
        bool keepsCreation = true;
    };
    const std::vector<Case> cases = {
        {"a key's letter", "\"revision\"", 1, 2, "", ""},
        {"an ill-formed byte in the text", "quietbasket", 0, 7, "quietbasket", "\uFFFD" "uietbasket"},
        {"a raw control character in the text", "Zanzibar]]", 0, 6, "[[Zanzibar", "[[\uFFFD" "anzibar"},
        {"a letter become a quote", "basket", 0, 6, "basket", "\"asket"},
        {"a bracket become a backslash", "Harbour]]", 7, 0, "Harbour]]", "Harbour\uFFFD"},
        {"an escape's letter", "\\n\\nmilk", 3, 0, "\n\nmilk", "\n\uFFFDmilk"},
        {"the text's closing quote", "\",\"modifiedAt\"", 0, 6, "", ""},
        {"a digit of a date", "\"createdAt\":7", 12, 6, "", "", false},
        {"a letter of a literal", "\"isArchived\":true", 14, 0, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reopen();
        files::removeRecursively(folder.path() / "Library");
        others_.clear();
        fill();
        {
            // Archived, so that what the record and the row keep of its place shows.
            Note archived = *store().note(groceries_.id);
            archived.isArchived = true;
            groceries_ = store().save(archived, true);
            reopen();
        }
        const std::size_t at = placeInRecord(groceries_, c.part) + c.at;
        DamagedDatabase(file()).flipBit("notes", json::dump(groceries_.toJson()), at, c.bit);

        ASSERT_EQ(store().allNotes(false).size(), 4u);
        const auto named = store().undecodableRecords();
        ASSERT_EQ(named.size(), 1u);
        const auto told = NoteCopy::recoverUndecodable(store(), named).records;
        ASSERT_EQ(told.size(), 1u);
        EXPECT_EQ(told[0].recoveredAs, "Groceries (recovered)");

        std::string expected = groceries_.markdown;
        if (!c.from.empty()) expected.replace(expected.find(c.from), c.from.size(), c.to);
        std::vector<Note> recovered;
        for (const auto& n : store().allNotes(true)) {
            if (n.id != groceries_.id && n.title.starts_with("Groceries")) recovered.push_back(n);
        }
        ASSERT_EQ(recovered.size(), 1u);
        EXPECT_EQ(recovered[0].title, "Groceries (recovered)");
        EXPECT_EQ(recovered[0].markdown, NoteCopy::titledText(expected, " (recovered)"));
        EXPECT_EQ(recovered[0].modifiedAt, groceries_.modifiedAt);
        if (c.keepsCreation) {
            EXPECT_EQ(recovered[0].createdAt, groceries_.createdAt);
        }
        EXPECT_TRUE(recovered[0].isArchived);
        EXPECT_FALSE(recovered[0].isTrashed);

        // The record stays as it is, beside it; the next opening makes no second note.
        EXPECT_THROW(store().note(groceries_.id), json::DecodingError);
        reopen();
        ASSERT_EQ(store().allNotes(false).size(), 5u);
        const auto again = NoteCopy::recoverUndecodable(store(), store().undecodableRecords()).records;
        ASSERT_EQ(again.size(), 1u);
        EXPECT_EQ(again[0].recoveredAs, "Groceries (recovered)");
        EXPECT_EQ(store().allNotes(true).size(), 5u);
    }
}

// A protected note comes back only sealed, when its envelope reads whole; its
// text is never written in the clear.
TEST_F(UndecodableRecordTest, AProtectedNoteComesBackSealedOnlyWhenItsEnvelopeReads) {
    Note sealed = note("");
    sealed.title = "Sealed plans";
    sealed.encryption = EncryptionEnvelope{1, Data(16, 7), 1000, Data(40, 9), Data(64, 3)};
    struct Case {
        const char* what;
        std::string part;
        std::size_t at;
        int bit;
        bool back;
    };
    const std::vector<Case> cases = {
        {"a key of the envelope", "\"wrappedKey\"", 1, 0, true},
        {"a key of the note", "\"revision\"", 1, 2, true},
        {"the envelope's bytes", "\"salt\":\"", 9, 7, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reopen();
        files::removeRecursively(folder.path() / "Library");
        const Note stored = store().save(sealed, true);
        reopen();
        DamagedDatabase(file()).flipBit("notes", json::dump(stored.toJson()), placeInRecord(stored, c.part) + c.at, c.bit);
        ASSERT_TRUE(store().allNotes(false).empty());
        const auto told = NoteCopy::recoverUndecodable(store(), store().undecodableRecords()).records;
        ASSERT_EQ(told.size(), 1u);
        const auto all = store().allNotes(false);
        if (!c.back) {
            EXPECT_TRUE(all.empty());
            EXPECT_TRUE(told[0].recoveredAs.empty());
            continue;
        }
        ASSERT_EQ(all.size(), 1u);
        EXPECT_EQ(told[0].recoveredAs, "Sealed plans (recovered)");
        EXPECT_EQ(all[0].title, "Sealed plans (recovered)");
        EXPECT_TRUE(all[0].markdown.empty());
        EXPECT_EQ(all[0].encryption, sealed.encryption);
    }
}

/// Runs `sql` on the closed library file `path`, as another program could.
void changeClosedFile(const fs::path& path, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

// A note whose record does not decode keeps its history: its versions follow
// the note its text came back as, once, and an earlier one restores there.
TEST_F(UndecodableRecordTest, TheVersionsOfANoteWhoseRecordDoesNotDecodeFollowItsRecoveredNote) {
    fill();
    for (const char* line : {"first change", "second change", "third change"}) {
        clock->advance(NoteRepository::historyCoalescingInterval + 1);
        Note edited = *store().note(groceries_.id);
        edited.markdown += std::string("\n") + line;
        groceries_ = store().save(edited, true);
    }
    const auto versions = store().noteHistory(groceries_.id);
    ASSERT_EQ(versions.size(), 3u);
    reopen();
    DamagedDatabase(file()).flipBit("notes", json::dump(groceries_.toJson()), placeInRecord(groceries_, "\"revision\"") + 1, 2);

    ASSERT_EQ(store().allNotes(false).size(), 4u);
    const auto told = NoteCopy::recoverUndecodable(store(), store().undecodableRecords()).records;
    ASSERT_EQ(told.size(), 1u);
    const auto notes = store().notes(LibraryFilter::all(), "");
    const auto recovered = std::find_if(notes.begin(), notes.end(), [](const Note& n) { return n.title == "Groceries (recovered)"; });
    ASSERT_NE(recovered, notes.end());
    const auto history = store().noteHistory(recovered->id);
    ASSERT_EQ(history.size(), versions.size());
    for (std::size_t i = 0; i < history.size(); ++i) {
        EXPECT_EQ(history[i].recordedAt, versions[i].recordedAt);
        EXPECT_EQ(history[i].title, versions[i].title);
        EXPECT_EQ(history[i].noteID, recovered->id);
    }
    // The oldest version restores into the recovered note, never the damaged record.
    const Note restored = store().restoreVersion(history.back().id, std::nullopt);
    EXPECT_EQ(restored.id, recovered->id);
    EXPECT_NE(restored.markdown.find("milk quietbasket"), std::string::npos);
    EXPECT_EQ(restored.markdown.find("first change"), std::string::npos);

    // Another opening brings back nothing twice.
    reopen();
    store().allNotes(false);
    NoteCopy::recoverUndecodable(store(), store().undecodableRecords());
    EXPECT_EQ(store().noteHistory(recovered->id).size(), versions.size() + 1);  // and the one before the restore
}

// A note's files copied with the text it comes back as make no version of
// their own: its history holds the versions the user made, and no more.
TEST_F(UndecodableRecordTest, TheFilesOfARecoveredNoteAddNoVersionToItsHistory) {
    fill();
    for (int i = 0; i < 3; ++i) {
        const fs::path picked = folder.path() / ("Picked " + std::to_string(i) + ".txt");
        files::writeAtomically(picked, "File " + std::to_string(i));
        clock->advance(NoteRepository::historyCoalescingInterval + 1);
        const Attachment attached = AttachmentService().insert(picked, groceries_.id, store());
        Note linked = *store().note(groceries_.id);
        linked.markdown += "\n![File](yelk-asset://" + attached.id.string() + ")";
        groceries_ = store().save(linked, true);
    }
    const auto versions = store().noteHistory(groceries_.id);
    ASSERT_FALSE(versions.empty());
    reopen();
    DamagedDatabase(file()).flipBit("notes", json::dump(groceries_.toJson()), placeInRecord(groceries_, "\"revision\"") + 1, 2);

    ASSERT_EQ(store().allNotes(false).size(), 4u);
    NoteCopy::recoverUndecodable(store(), store().undecodableRecords());
    const auto notes = store().notes(LibraryFilter::all(), "");
    const auto recovered = std::find_if(notes.begin(), notes.end(), [](const Note& n) { return n.title == "Groceries (recovered)"; });
    ASSERT_NE(recovered, notes.end());
    EXPECT_EQ(store().attachments(recovered->id).size(), 3u);
    EXPECT_EQ(store().noteHistory(recovered->id).size(), versions.size());
}

// A stored row whose columns are not of the kinds the store writes (a row of
// another table met through a page pointer gone astray) is damage: an edit of
// its note is saved, the version left out and the damage told.
TEST_F(UndecodableRecordTest, AVersionRowOfAnotherKindKeepsNoEditFromBeingSaved) {
    fill();
    clock->advance(NoteRepository::historyCoalescingInterval + 1);
    Note edited = *store().note(groceries_.id);
    edited.markdown += "\nan edit";
    groceries_ = store().save(edited, true);
    ASSERT_EQ(store().noteHistory(groceries_.id).size(), 1u);
    reopen();
    changeClosedFile(file(), "UPDATE noteHistory SET recorded = 'not a time' WHERE noteID = '" +
                                 groceries_.id.string() + "'");

    int told = 0;
    store().onDamage([&] { ++told; });
    Note again = *store().note(groceries_.id);
    again.markdown += "\nanother edit";
    Note saved;
    try {
        saved = store().save(again, true);
    } catch (const std::exception& error) {
        FAIL() << "the edit was refused: " << error.what();
    }
    EXPECT_EQ(store().note(groceries_.id)->markdown, again.markdown);
    EXPECT_GE(told, 1);
}

}  // namespace
}  // namespace yelk::testing
