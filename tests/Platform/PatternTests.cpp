#include <gtest/gtest.h>

#include "Platform/Regex.hpp"
#include "Platform/Text.hpp"

using namespace yelk;

TEST(RegexPattern, CompiledOnceMatchesManyTexts) {
    auto pattern = regex::Pattern::compile(u"^([-+*]|[0-9]{1,9}[.)])([ \\t]+)");
    ASSERT_TRUE(pattern);
    auto match = pattern->firstMatch(u"12) item");
    ASSERT_TRUE(match);
    EXPECT_EQ(match->range, (TextRange{0, 4}));
    EXPECT_EQ(*match->group(1), (TextRange{0, 3}));
    EXPECT_FALSE(pattern->firstMatch(u"x - item"));
    auto all = regex::Pattern::compile(u"^a", {.anchorsMatchLines = true});
    ASSERT_TRUE(all);
    EXPECT_EQ(all->matches(u"a\nb\na").size(), 2u);
    EXPECT_FALSE(regex::Pattern::compile(u"(unclosed"));
}

TEST(Text, CharactersSplitsGraphemeClusters) {
    using Strings = std::vector<std::string>;
    EXPECT_EQ(text::characters(""), Strings{});
    EXPECT_EQ(text::characters("a\r\nb"), (Strings{"a", "\r\n", "b"}));
    EXPECT_EQ(text::characters("\\\xCC\x81|"), (Strings{"\\\xCC\x81", "|"}));
    EXPECT_EQ(text::characters("\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA!"), (Strings{"\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", "!"}));
    EXPECT_EQ(text::characters("a\xFF"), (Strings{"a", "\xEF\xBF\xBD"}));
}

TEST(Regex, BoundedSearchesGiveUpOnRunawayBacktracking) {
    const std::u16string pattern = u"\\[[^\\]\\n]*\\]\\(";
    regex::Options bounded{.boundedTime = true};
    // Each "[" of the first line scans to its end: quadratic in its length.
    auto hostile = std::u16string(40000, u'[') + u"\n[a](";
    EXPECT_TRUE(regex::matches(pattern, hostile, bounded).empty());
    EXPECT_EQ(regex::replacing(pattern, hostile, u"x", bounded), hostile);
    auto benign = std::u16string(10, u'[') + u"\n[a](";
    EXPECT_EQ(regex::matches(pattern, benign, bounded).size(), 1u);
    EXPECT_EQ(regex::replacing(pattern, benign, u"x", bounded), std::u16string(10, u'[') + u"\nx");
    EXPECT_EQ(regex::Pattern::compile(pattern, bounded)->matches(benign).size(), 1u);
}
