#pragma once
// The Markdown document model: a parsed note as a tree of typed nodes, each
// with its true source range in UTF-16 units. The only code that talks to
// cmark-gfm.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Types.hpp"

namespace yelk::platform {

/// What a node of the document is.
enum class MarkdownNodeKind {
    document,
    blockQuote,
    list,
    listItem,
    codeBlock,
    htmlBlock,
    paragraph,
    heading,
    thematicBreak,
    table,
    tableHead,
    tableRow,
    tableCell,
    text,
    softBreak,
    lineBreak,
    inlineCode,
    inlineHTML,
    emphasis,
    strong,
    strikethrough,
    link,
    image,
    other,
};

/// How a table column's cells are aligned by its delimiter row.
enum class MarkdownAlignment { none, left, center, right };

/// One node of a parsed document.
struct MarkdownNode {
    MarkdownNodeKind kind = MarkdownNodeKind::other;
    /// A heading's level, 1 to 6; 0 for every other node.
    int headingLevel = 0;
    /// Whether a list is ordered (numbered).
    bool isOrderedList = false;
    /// An ordered list's first number (which may be 0); 0 for every other node.
    int listStart = 0;
    /// Whether a task list item is marked done; absent for every node that is
    /// no task item.
    std::optional<bool> taskDone;
    /// A table cell's column alignment; none for every other node.
    MarkdownAlignment cellAlignment = MarkdownAlignment::none;
    /// A link's destination (kept by the document).
    std::optional<std::string_view> destination;
    /// An image's source (kept by the document).
    std::optional<std::string_view> source;
    /// The run of a text, code span, code block or HTML node as parsed (escapes
    /// and entities resolved); empty for other nodes. Kept by the document.
    std::string_view literal;
    /// The node's text in the source, in UTF-16 units: from its first character
    /// to just after its last. A code span includes its backtick fences, an ATX
    /// heading runs to the end of its line (line break excluded), a break covers
    /// the line ending it stands for. Absent when the parser gives no position.
    std::optional<TextRange> range;
    /// Indexes into `MarkdownDocument::nodes()`; -1 when there is none.
    std::int32_t parent = -1;
    std::int32_t firstChild = -1;
    std::int32_t nextSibling = -1;
};

/// A whole text parsed with smart punctuation, source positions and exactly the
/// "table", "strikethrough" and "tasklist" extensions (so single tildes strike
/// and bare addresses stay text).
class MarkdownDocument {
public:
    /// Parses `text`. Never fails: invalid UTF-8 and NUL characters are read as
    /// U+FFFD, which keeps every UTF-16 offset of the text. Safe from any thread.
    static MarkdownDocument parse(std::string_view text);

    /// Every node, each before its children and children in document order;
    /// the first is the document itself.
    const std::vector<MarkdownNode>& nodes() const { return nodes_; }
    const MarkdownNode& root() const { return nodes_.front(); }
    /// The indexes of the children of node `index`, in order.
    std::vector<std::int32_t> children(std::int32_t index) const;
    /// The text runs below node `index` joined (text, code and HTML runs; each
    /// break as a space): an image's alternative text.
    std::string plainText(std::int32_t index) const;

private:
    /// The parser's tree, which holds the literals; shared by copies.
    std::shared_ptr<void> parsed_;
    std::vector<MarkdownNode> nodes_;
};

}  // namespace yelk::platform
