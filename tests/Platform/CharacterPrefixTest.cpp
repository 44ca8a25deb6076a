// Cutting text to a number of characters and a number of bytes.

#include <gtest/gtest.h>

#include "Platform/Text.hpp"

namespace yelk {
namespace {

TEST(CharacterPrefix, CutsAtACharacterBoundaryWithinTheByteLimit) {
    const std::string accented = "e\xCC\x81";  // e + combining acute: one character, three bytes
    struct Case {
        std::string text;
        std::int64_t count;
        std::size_t maxBytes;
        std::string expected;
    };
    const Case cases[] = {
        {"abcdef", 4, SIZE_MAX, "abcd"},
        {"abcdef", 4, 3, "abc"},
        {"abcdef", 10, 6, "abcdef"},
        {"abcdef", 10, 0, ""},
        {accented + accented + "x", 10, 5, accented},
        {accented + accented + "x", 10, 6, accented + accented},
        {accented + "x", 10, 2, ""},
        {"\r\nab", 1, 1, ""},  // CR LF is one character of two bytes
        {"\r\nab", 2, 3, "\r\na"},
        {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 5, 7, "\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + " / " + std::to_string(c.count) + " / " + std::to_string(c.maxBytes));
        EXPECT_EQ(text::characterPrefix(c.text, c.count, c.maxBytes), c.expected);
    }
}

}  // namespace
}  // namespace yelk
