/*
 * Holds the three sample Markdown notes as one function-local static array. The array is built
 * once, on the first call, and returned by reference. Between them the notes use headings,
 * checklists, highlights, quotes, tags and [[…]] links.
 */
#include "Library/MobileSamples.hpp"

namespace yelk {

const std::array<std::string, 3>& MobileSamples::notes() {
    // Each [[…]] link repeats the next note's heading word for word: the first note links to the
    // second, the second to the third. Changing a heading here without changing the link text
    // above it breaks that match.
    static const std::array<std::string, 3> samples = {
        "# A little room for your thoughts\n"
        "\n"
        "Welcome to **Yelk**. A quiet place for untidy ideas, everyday plans, and whatever comes next.\n"
        "\n"
        "## Make yourself at home\n"
        "\n"
        "Write in Markdown. Add **emphasis**, _a little aside_, or ==something worth keeping==.\n"
        "\n"
        "- [ ] Write your first note\n"
        "- [ ] Give a thought a #tag\n"
        "- [ ] Pick a theme in Settings\n"
        "\n"
        "> Big ideas start small.\n"
        "\n"
        "Follow a thread: [[The tiny bookshop idea]]\n"
        "\n"
        "Your writing saves on this device. Turn on sync in Settings to share it with your other devices through a "
        "sync server.\n"
        "\n"
        "#welcome",

        "# The tiny bookshop idea\n"
        "\n"
        "A small room. Some very good books. Somewhere to sit.\n"
        "\n"
        "## What if\u2026\n"
        "\n"
        "- The shelves had handwritten recommendations.\n"
        "- There was always coffee on.\n"
        "- The best seat was next to the window.\n"
        "\n"
        "==Start small.== A shelf at the market. A table for a weekend.\n"
        "\n"
        "[[A very good Saturday]]\n"
        "\n"
        "#ideas/someday",

        "# A very good Saturday\n"
        "\n"
        "A few plans, with room in between.\n"
        "\n"
        "- [x] Coffee at the place on the corner\n"
        "- [ ] Find a book I wasn\u2019t looking for\n"
        "- [ ] Take the long way home\n"
        "\n"
        "> Leave a little of the day unplanned.\n"
        "\n"
        "#journal/weekend",
    };
    // A reference to the static stays valid for the rest of the program.
    return samples;
}

}  // namespace yelk
