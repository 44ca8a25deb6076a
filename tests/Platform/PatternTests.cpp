/*
 * Tests the regex layer and grapheme splitting of the Platform text helpers. Patterns compile
 * either explicitly into a reusable Pattern or implicitly from text, through a cache that
 * compiledCount exposes. The tests cover that cache, its use from many threads at once, and
 * searches bounded in time.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Platform/Regex.hpp"
#include "Platform/Text.hpp"

using namespace yelk;

// One compiled Pattern serves several searches, and a TextRange is a start and a length: "12) "
// runs from 0 for 4 code units, and group 1, "12)", for 3.
TEST(RegexPattern, CompiledOnceMatchesManyTexts) {
    auto pattern = regex::Pattern::compile(u"^([-+*]|[0-9]{1,9}[.)])([ \\t]+)");
    ASSERT_TRUE(pattern);
    auto match = pattern->firstMatch(u"12) item");
    ASSERT_TRUE(match);
    EXPECT_EQ(match->range, (TextRange{0, 4}));
    EXPECT_EQ(*match->group(1), (TextRange{0, 3}));
    // The leading ^ anchors at the start of the text only, so an item marker later in the text is
    // not found.
    EXPECT_FALSE(pattern->firstMatch(u"x - item"));
    // With anchorsMatchLines, ^ matches after every newline too, so "a\nb\na" gives two matches.
    auto all = regex::Pattern::compile(u"^a", {.anchorsMatchLines = true});
    ASSERT_TRUE(all);
    EXPECT_EQ(all->matches(u"a\nb\na").size(), 2u);
    // An unbalanced group fails to compile and yields an empty result instead of throwing.
    EXPECT_FALSE(regex::Pattern::compile(u"(unclosed"));
}

TEST(RegexPattern, PatternsGivenAsTextAreCompiledOnce) {
    // Patterns no other test uses, so this test sees their first use.
    const std::u16string pattern = u"(once)-[0-9]+";
    // The counter is global, so only its growth from this point is compared.
    auto before = regex::compiledCount();
    EXPECT_EQ(regex::matches(pattern, u"once-1 once-22").size(), 2u);
    EXPECT_EQ(regex::compiledCount(), before + 1);
    // Match ranges are start and length, so "once-3" at offset 2 is {2, 6}.
    EXPECT_EQ(regex::firstMatch(pattern, u"x once-3")->range, (TextRange{2, 6}));
    // $1 expands to group 1, so the whole match "once-4" becomes "once".
    EXPECT_EQ(regex::replacing(pattern, u"once-4", u"$1"), u"once");
    // The narrow-string overload finds the same cached entry, so the count stays one more than
    // before.
    EXPECT_TRUE(regex::matchesWhole("(once)-[0-9]+", "once-5"));
    EXPECT_EQ(regex::compiledCount(), before + 1);

    // Other options are another pattern; one that does not compile is kept as such.
    EXPECT_EQ(regex::matches(pattern, u"ONCE-6", {.caseInsensitive = true}).size(), 1u);
    EXPECT_TRUE(regex::matches(u"(once-unclosed", u"x").empty());
    EXPECT_FALSE(regex::compiles(u"(once-unclosed"));
    // One entry is added for the case-insensitive variant and one for the failed pattern.
    // compiles() reuses that failed entry instead of compiling again.
    EXPECT_EQ(regex::compiledCount(), before + 3);
}

TEST(RegexPattern, ThreadsCompilingAndSearchingAtOnceAgree) {
    // Each thread searches with patterns no other test uses, all starting
    // together, so their first compilation and searches race.
    const std::u16string patterns[] = {u"(?m)^race-(\\w+)$", u"r[a-c]+e(?=!)", u"(?<![a-z])[0-9]{2,}"};
    std::u16string text;
    for (int i = 0; i < 300; ++i) text += u"race-" + std::u16string(1, char16_t(u'a' + i % 26)) + u"\nrace! 12 x34\n";
    std::vector<std::vector<regex::Match>> expected;
    // Reference results are computed on this thread before any worker starts.
    for (const auto& pattern : patterns) expected.push_back(regex::Pattern::compile(pattern)->matches(text));

    const int count = 8;
    std::atomic<int> ready{0};
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < count; ++t) {
        threads.emplace_back([&, t] {
            ++ready;
            while (ready.load() < count) std::this_thread::yield();
            for (int round = 0; round < 20; ++round) {
                // Rotating by thread and round has different threads search with different
                // patterns in the same round.
                auto n = static_cast<std::size_t>(t + round) % std::size(patterns);
                auto found = regex::matches(patterns[n], text);
                if (found.size() != expected[n].size()) {
                    ++mismatches;
                    // A wrong count skips the element comparison, which would otherwise index past
                    // the shorter vector.
                    continue;
                }
                for (std::size_t i = 0; i < found.size(); ++i) {
                    if (found[i].range != expected[n][i].range || found[i].groups != expected[n][i].groups) {
                        ++mismatches;
                    }
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(mismatches.load(), 0);
    // These checks keep the agreement check from passing on empty results.
    EXPECT_FALSE(expected[0].empty());
    EXPECT_FALSE(expected[1].empty());
    EXPECT_FALSE(expected[2].empty());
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
    // A search that gives up returns no matches at all, not even the "[a](" on the second line.
    EXPECT_TRUE(regex::matches(pattern, hostile, bounded).empty());
    // Replacing under the same limit returns the text unchanged when the search gives up.
    EXPECT_EQ(regex::replacing(pattern, hostile, u"x", bounded), hostile);
    auto benign = std::u16string(10, u'[') + u"\n[a](";
    EXPECT_EQ(regex::matches(pattern, benign, bounded).size(), 1u);
    // Only "[a](" is replaced, so the ten brackets of the first line stay.
    EXPECT_EQ(regex::replacing(pattern, benign, u"x", bounded), std::u16string(10, u'[') + u"\nx");
    // The bounded option also holds when it is given at compile time to an explicit Pattern.
    EXPECT_EQ(regex::Pattern::compile(pattern, bounded)->matches(benign).size(), 1u);
}
