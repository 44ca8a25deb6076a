#pragma once
// The fixed starting points for a new note.

#include <string>
#include <vector>

#include "Platform/Types.hpp"

namespace yelk {

struct NoteTemplate {
    std::string id;
    std::string name;
    std::string symbol;  // the name of a symbol image
    std::string detail;  // one line under the name in the picker

    /// The five templates, in picker order: blank, meeting, journal, project, reading.
    static const std::vector<NoteTemplate>& all();

    /// The Markdown a new note from this template starts with; `date` appears
    /// in the user's full date style where the template uses it.
    std::string markdown(Date date) const;

    friend bool operator==(const NoteTemplate&, const NoteTemplate&) = default;
};

}  // namespace yelk
