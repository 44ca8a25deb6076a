// The HTML document of a note: its fixed frame, the rendering of every node
// kind, and which link destinations and image sources reach the document.

#include <gtest/gtest.h>

#include <string>

#include "ImportExportFixture.hpp"

namespace yelk::testing {
namespace {

std::string html(const std::string& markdown, const std::string& title = "Note") {
    return ImportExportService().html(markdown, title, nullptr, std::nullopt);
}

std::string body(const std::string& markdown) { return bodyOf(html(markdown)); }

TEST(HtmlExport, EveryNodeKindMatchesTheCheckedInDocument) {
    auto markdown = readText(YELK_TEST_DATA "/every-node.md");
    auto expected = readText(YELK_TEST_DATA "/every-node.html");
    EXPECT_EQ(html(markdown, "Trip & \"Plans\" <2024> it's"), expected);
}

TEST(HtmlExport, EmptyNoteIsTheFrameAlone) {
    auto document = html("", "");
    EXPECT_TRUE(document.starts_with("<!doctype html><html><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
                                     "content=\"width=device-width\">\n<title></title><style>\nbody{"));
    EXPECT_TRUE(document.ends_with("break-inside:avoid}}\n</style></head><body></body></html>"));
}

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
        {"- [x] Done", "<ul><li><p>Done</p></li></ul>"},
        {"- [ ] Done\n- Done", "<ul><li><p>Done</p></li><li><p>Done</p></li></ul>"},
        {"7. seven", "<ol><li><p>seven</p></li></ol>"},
        {"```js\nx < 1\n```", "<pre><code>x &lt; 1\n</code></pre>"},
        {"    indented", "<pre><code>indented\n</code></pre>"},
        {"a\nb  \nc", "<p>a\nb<br>c</p>"},
        {"<script>alert(1)</script>\n\ntext <b onclick=\"x\">bold</b>", "<p>text bold</p>"},
        {"| a | b |\n|---|--:|\n", "<table><thead><tr><td>a</td><td>b</td></tr></thead><tbody></tbody></table>"},
        {"[*em* link](#top)", "<p><a href=\"#top\"><em>em</em> link</a></p>"},
        {"![a \"quoted\" *alt*](x.png)", "<p><img src=\"x.png\" alt=\"a “quoted” alt\"></p>"},
        {"`a`", "<p><code>a</code></p>"},
    };
    for (const auto& c : cases) EXPECT_EQ(body(c.markdown), c.body) << c.markdown;
}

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

TEST(HtmlExport, DeeplyNestedInputRenders) {
    std::string quotes(20000, '>');
    auto rendered = body(quotes + " deep");
    EXPECT_TRUE(rendered.starts_with("<blockquote><blockquote>"));
    EXPECT_NE(rendered.find("<p>deep</p>"), std::string::npos);
    EXPECT_TRUE(rendered.ends_with("</blockquote></blockquote>"));
}

}  // namespace
}  // namespace yelk::testing
