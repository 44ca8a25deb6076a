/*
 * Checks how a typed query becomes a full-text pattern and how filters, search and list order
 * combine over saved notes. A helper adds notes one clock second apart so list order is
 * predictable, and each list case is repeated after reopening and with a limit of two. Further
 * tests cover protected notes and sealed attachments, ordering ties, deleted notes, one index row
 * per note, searching without the row index, how many pages a first search reads, and how a note
 * row that fails to decode is left out and named.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>

#include "StoreFixture.hpp"

namespace yelk::testing {
namespace {

using Strings = std::vector<std::string>;

// Each word becomes a double-quoted prefix phrase with inner quotes doubled, and words are joined
// by AND. For example `a"b` becomes `"a""b"*`. AND, OR, NOT and NEAR are kept as literal words,
// and a word with no letter or digit, such as "-", "***" or a lone combining mark, is dropped.
TEST(SearchPattern, QuotesEachWordAsAPrefixPhrase) {
    struct Case {
        const char* query;
        const char* pattern;
    };
    for (const auto& c : {
             Case{"", ""},
             Case{" \t\n\u3000 ", ""},
             Case{"sea", R"("sea"*)"},
             Case{"  sea   sh\n", R"("sea"* AND "sh"*)"},
             Case{R"(say "hi" there)", R"("say"* AND """hi"""* AND "there"*)"},
             Case{R"(a"b)", R"("a""b"*)"},
             Case{"cats AND dogs OR NOT", R"("cats"* AND "AND"* AND "dogs"* AND "OR"* AND "NOT"*)"},
             Case{"Crème", R"("Crème"*)"},
             Case{"#work/meetings", R"("#work/meetings"*)"},
             Case{"- todo", R"("todo"*)"},
             Case{"# - \" ***", ""},
             Case{"\u0301 sea \u093E", R"("sea"*)"},  // combining marks alone are no word
             Case{"x NEAR(y", R"("x"* AND "NEAR(y"*)"},
         }) {
        EXPECT_EQ(SearchService::pattern(c.query), c.pattern) << c.query;
    }
}

class NoteQueries : public StoreTest {
protected:
    /// Saves `markdown` as a new note, changes it with `change`, and keeps it without queuing.
    Note add(const std::string& markdown, const std::function<void(Note&)>& change = {}) {
        // Advancing the clock one second before each save gives every added note a later
        // modification time than the one before, so lists put the newest first.
        Note n = note(markdown);
        if (change) change(n);
        clock->advance(1);
        n.modifiedAt = clock->now();
        // Saved unqueued, so the modification time set here is the one stored.
        return store().save(n, false);
    }
    Strings titles(const LibraryFilter& filter, const std::string& query = "") {
        Strings out;
        for (const auto& n : store().notes(filter, query)) out.push_back(n.title);
        return out;
    }
};

// Pinned notes come first, then newest first: Standup, then Two spaces back to Crème brûlée.
// Archived, trashed and deleted notes stay out of the full list.
TEST_F(NoteQueries, FiltersAndSearchInListOrder) {
    add("# Crème brûlée\nA recipe #food/dessert");
    add("# Standup\n- [ ] send notes\n#work/meetings", [](Note& n) { n.isPinned = true; });
    add("# Workshop\nplanning #workshop");
    add("# Upper\n#Work");
    add("# Plain\nno tags at all\n- [x] done already");
    add("# Indented\n    * [ ] inner task\n#work");
    add("# Numbered\n1. [ ] not a bullet task\n- [x] done");
    add("# Two spaces\n-  [ ] two spaces");
    add("# Old project\n#work archived", [](Note& n) { n.isArchived = true; });
    add("# Thrown away\n- [ ] task #work", [](Note& n) {
        n.isArchived = true;
        n.isTrashed = true;
    });
    add("# Binned\nin the trash", [](Note& n) { n.isTrashed = true; });
    add("# Tombstone\n#work creme", [](Note& n) { n.isDeleted = true; });

    struct Case {
        LibraryFilter filter;
        std::string query;
        Strings titles;
    };
    // Tasks match only an open "[ ]" box after a bullet with one space, even when indented, so
    // numbered items and "-  [ ]" do not count. Tags match case-sensitively and include children.
    // Search ignores case and accents.
    for (const auto& c : std::vector<Case>{
             {LibraryFilter::all(), "",
              {"Standup", "Two spaces", "Numbered", "Indented", "Plain", "Upper", "Workshop", "Crème brûlée"}},
             {LibraryFilter::untagged(), "", {"Two spaces", "Numbered", "Plain"}},
             {LibraryFilter::tasks(), "", {"Standup", "Indented"}},
             {LibraryFilter::tag("work"), "", {"Standup", "Indented"}},
             {LibraryFilter::tag("work/meetings"), "", {"Standup"}},
             {LibraryFilter::tag("Work"), "", {"Upper"}},
             {LibraryFilter::tag("food"), "", {"Crème brûlée"}},
             {LibraryFilter::archive(), "", {"Old project"}},
             {LibraryFilter::trash(), "", {"Binned", "Thrown away"}},
             {LibraryFilter::all(), "creme", {"Crème brûlée"}},
             {LibraryFilter::all(), "BRULEE recipe", {"Crème brûlée"}},
             {LibraryFilter::all(), "dessert", {"Crème brûlée"}},
             {LibraryFilter::all(), "work", {"Standup", "Indented", "Upper", "Workshop"}},
             {LibraryFilter::tasks(), "send", {"Standup"}},
             {LibraryFilter::tasks(), "plain", {}},
             {LibraryFilter::trash(), "task", {"Thrown away"}},
             {LibraryFilter::all(), "tombstone", {}},
             {LibraryFilter::all(), "creme -", {"Crème brûlée"}},
             {LibraryFilter::all(), "creme \u0301", {"Crème brûlée"}},
             {LibraryFilter::all(), "nothingmatches", {}},
         }) {
        // The error message carries the filter's title and the query, so a failing case can be
        // told apart.
        EXPECT_EQ(titles(c.filter, c.query), c.titles) << c.filter.title() << " / " << c.query;
        // A store just opened has decoded no note yet, and its first list
        // reads the notes with their rows; a list cut short decodes only the
        // notes it keeps.
        reopen();
        EXPECT_EQ(titles(c.filter, c.query), c.titles) << c.filter.title() << " / " << c.query << ", just opened";
        reopen();
        // A limit of two must return the first two of the full list, or all of a shorter list.
        const Strings firstTwo(c.titles.begin(), c.titles.begin() + std::min<std::size_t>(2, c.titles.size()));
        Strings shortList;
        for (const auto& n : store().sharedNotes(c.filter, c.query, 2)) shortList.push_back(n->title);
        EXPECT_EQ(shortList, firstTwo) << c.filter.title() << " / " << c.query << ", two, just opened";
    }
}

TEST_F(NoteQueries, WordsMatchAsPrefixesInAnyColumn) {
    add("# Beach day\nwalked along the seashore #shells");
    add("# Other\nsea only");
    // Every word must prefix some word of the note: "sea" and "sh" match seashore and shells,
    // while the other note has nothing starting with "sh".
    EXPECT_EQ(titles(LibraryFilter::all(), "sea sh"), Strings{"Beach day"});
    EXPECT_EQ(titles(LibraryFilter::all(), "beach shell"), Strings{"Beach day"});
}

TEST_F(NoteQueries, QuotesAndOperatorsInTheQueryAreSearchedAsText) {
    add("# Quotes\nhe said \"hello\" AND left");
    add("# Other\nsomething else");
    EXPECT_EQ(titles(LibraryFilter::all(), "\"hello\""), Strings{"Quotes"});
    // The quotes stay part of the words, so all three words, `hello"`, `OR` and `"something`,
    // would have to appear, and no note has them all.
    EXPECT_EQ(titles(LibraryFilter::all(), "hello\" OR \"something"), Strings{});
    EXPECT_EQ(titles(LibraryFilter::all(), "AND"), Strings{"Quotes"});
    EXPECT_EQ(titles(LibraryFilter::all(), "NOT"), Strings{});
    // A column prefix is searched as plain text, not as a column filter, so it matches nothing.
    EXPECT_EQ(titles(LibraryFilter::all(), "title:quotes"), Strings{});
}

TEST_F(NoteQueries, AProtectedNoteIsFoundByTitleAndTagsOnly) {
    Note sealed = protectedNote("Secret diary");
    sealed.tags = {"private/journal"};
    store().save(sealed, false);
    Attachment scan(Uuid::random(), sealed.id, "scan.png", "S.png", "public.png");
    scan.extractedText = "attachmentword";
    NoteRepositoryProbe::execute(store(), "INSERT INTO attachments VALUES (?,?,?)",
                                 db::args(scan.id.string(), sealed.id.string(), encodedRecord(scan)));
    // Saved again after the attachment row is added, so the note's search row is rebuilt with its
    // attachments in view.
    store().save(sealed, false);
    EXPECT_EQ(titles(LibraryFilter::all(), "diary"), Strings{"Secret diary"});
    EXPECT_EQ(titles(LibraryFilter::all(), "journal"), Strings{"Secret diary"});
    EXPECT_EQ(titles(LibraryFilter::all(), "attachmentword"), Strings{});
    EXPECT_EQ(titles(LibraryFilter::tasks()), Strings{});
    // The parent tag matches the child tag "private/journal".
    EXPECT_EQ(titles(LibraryFilter::tag("private")), Strings{"Secret diary"});
}

TEST_F(NoteQueries, AttachmentTextIsSearchableUnlessSealed) {
    Note owner = add("# Receipt");
    Attachment clear(Uuid::random(), owner.id, "a.png", "A.png", "public.png");
    clear.extractedText = "invoicenumber";
    // Marked encrypted, so its extracted text must not reach the index even though it has some.
    Attachment sealed(Uuid::random(), owner.id, "b.png", "B.sealed", "public.png");
    sealed.extractedText = "sealedword";
    sealed.isEncrypted = true;
    for (const auto& a : {clear, sealed}) {
        NoteRepositoryProbe::execute(store(), "INSERT INTO attachments VALUES (?,?,?)",
                                     db::args(a.id.string(), owner.id.string(), encodedRecord(a)));
    }
    store().save(owner, false);
    EXPECT_EQ(titles(LibraryFilter::all(), "invoicenumber"), Strings{"Receipt"});
    EXPECT_EQ(titles(LibraryFilter::all(), "sealedword"), Strings{});
    // The indexed attachments column holds only the clear attachment's text.
    EXPECT_EQ(dump("SELECT attachments AS c0 FROM search"), Strings{"invoicenumber|"});
}

TEST_F(NoteQueries, TiesInModificationTimeFollowTheIdText) {
    Strings ids;
    for (int i = 0; i < 5; ++i) {
        Note n = note("# Same time");
        n.modifiedAt = Date{1000};
        // All five share one time, so their order falls to the id strings, sorted ascending here
        // for comparison.
        ids.push_back(store().save(n, false).id.string());
    }
    std::sort(ids.begin(), ids.end());
    Strings listed;
    for (const auto& n : store().notes(LibraryFilter::all(), "")) listed.push_back(n.id.string());
    EXPECT_EQ(listed, ids);
}

TEST_F(NoteQueries, DeletedNotesAreReadByIdButNeverListed) {
    Note n = add("# Ephemeral\nwordofthemoment");
    Note kept = add("# Kept", [](Note& k) { k.isArchived = true; });
    Note trashed = add("# Trashed", [](Note& t) { t.isTrashed = true; });
    n.isDeleted = true;
    store().save(n, true);
    EXPECT_EQ(titles(LibraryFilter::all(), "wordofthemoment"), Strings{});
    EXPECT_EQ(titles(LibraryFilter::trash()), Strings{"Trashed"});
    EXPECT_TRUE(store().note(n.id)->isDeleted);
    EXPECT_FALSE(store().note(Uuid::random()));

    auto ids = [](const std::vector<Note>& notes) {
        std::vector<Uuid> out;
        for (const auto& x : notes) out.push_back(x.id);
        std::sort(out.begin(), out.end());
        return out;
    };
    std::vector<Uuid> live{kept.id, trashed.id};
    std::vector<Uuid> every{kept.id, trashed.id, n.id};
    std::sort(live.begin(), live.end());
    std::sort(every.begin(), every.end());
    // allNotes(false) leaves out deleted notes but keeps archived and trashed ones, while
    // allNotes(true) includes the deleted note as well.
    EXPECT_EQ(ids(store().allNotes(false)), live);
    EXPECT_EQ(ids(store().allNotes(true)), every);
}

TEST_F(NoteQueries, SearchServiceSearchesLikeTheStore) {
    add("# Alpha\nfirst");
    add("# Beta\nsecond");
    SearchService service;
    auto found = service.search("sec", LibraryFilter::all(), store());
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found.front().title, "Beta");
}

TEST_F(NoteQueries, EachSavedNoteHasExactlyOneIndexRow) {
    Note n = add("# Edited\nfirst words");
    for (int i = 0; i < 3; ++i) {
        n.markdown = "# Edited\nversion " + std::to_string(i);
        // Each edit replaces the note's search row, so only the last version is indexed and the
        // first words no longer match.
        n = store().save(n, true);
    }
    EXPECT_EQ(dump("SELECT body AS c0 FROM search"), Strings{"# Edited\nversion 2|"});
    EXPECT_EQ(titles(LibraryFilter::all(), "first"), Strings{});
}

// The ids of the matches come from an index of the full-text rows when the
// library has it, and from the rows themselves when it does not (a library
// opened read-only cannot add it): the same notes either way.
TEST_F(NoteQueries, SearchFindsTheSameNotesWithOrWithoutTheRowIndex) {
    add("# Harbor\nboats in the harbor #sea");
    Note edited = add("# Lantern\nan old lantern");
    add("# Both\nharbor lantern");
    edited.markdown = "# Lantern\nan old lantern by the harbor";
    // Saved unqueued, so Lantern keeps its older time and stays behind Both, giving the order
    // Both, Lantern, Harbor.
    store().save(edited, false);  // its full-text row is written anew
    const Strings expected{"Both", "Lantern", "Harbor"};
    EXPECT_EQ(titles(LibraryFilter::all(), "harb"), expected);
    // Without the row index, search must fall back to reading the full-text rows and still return
    // the same notes.
    NoteRepositoryProbe::execute(store(), "DROP INDEX search_row_note");
    EXPECT_EQ(titles(LibraryFilter::all(), "harb"), expected);
    // With no note decoded yet, the notes are read with their rows.
    NoteRepositoryProbe::forgetDecodedNotes(store());
    EXPECT_EQ(titles(LibraryFilter::all(), "harb"), expected);
    // After reopening, the row index exists again, as the schema check below shows.
    reopen();
    EXPECT_EQ(titles(LibraryFilter::all(), "harb"), expected);
    EXPECT_EQ(dump("SELECT name AS c0 FROM sqlite_schema WHERE name = 'search_row_note'"), Strings{"search_row_note|"});
}

// The first search of a store just opened reads the matching notes' rows and
// little more: not the text of each match a second time from the full-text
// table's rows, which would double what a search of long notes reads.
TEST_F(NoteQueries, TheFirstSearchAfterOpeningReadsEachMatchOnce) {
    std::string longText;
    while (longText.size() < 40000) longText += "words of a long note about the harbor and more ";
    for (int i = 0; i < 20; ++i) add("# Long " + std::to_string(i) + "\n" + longText);
    reopen();
    // The payloads' total size in whole pages is the least a search that reads every payload once
    // must read.
    const auto payloadPages = NoteRepositoryProbe::database(store()).read([](db::Connection& db) {
        const auto row = db.row("SELECT sum(length(payload)) AS bytes, (SELECT page_size FROM pragma_page_size()) AS size "
                                "FROM notes");
        return row->integer("bytes") / row->integer("size");
    });
    const auto pagesRead = [&] {
        return NoteRepositoryProbe::database(store()).read([](db::Connection& db) {
            int current = 0, highest = 0;
            // Cache misses count pages read from the file, so the difference around the search is
            // what the search read.
            sqlite3_db_status(db.handle(), SQLITE_DBSTATUS_CACHE_MISS, &current, &highest, 0);
            return current;
        });
    };
    const int before = pagesRead();
    ASSERT_EQ(store().notes(LibraryFilter::all(), "harbor").size(), 20u);
    // The payloads' pages, plus a few of indexes and tables.
    EXPECT_LT(pagesRead() - before, payloadPages + 60) << "payload pages: " << payloadPages;
}

// A damaged row still fails every library-wide read, as strict decoding
// wants, but the error names the note, so the user knows which one it is.
TEST_F(NoteQueries, ADamagedNoteRowIsLeftOutOfEveryListAndNamed) {
    add("# Garden\nbulbs #plants");
    // The title column as the damaged row holds it, and how the note is named.
    struct Row {
        std::string title;
        std::string named;
    };
    // The damaged row's title column is either the real title or empty, and the error names the
    // note by that title, or as untitled when it is empty.
    for (const auto& row : {Row{"Groceries", "The note “Groceries”"}, Row{"", "An untitled note"}}) {
        SCOPED_TRACE(row.named);
        Note damaged = add("# Groceries\nmilk and bread #plants");
        // Makes only the payload undecodable, leaving the id and title columns readable so the
        // note can still be named.
        NoteRepositoryProbe::execute(store(),
                                     "UPDATE notes SET payload = CAST('nonsense' AS BLOB), title = ? WHERE id = ?",
                                     db::args(row.title, damaged.id.string()));
        const auto before = savedState();
        const std::vector<std::pair<std::string, std::function<std::vector<Note>()>>> reads = {
            {"list", [&] { return store().notes(LibraryFilter::all(), ""); }},
            {"search", [&] { return store().notes(LibraryFilter::tag("plants"), "milk"); }},
            {"first search after opening", [&] {
                 reopen();
                 return store().notes(LibraryFilter::all(), "milk");
             }},
            {"every note", [&] { return store().allNotes(false); }},
        };
        for (const auto& [name, read] : reads) {
            const auto notes = read();
            EXPECT_TRUE(std::none_of(notes.begin(), notes.end(), [&](const Note& n) { return n.id == damaged.id; }))
                << name;
            // Each read records the damaged row by table, id and title column, without failing the
            // whole list.
            EXPECT_EQ(store().undecodableRecords(),
                      (std::vector<UndecodableRecord>{{"notes", damaged.id.string(), row.title}}))
                << name;
        }
        // The whole library's snapshot reads every record and names the one that does not decode.
        try {
            store().snapshot();
            ADD_FAILURE() << "the snapshot read the damaged row";
        } catch (const json::DecodingError& error) {
            const std::string expected = row.named + " (ID " + damaged.id.string() + ") is damaged: ";
            // rfind at position 0 checks that the message begins with the expected name and id.
            EXPECT_EQ(std::string(error.what()).rfind(expected, 0), 0u) << error.what();
        }
        EXPECT_EQ(savedState(), before);
        // A tag rename renames the notes that decode and leaves the damaged row as it is.
        store().renameTag("plants", "flowers", {});
        EXPECT_EQ(titles(LibraryFilter::tag("flowers")), Strings{"Garden"});
        store().renameTag("flowers", "plants", {});
        // Removes the damaged row so the next round's record lists only the new damaged note.
        NoteRepositoryProbe::execute(store(), "DELETE FROM notes WHERE id = ?", db::args(damaged.id.string()));
    }
}

}  // namespace
}  // namespace yelk::testing
