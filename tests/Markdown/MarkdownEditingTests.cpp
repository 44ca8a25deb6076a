/*
 * Tests the Markdown editing helpers that work on text in UTF-16 offsets. MarkdownEditing::newline
 * gives the edit for pressing Return, which continues, ends or declines to handle a list item.
 * MarkdownTextEdit::applying replaces a range and fails on ranges outside the text.
 * MarkdownEditing::table gives a MarkdownTableDraft: either the table under the caret, or a
 * default two-column draft to insert there. The draft can be changed and turned back into an edit,
 * which is refused once the text no longer matches the draft's snapshot. pressReturn turns
 * "|"-marked strings into a text and a selection, and blocksOf re-reads the written text with
 * MarkdownDocument to check its block structure.
 */
#include <gtest/gtest.h>

#include "MarkdownTestSupport.hpp"
#include "Platform/MarkdownDocument.hpp"

using namespace yelk;
using Alignment = MarkdownTableDraft::Alignment;
using Rows = std::vector<std::vector<std::string>>;
using Strings = std::vector<std::string>;

namespace {

// Presses Return in `marked`, where "|" marks the caret (or two "|" the
// selection); gives the resulting text with "|" at the new caret, or nothing.
std::optional<std::string> pressReturn(std::string marked,
                                       const std::optional<std::vector<TextRange>>& codeBlocks = std::nullopt) {
    // Any "|" in `marked` is taken as a marker, so pressReturn cannot be used with text that holds
    // table pipes.
    auto first = marked.find('|');
    auto second = marked.find('|', first + 1);
    std::string text = marked;
    TextRange selection;
    // One marker gives a caret at the UTF-16 length of the text before it, for example 6 for "-
    // item|".
    if (second == std::string::npos) {
        text.erase(first, 1);
        selection = {text::utf16Length(marked.substr(0, first)), 0};
    } else {
        // The second marker is erased first, so the byte index of the first stays valid.
        text.erase(second, 1);
        text.erase(first, 1);
        auto start = text::utf16Length(marked.substr(0, first));
        // For "- a|b|", first is 3 and second is 5, giving the selection {3, 1} over "b".
        selection = {start, text::utf16Length(marked.substr(first + 1, second - first - 1))};
    }
    auto edit = MarkdownEditing::newline(text, selection, codeBlocks);
    // No edit means newline does not handle this Return.
    if (!edit) return std::nullopt;
    auto applied = edit->applying(text);
    // A sentinel string rather than nullopt, so the test's comparison fails with readable text.
    if (!applied) return std::string("<edit does not apply>");
    EXPECT_EQ(edit->selection.length, 0);
    // The edit's caret counts UTF-16 units, so the text is split in UTF-16 and converted back to
    // UTF-8 around the inserted "|".
    auto units = text::utf16(*applied);
    auto caret = static_cast<std::size_t>(edit->selection.location);
    return text::utf8(units.substr(0, caret)) + "|" + text::utf8(units.substr(caret));
}

}  // namespace

TEST(MarkdownEditing, ReturnContinuesListItems) {
    struct Case {
        std::string marked;
        std::string expected;
    };
    // The next number keeps its zero padding ("007" becomes "008", "09" becomes "10"). "999999999"
    // repeats unchanged, since adding one would give ten digits, more than CommonMark allows in a
    // list marker. A checked box becomes an empty one. The inserted line ending is taken from the
    // caret's line: "\r\n" when that line ends so, and "\n" on a last line without an ending.
    const Case cases[] = {
        {"- item|", "- item\n- |"},
        {"- it|em", "- it\n- |em"},
        {"+ a|", "+ a\n+ |"},
        {"1. a|", "1. a\n2. |"},
        {"1) a|", "1) a\n2) |"},
        {"09. a|", "09. a\n10. |"},
        {"007. a|", "007. a\n008. |"},
        {"0. a|", "0. a\n1. |"},
        {"99. a|", "99. a\n100. |"},
        {"999999999. a|", "999999999. a\n999999999. |"},
        {"- [x] done|", "- [x] done\n- [ ] |"},
        {"  * [ ]  two|", "  * [ ]  two\n  * [ ]  |"},
        {"- [ ]|", "- [ ]\n- |"},  // no space after the box: no task box
        {"> - quoted|", "> - quoted\n> - |"},
        {"a\r\n- x|\r\nb", "a\r\n- x\r\n- |\r\nb"},
        {"- x\r\n- y|", "- x\r\n- y\n- |"},
        {"- caf\xC3\xA9 \xF0\x9F\x98\x80|", "- caf\xC3\xA9 \xF0\x9F\x98\x80\n- |"},
        {"- a|b|", "- a\n- |"},  // a selection on the line is replaced
        {"- a\n    - x|", "- a\n    - x\n    - |"},
    };
    for (const auto& c : cases) EXPECT_EQ(pressReturn(c.marked), c.expected) << c.marked;
}

TEST(MarkdownEditing, ReturnOnAnEmptyItemEndsTheList) {
    struct Case {
        std::string marked;
        std::string expected;
    };
    // An item with only its marker, and maybe an empty box, is replaced by nothing. Only a leading
    // "> " stays, and any indentation before the marker goes too, as does a tab after "1.".
    const Case cases[] = {
        {"- |", "|"},
        {"- [ ] |", "|"},
        {"a\n- |\nb", "a\n|\nb"},
        {"> - |", "> |"},
        {"  - |", "|"},
        {"1.\t|", "|"},
    };
    for (const auto& c : cases) EXPECT_EQ(pressReturn(c.marked), c.expected) << c.marked;
}

TEST(MarkdownEditing, ReturnOutsideListsGivesNothing) {
    // No edit when the caret stands before the marker or inside the task box. There is also none
    // when the selection crosses a line, when an open fence is above, for indented code, for a
    // ten-digit number, or when no space follows the marker.
    const std::string cases[] = {
        "plain|",
        "> quoted text|",
        "|- [ ] a",
        "- |[ ] a",
        "- [|x] a",
        "- a|\n- b|",                     // the selection reaches into the next line
        "```\n- x|",                      // inside an open fence
        "- a\n```\n- x|",
        "    - x|",                       // indented code without a list above
        "1234567890. a|",
        "-x|",
    };
    for (const auto& marked : cases) EXPECT_EQ(pressReturn(marked), std::nullopt) << marked;
    // Selections with a location past the text's three units, a negative location or a negative
    // length are refused.
    EXPECT_EQ(MarkdownEditing::newline("- a", {4, 0}, std::nullopt), std::nullopt);
    EXPECT_EQ(MarkdownEditing::newline("- a", {-1, 0}, std::nullopt), std::nullopt);
    EXPECT_EQ(MarkdownEditing::newline("- a", {1, -1}, std::nullopt), std::nullopt);
}

TEST(MarkdownEditing, FencesAndQuotesBeforeTheLine) {
    struct Case {
        std::string marked;
        std::optional<std::string> expected;
    };
    // The cases test whether a fence or quote before the caret's line puts the line outside a list
    // item. A fence closes only with the same character and at least its own length. A quoted
    // fence ends where its quote ends. A thematic break indented into the item does not end the
    // item, but one at the margin does.
    const Case cases[] = {
        {"```\ncode\n```\n- x|", "```\ncode\n```\n- x\n- |"},
        {"~~~~\n```\n- x|", std::nullopt},               // a shorter or other fence does not close
        {"> ```\n> code\n\n- x|", "> ```\n> code\n\n- x\n- |"},  // a quoted fence ends with its quote
        {"> ```\n> - x|", std::nullopt},
        {"``` a ` b\n- x|", "``` a ` b\n- x\n- |"},       // backticks later on the line: no fence
        {"- a\n\n      code\n    - x|", "- a\n\n      code\n    - x\n    - |"},
        {"- a\n  ---\n    - x|", "- a\n  ---\n    - x\n    - |"},  // a thematic break inside the item
        {"- a\n---\n    - x|", std::nullopt},                    // one at the margin ends it
        {"> - a\n    - x|", std::nullopt},                 // the item above is in another quote depth
    };
    for (const auto& c : cases) EXPECT_EQ(pressReturn(c.marked), c.expected) << c.marked;
}

TEST(MarkdownEditing, CodeBlockRangesDecideIndentedLines) {
    // With the caller's code blocks, an indented line continues unless a
    // block holds the caret (both ends included).
    EXPECT_EQ(pressReturn("    - x|", std::vector<TextRange>{}), "    - x\n    - |");
    // With ranges given, "    - x" continues unless a range holds caret 7. {0, 7} ends at 7 and
    // {7, 3} starts at 7, so both hold it, while {8, 3} starts after it. Without ranges, the same
    // line counts as indented code.
    EXPECT_EQ(pressReturn("    - x|", std::vector<TextRange>{{0, 7}}), std::nullopt);
    EXPECT_EQ(pressReturn("    - x|", std::vector<TextRange>{{7, 3}}), std::nullopt);
    EXPECT_EQ(pressReturn("    - x|", std::vector<TextRange>{{8, 3}}), "    - x\n    - |");
}

TEST(MarkdownTextEdit, Applying) {
    // The emoji takes two UTF-16 units, so {2, 1} starts after it and covers "x", which becomes
    // "é".
    MarkdownTextEdit edit{{2, 1}, "\xC3\xA9", {3, 0}};
    EXPECT_EQ(edit.applying("\xF0\x9F\x98\x80x!"), "\xF0\x9F\x98\x80\xC3\xA9!");
    EXPECT_EQ((MarkdownTextEdit{{0, 0}, "a", {1, 0}}.applying("")), "a");
    // Ranges reaching past the text, or with a negative location or length, give nullopt rather
    // than a clamped edit.
    EXPECT_EQ((MarkdownTextEdit{{2, 0}, "a", {1, 0}}.applying("x")), std::nullopt);
    EXPECT_EQ((MarkdownTextEdit{{0, 2}, "a", {1, 0}}.applying("x")), std::nullopt);
    EXPECT_EQ((MarkdownTextEdit{{-1, 0}, "a", {1, 0}}.applying("x")), std::nullopt);
    EXPECT_EQ((MarkdownTextEdit{{0, -1}, "a", {1, 0}}.applying("x")), std::nullopt);
}

// ---- Table drafts ----

namespace {

// The default draft: two numbered headers, the "---" delimiter, and one row whose empty cells are
// written as two spaces between pipes.
const std::string insertedTable = "| Column 1 | Column 2 |\n| --- | --- |\n|  |  |";

// Checks a draft for a new table: its range is the given selection and its content is the default.
void expectInsertion(const MarkdownTableDraft& draft, TextRange range) {
    EXPECT_TRUE(draft.isInsertion());
    EXPECT_EQ(draft.range(), range);
    EXPECT_EQ(draft.headers, (Strings{"Column 1", "Column 2"}));
    EXPECT_EQ(draft.rows, (Rows{{"", ""}}));
    EXPECT_EQ(draft.alignments, (std::vector<Alignment>{Alignment::none, Alignment::none}));
}

}  // namespace

TEST(MarkdownTableDraft, ParsesTheTableUnderTheCaret) {
    // "intro\n\n" is 7 units and the table's lines are 9 + 1 + 9 + 1 + 13 + 1 + 5 = 39 units, not
    // counting the line break after the last row. The caret finds the table at its start, inside
    // it and at its end. Carets at 2 and on the blank line after the table find no table, so they
    // give drafts for insertion.
    const std::string text = "intro\n\n| a | b |\n|:--|--:|\n| 1 | 2 | 3 |\n| 4 |\n\nafter";
    const TextRange table{7, 39};
    for (auto caret : {table.location, table.location + 5, table.end()}) {
        auto draft = MarkdownEditing::table(text, {caret, 0});
        EXPECT_FALSE(draft.isInsertion()) << caret;
        EXPECT_EQ(draft.range(), table);
        EXPECT_EQ(draft.sourceSnapshot(), text);
        EXPECT_EQ(draft.headers, (Strings{"a", "b"}));
        EXPECT_EQ(draft.alignments, (std::vector<Alignment>{Alignment::left, Alignment::right}));
        // The extra cell "3" is dropped, and the short row "| 4 |" is padded to the two headers.
        EXPECT_EQ(draft.rows, (Rows{{"1", "2"}, {"4", ""}}));
    }
    expectInsertion(MarkdownEditing::table(text, {2, 0}), {2, 0});
    expectInsertion(MarkdownEditing::table(text, {table.end() + 1, 0}), {table.end() + 1, 0});
}

TEST(MarkdownTableDraft, ParsingCases) {
    struct Case {
        std::string text;
        Strings headers;
        std::vector<Alignment> alignments;
        Rows rows;
    };
    // Outer pipes are optional. Only "\|" is unescaped, and any other backslash is kept. A table
    // with only a header gets one empty row. A combining accent stays as written, and CR LF lines
    // parse like LF ones.
    const Case cases[] = {
        {"a | b\n--- | :-:", {"a", "b"}, {Alignment::none, Alignment::center}, {{"", ""}}},
        {"| x \\| y | z |\n|---|---|", {"x | y", "z"}, {Alignment::none, Alignment::none}, {{"", ""}}},
        {"| a\\b | c\\ |\n|-|-|", {"a\\b", "c\\"}, {Alignment::none, Alignment::none}, {{"", ""}}},
        {"|\xC3\xA9|\xF0\x9F\x98\x80|\n|:-:|-:|\n|e\xCC\x81|", {"\xC3\xA9", "\xF0\x9F\x98\x80"},
         {Alignment::center, Alignment::right}, {{"e\xCC\x81", ""}}},
        {"| a |\r\n| --- |\r\n| 1 |\r\n", {"a"}, {Alignment::none}, {{"1"}}},
    };
    for (const auto& c : cases) {
        auto draft = MarkdownEditing::table(c.text, {0, 0});
        EXPECT_FALSE(draft.isInsertion()) << c.text;
        EXPECT_EQ(draft.headers, c.headers) << c.text;
        EXPECT_EQ(draft.alignments, c.alignments) << c.text;
        EXPECT_EQ(draft.rows, c.rows) << c.text;
    }
}

TEST(MarkdownTableDraft, TextThatIsNoTableGetsAnInsertionDraft) {
    // A delimiter row holding "x", a delimiter row with too few columns, a quoted table and a
    // table inside a fence are each not taken as a table here.
    const std::string cases[] = {
        "| a | b |\n| x | --- |",
        "| a | b |\n| --- |",
        "> | q |\n> |---|\n> | r |",  // the quote marks would become cells
        "```\n| a |\n|---|\n```",
    };
    for (const auto& text : cases) expectInsertion(MarkdownEditing::table(text, {3, 0}), {3, 0});
}

TEST(MarkdownTableDraft, InsertionDraftRangeIsTheClampedSelection) {
    // The range is clamped into the three units of "abc". {1, 9} ends at 3 and {7, 2} moves to the
    // end with length 0. {-4, 2} gets location 0 with length 2 kept, and a negative length becomes
    // 0.
    expectInsertion(MarkdownEditing::table("abc", {1, 1}), {1, 1});
    expectInsertion(MarkdownEditing::table("abc", {1, 9}), {1, 2});
    expectInsertion(MarkdownEditing::table("abc", {7, 2}), {3, 0});
    expectInsertion(MarkdownEditing::table("abc", {-4, 2}), {0, 2});
    expectInsertion(MarkdownEditing::table("abc", {1, -2}), {1, 0});
}

TEST(MarkdownTableDraft, InsertingANewTable) {
    // The table stands apart from the text around it by empty lines, and
    // the caret goes on below it on a line of its own, apart from the text
    // after it too.
    struct Case {
        std::string text;
        TextRange selection;
        std::string expected;
        std::size_t caretFromTheEnd;  // of the expected text
    };
    // For "ab" at 1, the written text is "a", a blank line, the table, a blank line, the caret's
    // own empty line, another blank line, then "b". The caret is 3 units from the end, before
    // "\n\nb". At the end of the text, the caret goes after the two line breaks that follow the
    // table. A selection is replaced, so its "xx" disappears.
    const Case cases[] = {
        {"ab", {1, 0}, "a\n\n" + insertedTable + "\n\n\n\nb", 3},
        {"ab", {2, 0}, "ab\n\n" + insertedTable + "\n\n", 0},
        {"", {0, 0}, insertedTable + "\n\n", 0},
        {"a\n\nb", {2, 0}, "a\n\n" + insertedTable + "\n\n\n\nb", 3},
        {"a xx b", {2, 2}, "a \n\n" + insertedTable + "\n\n\n\n b", 4},
    };
    for (const auto& c : cases) {
        auto draft = MarkdownEditing::table(c.text, c.selection);
        EXPECT_EQ(draft.markdown(), insertedTable);
        EXPECT_EQ(draft.applying(c.text), c.expected) << c.text;
        auto edit = draft.edit(c.text);
        ASSERT_TRUE(edit);
        EXPECT_EQ(edit->selection, (TextRange{static_cast<std::int64_t>(c.expected.size() - c.caretFromTheEnd), 0}))
            << c.text;
    }
}

namespace {

// The top-level blocks of `text` as cmark-gfm reads them: "p:" and a
// paragraph's text, "h:" and a heading's, "table:" and the rows, each row's
// cells joined by "," and the rows by "/"; "list" for a list.
Strings blocksOf(const std::string& text) {
    using platform::MarkdownDocument;
    using Kind = platform::MarkdownNodeKind;
    // Only the document's top-level children are read, so a table inside a list shows as "list".
    const auto document = MarkdownDocument::parse(text);
    const auto& nodes = document.nodes();
    Strings blocks;
    for (auto block : document.children(0)) {
        const auto& node = nodes[static_cast<std::size_t>(block)];
        switch (node.kind) {
            case Kind::paragraph: blocks.push_back("p:" + document.plainText(block)); break;
            case Kind::heading: blocks.push_back("h:" + document.plainText(block)); break;
            case Kind::table: {
                std::string rows;
                for (auto row : document.children(block)) {
                    if (!rows.empty()) rows += "/";
                    std::string cells;
                    for (auto cell : document.children(row)) {
                        if (!cells.empty()) cells += ",";
                        cells += document.plainText(cell);
                    }
                    rows += cells;
                }
                blocks.push_back("table:" + rows);
                break;
            }
            case Kind::list: blocks.emplace_back("list"); break;
            default: blocks.emplace_back("other"); break;
        }
    }
    return blocks;
}

}  // namespace

// Wherever the caret stands, a new table takes nothing of the text around it:
// read by cmark-gfm, the table has exactly its own rows, the text before and
// after it keeps its paragraphs, and what is typed at the caret afterwards
// is a paragraph of its own between them.
TEST(MarkdownTableDraft, ANewTableTakesNothingOfTheTextAroundIt) {
    struct Case {
        const char* place;
        std::string text;
        TextRange selection;
        Strings before;  // the text's blocks before the table
        Strings after;   // and after it
    };
    const Case cases[] = {
        {"start of the note", "para", {0, 0}, {}, {"p:para"}},
        {"end of the note", "para", {4, 0}, {"p:para"}, {}},
        {"empty note", "", {0, 0}, {}, {}},
        {"mid-line", "ab", {1, 0}, {"p:a"}, {"p:b"}},
        {"a selection", "a xx b", {2, 2}, {"p:a"}, {"p:b"}},
        {"end of a line followed by a line", "line one\nline two", {8, 0}, {"p:line one"}, {"p:line two"}},
        {"start of a line after a line", "line one\nline two", {9, 0}, {"p:line one"}, {"p:line two"}},
        {"end of a paragraph before a blank line", "para one\n\npara two", {8, 0}, {"p:para one"}, {"p:para two"}},
        {"on the blank line between paragraphs", "para one\n\npara two", {9, 0}, {"p:para one"}, {"p:para two"}},
        {"start of the next paragraph", "para one\n\npara two", {10, 0}, {"p:para one"}, {"p:para two"}},
        {"before white space and a line", "one  \ntwo", {3, 0}, {"p:one"}, {"p:two"}},
        {"on a line of spaces before a line", "one\n  \ntwo", {6, 0}, {"p:one"}, {"p:two"}},
        {"after a heading", "# Title\nbody", {7, 0}, {"h:Title"}, {"p:body"}},
        {"after the last line break", "para\n", {5, 0}, {"p:para"}, {}},
        {"after a last empty line", "para\n\n", {6, 0}, {"p:para"}, {}},
        {"CR LF, end of a paragraph", "para one\r\n\r\npara two", {8, 0}, {"p:para one"}, {"p:para two"}},
        {"CR LF, the blank line", "para one\r\n\r\npara two", {10, 0}, {"p:para one"}, {"p:para two"}},
        {"CR LF, start of a paragraph", "para one\r\n\r\npara two", {12, 0}, {"p:para one"}, {"p:para two"}},
        {"CR LF, end of a line followed by a line", "line one\r\nline two", {8, 0}, {"p:line one"}, {"p:line two"}},
        {"CR LF, start of a line after a line", "line one\r\nline two", {10, 0}, {"p:line one"}, {"p:line two"}},
    };
    // Headers "TA" and "Column 2" joined by ",", then "/", then the row "ta" with an empty second
    // cell.
    const std::string table = "table:TA,Column 2/ta,";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.place);
        auto draft = MarkdownEditing::table(c.text, c.selection);
        ASSERT_TRUE(draft.isInsertion());
        // The first header and cell are changed, so the table's text differs from the defaults and
        // from anything in the notes around it.
        draft.headers[0] = "TA";
        draft.rows[0][0] = "ta";
        const auto edit = draft.edit(c.text);
        ASSERT_TRUE(edit);
        const auto written = edit->applying(c.text);
        ASSERT_TRUE(written);

        Strings expected = c.before;
        expected.push_back(table);
        expected.insert(expected.end(), c.after.begin(), c.after.end());
        EXPECT_EQ(blocksOf(*written), expected) << *written;

        // What is typed next lands at the caret, in a paragraph of its own.
        ASSERT_EQ(edit->selection.length, 0);
        // Types at the returned caret in the written text. In every case, the typed word must
        // become a paragraph of its own rather than join the table or the text around it.
        const auto typed = MarkdownTextEdit{edit->selection, "TYPEDNEXT", {}}.applying(*written);
        ASSERT_TRUE(typed);
        expected = c.before;
        expected.push_back(table);
        expected.emplace_back("p:TYPEDNEXT");
        expected.insert(expected.end(), c.after.begin(), c.after.end());
        EXPECT_EQ(blocksOf(*typed), expected) << *typed;
    }
}

TEST(MarkdownTableDraft, WritingATableBack) {
    // The table range starts at 3 after "x\n\n" and is 15 + 10 + 5 = 30 units, with "é" one unit:
    // "| x \| y | z |" and its line break, "|---|:-:|" and its line break, then "| é |".
    const std::string text = "x\n\n| x \\| y | z |\n|---|:-:|\n| \xC3\xA9 |\n\ny";
    auto draft = MarkdownEditing::table(text, {5, 0});
    ASSERT_FALSE(draft.isInsertion());
    // Saving an unchanged draft still normalises the table: delimiters become "---" and ":---:",
    // the short row is padded with an empty cell, and the escaped pipe stays escaped.
    EXPECT_EQ(draft.applying(text), "x\n\n| x \\| y | z |\n| --- | :---: |\n| \xC3\xA9 |  |\n\ny");

    draft.headers[0] = " h ";
    draft.rows[0][1] = "p\r\nq|r\ns\rt";
    draft.alignments[0] = Alignment::right;
    // Header spaces are trimmed. Each of CR LF, LF and CR in a cell becomes one space, and "|" is
    // escaped, so "p\r\nq|r\ns\rt" is written as "p q\|r s t".
    EXPECT_EQ(draft.markdown(), "| h | z |\n| ---: | :---: |\n| \xC3\xA9 | p q\\|r s t |");
    auto edit = draft.edit(text);
    ASSERT_TRUE(edit);
    EXPECT_EQ(edit->range, (TextRange{3, 30}));
    // Past the line break that ends the table.
    EXPECT_EQ(edit->selection, (TextRange{3 + text::utf16Length(draft.markdown()) + 1, 0}));
}

TEST(MarkdownTableDraft, StaleDraftsGiveNoEdit) {
    // The draft keeps a snapshot of the text it came from. An edit for any other text, even one
    // with a single space added, is refused.
    const std::string text = "| a |\n|---|";
    auto draft = MarkdownEditing::table(text, {0, 0});
    EXPECT_EQ(draft.edit(text + " "), std::nullopt);
    EXPECT_EQ(draft.applying("| b |\n|---|"), std::nullopt);
    // Ranges reaching past the text's 11 units, or starting at a negative location, give no edit
    // either.
    MarkdownTableDraft outside(text, {5, 20}, {"a"}, {}, {}, false);
    EXPECT_EQ(outside.edit(text), std::nullopt);
    MarkdownTableDraft negative(text, {-1, 2}, {"a"}, {}, {}, false);
    EXPECT_EQ(negative.edit(text), std::nullopt);
}

// A table written directly under a paragraph line: the existing table is
// edited and the paragraph stays.
TEST(MarkdownTableDraft, TableUnderAParagraphLine) {
    // The table starts at 5 after "para\n" and spans 9 + 1 + 9 + 1 + 9 = 29 units.
    const std::string text = "para\n| a | b |\n|---|---|\n| 1 | 2 |";
    auto draft = MarkdownEditing::table(text, {12, 0});
    ASSERT_FALSE(draft.isInsertion());
    EXPECT_EQ(draft.range(), (TextRange{5, 29}));
    EXPECT_EQ(draft.headers, (Strings{"a", "b"}));
    draft.rows[0][0] = "9";
    // The paragraph line is kept, and the rewritten table is followed by two line breaks.
    EXPECT_EQ(draft.applying(text), "para\n| a | b |\n| --- | --- |\n| 9 | 2 |\n\n");

    // Read from a range that starts at the paragraph line, the table is found
    // below it and the draft covers only the table.
    auto parsed = MarkdownTableDraft::parse(text, {0, 34});
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->range(), (TextRange{5, 29}));
    EXPECT_EQ(parsed->headers, (Strings{"a", "b"}));
    EXPECT_EQ(parsed->rows, (Rows{{"1", "2"}}));
    // {0, 4} covers only "para". {30, 5} starts inside the last row and reaches past the text's
    // end, and a negative location is refused.
    EXPECT_EQ(MarkdownTableDraft::parse(text, {0, 4}), std::nullopt);
    EXPECT_EQ(MarkdownTableDraft::parse(text, {30, 5}), std::nullopt);
    EXPECT_EQ(MarkdownTableDraft::parse(text, {-1, 3}), std::nullopt);
}

TEST(MarkdownTableDraft, ConstructionNormalises) {
    // No headers become one "Column 1", with one empty row and one unaligned column.
    MarkdownTableDraft empty("", {0, 0}, {}, {}, {}, true);
    EXPECT_EQ(empty.headers, (Strings{"Column 1"}));
    EXPECT_EQ(empty.rows, (Rows{{""}}));
    EXPECT_EQ(empty.alignments, (std::vector<Alignment>{Alignment::none}));

    // Rows are cut or padded to the header count, and extra alignments are dropped.
    MarkdownTableDraft ragged("s", {0, 1}, {"a", "b"}, {{"1", "2", "3"}, {}}, {Alignment::left, Alignment::right, Alignment::center},
                              false);
    EXPECT_EQ(ragged.rows, (Rows{{"1", "2"}, {"", ""}}));
    EXPECT_EQ(ragged.alignments, (std::vector<Alignment>{Alignment::left, Alignment::right}));
    EXPECT_EQ(ragged.sourceSnapshot(), "s");
    EXPECT_EQ(ragged.range(), (TextRange{0, 1}));

    MarkdownTableDraft other("s", {0, 1}, {"a", "b"}, {}, {}, false);
    // Two drafts built from equal arguments still get different ids.
    EXPECT_NE(MarkdownTableDraft("s", {0, 1}, {"a"}, {}, {}, false).id(),
              MarkdownTableDraft("s", {0, 1}, {"a"}, {}, {}, false).id());
    // The copy compares equal until a header changes.
    auto copy = other;
    EXPECT_EQ(copy, other);
    copy.headers[0] = "c";
    EXPECT_NE(copy, other);
}

TEST(MarkdownTableDraft, RowsAndColumns) {
    // Removing the only row is ignored, and indices out of range are ignored for rows and columns
    // alike.
    MarkdownTableDraft draft("", {0, 0}, {"a", "b"}, {{"1", "2"}}, {}, true);
    draft.removeRow(0);
    EXPECT_EQ(draft.rows.size(), 1u);  // the last row stays
    draft.addRow();
    EXPECT_EQ(draft.rows, (Rows{{"1", "2"}, {"", ""}}));
    draft.removeRow(2);
    draft.removeRow(-1);
    EXPECT_EQ(draft.rows.size(), 2u);
    draft.removeRow(0);
    EXPECT_EQ(draft.rows, (Rows{{"", ""}}));

    // The new header is numbered by the resulting column count, giving "Column 3". The new column
    // gets an alignment and an empty cell in every row.
    draft.addColumn();
    EXPECT_EQ(draft.headers, (Strings{"a", "b", "Column 3"}));
    EXPECT_EQ(draft.alignments.size(), 3u);
    EXPECT_EQ(draft.rows, (Rows{{"", "", ""}}));
    draft.removeColumn(3);
    draft.removeColumn(-1);
    EXPECT_EQ(draft.headers.size(), 3u);
    draft.removeColumn(0);
    draft.removeColumn(0);
    EXPECT_EQ(draft.headers, (Strings{"Column 3"}));
    // The last column stays, like the last row.
    draft.removeColumn(0);  // the last column stays
    EXPECT_EQ(draft.headers, (Strings{"Column 3"}));
    EXPECT_EQ(draft.rows, (Rows{{""}}));
}

TEST(MarkdownTableDraft, RemovingAColumnLeavesRowsTooShortForIt) {
    MarkdownTableDraft draft("", {0, 0}, {"a", "b", "c"}, {{"1", "2", "3"}}, {}, true);
    // Removing a column takes the cell only from rows long enough to have it. The one-cell row
    // {"x"} is left as it is.
    draft.rows.push_back({"x"});  // a caller broke the invariant
    draft.removeColumn(2);
    EXPECT_EQ(draft.headers, (Strings{"a", "b"}));
    EXPECT_EQ(draft.rows, (Rows{{"1", "2"}, {"x"}}));
    draft.removeColumn(1);
    EXPECT_EQ(draft.rows, (Rows{{"1"}, {"x"}}));
}

TEST(MarkdownTableDraft, Alignments) {
    EXPECT_EQ(MarkdownTableDraft::allAlignments,
              (std::array<Alignment, 4>{Alignment::none, Alignment::left, Alignment::center, Alignment::right}));
    Strings raw, titles;
    for (auto alignment : MarkdownTableDraft::allAlignments) {
        raw.push_back(MarkdownTableDraft::rawValue(alignment));
        titles.push_back(MarkdownTableDraft::title(alignment));
        // Each alignment survives the round trip through rawValue and back.
        EXPECT_EQ(MarkdownTableDraft::alignment(raw.back()), alignment);
    }
    EXPECT_EQ(raw, (Strings{"none", "left", "center", "right"}));
    EXPECT_EQ(titles, (Strings{"None", "Left", "Center", "Right"}));
    // Parsing takes only the raw values, which are lower case, so the title "Left" gives nullopt.
    EXPECT_EQ(MarkdownTableDraft::alignment("Left"), std::nullopt);
}

// A table inside a list item keeps the item's indentation when written back,
// and a table inserted in an item's text is indented into the item.
TEST(MarkdownTableDraft, TablesInListItemsStayInTheItem) {
    struct Case {
        const char* name;
        std::string text;
        std::int64_t caret;
        bool addRow;
        std::string expected;
    };
    // The table sits in the first item, indented by the two spaces of "- ".
    const std::string item = "- item\n\n  | a | b |\n  | --- | --- |\n  | 1 | 2 |\n- next\n";
    const std::string nested =
        "- top\n  - item\n\n    | a | b |\n    | --- | --- |\n    | 1 | 2 |\n  - next\n";
    // For existing tables, writing back keeps the item's indentation on every line, including an
    // added row. For insertions, the table and the caret's empty line are indented to the item's
    // content column, which is two spaces under "- " and six under "   1. ". An indented paragraph
    // outside a list gets no indentation.
    const std::vector<Case> cases{
        {"saved unchanged", item, 12, false, item},
        {"added row", item, 12, true, "- item\n\n  | a | b |\n  | --- | --- |\n  | 1 | 2 |\n  |  |  |\n- next\n"},
        {"nested, added row", nested, 20, true,
         "- top\n  - item\n\n    | a | b |\n    | --- | --- |\n    | 1 | 2 |\n    |  |  |\n  - next\n"},
        {"inserted at the end of an item", "- item", 6, false,
         "- item\n\n  | Column 1 | Column 2 |\n  | --- | --- |\n  |  |  |\n\n  "},
        {"inserted in a nested item", "- a\n   1. item\n", 14, false,
         "- a\n   1. item\n\n      | Column 1 | Column 2 |\n      | --- | --- |\n      |  |  |\n\n      \n"},
        {"inserted inside an item's text", "- ab", 3, false,
         "- a\n\n  | Column 1 | Column 2 |\n  | --- | --- |\n  |  |  |\n\n  \n\n  b"},
        {"outside a list, indented paragraph", "  x", 3, false, "  x\n\n" + insertedTable + "\n\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto draft = MarkdownEditing::table(c.text, {c.caret, 0});
        if (c.addRow) {
            ASSERT_FALSE(draft.isInsertion());
            draft.addRow();
        }
        EXPECT_EQ(draft.applying(c.text), c.expected);
        auto written = draft.applying(c.text);
        // Only insertions that produced text are read back.
        if (draft.isInsertion() && written) {
            // An inserted table reads back as a table.
            auto again = MarkdownEditing::table(*written, {c.caret + 8, 0});
            EXPECT_FALSE(again.isInsertion());
            EXPECT_EQ(again.headers, draft.headers);
            // In a list, what is typed at the caret stays in the item with the table.
            auto typed = MarkdownTextEdit{draft.edit(c.text)->selection, "typed", {}}.applying(*written);
            ASSERT_TRUE(typed);
            // An empty indentation means the draft is outside any list, so only drafts inside a
            // list item check that the whole document stays one list.
            if (!draft.indentation().empty()) {
                EXPECT_EQ(blocksOf(*typed), Strings{"list"}) << *typed;
            }
        }
    }
}
