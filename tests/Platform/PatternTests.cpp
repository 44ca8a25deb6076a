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
