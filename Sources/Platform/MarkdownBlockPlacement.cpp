#include <algorithm>
#include <optional>
#include <utility>

#include "Platform/MarkdownPlacement.hpp"

// cmark reports positions as 1-based lines and 1-based UTF-8 byte columns with
// an inclusive end, and gets several block positions wrong. Measured on
// libcmark-gfm 0.29.0.gfm.6:
// - a block that ends before a blank line may end at column 0 of the next line;
// - an ATX heading ends where its title ends, before any closing "#" marks,
//   and so does a block quote or list it ends;
// - a paragraph or setext heading starts with the lines that became link
//   reference definitions, a setext heading may end after its underline, and
//   a fenced code block left open in a list item runs on to the end of the text;
// - a table under a paragraph line starts on that line, its header row and
//   cells are placed there, and the paragraph it leaves behind has no position;
//   body cells are placed as if the row had no leading white space, and escaped
//   pipes shift everything after them.
// This file places every block from the source lines and hands each container
// of inlines (paragraph, heading, table cell) to inline placement.

namespace yelk::platform::markdown_positions {

std::vector<std::string_view> contentLines(std::string_view content) {
    std::vector<std::string_view> lines;
    contentLines(content, lines);
    return lines;
}

void contentLines(std::string_view content, std::vector<std::string_view>& lines) {
    lines.clear();
    std::size_t start = 0;
    while (start < content.size()) {
        auto end = content.find('\n', start);
        if (end == std::string_view::npos) end = content.size();
        lines.push_back(content.substr(start, end - start));
        start = end + 1;
    }
}

std::optional<std::int64_t> placeInLine(std::string_view line, std::string_view piece, std::optional<std::int64_t> hint,
                                        bool strict) {
    auto fits = [&](std::int64_t at) {
        return at >= 0 && static_cast<std::size_t>(at) + piece.size() <= line.size() &&
               line.substr(static_cast<std::size_t>(at), piece.size()) == piece;
    };
    // cmark may have trimmed the white space that ends a block's last line.
    auto trimmed = line.substr(0, line.find_last_not_of(" \t") + 1);
    auto suffix = static_cast<std::int64_t>(line.size()) - static_cast<std::int64_t>(piece.size());
    auto trimmedSuffix = static_cast<std::int64_t>(trimmed.size()) - static_cast<std::int64_t>(piece.size());
    if (strict) {
        if (fits(suffix)) return suffix;
        if (fits(trimmedSuffix)) return trimmedSuffix;
        return std::nullopt;
    }
    if (hint && fits(*hint)) return hint;
    if (fits(suffix)) return suffix;
    auto found = line.rfind(piece);
    if (found != std::string_view::npos) return static_cast<std::int64_t>(found);
    return std::nullopt;
}

namespace {

bool isInline(MarkdownNodeKind kind) {
    switch (kind) {
        case MarkdownNodeKind::text:
        case MarkdownNodeKind::softBreak:
        case MarkdownNodeKind::lineBreak:
        case MarkdownNodeKind::inlineCode:
        case MarkdownNodeKind::inlineHTML:
        case MarkdownNodeKind::emphasis:
        case MarkdownNodeKind::strong:
        case MarkdownNodeKind::strikethrough:
        case MarkdownNodeKind::link:
        case MarkdownNodeKind::image: return true;
        default: return false;
    }
}

// Places every node, blocks from the source lines and inlines through inline
// placement, and sets the nodes' ranges.
class BlockPlacer : Placement {
public:
    BlockPlacer(const Source& source, std::vector<MarkdownNode>& nodes, const std::vector<Reported>& reported,
                std::vector<std::optional<ByteRange>>& ranges, InlineScratch& scratch)
        : Placement(source, nodes, reported, ranges, scratch), lengthened_(nodes.size()) {}

    void run() {
        for (std::size_t i = 0; i < nodes_.size(); ++i) {
            auto index = static_cast<std::int32_t>(i);
            switch (nodes_[i].kind) {
                case MarkdownNodeKind::paragraph: paragraph(index); break;
                case MarkdownNodeKind::heading: heading(index); break;
                case MarkdownNodeKind::table: table(index); break;
                case MarkdownNodeKind::tableHead:
                case MarkdownNodeKind::tableRow:
                case MarkdownNodeKind::tableCell: break;  // placed with their table
                default:
                    if (!isInline(nodes_[i].kind)) ranges_[i] = block(index);
                    break;
            }
        }
        coverChildren();
        keepBlocksInside();
        for (std::size_t i = 0; i < nodes_.size(); ++i) {
            if (!ranges_[i]) continue;
            auto start = source_.utf16(ranges_[i]->start);
            nodes_[i].range = TextRange{start, source_.utf16(ranges_[i]->end) - start};
        }
    }

private:
    static bool isContainer(MarkdownNodeKind kind) {
        return kind == MarkdownNodeKind::blockQuote || kind == MarkdownNodeKind::list ||
               kind == MarkdownNodeKind::listItem || kind == MarkdownNodeKind::document;
    }

    // A block quote or list ends no earlier than an ATX heading that ends it
    // (cmark ends the container where the heading's title ends).
    void coverChildren() {
        for (auto i = static_cast<std::int32_t>(nodes_.size()) - 1; i >= 0; --i) {
            if (!isContainer(node(i).kind) || !range(i)) continue;
            for (auto child = node(i).firstChild; child >= 0; child = node(child).nextSibling) {
                if (!lengthened_[static_cast<std::size_t>(child)] || range(child)->end <= range(i)->end) continue;
                range(i)->end = range(child)->end;
                lengthened_[static_cast<std::size_t>(i)] = true;
            }
        }
    }

    // A block lies inside its container (cmark lets a fenced code block left
    // open in a list item run on to the end of the text).
    void keepBlocksInside() {
        for (std::size_t i = 0; i < nodes_.size(); ++i) {
            auto parent = nodes_[i].parent;
            if (parent < 0 || isInline(nodes_[i].kind) || !ranges_[i] || !range(parent)) continue;
            auto& own = *ranges_[i];
            const auto& outer = *range(parent);
            own.start = std::clamp(own.start, outer.start, outer.end);
            own.end = std::clamp(own.end, own.start, outer.end);
        }
    }

    std::optional<std::int64_t> blockStart(int line, int column) const {
        if (!source_.hasLine(line) || column < 1) return std::nullopt;
        return std::min(source_.lineStart(line) + column - 1, source_.lineEnd(line));
    }

    // Column 0 stands for the end of the line before.
    std::optional<std::int64_t> blockEnd(int line, int column) const {
        if (column <= 0) {
            --line;
            if (!source_.hasLine(line)) return std::nullopt;
            return source_.lineEnd(line);
        }
        if (!source_.hasLine(line)) return std::nullopt;
        return std::min(source_.lineStart(line) + column, source_.lineEnd(line));
    }

    int blockEndLine(const Reported& r) const { return r.endColumn <= 0 ? r.endLine - 1 : r.endLine; }

    std::optional<ByteRange> block(std::int32_t index) const {
        const auto& r = at(index);
        auto start = blockStart(r.startLine, r.startColumn);
        auto end = blockEnd(r.endLine, r.endColumn);
        if (!start || !end || *end < *start) return std::nullopt;
        return ByteRange{*start, *end};
    }

    void paragraph(std::int32_t index) {
        const auto& r = at(index);
        if (r.startLine == 0) {
            // What a table under paragraph lines left of the paragraph.
            auto next = node(index).nextSibling;
            if (next >= 0 && node(next).kind == MarkdownNodeKind::table) paragraphAboveTable(index, next);
            return;
        }
        range(index) = block(index);
        auto lines = placeInlinesOfLines(*this, index, r.content, r.startLine, r.startColumn - 1, r.startLine,
                                         blockEndLine(r), r.startColumn - 1);
        startAtFirstContentLine(index, lines);
    }

    // Lines that became link reference definitions are no part of the block.
    void startAtFirstContentLine(std::int32_t index, const ContentLines& lines) {
        auto& own = range(index);
        if (!own || lines.first <= at(index).startLine) return;
        if (lines.firstStart && *lines.firstStart <= own->end) own->start = *lines.firstStart;
    }

    void heading(std::int32_t index) {
        const auto& r = at(index);
        auto own = block(index);
        range(index) = own;
        if (!own) return;
        bool atx = blockEndLine(r) == r.startLine && own->start < own->end && source_.at(own->start) == '#';
        if (atx) {
            // The title keeps its closing marks: the heading runs to the line's end.
            own->end = source_.lineEnd(r.startLine);
            range(index) = own;
            lengthened_[static_cast<std::size_t>(index)] = true;
            auto line = std::string(source_.lineText(r.startLine));
            placeInlinesOfRun(*this, index, std::move(line), 1, source_.lineStart(r.startLine), {});
            return;
        }
        auto lines = placeInlinesOfLines(*this, index, r.content, r.startLine, r.startColumn - 1, r.startLine,
                                         source_.lineCount(), r.startColumn - 1);
        startAtFirstContentLine(index, lines);
        // A setext heading ends with its underline, the line after its title
        // (cmark may end it further on).
        int underline = lines.first + lines.count;
        if (source_.hasLine(underline) && range(index) && isUnderline(source_.lineText(underline))) {
            range(index)->end = std::max(range(index)->start, source_.lineEnd(underline));
        }
    }

    static bool isUnderline(std::string_view line) {
        auto first = line.find_first_not_of(" \t>");  // past the marks of block quotes
        if (first == std::string_view::npos || (line[first] != '=' && line[first] != '-')) return false;
        auto run = line.find_first_not_of(line[first], first);
        return run == std::string_view::npos || line.find_first_not_of(" \t", run) == std::string_view::npos;
    }

    // How a table's first lines lie: cmark keeps the paragraph lines it grew
    // from, the header row last, in the table's content.
    struct TableLayout {
        int headerLine = 0;
        std::int64_t headerPrefix = 0;  // content bytes before the header row
        std::optional<std::int64_t> headerStart;
    };

    TableLayout tableLayout(std::int32_t index) {
        const auto& r = at(index);
        TableLayout layout;
        auto lines = contentLines(r.content);
        // The header row stands right above the delimiter row, which stands
        // right above the first body row or ends the table.
        layout.headerLine = blockEndLine(r) - 1;
        auto firstRow = node(index).firstChild;
        if (firstRow >= 0 && node(firstRow).nextSibling >= 0)
            layout.headerLine = at(node(firstRow).nextSibling).startLine - 2;
        if (lines.empty() || !source_.hasLine(layout.headerLine)) return layout;
        layout.headerPrefix = lines.back().data() - r.content.data();
        auto hint = lines.size() == 1 ? std::optional<std::int64_t>(r.startColumn - 1) : std::nullopt;
        if (auto pos = placeInLine(source_.lineText(layout.headerLine), lines.back(), hint)) {
            layout.headerStart = source_.lineStart(layout.headerLine) + *pos;
        }
        return layout;
    }

    void paragraphAboveTable(std::int32_t index, std::int32_t tableIndex) {
        const auto& t = at(tableIndex);
        auto layout = tableLayout(tableIndex);
        int lastLine = layout.headerLine - 1;
        auto start = blockStart(t.startLine, t.startColumn);
        if (!start || !source_.hasLine(lastLine) || source_.lineEnd(lastLine) < *start) return;
        range(index) = ByteRange{*start, source_.lineEnd(lastLine)};
        // Its inlines were placed on line 0 from column 0.
        auto lines =
            placeInlinesOfLines(*this, index, at(index).content, 0, -1, t.startLine, lastLine, t.startColumn - 1);
        if (lines.first > t.startLine) startAtFirstContentLine(index, lines);
    }

    int quoteDepth(std::int32_t index) {
        int depth = 0;
        for (auto p = node(index).parent; p >= 0; p = node(p).parent) {
            if (node(p).kind == MarkdownNodeKind::blockQuote) ++depth;
        }
        return depth;
    }

    // Where a body row's text starts: past the quote marks of the table's block
    // quotes and the white space around them (list items take only white space).
    std::int64_t rowStart(int line, int depth) const {
        auto pos = source_.lineStart(line);
        auto end = source_.lineEnd(line);
        auto skipSpace = [&] {
            while (pos < end && (source_.at(pos) == ' ' || source_.at(pos) == '\t')) ++pos;
        };
        for (int i = 0; i < depth; ++i) {
            skipSpace();
            if (pos < end && source_.at(pos) == '>') ++pos;
        }
        skipSpace();
        return pos;
    }

    void table(std::int32_t index) {
        const auto& t = at(index);
        auto layout = tableLayout(index);
        auto end = blockEnd(t.endLine, t.endColumn);
        if (layout.headerStart && end && *end >= *layout.headerStart)
            range(index) = ByteRange{*layout.headerStart, *end};
        int depth = quoteDepth(index);
        for (auto row = node(index).firstChild; row >= 0; row = node(row).nextSibling) {
            bool header = node(row).kind == MarkdownNodeKind::tableHead;
            int line = header ? layout.headerLine : at(row).startLine;
            if (!source_.hasLine(line)) continue;
            std::optional<std::int64_t> start = header ? layout.headerStart : rowStart(line, depth);
            if (!start) continue;
            range(row) = ByteRange{*start, source_.lineEnd(line)};
            // cmark placed the cells from the table's column, counting bytes
            // of the row's text (after the paragraph lines, for the header).
            std::int64_t shift = *start - (t.startColumn + (header ? layout.headerPrefix : 0));
            for (auto cell = node(row).firstChild; cell >= 0; cell = node(cell).nextSibling) {
                tableCell(cell, line, *start, shift);
            }
        }
    }

    void tableCell(std::int32_t index, int line, std::int64_t rowStart, std::int64_t shift) {
        const auto& c = at(index);
        if (c.startColumn < 1) return;  // a cell the row lacks
        auto start = c.startColumn + shift;
        auto lineEnd = source_.lineEnd(line);
        if (start < rowStart || start > lineEnd) return;
        if (start > rowStart && source_.at(start - 1) != '|') return;
        // The cell runs to the next pipe that no backslash escapes; cmark
        // dropped the backslash of every escaped pipe.
        std::string content;
        std::vector<std::int64_t> escapes;
        auto pos = start;
        while (pos < lineEnd && source_.at(pos) != '|') {
            if (source_.at(pos) == '\\' && pos + 1 < lineEnd) {
                if (source_.at(pos + 1) == '|') {
                    escapes.push_back(static_cast<std::int64_t>(content.size()));
                } else {
                    content.push_back('\\');
                }
                content.push_back(source_.at(pos + 1));
                pos += 2;
                continue;
            }
            content.push_back(source_.at(pos));
            ++pos;
        }
        range(index) = ByteRange{start, pos};
        placeInlinesOfRun(*this, index, std::move(content), c.startColumn, start, std::move(escapes));
    }

    std::vector<bool> lengthened_;  // ends past what cmark reported
};

}  // namespace

void placeNodes(const Source& source, std::vector<MarkdownNode>& nodes, const std::vector<Reported>& reported) {
    std::vector<std::optional<ByteRange>> ranges(nodes.size());
    const auto scratch = makeInlineScratch();
    BlockPlacer(source, nodes, reported, ranges, *scratch).run();
}

}  // namespace yelk::platform::markdown_positions
