// Each text pass of the one scan against the pattern it stands for: the same
// matches and groups, on texts made of every code point at each place a
// pattern tests a character, on random texts of the characters the patterns
// care about, and on every note of the other Markdown tests.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <fstream>
#include <iomanip>
#include <random>
#include <sstream>

#include "MarkdownTestSupport.hpp"
#include "Platform/Regex.hpp"
#include "YelkCore/Markdown/MarkdownPatterns.hpp"
#include "YelkCore/Markdown/MarkdownTextScans.hpp"

using namespace yelk;
using markdown_scans::TextMatch;

namespace {

using Pass = std::vector<TextMatch> markdown_scans::TextPassMatches::*;

struct Scan {
    const char* name;
    std::u16string_view pattern;
    Pass pass;
};

const Scan scans[] = {
    {"tag", markdown_patterns::tag, &markdown_scans::TextPassMatches::tags},
    {"wiki", markdown_patterns::wiki, &markdown_scans::TextPassMatches::wikis},
    {"highlight", markdown_patterns::highlight, &markdown_scans::TextPassMatches::highlights},
    {"underline", markdown_patterns::underline, &markdown_scans::TextPassMatches::underlines},
    {"task", markdown_patterns::task, &markdown_scans::TextPassMatches::tasks},
    {"footnote", markdown_patterns::footnote, &markdown_scans::TextPassMatches::footnotes},
};

// The pattern's matches as the engine searched them before it had scanners.
std::vector<TextMatch> expected(const Scan& scan, std::u16string_view text) {
    static std::map<const char*, regex::Pattern> compiled;
    if (!compiled.contains(scan.name)) {
        compiled.emplace(scan.name, *regex::Pattern::compile(scan.pattern, {.anchorsMatchLines = true}));
    }
    std::vector<TextMatch> out;
    for (const auto& match : compiled.at(scan.name).matches(text)) {
        out.push_back(TextMatch{match.range, match.group(1).value_or(TextRange{0, 0})});
    }
    return out;
}

std::string shown(std::u16string_view text) {
    std::ostringstream out;
    for (const char16_t unit : text) {
        if (unit >= 0x20 && unit < 0x7F) {
            out << static_cast<char>(unit);
        } else {
            out << "\\u" << std::hex << std::setw(4) << std::setfill('0') << static_cast<int>(unit) << std::dec;
        }
    }
    return out.str();
}

void expectSame(std::u16string_view text) {
    const auto scanned = markdown_scans::scan(text);
    for (const Scan& scan : scans) {
        const auto want = expected(scan, text);
        const auto& got = scanned.*scan.pass;
        if (got == want) continue;
        ADD_FAILURE() << scan.name << " differs on \"" << (text.size() <= 200 ? shown(text) : "a long text") << "\": "
                      << got.size() << " matches instead of " << want.size();
        for (std::size_t i = 0; i < std::min(got.size(), want.size()); ++i) {
            if (got[i] == want[i]) continue;
            ADD_FAILURE() << "first difference at match " << i << ": " << got[i].range.location << "+"
                          << got[i].range.length << " instead of " << want[i].range.location << "+"
                          << want[i].range.length;
            break;
        }
    }
}

void append(std::u16string& text, char32_t codePoint) {
    if (codePoint < 0x10000) {
        text += static_cast<char16_t>(codePoint);
    } else {
        text += static_cast<char16_t>(0xD800 + ((codePoint - 0x10000) >> 10));
        text += static_cast<char16_t>(0xDC00 + ((codePoint - 0x10000) & 0x3FF));
    }
}

}  // namespace

// Every code point before a "#" (the look-behind), inside a tag and after a
// space in one; before and inside each bracketed or fenced span; as the white
// space and line break before a task.
TEST(MarkdownTextScans, EveryCodePointInEveryPlaceACharacterIsTested) {
    std::u16string text;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        append(text, c);
        text += u"#";
        append(text, c);
        text += u" ";
        append(text, c);
        text += u"# #a ";
        append(text, c);
        text += u"\n";
        append(text, c);
        text += u"[[";
        append(text, c);
        text += u"]] ";
        append(text, c);
        text += u"==";
        append(text, c);
        text += u"== ";
        append(text, c);
        text += u"~";
        append(text, c);
        text += u"~ [^";
        append(text, c);
        text += u"]:\n";
        append(text, c);
        text += u"- [ ] ";
        append(text, c);
        text += u"\r\n* [x]\r";
        append(text, c);
        text += u"\n";
        // (A lone surrogate stands between pieces that hold none, so it stays alone.)
        if (text.size() > (1u << 22)) {
            expectSame(text);
            text.clear();
        }
        if (::testing::Test::HasFailure()) return;
    }
    expectSame(text);
}

TEST(MarkdownTextScans, RandomTextsOfTheCharactersThePatternsTest) {
    const std::u16string_view pieces[] = {
        u"#", u"[", u"]", u"[[", u"]]", u"==", u"=", u"~", u"~~", u"^", u":", u"\\", u" ", u"  ", u"\n", u"\r",
        u"\r\n", u"\t", u"-", u"*", u"+", u"x", u"X", u"a", u"1", u"_", u"/", u"\u00E9", u"\u0301", u"\u2028",
        u"\u0085", u"\u00A0", u"\u200C", u"\xD83D", u"\xDE00", u"\xD83D\xDE00", u"\xD835\xDC00", u"- [ ]", u"[^",
    };
    std::mt19937 random(57);
    for (int round = 0; round < 40000; ++round) {
        std::u16string text;
        const int length = static_cast<int>(random() % 24);
        for (int i = 0; i < length; ++i) text += pieces[random() % std::size(pieces)];
        expectSame(text);
        if (::testing::Test::HasFailure()) return;
    }
}

TEST(MarkdownTextScans, TheNotesOfTheOtherTests) {
    for (const auto& note : markdown_test::variedNotes()) expectSame(text::utf16(note));
    const std::filesystem::path root = std::filesystem::path(YELK_TEST_DATA).parent_path().parent_path().parent_path();
    const auto corpus = root / "fuzz" / "corpus" / "markdown_fuzz";
    ASSERT_TRUE(std::filesystem::is_directory(corpus)) << corpus;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), {});
        expectSame(text::utf16(bytes));
    }
}
