/*
 * Checks the built-in note templates: their picker order and fields, and that the markdown each
 * one produces gives the expected title and tags. The journal's heading comes from the date, and
 * some exact texts keep their trailing spaces.
 */
#include <gtest/gtest.h>

#include "YelkCore/Markdown/MarkdownEngine.hpp"
#include "YelkCore/Services/NoteTemplate.hpp"

using namespace yelk;

TEST(NoteTemplate, TheFiveTemplatesInPickerOrder) {
    std::vector<std::string> ids;
    for (const auto& t : NoteTemplate::all()) ids.push_back(t.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"blank", "meeting", "journal", "project", "reading"}));
    // The whole template is compared, not only its id.
    EXPECT_EQ(NoteTemplate::all()[2], (NoteTemplate{"journal", "Daily journal", "sun.max", "Today, in your own words"}));
}

TEST(NoteTemplate, EachTextGivesItsTitleAndTags) {
    // 2026-12-14 12:00 UTC.
    const Date date = Date::fromUnix(1797249600);
    struct Case {
        const char* id;
        const char* title;
        std::vector<std::string> tags;
    };
    const Case cases[] = {
        {"blank", "Untitled", {}},
        {"meeting", "Meeting notes", {"work/meetings"}},
        {"project", "New project", {"projects"}},
        {"reading", "Reading notes", {"reading"}},
        {"journal", nullptr, {"journal"}},
    };
    for (const auto& c : cases) {
        // Only the id is filled in, which shows the generated text depends on the id alone.
        NoteTemplate t{c.id, "", "", ""};
        auto text = t.markdown(date);
        EXPECT_EQ(MarkdownEngine::tags(text), c.tags) << c.id;
        if (c.title) {
            EXPECT_EQ(MarkdownEngine::title(text), c.title) << c.id;
        }
    }
    NoteTemplate journal{"journal", "", "", ""};
    auto text = journal.markdown(date);
    auto firstLine = text.substr(0, text.find('\n'));
    EXPECT_EQ(firstLine.rfind("# ", 0), 0u);
    EXPECT_NE(firstLine.find("2026"), std::string::npos) << firstLine;
    EXPECT_NE(firstLine.find("December"), std::string::npos) << firstLine;
    // The parsed title is the first line without its "# " marker.
    EXPECT_EQ(MarkdownEngine::title(text), firstLine.substr(2));
}

TEST(NoteTemplate, ExactTextsKeepTheirTrailingSpaces) {
    // An unknown id falls back to the blank text. The trailing spaces after markers such as "- [ ]
    // " and "Author: " must be kept exactly.
    EXPECT_EQ((NoteTemplate{"unknown", "", "", ""}).markdown(Date{}), "# Untitled\n\n");
    EXPECT_EQ((NoteTemplate{"project", "", "", ""}).markdown(Date{}),
              "# New project\n\n## The idea\n\n\n\n## What success looks like\n\n\n\n## Next steps\n\n- [ ] \n\n"
              "## Resources\n\n\n\n#projects\n");
    EXPECT_EQ((NoteTemplate{"reading", "", "", ""}).markdown(Date{}),
              "# Reading notes\n\nAuthor: \nSource: \n\n## Ideas to remember\n\n- \n\n## A passage\n\n> \n\n"
              "## My thoughts\n\n\n\n#reading\n");
}
