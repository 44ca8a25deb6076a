#pragma once
// The text passes of the Markdown engine as one scan: it finds exactly the
// matches each pattern of MarkdownPatterns.hpp finds (with "^" and "$" at
// every line, searched from the start as ICU's find does, match after match),
// reading the text once for the characters the matches start and end with and
// looking closer only there. Used by MarkdownEngine; the tests hold each pass
// to its pattern.

#include <string_view>
#include <vector>

#include "Platform/Types.hpp"

namespace yelk::markdown_scans {

/// One match: its whole range and the range of its first group (empty for a
/// pattern without one).
struct TextMatch {
    TextRange range;
    TextRange group;

    friend bool operator==(const TextMatch&, const TextMatch&) = default;
};

/// The matches of each text pass, in text order.
struct TextPassMatches {
    /// `markdown_patterns::tag`
    std::vector<TextMatch> tags;
    /// `markdown_patterns::wiki`
    std::vector<TextMatch> wikis;
    /// `markdown_patterns::highlight`
    std::vector<TextMatch> highlights;
    /// `markdown_patterns::underline`
    std::vector<TextMatch> underlines;
    /// `markdown_patterns::task`
    std::vector<TextMatch> tasks;
    /// `markdown_patterns::footnote` (which has no group)
    std::vector<TextMatch> footnotes;
};

/// The matches of every text pass in `text`. Linear in the text's length.
TextPassMatches scan(std::u16string_view text);

}  // namespace yelk::markdown_scans
