// The HTML document of a note: its fixed frame, the rendering of every node
// kind, and which link destinations and image sources reach the document.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "ImportExportFixture.hpp"

namespace yelk::testing {
namespace {

// With no store and no final argument, yelk-asset links are written as given rather than resolved,
// as SafeDestinationsAreWrittenEscaped expects.
std::string html(const std::string& markdown, const std::string& title = "Note") {
    return ImportExportService().html(markdown, title, nullptr, std::nullopt);
}

// bodyOf yields the markup between the body tags, so the fixed head and style frame stays out of
// these comparisons.
std::string body(const std::string& markdown) { return bodyOf(html(markdown)); }

// The title mixes an ampersand, double quotes, angle brackets and an apostrophe, so the checked-in
// document also fixes how the title is escaped.
TEST(HtmlExport, EveryNodeKindMatchesTheCheckedInDocument) {
    auto markdown = readText(YELK_TEST_DATA "/every-node.md");
    auto expected = readText(YELK_TEST_DATA "/every-node.html");
    EXPECT_EQ(html(markdown, "Trip & \"Plans\" <2024> it's"), expected);
}

// Empty Markdown and an empty title still produce the full frame: doctype, charset and viewport
// metadata, an empty title, the style block and an empty body.
TEST(HtmlExport, EmptyNoteIsTheFrameAlone) {
    auto document = html("", "");
    EXPECT_TRUE(document.starts_with("<!doctype html><html><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
                                     "content=\"width=device-width\">\n<title></title><style>\nbody{"));
    EXPECT_TRUE(document.ends_with("break-inside:avoid}}\n</style></head><body></body></html>"));
}

// Highlighting applies only when the content between the == markers is plain text. Single and
// double tildes both become del. A fenced block's language is dropped. Two trailing spaces make a
// br, while a plain line break stays a newline. Raw HTML is escaped. A table with only a head gets
// an empty tbody. Image alt text drops emphasis markers and turns straight quotes into curly ones.
TEST(HtmlExport, NodeRules) {
    struct Case {
        const char* markdown;
        const char* body;
    };
    const Case cases[] = {
        {"# A\nText", "<h1>A</h1><p>Text</p>"},
        {"==marked==", "<p><mark>marked</mark></p>"},
        {"==a *b* c==", "<p>==a <em>b</em> c==</p>"},
        {"~one~ and ~~two~~", "<p><del>one</del> and <del>two</del></p>"},
        {"7. seven", "<ol start=\"7\"><li><p>seven</p></li></ol>"},
        {"```js\nx < 1\n```", "<pre><code>x &lt; 1\n</code></pre>"},
        {"    indented", "<pre><code>indented\n</code></pre>"},
        {"a\nb  \nc", "<p>a\nb<br>c</p>"},
        {"<script>alert(1)</script>\n\ntext <b onclick=\"x\">bold</b>",
         "<p>&lt;script&gt;alert(1)&lt;/script&gt;</p><p>text &lt;b onclick=&quot;x&quot;&gt;bold&lt;/b&gt;</p>"},
        {"| a | b |\n|---|--:|\n",
         "<table><thead><tr><th>a</th><th style=\"text-align: right\">b</th></tr></thead><tbody></tbody></table>"},
        {"[*em* link](#top)", "<p><a href=\"#top\"><em>em</em> link</a></p>"},
        {"![a \"quoted\" *alt*](x.png)", "<p><img src=\"x.png\" alt=\"a “quoted” alt\"></p>"},
        {"`a`", "<p><code>a</code></p>"},
    };
    for (const auto& c : cases) EXPECT_EQ(body(c.markdown), c.body) << c.markdown;
}

TEST(HtmlExport, WordsAndMeaningOfTheNoteSurvive) {
    // Text the parser reads as raw HTML is shown as the text it is; list
    // numbers, task states and table heads and alignments keep their meaning.
    struct Case {
        const char* markdown;
        const char* body;
    };
    // The start attribute is left out for 1 but kept for 0 and 8. Both [x] and [X] mark a task
    // done. An empty task item has no paragraph. A short table row is padded with empty cells that
    // keep their column's alignment. SVG data links are dropped even in upper case or with a space
    // before the semicolon, while a PNG data link and an SVG data image are kept.
    const Case cases[] = {
        {"Use Vector<Int>", "<p>Use Vector&lt;Int&gt;</p>"},
        {"# Release <draft>", "<h1>Release &lt;draft&gt;</h1>"},
        {"a <!-- aside --> b <img src=x onerror=alert(1)>",
         "<p>a &lt;!-- aside --&gt; b &lt;img src=x onerror=alert(1)&gt;</p>"},
        {"<div>\nraw *block* ==x==\n</div>\n\nafter", "<p>&lt;div&gt;\nraw *block* ==x==\n&lt;/div&gt;</p><p>after</p>"},
        {"> <style>p{}</style>", "<blockquote><p>&lt;style&gt;p{}&lt;/style&gt;</p></blockquote>"},
        {"8. eight\n9. nine", "<ol start=\"8\"><li><p>eight</p></li><li><p>nine</p></li></ol>"},
        {"0. zero", "<ol start=\"0\"><li><p>zero</p></li></ol>"},
        {"1. one\n2. two", "<ol><li><p>one</p></li><li><p>two</p></li></ol>"},
        {"- [x] Done\n- [ ] Open\n- Plain",
         "<ul><li><p><input type=\"checkbox\" disabled checked> Done</p></li>"
         "<li><p><input type=\"checkbox\" disabled> Open</p></li><li><p>Plain</p></li></ul>"},
        {"1. [X] Done\n\n   more\n2. [ ] *Open*",
         "<ol><li><p><input type=\"checkbox\" disabled checked> Done</p><p>more</p></li>"
         "<li><p><input type=\"checkbox\" disabled> <em>Open</em></p></li></ol>"},
        {"- [ ] \n- [x] b", "<ul><li><input type=\"checkbox\" disabled></li>"
                           "<li><p><input type=\"checkbox\" disabled checked> b</p></li></ul>"},
        {"| L | C | R | N |\n|:--|:-:|--:|---|\n| a | *b* | c | d |",
         "<table><thead><tr><th style=\"text-align: left\">L</th><th style=\"text-align: center\">C</th>"
         "<th style=\"text-align: right\">R</th><th>N</th></tr></thead><tbody><tr>"
         "<td style=\"text-align: left\">a</td><td style=\"text-align: center\"><em>b</em></td>"
         "<td style=\"text-align: right\">c</td><td>d</td></tr></tbody></table>"},
        {"| a | b |\n|---|:-:|\n| only |",
         "<table><thead><tr><th>a</th><th style=\"text-align: center\">b</th></tr></thead><tbody><tr><td>only</td>"
         "<td style=\"text-align: center\"></td></tr></tbody></table>"},
        {"[svg](data:image/svg+xml;base64,PHN2Zz4=)", "<p>svg</p>"},
        {"[svg](<data:image/SVG+XML ;utf8,x>)", "<p>svg</p>"},
        {"[png](data:image/png;base64,AAAA)", "<p><a href=\"data:image/png;base64,AAAA\">png</a></p>"},
        {"![svg](data:image/svg+xml;base64,PHN2Zz4=)",
         "<p><img src=\"data:image/svg+xml;base64,PHN2Zz4=\" alt=\"svg\"></p>"},
    };
    for (const auto& c : cases) EXPECT_EQ(body(c.markdown), c.body) << c.markdown;
}

TEST(HtmlExport, TitleShapedLikeATagKeepsItsWords) {
    auto document = html("# Release <draft>\n", "Release <draft>");
    EXPECT_NE(document.find("<title>Release &lt;draft&gt;</title>"), std::string::npos);
    EXPECT_EQ(bodyOf(document), "<h1>Release &lt;draft&gt;</h1>");
}

TEST(HtmlExport, ControlCharactersAreDroppedEverywhere) {
    // C0 controls other than tab, line feed and carriage return, DEL
    // (U+007F) and the C1 controls (U+0080 to U+009F, two bytes in UTF-8)
    // make a document invalid, wherever they stand; the characters around
    // them stay, and so do no-break spaces and letters that share their
    // lead byte.
    struct Case {
        std::string markdown;
        std::string body;
    };
    // Controls are removed from text, code spans, code blocks, raw HTML, alt text and
    // destinations, whether written literally or as a reference such as &#7;. Removing the
    // backspace from "java\x08script:" gives a script scheme that is then refused, so removal
    // happens before the destination check.
    const Case cases[] = {
        {"a\x01" "b\x1f" "c\td\x0b" "e\x0c" "f", "<p>abc\tdef</p>"},
        {"`a\x02" "b`", "<p><code>ab</code></p>"},
        {"```\na\x03" "b\n```", "<pre><code>ab\n</code></pre>"},
        {"<div>\x04</div>", "<p>&lt;div&gt;&lt;/div&gt;</p>"},
        {"![a\x05" "b](x.png)", "<p><img src=\"x.png\" alt=\"ab\"></p>"},
        {"[t](<https://a.example/\x06" "x>)", "<p><a href=\"https://a.example/x\">t</a></p>"},
        {"[t](https://a.example/&#7;x)", "<p><a href=\"https://a.example/x\">t</a></p>"},
        {"![t](<x\x1b.png>)", "<p><img src=\"x.png\" alt=\"t\"></p>"},
        {"[t](<java\x08script:alert(1)>)", "<p>t</p>"},
        {"a\x7f" "b\xc2\x80" "c\xc2\x85" "d\xc2\x9f" "e", "<p>abcde</p>"},
        {"a\xc2\xa0" "b\xc2\xbf" "c\xc3\xa9", "<p>a\xc2\xa0" "b\xc2\xbf" "c\xc3\xa9</p>"},
        {"a&#127;b&#x85;c&#159;d", "<p>abcd</p>"},
        {"`a\x7f" "b\xc2\x9b`", "<p><code>ab</code></p>"},
        {"```\na\xc2\x90" "b\n```", "<pre><code>ab\n</code></pre>"},
        {"![a\xc2\x81" "b](x.png)", "<p><img src=\"x.png\" alt=\"ab\"></p>"},
        {"[t](<https://a.example/\x7f" "x\xc2\x8d>)", "<p><a href=\"https://a.example/x\">t</a></p>"},
    };
    // The count covers C0 controls other than tab, line feed and carriage return, plus DEL and the
    // two-byte C1 sequences 0xC2 0x80 to 0xC2 0x9F. 0xC2 0xA0, the no-break space, is therefore
    // not counted.
    auto forbidden = [](const std::string& text) {
        std::size_t count = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            auto u = static_cast<unsigned char>(text[i]);
            auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
            if ((u < 0x20 && u != '\t' && u != '\n' && u != '\r') || u == 0x7f || (u == 0xc2 && next >= 0x80 && next <= 0x9f)) {
                ++count;
            }
        }
        return count;
    };
    for (const auto& c : cases) {
        // The title gets controls mixed into "Title" and the case's Markdown appended. Finding
        // "<title>Title" shows they were stripped there too, and the count covers the whole
        // document, not just the body.
        auto document = html(c.markdown, "Ti\x01tl\x7f" "e\xc2\x80\x1f" + c.markdown);
        EXPECT_EQ(bodyOf(document), c.body) << c.markdown;
        EXPECT_EQ(forbidden(document), 0u) << c.markdown;
        EXPECT_NE(document.find("<title>Title"), std::string::npos) << c.markdown;
    }
}

// Each destination, as a link or as an image, leaves only the text. Four backslashes in the C++
// literal are two Markdown backslash escapes, giving the destination \\evil.example/x. Upper-case
// DATA is refused even for PNG, while lower-case data:image/png is accepted below.
TEST(HtmlExport, HostileDestinationsNeverBecomeLinksOrImages) {
    // Markdown destinations that a browser would read as a script, a
    // document of its own or another host.
    const char* destinations[] = {
        "javascript:alert(1)",
        "JaVaScRiPt:alert(1)",
        "java&#9;script:alert(1)",
        "java&#10;script:alert(1)",
        "java&#13;script:alert(1)",
        "< javascript:alert(1)>",
        "<&#1;&#31;javascript:alert(1)>",
        "<&#9;javascript:alert(1)>",
        "\\\\\\\\evil.example/x",
        "/\\\\evil.example/x",
        "//evil.example/x",
        "data:text/html;base64,PHNjcmlwdD4=",
        "DATA:image/png;base64,AAAA",
        "vbscript:msgbox(1)",
        "file:///etc/passwd",
        "yelk-wiki:Other",
        ":relative",
    };
    for (const char* destination : destinations) {
        for (std::string markdown : {std::string("[text](") + destination + ")",
                                     std::string("![text](") + destination + ")"}) {
            auto rendered = body(markdown);
            EXPECT_EQ(rendered, "<p>text</p>") << markdown;
        }
    }
}

// A single leading backslash survives: "\\\\" in the C++ source is two Markdown backslashes, which
// collapse to one written backslash. An ampersand becomes &amp;. An angle-bracketed destination is
// unwrapped with its space kept, and the same string must appear as both href and src.
TEST(HtmlExport, SafeDestinationsAreWrittenEscaped) {
    struct Case {
        const char* destination;
        const char* written;
    };
    const Case cases[] = {
        {"https://example.com/?a=1&b=2", "https://example.com/?a=1&amp;b=2"},
        {"HTTP://EXAMPLE.COM", "HTTP://EXAMPLE.COM"},
        {"mailto:someone@example.com", "mailto:someone@example.com"},
        {"notes/today.md", "notes/today.md"},
        {"../up.md", "../up.md"},
        {"#heading", "#heading"},
        {"?query", "?query"},
        {"\\\\single", "\\single"},
        {"data:image/png;base64,iVBORw0KGgo=", "data:image/png;base64,iVBORw0KGgo="},
        {"yelk-asset://E621E1F8-C36C-495A-93FC-0C247A3E6E5F", "yelk-asset://E621E1F8-C36C-495A-93FC-0C247A3E6E5F"},
        {"<a b.md>", "a b.md"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(body(std::string("[text](") + c.destination + ")"),
                  std::string("<p><a href=\"") + c.written + "\">text</a></p>")
            << c.destination;
        EXPECT_EQ(body(std::string("![text](") + c.destination + ")"),
                  std::string("<p><img src=\"") + c.written + "\" alt=\"text\"></p>")
            << c.destination;
    }
}

// 20000 markers ask for deeply nested blockquotes; the check looks only at both ends and the
// paragraph, not at how many levels render.
TEST(HtmlExport, DeeplyNestedInputRenders) {
    std::string quotes(20000, '>');
    auto rendered = body(quotes + " deep");
    EXPECT_TRUE(rendered.starts_with("<blockquote><blockquote>"));
    EXPECT_NE(rendered.find("<p>deep</p>"), std::string::npos);
    EXPECT_TRUE(rendered.ends_with("</blockquote></blockquote>"));
}

}  // namespace
}  // namespace yelk::testing
