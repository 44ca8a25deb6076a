#pragma once
// What the two halves of the position correction share: block placement
// (MarkdownBlockPlacement.cpp) finds the blocks and hands each container of
// inlines to inline placement (MarkdownInlinePlacement.cpp). Used by those
// files only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/MarkdownPositions.hpp"

namespace yelk::platform::markdown_positions {

/// A node's source text: bytes [start, end).
struct ByteRange {
    std::int64_t start = 0;
    std::int64_t end = 0;
};

/// The lines of a block's content as cmark keeps it (cut at line feeds).
std::vector<std::string_view> contentLines(std::string_view content);
/// The same into `lines`.
void contentLines(std::string_view content, std::vector<std::string_view>& lines);

/// Storage that inline placement reuses from one container to the next.
struct InlineScratch;
/// New storage for the inline placement of one document.
std::shared_ptr<InlineScratch> makeInlineScratch();

/// Where `piece` (a line of a container's content, which cmark cut from the end
/// of a source line) starts in `line`. When `strict`, only at the line's end;
/// otherwise `hint` is tried first and a piece found elsewhere will do.
std::optional<std::int64_t> placeInLine(std::string_view line, std::string_view piece, std::optional<std::int64_t> hint,
                                        bool strict = false);

/// What placement works on: the source, the nodes (stored parents first),
/// what cmark reported of each, and the source text found for each so far.
class Placement {
public:
    Placement(const Source& source, std::vector<MarkdownNode>& nodes, const std::vector<Reported>& reported,
              std::vector<std::optional<ByteRange>>& ranges, InlineScratch& scratch)
        : source_(source), nodes_(nodes), reported_(reported), ranges_(ranges), scratch_(&scratch) {}

protected:
    const Reported& at(std::int32_t index) const { return reported_[static_cast<std::size_t>(index)]; }
    MarkdownNode& node(std::int32_t index) { return nodes_[static_cast<std::size_t>(index)]; }
    std::optional<ByteRange>& range(std::int32_t index) { return ranges_[static_cast<std::size_t>(index)]; }

    const Source& source_;
    std::vector<MarkdownNode>& nodes_;
    const std::vector<Reported>& reported_;
    std::vector<std::optional<ByteRange>>& ranges_;
    InlineScratch* scratch_;
};

/// Where the lines of a paragraph's or setext heading's content lie.
struct ContentLines {
    /// The source line of the content's first line.
    int first = 0;
    int count = 0;
    /// The source byte where the content's first line starts, when found.
    std::optional<std::int64_t> firstStart;
};

/// Places the inlines of a paragraph or setext heading (node `container`).
/// `content` is cmark's content of the block, one line per source line from
/// `searchFrom` on, or from a later line when the block began with link
/// reference definitions; it ends on `lastLine` at the latest. cmark placed
/// the inlines from line `reportedLine` on, the block's text starting at
/// column `blockOffset` + 1.
ContentLines placeInlinesOfLines(Placement& placement, std::int32_t container, std::string_view content,
                                 int reportedLine, int blockOffset, int searchFrom, int lastLine,
                                 std::optional<std::int64_t> firstLineHint);

/// Places the inlines of an ATX heading or a table cell (node `container`):
/// `content` is one run of a single source line starting at byte
/// `sourceStart`, whose escaped pipes (at the content offsets `escapes`) lost
/// their backslash; cmark's column `baseColumn` is content offset 0.
void placeInlinesOfRun(Placement& placement, std::int32_t container, std::string content, int baseColumn,
                       std::int64_t sourceStart, std::vector<std::int64_t> escapes);

}  // namespace yelk::platform::markdown_positions
