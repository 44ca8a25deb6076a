#include <gtest/gtest.h>

#include "MarkdownTestSupport.hpp"
#include "Platform/MarkdownDocument.hpp"

using namespace yelk;
using platform::MarkdownDocument;
using Kind = platform::MarkdownNodeKind;
using Strings = std::vector<std::string>;

namespace {

// The source text of every node of `kind`, in document order ("-" for a
// node without a range).
Strings textsOf(const std::string& text, Kind kind) {
    Strings out;
    auto document = MarkdownDocument::parse(text);
    for (const auto& node : document.nodes()) {
        if (node.kind != kind) continue;
        out.push_back(node.range ? markdown_test::textOf(text, *node.range) : "-");
    }
    return out;
}

std::vector<TextRange> rangesOf(const std::string& text, Kind kind) {
    std::vector<TextRange> out;
    auto document = MarkdownDocument::parse(text);
    for (const auto& node : document.nodes()) {
        if (node.kind == kind && node.range) out.push_back(*node.range);
    }
    return out;
}

}  // namespace

// Each case is a place where the parser's own positions are wrong; the model
// gives the text the node was written as.
TEST(MarkdownDocument, RangesAreTheNodesSourceText) {
    struct Case {
        std::string text;
        Kind kind;
        Strings expected;
    };
    const Case cases[] = {
        // Code spans include their fences, also across lines and in list items.
        {"a `b` ``c`` ``` `d` ```", Kind::inlineCode, {"`b`", "``c``", "``` `d` ```"}},
        {"x`\ny` ``\nz``", Kind::inlineCode, {"`\ny`", "``\nz``"}},
        {"- x `a\n  bc` d `e\n  ` f", Kind::inlineCode, {"`a\n  bc`", "`e\n  `"}},
        // An ATX heading keeps its closing marks and trailing spaces.
        {"# Head ##  \n\n## \n> # Q #", Kind::heading, {"# Head ##  ", "## ", "# Q #"}},
        {"Set **x**\n  ===\n\n[r]: /u\nFoo\n---  \nbar", Kind::heading, {"Set **x**\n  ===", "Foo\n---  "}},
        // Inlines on indented and lazy continuation lines.
        {"a\n   **b**\n\n- x\n   *w*\n\n> q\n  *lazy*", Kind::emphasis, {"*w*", "*lazy*"}},
        {"a\n   **b** `c`", Kind::strong, {"**b**"}},
        // Links and images across lines; autolinks; reference links.
        {"[l\nk](u) ![al\n t](s) [](e) [a](u \"t\nt\")", Kind::link, {"[l\nk](u)", "[](e)", "[a](u \"t\nt\")"}},
        {"x ![al\n t](s)", Kind::image, {"![al\n t](s)"}},
        {"1. <http://x.y><b>\n- x <http://x.y> b", Kind::link, {"<http://x.y>", "<http://x.y>"}},
        {"[t][la\nbel] **c**\n\n[la bel]: /u", Kind::strong, {"**c**"}},
        {"[ref\nlink]\n\n[ref link]: /r", Kind::link, {"[ref\nlink]"}},
        // Strikethrough across lines; emphasis sharing a run of delimiters.
        {"*a\n  b* ~~c\n d~~ ~e~", Kind::strikethrough, {"~~c\n d~~", "~e~"}},
        {"a***b**c*\n\n***a* b**", Kind::emphasis, {"***b**c*", "*a*"}},
        {"a***b**c*\n\n***a* b**", Kind::strong, {"**b**", "***a* b**"}},
        // Inline HTML across lines; after a backslash line break.
        {"a <span\nclass=\"x\"> **b**", Kind::inlineHTML, {"<span\nclass=\"x\">"}},
        {"y\\\nz **a**\\\n`c`", Kind::inlineCode, {"`c`"}},
        // The spaces before a line break belong to the break, not to the text.
        {"one  \ntwo \nthree \\\nfour\t\r\nfive", Kind::text, {"one", "two", "three ", "four", "five"}},
        {"one  \ntwo \nthree \\\nfour\t\r\nfive", Kind::lineBreak, {"  \n", "\\\n"}},
        // Breaks cover the line ending they stand for.
        {"a\nb  \nc\\\nd\r\ne", Kind::softBreak, {"\n", "\r\n"}},
        {"a\nb  \nc\\\nd\r\ne", Kind::lineBreak, {"  \n", "\\\n"}},
        // Lines removed as link reference definitions are no part of a paragraph.
        {"[r]: /u\n  **p** [r]", Kind::paragraph, {"**p** [r]"}},
        // Tables under a paragraph, rows with leading spaces, escaped pipes.
        {"para *i*\n| x |\n|---|\n| 1 |", Kind::table, {"| x |\n|---|\n| 1 |"}},
        {"para *i*\n| x |\n|---|\n| 1 |", Kind::paragraph, {"para *i*"}},
        {"para *i*\n| x |\n|---|\n| 1 |", Kind::emphasis, {"*i*"}},
        {"| a |\n|---|\n  | b \\| *c* |", Kind::tableCell, {" a ", " b \\| *c* "}},
        {"| a |\n|---|\n  | b \\| *c* |", Kind::emphasis, {"*c*"}},
        {"| a | b |\n|---|---|\n  e | [f](g)", Kind::tableRow, {"e | [f](g)"}},
        {"| a | b |\n|---|---|\n  e | [f](g)", Kind::link, {"[f](g)"}},
        {"> | q |\n> |---|\n> | *r* |", Kind::emphasis, {"*r*"}},
        // A fence left open in a list item ends with the item.
        {"\n- ~~~~[``\n\n**x", Kind::codeBlock, {"~~~~[``"}},
    };
    for (const auto& c : cases) EXPECT_EQ(textsOf(c.text, c.kind), c.expected) << c.text;
}

TEST(MarkdownDocument, RangesCountUtf16UnitsWhateverTheLineEndings) {
    // A byte order mark, a character outside the basic plane, CR LF and a
    // carriage return alone.
    auto text = "\xEF\xBB\xBF**a**\r\n\xF0\x9F\x98\x80 **c**\r\n  *d*  \r\n\r\nx\ry **z**";
    EXPECT_EQ(rangesOf(text, Kind::strong), (std::vector<TextRange>{{1, 5}, {11, 5}, {33, 5}}));
    EXPECT_EQ(rangesOf(text, Kind::emphasis), (std::vector<TextRange>{{20, 3}}));
    EXPECT_EQ(rangesOf(text, Kind::softBreak), (std::vector<TextRange>{{6, 2}, {16, 2}, {30, 1}}));
    // A NUL and a broken byte each count as one unit.
    EXPECT_EQ(rangesOf(std::string("\0\xFF *a*", 6), Kind::emphasis), (std::vector<TextRange>{{3, 3}}));
}

TEST(MarkdownDocument, RangesCountUtf16UnitsWhereverAWideCharacterStands) {
    // Two-, three- and four-byte characters at every place around the
    // boundaries of the index of byte offsets.
    for (const std::string wide : {"\xC3\xA9", "\xE2\x80\x94", "\xF0\x9F\x98\x80"}) {
        const std::int64_t units = wide.size() == 4 ? 2 : 1;
        for (std::size_t before = 0; before < 70; ++before) {
            const std::string text = std::string(before, 'a') + wide + " **b** " + wide + wide + " *i*";
            const auto start = static_cast<std::int64_t>(before) + units + 1;
            SCOPED_TRACE(text);
            EXPECT_EQ(rangesOf(text, Kind::strong), (std::vector<TextRange>{{start, 5}}));
            EXPECT_EQ(rangesOf(text, Kind::emphasis), (std::vector<TextRange>{{start + 6 + 2 * units + 1, 3}}));
        }
    }
}

TEST(MarkdownDocument, TreeAndPayloads) {
    // A copy keeps the texts the nodes hold after the parsed document is gone.
    MarkdownDocument document;
    {
        const auto parsed =
            MarkdownDocument::parse("## Head\n\n1. [a *b*](dest \"t\")\n\n![alt `x`\ntext](pic.png)\n\n```\ncode\n```");
        document = parsed;
    }
    for (int i = 0; i < 100; ++i) (void)MarkdownDocument::parse("[overwrite](what) `was` freed");
    const auto& nodes = document.nodes();
    ASSERT_FALSE(nodes.empty());
    EXPECT_EQ(document.root().kind, Kind::document);
    auto top = document.children(0);
    ASSERT_EQ(top.size(), 4u);
    EXPECT_EQ(nodes[top[0]].kind, Kind::heading);
    EXPECT_EQ(nodes[top[0]].headingLevel, 2);
    EXPECT_EQ(nodes[top[1]].kind, Kind::list);
    EXPECT_TRUE(nodes[top[1]].isOrderedList);
    EXPECT_EQ(nodes[top[3]].kind, Kind::codeBlock);
    EXPECT_EQ(nodes[top[3]].literal, "code\n");
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (nodes[i].kind == Kind::link) {
            EXPECT_EQ(nodes[i].destination, "dest");
            EXPECT_EQ(document.plainText(static_cast<std::int32_t>(i)), "a b");
        }
        if (nodes[i].kind == Kind::image) {
            EXPECT_EQ(nodes[i].source, "pic.png");
            EXPECT_EQ(document.plainText(static_cast<std::int32_t>(i)), "alt x text");
        }
        for (auto child : document.children(static_cast<std::int32_t>(i))) {
            EXPECT_EQ(nodes[child].parent, static_cast<std::int32_t>(i));
            EXPECT_GT(child, static_cast<std::int32_t>(i));  // parents come first
        }
    }
    EXPECT_TRUE(document.children(-1).empty());
    EXPECT_EQ(document.plainText(static_cast<std::int32_t>(nodes.size())), "");
}

TEST(MarkdownDocument, ExtensionsAreExactlyTablesStrikethroughAndTasks) {
    auto kinds = [](const std::string& text) {
        std::vector<Kind> out;
        auto document = MarkdownDocument::parse(text);
        for (const auto& node : document.nodes()) out.push_back(node.kind);
        return out;
    };
    EXPECT_EQ(textsOf("~one~ ~~two~~", Kind::strikethrough), (Strings{"~one~", "~~two~~"}));
    EXPECT_EQ(textsOf("www.example.com https://example.com", Kind::link), Strings{});
    EXPECT_EQ(kinds("- [x] done"), (std::vector<Kind>{Kind::document, Kind::list, Kind::listItem, Kind::paragraph,
                                                      Kind::text}));
    EXPECT_EQ(textsOf("\"smart\" -- quotes", Kind::text), (Strings{"\"smart\" -- quotes"}));
    auto document = MarkdownDocument::parse("\"smart\"");
    EXPECT_EQ(document.nodes().back().literal, "\xE2\x80\x9C" "smart\xE2\x80\x9D");
}
