#pragma once
// Source positions for the Markdown document model: the text indexed by lines
// and UTF-16 offsets (MarkdownSourceIndex.cpp), and the correction of the
// positions cmark-gfm reports into the true ranges of the nodes, blocks first
// (MarkdownBlockPlacement.cpp), then the inlines of each block
// (MarkdownInlinePlacement.cpp). Used by MarkdownDocument only.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/MarkdownDocument.hpp"

namespace yelk::platform::markdown_positions {

/// The text as the parser reads it: invalid UTF-8 and NUL characters replaced
/// by U+FFFD (which keeps every UTF-16 offset), split into lines at a line
/// feed, a carriage return or both.
class Source {
public:
    explicit Source(std::string_view text);

    std::string_view bytes() const { return bytes_; }
    int lineCount() const { return static_cast<int>(starts_.size()); }
    bool hasLine(int line) const { return line >= 1 && line <= lineCount(); }
    /// Where 1-based `line` starts.
    std::int64_t lineStart(int line) const { return starts_[static_cast<std::size_t>(line - 1)]; }
    /// Where the line's contents end, before its line break.
    std::int64_t lineEnd(int line) const { return ends_[static_cast<std::size_t>(line - 1)]; }
    std::string_view lineText(int line) const;
    /// The line holding byte `offset` (a line break belongs to its line).
    int lineOf(std::int64_t offset) const;
    /// Where the line after `line` starts (the text's end for the last line).
    std::int64_t nextLineStart(int line) const;
    char at(std::int64_t offset) const { return bytes_[static_cast<std::size_t>(offset)]; }
    /// The UTF-16 offset of a byte; a byte inside a character counts as the
    /// character's end.
    std::int64_t utf16(std::int64_t offset) const;

private:
    struct Checkpoint {
        std::size_t byte;
        std::uint32_t units;
        bool ascii;  // up to the next checkpoint
    };

    void indexLines();
    void indexUnits();

    std::string owned_;
    std::string_view bytes_;
    std::vector<std::int64_t> starts_;
    std::vector<std::int64_t> ends_;
    // UTF-16 offsets at the first character starting in each 16-byte block.
    std::vector<Checkpoint> checkpoints_;
};

/// What the parser reported of one node: 1-based lines and 1-based UTF-8 byte
/// columns, the end inclusive.
struct Reported {
    int startLine = 0;
    int startColumn = 0;
    int endLine = 0;
    int endColumn = 0;
    /// The index just after the node's last descendant.
    std::int32_t subtreeEnd = 0;
    /// A paragraph's, heading's or table's content as the parser read it
    /// (kept by the parser's tree).
    std::string_view content;
};

/// Sets the range of every node (stored parents first, as `reported` is) to
/// its true source text, or leaves it absent when it cannot be placed.
void placeNodes(const Source& source, std::vector<MarkdownNode>& nodes, const std::vector<Reported>& reported);

}  // namespace yelk::platform::markdown_positions
