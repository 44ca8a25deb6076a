/*
 * Checks the text helpers and the regex wrapper. It covers UTF-8 to UTF-16 conversion and back,
 * with U+FFFD in place of ill-formed input, and chunked conversion that must agree with converting
 * the whole text at once. It also covers percent and hex decoding, counting grapheme clusters,
 * turning titles into file names, normalization, white-space sets, and regex matches whose ranges
 * count UTF-16 units. Each test calls only free functions plus Uuid::parse, so the tests share no
 * state and may run in any order.
 */
#include <gtest/gtest.h>

#include "Platform/Regex.hpp"
#include "Platform/Text.hpp"
#include "Platform/TextChunks.hpp"

using namespace yelk;

TEST(Text, BrokenUtf8BecomesReplacementCharacters) {
    struct Case {
        std::string input;
        std::u16string expected;
    };
    // A truncated sequence at the end collapses to one U+FFFD. The encoded surrogate and the value
    // past U+10FFFF give one U+FFFD per byte, so three and four of them.
    const Case cases[] = {
        {"abc", u"abc"},
        {"caf\xC3\xA9", u"caf\u00E9"},
        {"a\xFF" "b", u"a\uFFFD" "b"},               // a byte that never starts a sequence
        {"a\xE2\x82", u"a\uFFFD"},                    // truncated at the end
        {"\xED\xA0\x80x", u"\uFFFD\uFFFD\uFFFDx"},    // an encoded surrogate is ill-formed
        {"\xF0\x9F\x98\x80", u"\U0001F600"},          // outside the basic plane: a pair
        {"\xEF\xBF\xBF", u"\uFFFF"},                  // the last unit of the basic plane: one unit
        {"\xF0\x90\x80\x80", u"\U00010000"},          // the first character beyond it: two units
        {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
        {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::utf16(c.input), c.expected) << c.input;
        // utf16Length must equal the size of the full conversion: a character outside the basic
        // plane counts as 2 units and each replacement counts as 1.
        EXPECT_EQ(text::utf16Length(c.input), static_cast<std::int64_t>(c.expected.size())) << c.input;
    }
    EXPECT_FALSE(text::isValidUtf8("a\xFF"));
    // The stray byte is replaced by the three-byte UTF-8 form of U+FFFD, so the 2-byte input comes
    // back 4 bytes long.
    EXPECT_EQ(text::sanitizedUtf8("a\xFF"), "a\xEF\xBF\xBD");
}

// Long text reaches ICU in pieces; wherever a piece ends, the result is the
// one of the whole text.
TEST(Text, ConversionsInPiecesEqualTheWholeConversion) {
    // These inputs place multi-byte sequences, surrogate pairs, ill-formed runs and embedded NUL
    // bytes where piece boundaries will split them.
    const std::string inputs[] = {
        "plain ASCII text of some length",
        "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\xF0\x9F\x98\x80 \xEF\xBF\xBF\xF0\x90\x80\x80 end",
        "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80",
        "a\xE2\x82" "b\xF0\x9F\x98" "c\xFF\xFE\x80\x80\x80\x80\x80 \xED\xA0\x80\xC0\xAF\xE0\x80\x80 x\xF0",
        std::string("\0\xC3\xA9\0", 4),
    };
    for (const auto& input : inputs) {
        auto whole = text::utf16(input);
        // Sizes 4 through 9 move the boundary across each offset inside a four-byte sequence. With
        // pieces of 5, the third input is cut 1 byte into its second emoji, 2 bytes into its third
        // and 3 bytes into its fourth.
        for (std::size_t piece = 4; piece <= 9; ++piece) {
            EXPECT_EQ(text::chunked::utf16(input, piece), whole) << input << " in pieces of " << piece;
        }
        auto back = text::utf8(whole);
        // UTF-16 pieces of 2 to 5 units split surrogate pairs at varying offsets, yet the result
        // must equal the whole conversion.
        for (std::size_t piece = 2; piece <= 5; ++piece) {
            EXPECT_EQ(text::chunked::utf8(whole, piece), back) << input << " in pieces of " << piece;
        }
    }
    // A valid pair is followed by a lone lead unit and, after 'b', a lone trail unit. Each lone
    // unit must become U+FFFD whichever boundary separates it from its neighbours.
    std::u16string lone = u"a\U0001F600";
    lone.push_back(0xD83D);
    lone += u"b";
    lone.push_back(0xDE00);
    for (std::size_t piece = 2; piece <= 5; ++piece) {
        EXPECT_EQ(text::chunked::utf8(lone, piece), "a\xF0\x9F\x98\x80\xEF\xBF\xBD" "b\xEF\xBF\xBD") << piece;
    }
}

TEST(Text, PercentDecoding) {
    // Hex digits of either case are decoded: %20 gives a space and %2e a period.
    EXPECT_EQ(text::percentDecoded("My%20Photo%2ejpg"), "My Photo.jpg");
    EXPECT_EQ(text::percentDecoded("%E2%82%AC%25"), "\xE2\x82\xAC%");
    EXPECT_EQ(text::percentDecoded("%FF"), "\xFF");  // any byte; the caller judges the text
    EXPECT_EQ(text::percentDecoded(""), "");
    // A '%' that is not followed by two hex digits fails the whole decode rather than being kept
    // as literal text. In '%%20' the first '%' sees '%2' and fails.
    for (const char* bad : {"100%", "%2", "%2G", "%%20", "a%g0"}) {
        EXPECT_EQ(text::percentDecoded(bad), std::nullopt) << bad;
    }
}

TEST(Text, HexadecimalDigitsOfEitherCaseAndNothingBesideThem) {
    EXPECT_EQ(text::hexDigitValue('0'), 0);
    EXPECT_EQ(text::hexDigitValue('9'), 9);
    EXPECT_EQ(text::hexDigitValue('a'), 10);
    // Lower and upper case letters give the same values 10 to 15.
    EXPECT_EQ(text::hexDigitValue('F'), 15);
    // The characters just outside each range, and bytes of non-ASCII text,
    // which a signed char holds as negative numbers.
    for (char c : {'/', ':', '@', 'G', '`', 'g', '\0', '\x80', '\xC3', '\xFF'}) {
        EXPECT_EQ(text::hexDigitValue(c), -1) << static_cast<int>(c);
    }
    // parse accepts lower-case hex digits, and string() prints them in upper case.
    EXPECT_EQ(Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f")->string(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    // Each rejected id differs from a valid one in a few characters: ':' just past '9', '`' just
    // before 'a', non-ASCII bytes in the last group, or '+' where a hyphen belongs.
    for (const char* bad : {"E621E1F8-C36C-495A-93FC-0C247A3E6E5:", "E621E1F8-C36C-495A-93FC-0C247A3E6E`F",
                            "E621E1F8-C36C-495A-93FC-0C247A3E6\xC3\xA9", "E621E1F8-C36C-495A-93FC+0C247A3E6E5F"}) {
        EXPECT_FALSE(Uuid::parse(bad)) << bad;
    }
}

TEST(Text, LoneSurrogatesBecomeReplacementCharacters) {
    std::u16string lead = u"x";
    lead.push_back(0xD83D);
    // A lead unit at the end has no trail unit to pair with, so it becomes the three-byte U+FFFD.
    EXPECT_EQ(text::utf8(lead), "x\xEF\xBF\xBD");
    std::u16string trail;
    trail.push_back(0xDE00);
    trail += u"y";
    // A trail unit with no lead unit before it is replaced in the same way.
    EXPECT_EQ(text::utf8(trail), "\xEF\xBF\xBDy");
    EXPECT_EQ(text::utf8(u"\U0001F600"), "\xF0\x9F\x98\x80");
}

TEST(Text, CharactersAreGraphemeClusters) {
    struct Case {
        std::string text;
        std::int64_t count;
    };
    // Counting is by extended grapheme cluster, so a joined family or a regional-indicator pair
    // counts once however many code points it holds.
    const Case cases[] = {
        {"", 0},
        {"abc", 3},
        {"a\r\nb", 3},                                              // CR LF is one character
        {"e\xCC\x81", 1},                                          // e + combining acute
        {"\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7", 1},  // family
        {"\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", 1},                   // a flag
    };
    for (const auto& c : cases) EXPECT_EQ(text::characterCount(c.text), c.count) << c.text;

    // characterPrefix counts clusters too: a prefix of 2 takes 'a' and the whole CR LF. A count
    // beyond the text returns the text unchanged.
    EXPECT_EQ(text::characterPrefix("a\r\nbc", 2), "a\r\n");
    EXPECT_EQ(text::characterPrefix("e\xCC\x81x", 1), "e\xCC\x81");
    EXPECT_EQ(text::characterPrefix("ab", 5), "ab");
    // 'a\r\n' holds two clusters, which is not more than 2.
    EXPECT_TRUE(text::hasMoreCharactersThan("abc", 2));
    EXPECT_FALSE(text::hasMoreCharactersThan("a\r\n", 2));
}

TEST(Text, FileNameFromTitleLeavesOutControlsAndPathSeparators) {
    struct Case {
        std::string title;
        std::string name;
    };
    // Every case runs with limits 70 and 200. ':' and '/' become '-', controls are dropped, and
    // trimming happens after the drop, so the spaces that stood around DEL are trimmed too.
    const Case cases[] = {
        {"Plans: Q3/Q4", "Plans- Q3-Q4"},
        {"Ctl\x7Ftitle\xC2\x85x", "Ctltitlex"},          // DEL and NEL
        {"a\tb\nc\x01" "d\xC2\x9F", "abcd"},              // C0 and the last C1
        {"  \x7F spaced \xC2\xA0", "spaced"},            // trimmed once the controls are gone
        {"\xC2\xA0\xC2\xA1", "\xC2\xA1"},              // U+00A0 is white space, U+00A1 is kept
        {"bad\xFF" "byte", "bad\xEF\xBF\xBD" "byte"},          // invalid UTF-8 as U+FFFD
        {"\x7F\x1B", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(text::fileNameFromTitle(c.title, 70, 200), c.name) << c.title;
    // The second limit cuts 'abcdef' to 3. The third limit, 5 bytes, keeps two of the three
    // two-byte characters (4 bytes), so no character is split.
    EXPECT_EQ(text::fileNameFromTitle("abcdef", 3, 200), "abc");
    EXPECT_EQ(text::fileNameFromTitle("\xC3\xA9\xC3\xA9\xC3\xA9", 70, 5), "\xC3\xA9\xC3\xA9");
}

TEST(Text, CanonicalEquivalenceComparesComposedForms) {
    // Precomposed and decomposed accents compare equal; text that lacks the accent does not.
    EXPECT_TRUE(text::canonicallyEqual("caf\xC3\xA9", "cafe\xCC\x81"));
    EXPECT_FALSE(text::canonicallyEqual("cafe", "caf\xC3\xA9"));
    EXPECT_EQ(text::nfc("cafe\xCC\x81"), "caf\xC3\xA9");
}

TEST(Text, WhiteSpaceSets) {
    // isWhiteSpace excludes line breaks, which isWhiteSpaceOrLineBreak adds: LF, U+2028 and NEL.
    EXPECT_TRUE(text::isWhiteSpace(U'\t'));
    EXPECT_TRUE(text::isWhiteSpace(U'\u00A0'));
    EXPECT_TRUE(text::isWhiteSpace(U'\u3000'));
    EXPECT_FALSE(text::isWhiteSpace(U'\n'));
    EXPECT_TRUE(text::isWhiteSpaceOrLineBreak(U'\n'));
    EXPECT_TRUE(text::isWhiteSpaceOrLineBreak(U'\u2028'));
    EXPECT_TRUE(text::isWhiteSpaceOrLineBreak(U'\u0085'));
    EXPECT_FALSE(text::isWhiteSpaceOrLineBreak(U'x'));
    EXPECT_TRUE(text::isUnicodeWhiteSpace(U'\u2029'));
    // The trailing LF is not white space, so trimming stops there and keeps the no-break space
    // before it. The line-break variant strips both ends completely.
    EXPECT_EQ(text::trimmingWhiteSpace(" \t a b \u00A0\n"), "a b \u00A0\n");
    EXPECT_EQ(text::trimmingWhiteSpaceAndLineBreaks("\r\n a b \u2028"), "a b");
}

TEST(Regex, MatchesReportUtf16RangesAndGroups) {
    // Ranges count UTF-16 units. The emoji takes units 0 and 1 and a space follows, so '#tag'
    // starts at 3 with length 4 and its group '\w+' starts at 4 with length 3. '#b' plus the
    // accented letter starts at 12 with length 3.
    auto found = regex::matches("#(\\w+)", "\xF0\x9F\x98\x80 #tag and #b\xC3\xA9");
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].range, (TextRange{3, 4}));
    EXPECT_EQ(*found[0].group(1), (TextRange{4, 3}));
    EXPECT_EQ(found[1].range, (TextRange{12, 3}));

    // An optional group that took no part in the match gives no range, not an empty one.
    auto optional = regex::firstMatch("a(x)?b", "ab");
    ASSERT_TRUE(optional);
    EXPECT_FALSE(optional->group(1).has_value());
}

TEST(Regex, MultiLineAnchorsOnlyWhenAsked) {
    // Without anchorsMatchLines, '^' matches only at the start of the text.
    EXPECT_EQ(regex::matches("^b", "a\nb").size(), 0u);
    EXPECT_EQ(regex::matches("^b", "a\nb", {.anchorsMatchLines = true}).size(), 1u);
}

TEST(Regex, BadPatternMatchesNothing) {
    // A pattern that does not compile gives an empty match list, and replacing returns the input
    // unchanged.
    EXPECT_FALSE(regex::compiles(u"(unclosed"));
    EXPECT_TRUE(regex::matches("(unclosed", "unclosed").empty());
    EXPECT_EQ(regex::replacing("(unclosed", "text", "x"), "text");
}

TEST(Regex, WholeMatchDoesNotAcceptATrailingLineFeed) {
    // matchesWhole requires the match to span the entire input.
    EXPECT_TRUE(regex::matchesWhole("[a-z]+", "abc"));
    EXPECT_FALSE(regex::matchesWhole("[a-z]+", "abc\n"));
    // "$" alone would accept it, which is why whole matches are asked for.
    EXPECT_TRUE(regex::firstMatch("^[a-z]+$", "abc\n").has_value());
}

TEST(Regex, ReplacingUsesTemplatesAndEscapes) {
    // '$2$1' swaps the groups. escapedTemplate makes '$' and '\' literal in the replacement.
    // escapedPattern makes '.' and '(' literal, so 'axb(c)' no longer matches.
    EXPECT_EQ(regex::replacing("(a)(b)", "xaby", "$2$1"), "xbay");
    EXPECT_EQ(regex::replacing("a", "a", regex::escapedTemplate("$1\\")), "$1\\");
    EXPECT_EQ(regex::replacing(regex::escapedPattern("a.b(c)"), "a.b(c) axb(c)", "!"), "! axb(c)");
}
