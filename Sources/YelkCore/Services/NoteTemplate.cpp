/*
 * Supplies the fixed templates a new note can start from, and each one's opening Markdown. all()
 * gives one list built on its first call; markdown() picks the text by the template's id and puts
 * the formatted date only into the meeting and journal texts.
 */
#include "YelkCore/Services/NoteTemplate.hpp"

#include "Platform/DateFormatting.hpp"

namespace yelk {

const std::vector<NoteTemplate>& NoteTemplate::all() {
    // Built once on the first call and kept for the program's life, so the returned reference
    // never dangles.
    static const std::vector<NoteTemplate> templates{
        {"blank", "Blank note", "doc", "A little room to think"},
        {"meeting", "Meeting", "person.2", "Discussion and next steps"},
        {"journal", "Daily journal", "sun.max", "Today, in your own words"},
        {"project", "Project", "lightbulb", "Turn an idea into a plan"},
        {"reading", "Reading notes", "book", "Keep the ideas that stay with you"},
    };
    return templates;
}

std::string NoteTemplate::markdown(Date date) const {
    const std::string day = platform::fullDate(date);
    if (id == "meeting") {
        return "# Meeting notes\n\n" + day +
               "\n\n## People\n\n- \n\n## Discussion\n\n\n\n## Next steps\n\n- [ ] \n\n#work/meetings\n";
    }
    if (id == "journal") {
        return "# " + day + "\n\n## On my mind\n\n\n\n## A little gratitude\n\n- \n\n## Tomorrow\n\n- [ ] \n\n#journal\n";
    }
    if (id == "project") {
        return "# New project\n\n## The idea\n\n\n\n## What success looks like\n\n\n\n## Next steps\n\n- [ ] "
               "\n\n## Resources\n\n\n\n#projects\n";
    }
    if (id == "reading") {
        return "# Reading notes\n\nAuthor: \nSource: \n\n## Ideas to remember\n\n- \n\n## A passage\n\n> \n\n"
               "## My thoughts\n\n\n\n#reading\n";
    }
    // The blank template, and any id not matched above, starts as a bare untitled heading.
    return "# Untitled\n\n";
}

}  // namespace yelk
