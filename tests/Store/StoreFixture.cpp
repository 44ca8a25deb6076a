/*
 * Test helpers around the store: the probe reads raw rows straight from the store's database, and
 * the fixture builds protected notes and snapshots every table a save can write. Tests take a
 * snapshot before an operation and compare it afterwards, so any stray write to notes, search,
 * pending, links or history shows up.
 */
#include "StoreFixture.hpp"

#include <variant>

namespace yelk {

// Columns must be aliased c0, c1, …; each row becomes their text joined with a trailing "|", e.g.
// c0="a", c1="b" gives "a|b|".
std::vector<std::string> NoteRepositoryProbe::dump(NoteRepository& store, const std::string& sql) {
    return store.database_->read([&](db::Connection& db) {
        std::vector<std::string> out;
        db.forEachRow(sql, {}, [&](const db::Row& row) {
            std::string line;
            for (int i = 0;; ++i) {
                std::string column = "c" + std::to_string(i);
                // Stops at the first missing alias, so a gap in the numbering hides every later
                // column.
                if (!row.has(column)) break;
                line += row.text(column) + "|";
            }
            out.push_back(line);
        });
        return out;
    });
}

}  // namespace yelk

namespace yelk::testing {

Note StoreTest::protectedNote(const std::string& title, Data salt) const {
    // Markdown stays empty; title and the "private" tag are set directly rather than derived from
    // text.
    Note n = note("");
    n.title = title;
    n.tags = {"private"};
    n.encryption = EncryptionEnvelope{1, std::move(salt), 600000, Data{9, 9, 9}, Data{4, 5, 6}};
    return n;
}

std::vector<std::string> StoreTest::savedState() {
    std::vector<std::string> out;
    for (const char* sql : {
             "SELECT id AS c0, title AS c1, payload AS c2, modified AS c3, pinned AS c4, archived AS c5, trashed AS c6, "
             "deleted AS c7, protected AS c8 FROM notes ORDER BY id",
             "SELECT noteID AS c0, title AS c1, body AS c2, tags AS c3, attachments AS c4 FROM search ORDER BY noteID",
             "SELECT recordName AS c0, kind AS c1, revision AS c2 FROM pending ORDER BY recordName",
             "SELECT id AS c0, payload AS c1 FROM links ORDER BY id",
             "SELECT id AS c0, payload AS c1 FROM noteHistory ORDER BY id",
         }) {
        auto rows = dump(sql);
        out.insert(out.end(), rows.begin(), rows.end());
        // "--" closes each table so a row cannot appear to move from one table to the next
        // unnoticed.
        out.push_back("--");
    }
    return out;
}

}  // namespace yelk::testing
