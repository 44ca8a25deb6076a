// One bit of a row's key changed on the disk: the key index no longer
// holds the row's key, and building it again over the row would keep the
// damaged key. What the row holds of itself (the id its payload names, a
// history file's digest of its bytes) outranks it: the row goes back under
// its own key, so an attachment opens from the link its note holds, a
// version, a tag setting and a kept history file stay where their ids name
// them, and a queue entry that names no record has its change queued again.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "DamagedFileFixture.hpp"
#include "Support/DamagedDatabase.hpp"

namespace yelk::testing {
namespace {

class RowKeyTest : public DamagedFileTest {
protected:
    /// One record of each table whose rows hold their own key, read from
    /// the library as it was made: its key, and what follows the key in its
    /// row, which places the key on the table's own pages.
    struct Row {
        std::string table, key, following;
    };
    std::vector<Row> oneRowOfEach() {
        const auto first = [&](const std::string& sql) {
            const auto rows = dump(sql);
            EXPECT_FALSE(rows.empty()) << sql;
            return rows.empty() ? std::string() : rows.front().substr(0, rows.front().size() - 1);
        };
        const std::string attachment = first("SELECT id AS c0 FROM attachments ORDER BY id");
        const std::string noteOfAttachment = first("SELECT noteID AS c0 FROM attachments WHERE id = '" + attachment + "'");
        const std::string version = first("SELECT id AS c0 FROM noteHistory ORDER BY id");
        const std::string noteOfVersion = first("SELECT noteID AS c0 FROM noteHistory WHERE id = '" + version + "'");
        const std::string note = first("SELECT id AS c0 FROM notes WHERE title = 'Note 7'");
        const std::string asset = first("SELECT id AS c0 FROM historyAssets ORDER BY id");
        const std::string tag = first("SELECT id AS c0 FROM tagPreferences ORDER BY id");
        return {
            {"attachments", attachment, noteOfAttachment},
            {"noteHistory", version, noteOfVersion},
            {"notes", note, "Note 7"},
            {"historyAssets", asset, "attached"},
            {"tagPreferences", tag, "{"},
            {"pending", "attachment-" + attachment, "Attachment"},
        };
    }

    /// A bit of the character `c` whose flip leaves a character of the same
    /// kind (a digit or letter of an id's), or, with `breakingForm`, one
    /// that no id holds.
    static int bitOf(char c, bool breakingForm) {
        for (int bit = 0; bit < 7; ++bit) {
            const auto flipped = static_cast<unsigned char>(c ^ (1 << bit));
            const bool hex = std::isdigit(flipped) || (flipped >= 'A' && flipped <= 'F') || (flipped >= 'a' && flipped <= 'f');
            if (hex != breakingForm && std::isprint(flipped)) return bit;
        }
        return 0;
    }
};

TEST_F(RowKeyTest, ARowWhoseKeyLostABitGoesBackUnderItsOwnKey) {
    const std::vector<std::string> tables{"attachments", "noteHistory", "notes", "historyAssets", "tagPreferences", "pending"};
    for (const bool breakingForm : {false, true}) {
        for (std::size_t which = 0; which < tables.size(); ++which) {
            SCOPED_TRACE(tables[which] + (breakingForm ? ", an id of no id's form" : ", an id of an id's form"));
            fillAndDamage([](const DamagedDatabase&) {});
            const auto row = oneRowOfEach().at(which);
            ASSERT_EQ(row.table, tables[which]);
            const std::string revision =
                row.table == "pending" ? dump("SELECT CAST(revision AS TEXT) AS c0 FROM pending WHERE recordName = '" +
                                              row.key + "'").at(0)
                                       : std::string();
            const std::string count = "SELECT CAST(count(*) AS TEXT) AS c0 FROM " + row.table;
            const auto countBefore = dump(count);
            reopen();
            // A character of the id itself, past a queue entry's kind.
            const std::size_t at = row.table == "pending" ? std::string("attachment-").size() + 2 : 2;
            DamagedDatabase(file()).flipBit(row.table, row.key + row.following, at, bitOf(row.key[at], breakingForm));

            ASSERT_NO_THROW(store());
            EXPECT_FALSE(store().refusesWrites());
            const std::string keyColumn = row.table == "pending" ? "recordName" : "id";
            EXPECT_EQ(dump("SELECT CAST(count(*) AS TEXT) AS c0 FROM " + row.table + " WHERE " + keyColumn + " = '" +
                           row.key + "'"),
                      std::vector<std::string>{"1|"});
            EXPECT_EQ(dump(count), countBefore);
            if (row.table == "pending") {
                EXPECT_EQ(dump("SELECT CAST(revision AS TEXT) AS c0 FROM pending WHERE recordName = '" + row.key + "'"),
                          std::vector<std::string>{revision});
            }
            if (row.table == "attachments") {
                // The link its note holds opens it.
                const auto attachment = store().attachment(*Uuid::parse(row.key));
                EXPECT_TRUE(attachment && attachment->id.string() == row.key);
            }
            if (row.table == "noteHistory") {
                EXPECT_TRUE(store().noteVersion(*Uuid::parse(row.key)).has_value());
            }
            if (row.table == "notes") {
                // Saved again, the note keeps its one row.
                Note edited = *store().note(*Uuid::parse(row.key));
                edited.markdown += "\nSaved after the damage.";
                EXPECT_NO_THROW(store().save(edited, true));
                EXPECT_EQ(dump(count), countBefore);
            }
            EXPECT_FALSE(store().checkIntegrity().damaged());
            // And so it stays at the next opening (a history file no version
            // named would be dropped there).
            reopen();
            EXPECT_EQ(dump("SELECT CAST(count(*) AS TEXT) AS c0 FROM " + row.table + " WHERE " + keyColumn + " = '" +
                           row.key + "'"),
                      std::vector<std::string>{"1|"});
        }
    }
}

// One bit of a note's flag columns changed on the disk: the lists' indexes,
// built again over the row, would show the note where the damaged column
// says (in the Trash, or deleted for good, out of every list). What its
// payload holds outranks the column: the note stays where it was.
TEST_F(RowKeyTest, ANoteFlagThatLostABitTakesWhatItsPayloadSays) {
    // A note row's header ends with the types of its flags, one byte each
    // (8 for 0, 9 for 1) before its id, the first of its values: pinned,
    // archived, trashed, deleted, then protected.
    const std::pair<const char*, std::size_t> flags[] = {{"pinned", 5}, {"archived", 4}, {"trashed", 3}, {"deleted", 2}};
    for (const auto& [flag, before] : flags) {
        SCOPED_TRACE(flag);
        fillAndDamage([](const DamagedDatabase&) {});
        const auto rows = dump("SELECT id AS c0 FROM notes WHERE title = 'Note 7'");
        ASSERT_EQ(rows.size(), 1u);
        const std::string id = rows.front().substr(0, rows.front().size() - 1);
        const std::string columns = "SELECT CAST(pinned AS TEXT) || archived || trashed || deleted AS c0 FROM notes";
        const auto columnsBefore = dump(columns + " WHERE id = '" + id + "'");
        ASSERT_EQ(columnsBefore, std::vector<std::string>{"0000|"});
        reopen();
        DamagedDatabase damaged(file());
        // Where the id lies: flipped and put back.
        const std::uint64_t idAt = damaged.flipBit("notes", id + "Note 7", 0, 0);
        damaged.flipBitAt(idAt, 0);
        damaged.flipBitAt(idAt - before, 0);

        ASSERT_NO_THROW(store());
        EXPECT_FALSE(store().refusesWrites());
        EXPECT_EQ(dump(columns + " WHERE id = '" + id + "'"), columnsBefore);
        const auto listed = [&](const LibraryFilter& filter) {
            const auto notes = store().notes(filter, "");
            return std::any_of(notes.begin(), notes.end(), [&](const Note& note) { return note.id.string() == id; });
        };
        EXPECT_TRUE(listed(LibraryFilter::all()));
        EXPECT_FALSE(listed(LibraryFilter::trash()));
        EXPECT_FALSE(listed(LibraryFilter::archive()));
        EXPECT_FALSE(store().checkIntegrity().damaged());
    }
}

// A note's title column that lost a bit takes the title its payload holds:
// the lists, the search and the links that name the note read it again.
TEST_F(RowKeyTest, ANoteTitleThatLostABitTakesWhatItsPayloadSays) {
    fillAndDamage([](const DamagedDatabase&) {});
    const auto rows = dump("SELECT id AS c0 FROM notes WHERE title = 'Note 7'");
    ASSERT_EQ(rows.size(), 1u);
    const std::string id = rows.front().substr(0, rows.front().size() - 1);
    reopen();
    // "Note 7" as "Nnte 7".
    DamagedDatabase(file()).flipBit("notes", id + "Note 7", id.size() + 1, 0);
    {
        db::Database database(file(), NoteRepositoryProbe::migrations());
        const auto title = database.read([&](db::Connection& db) {
            return db.row("SELECT title FROM notes WHERE id = ?", db::args(id))->text("title");
        });
        ASSERT_EQ(title, "Nnte 7");
    }

    ASSERT_NO_THROW(store());
    EXPECT_EQ(dump("SELECT title AS c0 FROM notes WHERE id = '" + id + "'"), std::vector<std::string>{"Note 7|"});
    const auto found = store().notes(LibraryFilter::all(), "Note 7");
    EXPECT_TRUE(std::any_of(found.begin(), found.end(), [&](const Note& note) { return note.id.string() == id; }));
    EXPECT_FALSE(store().checkIntegrity().damaged());
}

// A queue entry may name a record that is gone by design (an attachment a
// restored version left out): it stays as it is when the queue's key index
// is built again, and only an entry that stands for a record of its kind a
// few characters away is put back under that record's name.
TEST_F(RowKeyTest, AQueueEntryOfARecordThatIsGoneStaysWhereNothingStandsForIt) {
    fillAndDamage([](const DamagedDatabase&) {});
    const std::string gone = "attachment-" + Uuid::random().string();
    const std::string attachment = dump("SELECT id AS c0 FROM attachments ORDER BY id").at(0);
    const std::string entry = "attachment-" + attachment.substr(0, attachment.size() - 1);
    reopen();
    {
        db::Database database(file(), NoteRepositoryProbe::migrations());
        database.write([&](db::Connection& db) { db.execute("INSERT INTO pending VALUES (?, 'Attachment', 4)", db::args(gone)); });
    }
    const std::string revision =
        dump("SELECT CAST(revision AS TEXT) AS c0 FROM pending WHERE recordName = '" + entry + "'").at(0);
    reopen();
    DamagedDatabase(file()).flipBit("pending", entry + "Attachment", std::string("attachment-").size() + 2, 0);

    ASSERT_NO_THROW(store());
    EXPECT_EQ(dump("SELECT CAST(revision AS TEXT) AS c0 FROM pending WHERE recordName = '" + entry + "'"),
              std::vector<std::string>{revision});
    EXPECT_EQ(dump("SELECT CAST(revision AS TEXT) AS c0 FROM pending WHERE recordName = '" + gone + "'"),
              std::vector<std::string>{"4|"});
    EXPECT_FALSE(store().checkIntegrity().damaged());
}

}  // namespace
}  // namespace yelk::testing
