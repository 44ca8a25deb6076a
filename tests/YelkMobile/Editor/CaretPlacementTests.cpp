// The caret of a text replaced in place stays at its place in the words,
// and a note that opens puts it where the reader goes on.

#include <gtest/gtest.h>

#include "Editor/MobileCaretPlacement.hpp"

namespace yelk {
namespace {

// Each case feeds kept() the old text, the new text and a selection as {location, length} in
// UTF-16 units. For example, in "one two three" becoming "one 2 three", caret 9 sits between "t"
// and "h" of "three". The words before it shrank by two units, so the caret moves to 7, again
// between "t" and "h".
TEST(CaretPlacement, AReplacedTextKeepsTheCaretAtItsPlaceInTheWords) {
    // The name is streamed into the failure message, so a failing row can be found without an
    // index.
    struct Case {
        const char* name;
        QString before;
        QString after;
        TextRange selection;
        TextRange expected;
    };
    // Other rows follow the same rules. A caret inside a replaced word goes after the new word:
    // caret 5 in "the cat sat" becomes 7, just after "dog". A position past the old end clamps to
    // the new length: 9 in "abc" becomes 4. When the whole text is gone, the caret goes to 0.
    const Case cases[] = {
        {"before the change", "# Plan\n\nold words", "# Plan\n\nnew words here", {2, 0}, {2, 0}},
        {"after the change, moved with its words", "one two three", "one 2 three", {9, 0}, {7, 0}},
        {"at the end of a shorter text", "# Diary\n\nshort", "# Diary\n\nRestored back words", {14, 0}, {28, 0}},
        {"inside a replaced word: after the new words", "the cat sat", "the dog sat", {5, 0}, {7, 0}},
        {"a word cut into is replaced whole", "alpha beta", "alphabet beta", {3, 0}, {8, 0}},
        {"a selection across the change", "one two three", "one 2 three", {0, 9}, {0, 7}},
        {"an unchanged text", "same", "same", {2, 1}, {2, 1}},
        {"all of it gone", "words", "", {3, 0}, {0, 0}},
        {"past the end of the old text", "abc", "abcd", {9, 0}, {4, 0}},
        {"between words of a text changed at both ends: before the same words",
         "# Plans A\n\nBuy milk and bread\n\nlater", "# Plans\n\nBuy milk and bread", {15, 0}, {13, 0}},
        {"before a line whose words come first now", "HIST # A day\n\nplans #weekend\n\nmore",
         "# A day\n\nplans #weekend", {5, 0}, {0, 0}},
        {"after the words on its line, when those after it are gone", "# Day\n\nplans kept gone\n\nx",
         "# Day A\n\nnew plans kept\n\nand more", {17, 0}, {23, 0}},
    };
    // EXPECT rather than ASSERT, so every row runs and all failing rows show up in one run.
    for (const Case& c : cases) {
        EXPECT_EQ(MobileCaretPlacement::kept(c.before, c.after, c.selection), c.expected) << c.name;
    }
}

// opening(remembered, length) clamps a remembered position into [0, length]: 40 gives 10 and -3
// gives 0. With nothing remembered it gives the end of the text.
TEST(CaretPlacement, ANoteOpensWhereItWasLeftElseAtTheEndOfItsText) {
    EXPECT_EQ(MobileCaretPlacement::opening(4, 10), 4);
    EXPECT_EQ(MobileCaretPlacement::opening(40, 10), 10);
    EXPECT_EQ(MobileCaretPlacement::opening(-3, 10), 0);
    EXPECT_EQ(MobileCaretPlacement::opening(std::nullopt, 10), 10);
}

}  // namespace
}  // namespace yelk
