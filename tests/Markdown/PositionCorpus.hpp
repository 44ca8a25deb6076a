#pragma once
// The node ranges of a parsed document written out one node a line, as the
// position corpus (data/positions/<name>.ranges) keeps them:
//   <path> <kind> <location>+<length> <text>
// The path counts children from the document ("0", "0.2.1"); a node without a
// range has "-" in place of its range and text; the text is the source text of
// the range as a JSON string, its middle left out ("…") when it is long.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Types.hpp"

namespace yelk::markdown_test {

struct NodeLine {
    std::string path;
    std::string kind;
    std::optional<TextRange> range;
    std::string excerpt;  // the JSON string; empty without a range
};

/// One line for every node of `text` parsed as a document, parents first.
std::vector<NodeLine> nodeLines(const std::string& text);

/// The excerpt of `range` in `text`, as a JSON string.
std::string excerpt(const std::string& text, TextRange range);

/// `line` written out.
std::string format(const NodeLine& line);

/// A written line read back; nothing when it is not one.
std::optional<NodeLine> parseNodeLine(std::string_view line);

/// A range as "location+length", "-" when absent.
std::string describe(const std::optional<TextRange>& range);

}  // namespace yelk::markdown_test
