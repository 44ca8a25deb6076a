/*
 * Tests the Markdown engine's token walk and the queries built on it: tokens, marker ranges,
 * titles, tags, plain text, headings, wiki references and tag renaming. Most cases give a text and
 * the expected result, with token lists compared as short strings from describeTokens, where "bold
 * 3+5" is a kind, its location and its length in UTF-16 units. Later tests cross-check the engine
 * against itself: analysis must equal the separate calls, and the fast tag and reference passes
 * must equal what the full token list gives. The last tests check that patterns are compiled once
 * and that threads sharing them get the same results as a single thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <random>
#include <thread>

#include "MarkdownTestSupport.hpp"
#include "Platform/Regex.hpp"
#include "Platform/Text.hpp"
#include "YelkCore/Markdown/MarkdownPatterns.hpp"

using namespace yelk;
using markdown_test::describeTokens;
using markdown_test::textOf;
using markdown_test::variedNotes;
using Strings = std::vector<std::string>;

// Every pattern must compile both with line anchors on and with the default options, since the
// engine may search a pattern in either mode.
TEST(MarkdownEngine, EveryPatternCompiles) {
    for (auto pattern : markdown_patterns::all) {
        EXPECT_TRUE(regex::compiles(pattern, {.anchorsMatchLines = true})) << text::utf8(pattern);
        EXPECT_TRUE(regex::compiles(pattern)) << text::utf8(pattern);
    }
}

TEST(MarkdownEngine, TokensOfTheWalkAndThePasses) {
    struct Case {
        std::string text;
        Strings tokens;
    };
    // Each expected string lists a token's kind, its payload in brackets and location+length. For
    // example, in "a#b \#b #123 #work/meetings", "a#b" follows a letter and "\#b" is escaped, so
    // the first tag starts at 8 with the 4 units of "#123". The "#work/meetings" tag then starts
    // at 13 and spans 14.
    const Case cases[] = {
        {"", {}},
        {"a#b \\#b #123 #work/meetings", {"tag(123) 8+4", "tag(work/meetings) 13+14"}},
        {"# Title", {"heading(1) 0+7"}},
        {"`#tag` and\n```\n#tag\n```", {"code 0+6", "codeBlock 11+12"}},
        {"#my idea# and #work", {"tag(my idea) 0+9", "tag(work) 14+5"}},
        {"#work/ x", {"tag(work) 0+6"}},
        {"[x](/docs/#frag)", {"link(/docs/#frag) 0+16", "tag(frag) 10+5"}},
        {"![alt](pic.png) [](", {"image(pic.png) 0+15"}},
        {"\\[[Note]] [[Note#Part#Two]]", {"wiki(Note#Part#Two) 10+17"}},
        {"==x== ~x~ ~~x~~", {"highlight 0+5", "strike 6+3", "underline 6+3", "strike 10+5"}},
        {"- [X] done\n* [ ] open\n1. [ ] x\n> - [ ] x", {"task(done) 0+5", "task(open) 11+5", "quote 31+9"}},
        {"a\n\n  \n- [ ] t", {"task(open) 2+9"}},  // blank lines before a task are part of it
        {"[^1] and [^note]:", {"footnote 0+4", "footnote 9+8"}},
        {"**b**\n===", {"heading(1) 0+9", "bold 0+5"}},
        {"*i* __b__ ~~s~~", {"italic 0+3", "bold 4+5", "strike 10+5"}},
        {"> quote\n\n| a | b |\n|---|---|\n| 1 | 2 |", {"quote 0+7", "table 9+29"}},
        {"#/ and # / and #// x", {}},  // a tag must name something
        {"`a` `#x` #y", {"code 0+3", "code 4+4", "tag(y) 9+2"}},
        {"# Title #tag", {"heading(1) 0+12", "tag(tag) 8+4"}},
        {"#\xC3\xA9t\xC3\xA9 #\xF0\x9F\x98\x80", {"tag(\xC3\xA9t\xC3\xA9) 0+4"}},
        {"#cafe\xCC\x81", {"tag(cafe) 0+5"}},  // a combining mark is no letter
    };
    // The text is streamed on failure so the failing case can be found among the table rows.
    for (const auto& c : cases) EXPECT_EQ(describeTokens(c.text), c.tokens) << c.text;
}

TEST(MarkdownEngine, MarkerRanges) {
    struct Case {
        std::string text;
        std::vector<TextRange> markers;
    };
    // The ranges are relative to the token start. "**a**" has one two-unit opening marker at 0 and
    // one closing marker at 3.
    const Case cases[] = {
        {"**a**", {{0, 2}, {3, 2}}},
        {"__a__", {{0, 2}, {3, 2}}},
        {"*a*", {{0, 1}, {2, 1}}},
        {"``a``", {{0, 1}, {4, 1}}},  // a code span gets one unit at each end, whatever its fences
        {"~~a~~", {{0, 2}, {3, 2}}},
        // Text between single tildes has no strike markers (the underline
        // pass marks its tildes); no marker ever covers a struck letter.
        {"~a~", {}},
        {"~word~", {}},
        {"x ~\xF0\x9F\x98\x80~ y", {}},
        {"x ~~two words~~ y", {{2, 2}, {13, 2}}},
        // A marker stops where it would split a character outside the basic plane.
        {"~~\xF0\x9F\x98\x80~~", {{0, 2}, {4, 2}}},
        {"[[a]]", {{0, 2}, {3, 2}}},
        {"==a==", {{0, 2}, {3, 2}}},
        {"# a", {}},
        {"[l](u)", {}},
    };
    // Only the first token of each text is checked, so every case must yield at least one token,
    // which the assert enforces before front() is read.
    for (const auto& c : cases) {
        auto tokens = MarkdownEngine::tokens(c.text);
        ASSERT_FALSE(tokens.empty()) << c.text;
        EXPECT_EQ(tokens.front().markerRanges, c.markers) << c.text;
    }
    // "~a~" yields a strike token with no markers and then an underline token. The underline token
    // owns the single-tilde markers at 0 and 2.
    auto underline = MarkdownEngine::tokens("~a~");
    ASSERT_EQ(underline.size(), 2u);
    EXPECT_EQ(underline[1].markerRanges, (std::vector<TextRange>{{0, 1}, {2, 1}}));
}

// Ranges count UTF-16 units, whatever the characters before them and the
// line endings.
TEST(MarkdownEngine, RangesCountUtf16Units) {
    struct Case {
        std::string text;
        Strings tokens;
    };
    // A character outside the basic plane counts as two units. In "😀 **b** #t", the emoji takes
    // units 0–1 and the space takes unit 2, so bold starts at 3 and runs 5 units. The tag then
    // starts at 9.
    const Case cases[] = {
        {"\xF0\x9F\x98\x80 **b** #t", {"bold 3+5", "tag(t) 9+2"}},
        {"caf\xC3\xA9\r\n**b**\r\n`c` [[w]]", {"bold 6+5", "code 13+3", "wiki(w) 17+5"}},
        {"# A \xE2\x80\x94 b ##\r\n\r\n> q\r\n> *r*\r\n", {"heading(1) 0+10", "quote 14+10", "italic 21+3"}},
        {"a\r**b**\rc", {"bold 2+5"}},  // a carriage return alone ends a line too
        {"- x\n  **y** `z`\n   *w*", {"bold 6+5", "code 12+3", "italic 19+3"}},
        {"`a\nb` [l\nk](u) ~~c\n d~~", {"code 0+5", "link(u) 6+8", "strike 15+8"}},
        {"y\\\nz **a**", {"bold 5+5"}},
        {"| a | **b** |\n|---|---|\n  c | `d` \\| *e* |", {"table 0+42", "bold 6+5", "code 30+3", "italic 37+3"}},
        {"para **x**\n| a |\n|---|\n| 1 |", {"bold 5+5", "table 11+17"}},
        {"[r]: /u\n**p** [r]", {"bold 8+5", "link(/u) 14+3"}},
        {"> # Q ##\n- # R #", {"quote 0+8", "heading(1) 2+6", "heading(1) 11+5"}},
        {std::string("a\0**b**", 7), {"bold 2+5"}},
        {"\xFF **b**", {"bold 2+5"}},  // a broken byte is one replacement character
    };
    // describeTokens builds each string from the engine's tokens, so a range off by one unit in
    // any case fails the whole list for that text.
    for (const auto& c : cases) EXPECT_EQ(describeTokens(c.text), c.tokens) << c.text;
}

// Tokens may nest or share a start, such as strike and underline both at 32. The order must be
// non-decreasing by location, and equal locations keep the order of the passes.
TEST(MarkdownEngine, TokensAreSortedStablyByLocation) {
    auto text = "**[x](/a#b)** #c ==d== [[e]]\n\n> ~f~ `#g`";
    auto tokens = MarkdownEngine::tokens(text);
    // Only adjacent pairs are compared, which is enough to prove that the whole list is sorted.
    for (std::size_t i = 1; i < tokens.size(); ++i) {
        EXPECT_LE(tokens[i - 1].range.location, tokens[i].range.location);
    }
    // "#b" follows a letter, so it is no tag.
    EXPECT_EQ(describeTokens(text), (Strings{"bold 0+13", "link(/a#b) 2+9", "tag(c) 14+2",
                                             "highlight 17+5", "wiki(e) 23+5", "quote 30+10", "strike 32+3",
                                             "underline 32+3", "code 36+4"}));
}

TEST(MarkdownEngine, Title) {
    struct Case {
        std::string text;
        std::string title;
    };
    // Titles are cut to 180 characters, so a 200-character line becomes its first 180 characters.
    const std::string long200(200, 'x');
    // "#" and "####### x" stay as written because neither is read as a heading. A lone mark or
    // seven marks leave the whole line as the title.
    const Case cases[] = {
        {"", "Untitled"},
        {"   \n\t\n", "Untitled"},
        {"  ## Plan  \nbody", "Plan"},
        {"# \nbody", "Untitled"},  // the first non-blank line is chosen, even when it holds only a mark
        {"#", "#"},
        {"####### x", "####### x"},
        {"\n\n  First line\nsecond", "First line"},
        {long200, std::string(180, 'x')},
        {"\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9 family", "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9 family"},
        {"\xC2\xA0# Note\xC2\xA0\nx", "Note"},
    };
    for (const auto& c : cases) EXPECT_EQ(MarkdownEngine::title(c.text), c.title) << c.text;

    // A CR LF ends a line as a line feed does; a carriage return alone, U+0085,
    // U+2028 and U+2029 do not.
    const Case lineEnds[] = {
        {"# Windows\r\n\r\nline one\r\nline two", "Windows"},
        {"\r\n\r\n  First line\r\nsecond", "First line"},
        {"# \r\nbody", "Untitled"},
        {"old\rmac\nnext", "old\rmac"},
        {"next line\xC2\x85" "after\nmore", "next line\xC2\x85" "after"},
    };
    for (const auto& c : lineEnds) EXPECT_EQ(MarkdownEngine::title(c.text), c.title) << c.text;
    // Repeats "ab\r\n" 100 times to check that only the first line is taken and that its CR is
    // dropped along with its LF.
    std::string crlf;
    for (int i = 0; i < 100; ++i) crlf += "ab\r\n";
    EXPECT_EQ(MarkdownEngine::title(crlf), "ab");
}

TEST(MarkdownEngine, ALongTitleOfANoteThatCameBackKeepsItsWordsWhole) {
    // kept is 41 characters with its leading space, so a long title keeps 180 - 41 = 139
    // characters of its own text before these words.
    const std::string kept = " (unsaved changes of 2024-05-01 09:30:00)";
    const std::string damaged(MarkdownEngine::damagedCopyWords);
    const std::string long200(200, 'x');
    struct Case {
        const char* name;
        std::string text;
        // In the cut-after-a-space case, 139 characters are left for the title's own text. Those
        // are 138 x's and a space, and the trailing space is dropped so no double space forms
        // before kept.
        std::string title;
    } const cases[] = {
        {"a kept draft's words after a long heading", "# " + long200 + kept + "\nbody",
         std::string(180 - 41, 'x') + kept},
        {"a damaged library copy's words after a long line", long200 + damaged,
         std::string(180 - damaged.size(), 'x') + damaged},
        {"a recovered note's words after a long line", long200 + std::string(MarkdownEngine::recoveredWords),
         std::string(180 - MarkdownEngine::recoveredWords.size(), 'x') + std::string(MarkdownEngine::recoveredWords)},
        {"a cut after a space leaves no double space", std::string(138, 'x') + " " + std::string(60, 'y') + kept,
         std::string(138, 'x') + kept},
        {"a short title keeps everything", "# Plan" + kept, "Plan" + kept},
        // Other words in brackets are cut as any long title is.
        {"a conflict copy", long200 + " (conflict copy)", std::string(180, 'x')},
        {"a time that is no time", long200 + " (unsaved changes of 2024-05-01 09:30)", std::string(180, 'x')},
        {"words not at the end", long200 + kept + " and more", std::string(180, 'x')},
    };
    // Each title must also fit within titleCharacters, whatever words were kept at its end.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string title = MarkdownEngine::title(c.text);
        EXPECT_EQ(title, c.title);
        EXPECT_FALSE(text::hasMoreCharactersThan(title, MarkdownEngine::titleCharacters));
    }
    // cameBackWords gives the character count before the returned words, which is 4 for "Plan". It
    // gives nullopt when the words are unknown or nothing comes before them.
    EXPECT_EQ(MarkdownEngine::cameBackWords("Plan" + kept), 4u);
    EXPECT_EQ(MarkdownEngine::cameBackWords("Plan" + damaged), 4u);
    EXPECT_EQ(MarkdownEngine::cameBackWords("Plan (recovered)"), 4u);
    EXPECT_EQ(MarkdownEngine::cameBackWords("Plan (conflict copy)"), std::nullopt);
    EXPECT_EQ(MarkdownEngine::cameBackWords(kept.substr(1)), std::nullopt);
}

TEST(MarkdownEngine, Tags) {
    struct Case {
        std::string text;
        Strings tags;
    };
    // Tags come back sorted and without duplicates, and case is kept apart: "#Work" and "#work"
    // are two tags. Tags in code spans and fenced blocks are left out.
    const Case cases[] = {
        {"", {}},
        {"#b #a #b", {"a", "b"}},
        {"#Work #work", {"Work", "work"}},
        {"#caf\xC3\xA9 #cafe\xCC\x81 #cafe", {"cafe", "caf\xC3\xA9"}},  // a combining mark ends a tag
        {"`#code`\n```\n#fenced\n```\n#real", {"real"}},
        {"#\xE2\x84\xAB #\xC3\x85", {"\xE2\x84\xAB"}},  // the Angstrom sign is a composed A with ring
        {"#my idea# #work/meetings #work/", {"my idea", "work", "work/meetings"}},
        {"#/ #// #x", {"x"}},
    };
    for (const auto& c : cases) EXPECT_EQ(MarkdownEngine::tags(c.text), c.tags) << c.text;
}

// Text with no "#" right before a possible tag name and no "[[" is not
// scanned: each such text gives what the scan gives once a reference after
// it makes the text be scanned.
TEST(MarkdownEngine, TextThatCannotHoldATagOrReferenceGivesWhatTheScanGives) {
    // Appending a blank line and a reference forces the scan without changing the tags. It adds
    // exactly one reference at the end, which is popped before comparing with the unscanned
    // result.
    const std::string scanned = "\n\n[[Scanned]]";
    for (const std::string text : {"", "plain words", "# Heading\n\n## Sub ##\n", "a # b ## c #\t#\n#", "#",
                                   "#1 #_x #-y #/z", "#\xC3\xA9t\xC3\xA9 #\xCC\x81", "x#y \\#z", "[ [A] ]",
                                   "`#code` #!bang #.dot #(x)"}) {
        EXPECT_EQ(MarkdownEngine::tags(text), MarkdownEngine::tags(text + scanned)) << text;
        auto references = MarkdownEngine::wikiReferences(text + scanned);
        ASSERT_FALSE(references.empty()) << text;
        references.pop_back();
        EXPECT_EQ(MarkdownEngine::wikiReferences(text), references) << text;
        EXPECT_EQ(MarkdownEngine::analysis(text).tags, MarkdownEngine::tags(text)) << text;
    }
    // A digit or an underscore can start a tag once the text is scanned, as "#1" and "#_x" show.
    EXPECT_EQ(MarkdownEngine::tags("# Plan\n\n#1 #_x"), (Strings{"1", "_x"}));
}

TEST(MarkdownEngine, PlainText) {
    struct Case {
        std::string text;
        std::string plain;
    };
    // Plain text drops heading marks and inline emphasis, code, highlight, strike, links and
    // images, keeping their inner words. Underscores, quotes, list dashes, single tildes, wiki
    // links and tags stay as written.
    const Case cases[] = {
        {"", ""},
        {"# Title\n**b** `c` ==h== ~~s~~ [l](u) ![i](p)", "Title\nb c h s l i"},
        {"#\n\nbody", "body"},  // the white space after a lone mark goes with it
        {"_u_ > q\n- x\n~t~ [[w]] #tag", "_u_ > q\n- x\n~t~ [[w]] #tag"},
        {"* item\n![](p)", " item\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(MarkdownEngine::plainText(c.text), c.plain) << c.text;
}

TEST(MarkdownEngine, Headings) {
    // Covers an ATX heading with a closing mark, a setext heading, an indented heading, a line
    // with too many marks, and a heading inside a quote.
    auto text = "# One #\n\nTwo\n---\n\n  ### Three\n\n####### not\n\n> ## Four";
    auto headings = MarkdownEngine::headings(text);
    ASSERT_EQ(headings.size(), 4u);
    EXPECT_EQ(headings[0], (MarkdownHeading{"One #", 1, {0, 7}}));
    // The setext heading "Two\n---" spans 7 units from 9 and is level 2.
    EXPECT_EQ(headings[1], (MarkdownHeading{"Two\n---", 2, {9, 7}}));  // the underline stays in the title
    EXPECT_EQ(headings[2], (MarkdownHeading{"Three", 3, {20, 9}}));
    EXPECT_EQ(headings[3].title, "Four");
    // A heading's id is its location in the text.
    EXPECT_EQ(headings[3].id(), headings[3].range.location);
    EXPECT_TRUE(MarkdownEngine::headings("").empty());
}

TEST(MarkdownEngine, WikiReferences) {
    // An escaped reference and one inside code are skipped, so four of the six bracket pairs
    // count.
    auto text = "[[Note#Part#Two]] [[ Note ]] [[A#]] \\[[no]] `[[code]]` [[\xC3\xA9]]";
    auto references = MarkdownEngine::wikiReferences(text);
    ASSERT_EQ(references.size(), 4u);
    // Only the first "#" splits the target, so the heading keeps "Part#Two". "[[A#]]" gives an
    // empty heading, while a target without "#" gives nullopt.
    EXPECT_EQ(references[0], (WikiReference{"Note", "Part#Two", {0, 17}}));
    EXPECT_EQ(references[1], (WikiReference{" Note ", std::nullopt, {18, 10}}));
    EXPECT_EQ(references[2], (WikiReference{"A", "", {29, 6}}));
    EXPECT_EQ(references[3], (WikiReference{"\xC3\xA9", std::nullopt, {55, 5}}));
}

TEST(MarkdownEngine, ReplacingTag) {
    struct Case {
        std::string text;
        std::string old;
        std::optional<std::string> renamed;
        std::string expected;
    };
    // A rename also renames the tag's subtags but not longer tags such as "#workshop". A name with
    // a space gets a closing "#". Renaming to nullopt deletes the tags and leaves the spaces
    // around them.
    const Case cases[] = {
        {"#work #work/a #workshop", "work", "job", "#job #job/a #workshop"},
        {"#work #work/a #workshop", "work", "my job", "#my job# #my job/a# #workshop"},
        {"#work #work/a #workshop", "work", std::nullopt, "  #workshop"},
        {"#Work `#work` #work", "work", "job", "#Work `#work` #job"},
        {"#my idea# and #my idea#/x", "my idea", "plan", "#plan and #plan/x"},
        {"\xF0\x9F\x98\x80 #\xC3\x85 x\r\n#\xE2\x84\xAB/b", "\xC3\x85", "tea", "\xF0\x9F\x98\x80 #tea x\r\n#tea/b"},
        {"no tags here", "work", "job", "no tags here"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MarkdownEngine::replacingTag(c.text, c.old, c.renamed), c.expected) << c.text;
    }
}

TEST(MarkdownEngine, AnalysisEqualsTheSeparateCalls) {
    // analysis must match title, tags and wikiReferences for every sample note, so any shortcut it
    // takes must not change the result.
    for (const auto& note : variedNotes()) {
        MarkdownAnalysis separate{MarkdownEngine::title(note), MarkdownEngine::tags(note),
                                  MarkdownEngine::wikiReferences(note)};
        EXPECT_EQ(MarkdownEngine::analysis(note), separate) << note;
    }
    auto analysis = MarkdownEngine::analysis("# Plan\n#b `#c` #a [[X#Y]]");
    EXPECT_EQ(analysis.title, "Plan");
    EXPECT_EQ(analysis.tags, (Strings{"a", "b"}));
    // "#c" is inside backticks, so only a and b are tags. The reference starts at 18 and spans the
    // 7 units of "[[X#Y]]".
    EXPECT_EQ(analysis.wikiReferences, (std::vector<WikiReference>{{"X", "Y", {18, 7}}}));
}

// Tags and wiki references as read from every token of a text, the way a
// text that may hold code is read.
MarkdownAnalysis fromEveryToken(const std::string& text) {
    // The title is taken from title() as is, so only tags and references are rebuilt from the
    // tokens.
    MarkdownAnalysis out{MarkdownEngine::title(text), {}, {}};
    std::map<std::string, std::string> byComposed;
    for (const auto& token : MarkdownEngine::tokens(text)) {
        // Keys by the NFC form so that spellings which compose alike count as one tag. try_emplace
        // keeps the first spelling met, and the map orders the tags by composed form.
        if (token.kind.is(MarkdownToken::Kind::Case::tag)) byComposed.try_emplace(text::nfc(token.kind.text()), token.kind.text());
        if (!token.kind.is(MarkdownToken::Kind::Case::wiki)) continue;
        const auto& target = token.kind.text();
        // Splits the target at its first "#". A target without one keeps heading as nullopt.
        const auto mark = target.find('#');
        WikiReference reference{target.substr(0, mark), std::nullopt, token.range};
        if (mark != std::string::npos) reference.heading = target.substr(mark + 1);
        out.wikiReferences.push_back(reference);
    }
    for (auto& [composed, name] : byComposed) out.tags.push_back(name);
    return out;
}

// Without a backtick, a tilde fence, a tab or four spaces in a row a text
// holds no code, and its tags and references come from the text passes alone.
TEST(MarkdownEngine, TagsAndReferencesWithoutCodeEqualThoseOfEveryToken) {
    std::vector<std::string> texts = variedNotes();
    const char* pieces[] = {"#a", "#b/c", "#x y#", " ", "  ", "\n", "\r\n", "[[X]]", "[[Y#Z]]", "- ", "> ", "1. ",
                            "# ", "#", "*", "_", "[", "]", "(", ")", "<a>", "caf\u00e9", "=", "~", "~~", "```", "`",
                            "\t", "x", "\n\n", "| a |", "---"};
    // A fixed seed keeps the 3000 random texts the same on every run. Each text joins 0 to 15
    // pieces, since random() % 16 is at most 15.
    std::mt19937 random(57);
    for (int i = 0; i < 3000; ++i) {
        std::string text;
        for (int n = static_cast<int>(random() % 16); n > 0; --n) text += pieces[random() % std::size(pieces)];
        texts.push_back(text);
    }
    for (const auto& text : texts) {
        // The token-based result is the reference. analysis, tags and wikiReferences must each
        // equal it for the sample notes and the random texts.
        const auto expected = fromEveryToken(text);
        EXPECT_EQ(MarkdownEngine::analysis(text), expected) << text;
        EXPECT_EQ(MarkdownEngine::tags(text), expected.tags) << text;
        EXPECT_EQ(MarkdownEngine::wikiReferences(text), expected.wikiReferences) << text;
    }
}

TEST(MarkdownEngine, PatternsAreCompiledOnce) {
    // Calls every public entry point once, including the editing helpers, so that every pattern
    // gets compiled.
    auto useEveryPattern = [](const std::string& note) {
        auto end = text::utf16Length(note);
        MarkdownEngine::tokens(note);
        MarkdownEngine::title(note);
        MarkdownEngine::tags(note);
        MarkdownEngine::plainText(note);
        MarkdownEngine::headings(note);
        MarkdownEngine::wikiReferences(note);
        MarkdownEngine::analysis(note);
        MarkdownEngine::replacingTag(note, "work", std::string("job"));
        // "\n- item" is 7 units long, so end + 7 puts the caret at the end of the appended list
        // item.
        MarkdownEditing::newline(note + "\n- item", {end + 7, 0}, std::nullopt);
        // end + 3 falls just after the first "|" of the appended table, past the two line feeds.
        MarkdownEditing::table(note + "\n\n| a |\n|---|", {end + 3, 0});
    };
    // A first run compiles whatever each entry point needs. After that, running all the notes must
    // not raise the compiled count.
    useEveryPattern(variedNotes().back());
    const auto compiled = regex::compiledCount();
    for (const auto& note : variedNotes()) useEveryPattern(note);
    EXPECT_EQ(regex::compiledCount(), compiled);
}

TEST(MarkdownEngine, ConcurrentCallsAgree) {
    std::string text;
    // 200 lines mixing strike, bold and pipes, with a real table at the end, give each call a long
    // walk in which threads can overlap.
    for (int i = 0; i < 200; ++i) text += "a ~~strike~~ **b** | x |\n";
    text += "\n| a | b |\n|---|---|\n| ~c~ | d |\n";
    // The expected tokens come from one call on this thread before the other threads start.
    const auto expected = MarkdownEngine::tokens(text);
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20; ++i) {
                // A mismatch is counted instead of reported, so that no gtest macro is called from
                // a worker thread.
                if (MarkdownEngine::tokens(text) != expected) ++mismatches;
            }
        });
    }
    // All threads are joined before the count is read, so every increment is seen.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}

TEST(MarkdownEngine, ThreadsSharingCompiledPatternsAgree) {
    struct Results {
        std::vector<MarkdownToken> tokens;
        MarkdownAnalysis analysis;
        std::string plainText;
        std::vector<MarkdownHeading> headings;
        std::string renamed;
        bool operator==(const Results&) const = default;
    };
    auto results = [](const std::string& note) {
        return Results{MarkdownEngine::tokens(note), MarkdownEngine::analysis(note), MarkdownEngine::plainText(note),
                       MarkdownEngine::headings(note), MarkdownEngine::replacingTag(note, "work", std::string("job"))};
    };
    std::vector<Results> expected;
    // Expected results for every note are computed on this thread before any worker starts.
    for (const auto& note : variedNotes()) expected.push_back(results(note));
    // The threads start together, each at another note, so the same patterns
    // are searched by several threads at once.
    std::atomic<int> ready{0};
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    const int count = 6;
    for (int t = 0; t < count; ++t) {
        threads.emplace_back([&, t] {
            // Each thread counts itself in and waits until all count threads are ready, so that
            // their searches begin together.
            ++ready;
            while (ready.load() < count) std::this_thread::yield();
            const auto& notes = variedNotes();
            for (int round = 0; round < 5; ++round) {
                for (std::size_t i = 0; i < notes.size(); ++i) {
                    // Thread t starts at note t and wraps around, so at any moment the threads are
                    // working on different notes.
                    auto n = (i + static_cast<std::size_t>(t)) % notes.size();
                    if (results(notes[n]) != expected[n]) ++mismatches;
                }
            }
        });
    }
    // Joining before the check makes every thread's mismatch count visible to the final assertion.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}
