#include <gtest/gtest.h>

#include "Platform/Files.hpp"
#include "StoreFixture.hpp"

namespace yelk::testing {
namespace {

using Strings = std::vector<std::string>;

// Adds nothing to StoreTest; it only gives these tests their suite name.
class LibraryDatabase : public StoreTest {};

// The library folder does not exist until store() is first called, so the assertion that follows
// proves that the first use creates it.
TEST_F(LibraryDatabase, OpeningAnEmptyFolderCreatesTheLibraryAndReopeningKeepsIt) {
    auto root = folder.path() / "Library";
    ASSERT_FALSE(files::itemExists(root));
    EXPECT_EQ(store().root(), root);
    EXPECT_EQ(store().assetsURL(), root / "Attachments");
    EXPECT_TRUE(files::isFolder(root / "Attachments"));
    EXPECT_TRUE(files::properties(root / "Library.sqlite"));
    EXPECT_EQ(NoteRepositoryProbe::database(store()).appliedMigrations(),
              (Strings{"v1", "v2-secure-search", "v3-note-history", "v4-retired-assets", "v5-history-references"}));

    // After the reopen, the saved note, the metadata row and the full-text entry for "openings"
    // must all be read back from the file.
    Note saved = store().save(note("# Kept\nacross openings"), true);
    store().setMetadata("mobile-seeded", Data{1});
    reopen();
    EXPECT_EQ(NoteRepositoryProbe::database(store()).appliedMigrations(),
              (Strings{"v1", "v2-secure-search", "v3-note-history", "v4-retired-assets", "v5-history-references"}));
    EXPECT_EQ(store().note(saved.id), saved);
    EXPECT_EQ(store().metadata("mobile-seeded"), Data{1});
    EXPECT_EQ(store().notes(LibraryFilter::all(), "openings").size(), 1u);
}

TEST_F(LibraryDatabase, TheSchemaHoldsTheMigrationsTextsAsWritten) {
    auto sql = [&](const std::string& name) {
        // Yields an empty string when no schema object has that name, so a missing table or index
        // fails the comparison instead of throwing. Each dumped row ends with "|", as the expected
        // texts show.
        auto rows = dump("SELECT sql AS c0 FROM sqlite_master WHERE name = '" + name + "'");
        return rows.empty() ? std::string() : rows.front();
    };
    // The stored CREATE text is compared byte for byte, line breaks and indentation included, so
    // any change to a migration's SQL text breaks these expectations.
    EXPECT_EQ(sql("notes"),
              "CREATE TABLE notes (id TEXT PRIMARY KEY, title TEXT NOT NULL, payload BLOB NOT NULL,\n"
              "    modified REAL NOT NULL, pinned INTEGER NOT NULL, archived INTEGER NOT NULL,\n"
              "    trashed INTEGER NOT NULL, deleted INTEGER NOT NULL, protected INTEGER NOT NULL)|");
    EXPECT_EQ(sql("notes_modified"),
              "CREATE INDEX notes_modified ON notes(deleted, trashed, archived, pinned DESC, modified DESC)|");
    EXPECT_EQ(sql("attachments"),
              "CREATE TABLE attachments (id TEXT PRIMARY KEY, noteID TEXT NOT NULL REFERENCES notes(id), payload BLOB "
              "NOT NULL)|");
    EXPECT_EQ(sql("links"),
              "CREATE TABLE links (id TEXT PRIMARY KEY, sourceID TEXT NOT NULL REFERENCES notes(id), targetID TEXT NOT "
              "NULL, payload BLOB NOT NULL)|");
    EXPECT_EQ(sql("links_target"), "CREATE INDEX links_target ON links(targetID)|");
    EXPECT_EQ(sql("tagPreferences"), "CREATE TABLE tagPreferences (id TEXT PRIMARY KEY, payload BLOB NOT NULL)|");
    EXPECT_EQ(sql("pending"),
              "CREATE TABLE pending (recordName TEXT PRIMARY KEY, kind TEXT NOT NULL, revision INTEGER NOT NULL)|");
    EXPECT_EQ(sql("metadata"), "CREATE TABLE metadata (key TEXT PRIMARY KEY, value BLOB NOT NULL)|");
    EXPECT_EQ(sql("search"),
              "CREATE VIRTUAL TABLE search USING fts5(noteID UNINDEXED, title, body, tags, attachments, "
              "tokenize='unicode61 remove_diacritics 2')|");
    EXPECT_EQ(sql("noteHistory"),
              "CREATE TABLE noteHistory (id TEXT PRIMARY KEY, noteID TEXT NOT NULL REFERENCES notes(id), recorded REAL "
              "NOT NULL, payload BLOB NOT NULL)|");
    EXPECT_EQ(sql("history_note_recorded"),
              "CREATE INDEX history_note_recorded ON noteHistory(noteID, recorded DESC)|");
    EXPECT_EQ(sql("historyAssets"), "CREATE TABLE historyAssets (id TEXT PRIMARY KEY, payload BLOB NOT NULL)|");
    EXPECT_EQ(sql("retiredAssets"), "CREATE TABLE retiredAssets (path TEXT PRIMARY KEY)|");
    NoteRepositoryProbe::database(store()).outsideTransaction([](db::Connection& db) {
        EXPECT_EQ(db.row("PRAGMA secure_delete")->integer("secure_delete"), 1);
        // The window's reads run beside the writes in write-ahead-log mode.
        EXPECT_EQ(db.row("PRAGMA journal_mode")->text("journal_mode"), "wal");
    });
}

// Simulates a library written before v3: the remaining three migrations must be applied on opening
// without losing the rows written in the older schema.
TEST_F(LibraryDatabase, TheFirstTwoMigrationsGainTheRestAndKeepTheirData) {
    auto root = folder.path() / "Library";
    files::createFolders(root);
    auto all = NoteRepositoryProbe::migrations();
    Note old = note("# Old note\nfrom an earlier version");
    old.title = "Old note";
    {
        // Opened with only the first two migrations, so the rows below use the nine-column notes
        // table and the search table as they stood then.
        db::Database early(root / "Library.sqlite", {all[0], all[1]});
        early.write([&](db::Connection& db) {
            db.execute("INSERT INTO notes VALUES (?,?,?,?,0,0,0,0,0)",
                       db::args(old.id.string(), old.title, encodedRecord(old), old.modifiedAt.unixSeconds()));
            db.execute("INSERT INTO search (noteID,title,body,tags,attachments) VALUES (?,?,?,'','')",
                       db::args(old.id.string(), old.title, old.markdown));
            db.execute("INSERT INTO metadata VALUES ('cloud-account', x'01')");
        });
        EXPECT_EQ(early.appliedMigrations(), (Strings{"v1", "v2-secure-search"}));
    }
    // Opening the full repository applies v3 to v5, and the old note must decode equal to what was
    // written.
    EXPECT_EQ(store().note(old.id), old);
    EXPECT_EQ(NoteRepositoryProbe::database(store()).appliedMigrations(),
              (Strings{"v1", "v2-secure-search", "v3-note-history", "v4-retired-assets", "v5-history-references"}));
    EXPECT_EQ(dump("SELECT name AS c0 FROM sqlite_master WHERE name IN ('noteHistory','historyAssets','retiredAssets') "
                   "ORDER BY name"),
              (Strings{"historyAssets|", "noteHistory|", "retiredAssets|"}));
    EXPECT_EQ(store().metadata("cloud-account"), Data{1});
    // The older full-text row is found and replaced by the next save.
    EXPECT_EQ(store().notes(LibraryFilter::all(), "earlier").size(), 1u);
    // Saving the edited note replaces the old full-text row: the earlier word stops matching, and
    // the search table holds exactly one row, not two.
    Note edited = old;
    edited.markdown = "# Old note\nrewritten";
    store().save(edited, true);
    EXPECT_TRUE(store().notes(LibraryFilter::all(), "earlier").empty());
    EXPECT_EQ(dump("SELECT count(*) AS c0 FROM search"), Strings{"1|"});
}

// A library marked by a migration this build does not know must fail to open with a DatabaseError
// that says it comes from a newer version.
TEST_F(LibraryDatabase, ALibraryFromANewerVersionIsRefusedUntouched) {
    auto root = folder.path() / "Library";
    store();
    reopen();
    {
        // Opened with every known migration, so the file is fully current before the unknown name
        // is added.
        db::Database newer(root / "Library.sqlite", NoteRepositoryProbe::migrations());
        newer.write([](db::Connection& db) { db.execute("INSERT INTO migrations VALUES ('v5-future')"); });
    }
    try {
        NoteRepository refused(root);
        FAIL() << "opened a library written by a newer version";
    } catch (const db::DatabaseError& error) {
        EXPECT_NE(std::string(error.what()).find("newer version of Yelk"), std::string::npos);
    }
}

// Setting nullopt removes a key and is harmless when the key is absent, while an empty Data is
// stored as a present value distinct from absent.
TEST_F(LibraryDatabase, Metadata) {
    EXPECT_EQ(store().metadata("sync-state"), std::nullopt);
    store().setMetadata("sync-state", std::nullopt);
    store().setMetadata("sync-state", Data{1, 2});
    store().setMetadata("sync-state", Data{3});
    EXPECT_EQ(store().metadata("sync-state"), Data{3});
    store().setMetadata("empty", Data{});
    EXPECT_EQ(store().metadata("empty"), Data{});
    // Removing one key leaves the others, including the empty value, in place.
    store().setMetadata("sync-state", std::nullopt);
    EXPECT_EQ(store().metadata("sync-state"), std::nullopt);
    EXPECT_EQ(store().metadata("empty"), Data{});
}

// Both inserts run in one write block. The second names a random note, so its REFERENCES
// constraint fails the block with a DatabaseError and the first row is rolled back with it.
TEST_F(LibraryDatabase, AnAttachmentRowNeedsItsNoteAndAFailedWriteLeavesNothing) {
    Note owner = store().save(note("owner"), true);
    auto before = dump("SELECT id AS c0 FROM attachments");
    Attachment orphan(Uuid::random(), Uuid::random(), "a.png", "A.png", "public.png");
    EXPECT_THROW(NoteRepositoryProbe::database(store()).write([&](db::Connection& db) {
        Attachment fine(Uuid::random(), owner.id, "b.png", "B.png", "public.png");
        db.execute("INSERT INTO attachments VALUES (?,?,?)",
                   db::args(fine.id.string(), owner.id.string(), encodedRecord(fine)));
        db.execute("INSERT INTO attachments VALUES (?,?,?)",
                   db::args(orphan.id.string(), orphan.noteID.string(), encodedRecord(orphan)));
    }),
                 db::DatabaseError);
    // No row from the failed block remains, not even the valid one inserted first.
    EXPECT_EQ(dump("SELECT id AS c0 FROM attachments"), before);
}

// A regular file stands where a parent folder is needed, so creating the library folders throws
// files::FileError.
TEST_F(LibraryDatabase, AFolderThatCannotBeCreatedFailsTheOpening) {
    testing::writeText(folder.path() / "file", "not a folder");
    EXPECT_THROW(NoteRepository(folder.path() / "file" / "Library"), files::FileError);
}

// assetURL rejects an empty name, any name with a forward or back slash, "." and "..", and
// absolute paths. Names that only begin with dots are accepted.
TEST_F(LibraryDatabase, AssetURLAcceptsOnlyOnePlainFileName) {
    Attachment a(Uuid::random(), Uuid::random(), "x", "", "public.data");
    for (const char* bad : {"", "a/b", "a\\b", ".", "..", "/etc"}) {
        a.relativePath = bad;
        EXPECT_THROW(store().assetURL(a), YelkError) << bad;
    }
    // Each accepted name maps directly under the assets folder.
    for (const char* good : {".hidden", "..x", "F00D.jpeg"}) {
        a.relativePath = good;
        EXPECT_EQ(store().assetURL(a), store().assetsURL() / good);
    }
}

// Of the three retired names, USED.png is still referenced by an attachment and keeps its file,
// OLD.png has its file deleted, and GONE.png has no file at all. Every retired row is cleared on
// the next opening.
TEST_F(LibraryDatabase, OpeningCleansRetiredFilesNoAttachmentUses) {
    Note owner = store().save(note("owner"), true);
    Attachment used(Uuid::random(), owner.id, "used.png", "USED.png", "public.png");
    NoteRepositoryProbe::execute(store(), "INSERT INTO attachments VALUES (?,?,?)",
                                 db::args(used.id.string(), owner.id.string(), encodedRecord(used)));
    for (const char* name : {"USED.png", "OLD.png"}) {
        testing::writeText(store().assetsURL() / name, "bytes");
        NoteRepositoryProbe::execute(store(), "INSERT INTO retiredAssets VALUES (?)", db::args(name));
    }
    NoteRepositoryProbe::execute(store(), "INSERT INTO retiredAssets VALUES ('GONE.png')");
    reopen();
    store();
    EXPECT_TRUE(files::itemExists(store().assetsURL() / "USED.png"));
    EXPECT_FALSE(files::itemExists(store().assetsURL() / "OLD.png"));
    EXPECT_TRUE(dump("SELECT path AS c0 FROM retiredAssets").empty());
}

// A retired name that would leave the assets folder does not stop the opening, but an explicit
// cleanup throws YelkError and leaves the row untouched.
TEST_F(LibraryDatabase, ABadRetiredNameDoesNotStopTheOpening) {
    store();
    NoteRepositoryProbe::execute(store(), "INSERT INTO retiredAssets VALUES ('../escape')");
    reopen();
    EXPECT_NO_THROW(store());
    EXPECT_THROW(store().cleanRetiredAssets(), YelkError);
    EXPECT_EQ(dump("SELECT path AS c0 FROM retiredAssets"), Strings{"../escape|"});
}

}  // namespace
}  // namespace yelk::testing

namespace yelk::testing {
namespace {

// A search must drive the list from its full-text matches (one id lookup per
// match) rather than visit every live note; a note's full-text row, the notes
// of a title and a note's links must be found without reading every row.
TEST_F(LibraryDatabase, QueriesOfLargeLibrariesUseTheirIndexes) {
    // Joins the detail column of each plan row, one per line, so the expectations can look for
    // index names and access patterns as substrings.
    auto plan = [&](const std::string& sql) {
        return NoteRepositoryProbe::database(store()).read([&](db::Connection& db) {
            std::string details;
            for (const auto& row : db.rows("EXPLAIN QUERY PLAN " + sql)) details += row.text("detail") + "\n";
            return details;
        });
    };
    // The listing query is driven by the full-text matches through the IN subquery.
    auto list = plan(
        "SELECT n.payload FROM notes n WHERE n.deleted = 0 AND n.trashed = 0 AND n.archived = 0 AND n.id IN "
        "(SELECT noteID FROM search WHERE search MATCH 'x') ORDER BY n.pinned DESC, n.modified DESC, n.id");
    // "SEARCH n USING" together with "(id=?" shows notes looked up once per matched id rather than
    // scanned in full.
    EXPECT_NE(list.find("SEARCH n USING"), std::string::npos) << list;
    EXPECT_NE(list.find("(id=?"), std::string::npos) << list;
    // The list columns of the matches come from an index: in the table they
    // follow the payload, on its overflow pages when the note is long.
    // The ids of the matches come from the small index of the full-text rows.
    auto rows = plan(
        "SELECT n.rowid, n.pinned, n.modified, n.id FROM notes n WHERE (n.deleted = 0 AND n.trashed = 0 AND "
        "n.archived = 0 AND n.id IN (SELECT c0 FROM search_content INDEXED BY search_row_note WHERE id IN "
        "(SELECT rowid FROM search WHERE search MATCH 'x')))");
    // A covering index supplies the list columns without reading the table row, where those
    // columns sit after the payload.
    EXPECT_NE(rows.find("USING COVERING INDEX notes_lookup (id=?"), std::string::npos) << rows;
    EXPECT_NE(rows.find("USING COVERING INDEX search_row_note (id=?"), std::string::npos) << rows;
    // A note's full-text row is found by note id through search_note_id instead of by reading
    // every content row.
    auto lookup = plan("SELECT id FROM search_content WHERE c0 = 'x'");
    EXPECT_NE(lookup.find("search_note_id"), std::string::npos) << lookup;
    // Wiki links find the notes of a title, and a note's own links, directly.
    auto byTitle = plan("SELECT id FROM notes WHERE title='x' AND deleted=0 AND trashed=0 LIMIT 2");
    // Title lookups, a note's outgoing links and a note's attachments each have to name their own
    // index in the plan.
    EXPECT_NE(byTitle.find("notes_title"), std::string::npos) << byTitle;
    auto bySource = plan("SELECT payload FROM links WHERE sourceID='x'");
    EXPECT_NE(bySource.find("links_source"), std::string::npos) << bySource;
    auto attachments = plan("SELECT payload FROM attachments WHERE noteID='x'");
    EXPECT_NE(attachments.find("attachments_note"), std::string::npos) << attachments;
    // The whole history in its order, read without sorting it.
    auto history = plan("SELECT payload FROM noteHistory ORDER BY recorded DESC, rowid DESC");
    // A plan with no TEMP B-TREE step reads the history already in the requested order, with no
    // sort.
    EXPECT_EQ(history.find("TEMP B-TREE"), std::string::npos) << history;
}

}  // namespace
}  // namespace yelk::testing
