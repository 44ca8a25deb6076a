#include "Platform/MarkdownPositions.hpp"

#include <algorithm>
#include <cctype>
#include <optional>
#include <utility>

#include "Platform/Text.hpp"

// cmark reports positions as 1-based lines and 1-based UTF-8 byte columns with
// an inclusive end, and gets several of them wrong. Measured on libcmark-gfm
// 0.29.0.gfm.6:
// - a block that ends before a blank line may end at column 0 of the next line;
// - an ATX heading ends where its title ends, before any closing "#" marks;
// - a code span leaves out its backtick fences;
// - inlines on later lines of a paragraph are placed as if the line's leading
//   white space (or the lines removed as link reference definitions) were not
//   there, and after a backslash line break the line count does not move on;
// - a link or image spanning lines starts on the line where it ends, a
//   strikethrough spanning lines ends on the line where it starts, and the
//   tail of a link (destination, title, label) spanning lines does not count
//   its line breaks;
// - an inline HTML tag spanning lines ends one byte short;
// - a table under a paragraph line starts on that line, its header row and
//   cells are placed there, and the paragraph it leaves behind has no position;
//   body cells are placed as if the row had no leading white space, and escaped
//   pipes shift everything after them;
// - breaks have no position at all.
// This file reads the inline positions back into the container's content (the
// text cmark parsed them from), corrects them there, and maps the content back
// onto the source lines, which yields true ranges.

namespace yelk::platform::markdown_positions {

Source::Source(std::string_view text) {
    bool clean = text.find('\0') == std::string_view::npos && text::isValidUtf8(text);
    if (clean) {
        bytes_ = text;
    } else {
        auto units = text::utf16(text);
        std::replace(units.begin(), units.end(), u'\0', u'\uFFFD');
        owned_ = text::utf8(units);
        bytes_ = owned_;
    }
    indexLines();
    indexUnits();
}

std::string_view Source::lineText(int line) const {
    return bytes_.substr(static_cast<std::size_t>(lineStart(line)),
                         static_cast<std::size_t>(lineEnd(line) - lineStart(line)));
}

int Source::lineOf(std::int64_t offset) const {
    auto it = std::upper_bound(starts_.begin(), starts_.end(), offset);
    return static_cast<int>(it - starts_.begin());
}

std::int64_t Source::nextLineStart(int line) const {
    return line < lineCount() ? lineStart(line + 1) : static_cast<std::int64_t>(bytes_.size());
}

void Source::indexLines() {
    starts_.push_back(0);
    const auto size = bytes_.size();
    for (std::size_t i = 0; i < size; ++i) {
        char c = bytes_[i];
        if (c != '\n' && c != '\r') continue;
        ends_.push_back(static_cast<std::int64_t>(i));
        if (c == '\r' && i + 1 < size && bytes_[i + 1] == '\n') ++i;
        starts_.push_back(static_cast<std::int64_t>(i + 1));
    }
    ends_.push_back(static_cast<std::int64_t>(size));
}

namespace {

constexpr std::size_t block = 64;

std::size_t sequenceLength(unsigned char lead) { return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4; }

}  // namespace

void Source::indexUnits() {
    const auto size = bytes_.size();
    checkpoints_.reserve(size / block + 2);
    std::uint32_t units = 0;
    std::size_t i = 0;
    while (i < size) {
        while (checkpoints_.size() * block <= i) checkpoints_.push_back(Checkpoint{i, units, true});
        auto length = sequenceLength(static_cast<unsigned char>(bytes_[i]));
        if (length > 1) checkpoints_.back().ascii = false;
        units += length == 4 ? 2 : 1;
        i += length;
    }
    while (checkpoints_.size() * block <= size) checkpoints_.push_back(Checkpoint{size, units, true});
}

std::int64_t Source::utf16(std::int64_t offset) const {
    auto byte = static_cast<std::size_t>(offset);
    auto k = byte / block;
    if (k > 0 && checkpoints_[k].byte > byte) --k;
    auto i = checkpoints_[k].byte;
    std::int64_t units = checkpoints_[k].units;
    if (checkpoints_[k].ascii) return units + static_cast<std::int64_t>(byte - i);
    while (i < byte) {
        auto length = sequenceLength(static_cast<unsigned char>(bytes_[i]));
        units += length == 4 ? 2 : 1;
        i += length;
    }
    return units;
}

namespace {

// ---- Ranges ----

struct ByteRange {
    std::int64_t start = 0;
    std::int64_t end = 0;
};

// Content offsets are indexes into the text cmark parsed a container's inlines
// from; an inline range there is [start, last] with `last` inclusive.
struct ContentRange {
    std::int64_t start = 0;
    std::int64_t last = 0;
};

std::vector<std::string_view> contentLines(std::string_view content) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < content.size()) {
        auto end = content.find('\n', start);
        if (end == std::string_view::npos) end = content.size();
        lines.push_back(content.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Where `piece` (a line of a container's content, which cmark cut from the end
// of a source line) starts in `line`. When `strict`, only at the line's end;
// otherwise `hint` is tried first and a piece found elsewhere will do.
std::optional<std::int64_t> placeInLine(std::string_view line, std::string_view piece, std::optional<std::int64_t> hint,
                                        bool strict = false) {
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

// Maps the positions cmark gives the inlines of one container (a paragraph, a
// heading or a table cell) to offsets in the content they were parsed from,
// and those to source bytes.
class InlineMapper {
public:
    // A paragraph or setext heading: `content` is cmark's content of the
    // block, one line per source line from `searchFrom` on, or from a later
    // line when the block began with link reference definitions; it ends on
    // `lastLine` at the latest.
    static InlineMapper forLines(const Source& source, const std::string& content, int reportedLine, int blockOffset,
                                 int searchFrom, int lastLine, std::optional<std::int64_t> firstLineHint) {
        InlineMapper m;
        m.multiLine_ = true;
        m.external_ = &content;
        m.reportedLine_ = reportedLine;
        m.base_ = blockOffset + 1;
        auto lines = contentLines(content);
        auto place = [&](int first, bool strict) {
            std::vector<std::int64_t> starts;
            for (std::size_t k = 0; k < lines.size(); ++k) {
                int line = first + static_cast<int>(k);
                std::int64_t start = -1;
                if (source.hasLine(line)) {
                    auto hint = k == 0 && first == searchFrom ? firstLineHint : std::nullopt;
                    if (auto pos = placeInLine(source.lineText(line), lines[k], hint, strict)) {
                        start = source.lineStart(line) + *pos;
                    }
                }
                if (start < 0 && strict) return std::vector<std::int64_t>{};
                starts.push_back(start);
            }
            return starts;
        };
        constexpr int mostDefinitionLines = 1000;
        int first = searchFrom;
        int latest = std::min(searchFrom + mostDefinitionLines, lastLine - static_cast<int>(lines.size()) + 1);
        for (int skip = 0; searchFrom + skip <= latest && source.hasLine(searchFrom + skip); ++skip) {
            auto starts = place(searchFrom + skip, true);
            if (!starts.empty() || lines.empty()) {
                first = searchFrom + skip;
                m.sourceStarts_ = std::move(starts);
                break;
            }
        }
        if (m.sourceStarts_.size() != lines.size()) m.sourceStarts_ = place(first, false);
        m.firstLine_ = first;
        std::int64_t offset = 0;
        for (auto line : lines) {
            m.lineStarts_.push_back(offset);
            offset += static_cast<std::int64_t>(line.size()) + 1;
        }
        for (std::size_t i = 0; i < content.size(); ++i) {
            if (content[i] == '\n') m.newlines_.push_back(static_cast<std::int64_t>(i));
        }
        m.uncounted_.assign(m.newlines_.size(), false);
        m.virtualStarts_.push_back(0);
        return m;
    }

    // One run of a single source line starting at byte `sourceStart`, whose
    // escaped pipes (at the content offsets `escapes`) lost their backslash;
    // column `baseColumn` is content offset 0.
    static InlineMapper forRun(std::string content, int baseColumn, std::int64_t sourceStart,
                               std::vector<std::int64_t> escapes) {
        InlineMapper m;
        m.owned_ = std::move(content);
        m.base_ = baseColumn;
        m.runStart_ = sourceStart;
        m.escapes_ = std::move(escapes);
        return m;
    }

    std::string_view content() const { return external_ ? std::string_view(*external_) : std::string_view(owned_); }
    bool multiLine() const { return multiLine_; }
    // The source line of the content's first line (multi-line content only).
    int firstLine() const { return firstLine_; }
    int lineCount() const { return static_cast<int>(lineStarts_.size()); }
    std::optional<std::int64_t> firstSourceStart() const {
        if (sourceStarts_.empty() || sourceStarts_.front() < 0) return std::nullopt;
        return sourceStarts_.front();
    }
    bool valid(std::int64_t offset) const {
        return offset >= 0 && offset < static_cast<std::int64_t>(content().size());
    }
    char at(std::int64_t offset) const { return content()[static_cast<std::size_t>(offset)]; }

    // The content offset of the reported position (line, column).
    std::optional<std::int64_t> offset(int line, int column) { return offsetFrom(line, column, base_); }

    // The same for a column counted from the start of the line's content, as
    // cmark gives the end of a code span spanning lines.
    std::optional<std::int64_t> offsetInLine(int line, int column) { return offsetFrom(line, column, 1); }

    // The content offset of `column` on each reported line from the one
    // holding `from` back to the first, latest first, until `accept` holds.
    template <class Accept>
    std::optional<std::int64_t> searchBack(std::int64_t from, int column, Accept accept) {
        for (int v = virtualLineOf(from); v >= 0; --v) {
            auto start = virtualStart(v);
            if (!start) continue;
            std::int64_t offset = *start + column - base_;
            if (valid(offset) && offset <= from && accept(offset)) return offset;
        }
        return std::nullopt;
    }

    // The source byte of content offset `offset` (a content line break maps to
    // the end of its source line's contents).
    std::optional<std::int64_t> sourceByte(std::int64_t offset) const {
        if (!multiLine_) {
            auto shift = std::upper_bound(escapes_.begin(), escapes_.end(), offset) - escapes_.begin();
            return runStart_ + offset + shift;
        }
        auto it = std::upper_bound(lineStarts_.begin(), lineStarts_.end(), offset);
        if (it == lineStarts_.begin()) return std::nullopt;
        auto k = static_cast<std::size_t>(it - lineStarts_.begin() - 1);
        if (sourceStarts_[k] < 0) return std::nullopt;
        return sourceStarts_[k] + offset - lineStarts_[k];
    }

    // The line break at `newline` does not move cmark's line count on.
    void markUncounted(std::int64_t newline) {
        auto it = std::lower_bound(newlines_.begin(), newlines_.end(), newline);
        if (it == newlines_.end() || *it != newline) return;
        auto j = static_cast<std::size_t>(it - newlines_.begin());
        if (uncounted_[j]) return;
        uncounted_[j] = true;
        if (nextNewline_ > j) {
            while (virtualStarts_.size() > 1 && virtualStarts_.back() > newline) virtualStarts_.pop_back();
            nextNewline_ = j;
        }
    }

private:
    // `column` counts from 1 at content offset `base` - 1 on reported `line`.
    std::optional<std::int64_t> offsetFrom(int line, int column, int base) {
        std::int64_t offset = column - base;
        if (multiLine_) {
            auto start = virtualStart(line - reportedLine_);
            if (!start) return std::nullopt;
            offset += *start;
        }
        if (!valid(offset)) return std::nullopt;
        return offset;
    }

    // Where cmark's reported line `v` (counted from the container's first)
    // starts in the content.
    std::optional<std::int64_t> virtualStart(int v) {
        if (v < 0) return std::nullopt;
        while (virtualStarts_.size() <= static_cast<std::size_t>(v)) {
            if (!advance()) return std::nullopt;
        }
        return virtualStarts_[static_cast<std::size_t>(v)];
    }

    int virtualLineOf(std::int64_t offset) {
        while (virtualStarts_.back() <= offset && advance()) {
        }
        auto it = std::upper_bound(virtualStarts_.begin(), virtualStarts_.end(), offset);
        return static_cast<int>(it - virtualStarts_.begin()) - 1;
    }

    bool advance() {
        while (nextNewline_ < newlines_.size() && uncounted_[nextNewline_]) ++nextNewline_;
        if (nextNewline_ >= newlines_.size()) return false;
        virtualStarts_.push_back(newlines_[nextNewline_] + 1);
        ++nextNewline_;
        return true;
    }

    bool multiLine_ = false;
    const std::string* external_ = nullptr;  // a block's content, which outlives the mapper
    std::string owned_;                      // a cell's text with its escapes undone
    int base_ = 1;
    int reportedLine_ = 0;
    int firstLine_ = 0;
    std::vector<std::int64_t> lineStarts_;
    std::vector<std::int64_t> sourceStarts_;
    std::vector<std::int64_t> newlines_;
    std::vector<bool> uncounted_;
    std::vector<std::int64_t> virtualStarts_;
    std::size_t nextNewline_ = 0;
    std::int64_t runStart_ = 0;
    std::vector<std::int64_t> escapes_;
};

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

// ---- Correcting the positions ----

class Positioner {
public:
    Positioner(const Source& source, std::vector<MarkdownNode>& nodes, const std::vector<Reported>& reported)
        : source_(source), nodes_(nodes), reported_(reported), ranges_(nodes.size()), lengthened_(nodes.size()) {}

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

    const Reported& at(std::int32_t index) const { return reported_[static_cast<std::size_t>(index)]; }
    MarkdownNode& node(std::int32_t index) { return nodes_[static_cast<std::size_t>(index)]; }
    std::optional<ByteRange>& range(std::int32_t index) { return ranges_[static_cast<std::size_t>(index)]; }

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
        auto mapper = InlineMapper::forLines(source_, r.content, r.startLine, r.startColumn - 1, r.startLine,
                                             blockEndLine(r), r.startColumn - 1);
        startAtFirstContentLine(index, mapper);
        inlines(index, mapper);
    }

    // Lines that became link reference definitions are no part of the block.
    void startAtFirstContentLine(std::int32_t index, const InlineMapper& mapper) {
        auto& own = range(index);
        if (!own || mapper.firstLine() <= at(index).startLine) return;
        if (auto start = mapper.firstSourceStart(); start && *start <= own->end) own->start = *start;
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
            auto mapper =
                InlineMapper::forRun(std::string(source_.lineText(r.startLine)), 1, source_.lineStart(r.startLine), {});
            inlines(index, mapper);
            return;
        }
        auto mapper = InlineMapper::forLines(source_, r.content, r.startLine, r.startColumn - 1, r.startLine,
                                             source_.lineCount(), r.startColumn - 1);
        startAtFirstContentLine(index, mapper);
        // A setext heading ends with its underline, the line after its title
        // (cmark may end it further on).
        int underline = mapper.firstLine() + mapper.lineCount();
        if (source_.hasLine(underline) && range(index) && isUnderline(source_.lineText(underline))) {
            range(index)->end = std::max(range(index)->start, source_.lineEnd(underline));
        }
        inlines(index, mapper);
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
        auto mapper =
            InlineMapper::forLines(source_, at(index).content, 0, -1, t.startLine, lastLine, t.startColumn - 1);
        if (mapper.firstLine() > t.startLine) startAtFirstContentLine(index, mapper);
        inlines(index, mapper);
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
        auto mapper = InlineMapper::forRun(std::move(content), c.startColumn, start, std::move(escapes));
        inlines(index, mapper);
    }

    // ---- Inlines of one container ----

    struct InlineWalk {
        InlineMapper& mapper;
        std::vector<std::optional<ContentRange>> found;  // by index - first
        std::int32_t first = 0;
        std::int64_t cursor = 0;  // content offset after the last finished node

        std::optional<ContentRange>& of(std::int32_t index) { return found[static_cast<std::size_t>(index - first)]; }
    };

    void inlines(std::int32_t container, InlineMapper& mapper) {
        auto first = container + 1;
        auto end = at(container).subtreeEnd;
        if (first >= end) return;
        InlineWalk walk{mapper, std::vector<std::optional<ContentRange>>(static_cast<std::size_t>(end - first)), first};
        std::vector<std::int32_t> open;
        std::vector<std::optional<std::int64_t>> starts(static_cast<std::size_t>(end - first));
        auto finishOpen = [&](std::int32_t index) {
            finish(walk, index, starts[static_cast<std::size_t>(index - first)]);
        };
        for (auto index = first; index < end; ++index) {
            while (!open.empty() && index >= at(open.back()).subtreeEnd) {
                finishOpen(open.back());
                open.pop_back();
            }
            const auto& r = at(index);
            auto kind = node(index).kind;
            if (kind == MarkdownNodeKind::softBreak || kind == MarkdownNodeKind::lineBreak) {
                lineBreak(walk, index);
                continue;
            }
            // A link's reported start line is unreliable; it is found when its
            // children are known.
            if (kind != MarkdownNodeKind::link && kind != MarkdownNodeKind::image) {
                starts[static_cast<std::size_t>(index - first)] = mapper.offset(r.startLine, r.startColumn);
            }
            if (r.subtreeEnd == index + 1) {
                finishOpen(index);
            } else {
                open.push_back(index);
            }
        }
        while (!open.empty()) {
            finishOpen(open.back());
            open.pop_back();
        }
        for (auto index = first; index < end; ++index) place(walk, index);
    }

    void lineBreak(InlineWalk& walk, std::int32_t index) {
        auto content = walk.mapper.content();
        if (!walk.mapper.multiLine() || walk.cursor > static_cast<std::int64_t>(content.size())) return;
        auto newline = content.find('\n', static_cast<std::size_t>(walk.cursor));
        if (newline == std::string_view::npos) return;
        auto p = static_cast<std::int64_t>(newline);
        auto start = p;
        if (node(index).kind == MarkdownNodeKind::lineBreak) {
            if (p > 0 && content[newline - 1] == '\\') {
                start = p - 1;
                walk.mapper.markUncounted(p);
            } else {
                while (start > 0 && (content[static_cast<std::size_t>(start - 1)] == ' ' ||
                                     content[static_cast<std::size_t>(start - 1)] == '\t')) {
                    --start;
                }
            }
        }
        walk.of(index) = ContentRange{start, p};
        walk.cursor = p + 1;
    }

    void finish(InlineWalk& walk, std::int32_t index, std::optional<std::int64_t> start) {
        auto& mapper = walk.mapper;
        const auto& r = at(index);
        auto kind = node(index).kind;
        auto content = mapper.content();
        std::optional<std::int64_t> last;
        if (kind == MarkdownNodeKind::inlineHTML && start) {
            // Its run is exactly its source text.
            last = *start + static_cast<std::int64_t>(node(index).literal.size()) - 1;
            if (!mapper.valid(*last)) last.reset();
        } else if (kind == MarkdownNodeKind::strikethrough && start) {
            last = strikethroughEnd(walk, index, *start);
        } else if (kind == MarkdownNodeKind::emphasis || kind == MarkdownNodeKind::strong) {
            auto width = kind == MarkdownNodeKind::strong ? 2 : 1;
            if (auto around = aroundChildren(walk, index, width)) {
                // cmark places emphasis sharing a run of delimiters with
                // another at the whole run; the children tell where it is.
                start = around->start;
                last = around->last;
            } else {
                last = mapper.offset(r.endLine, r.endColumn);
            }
        } else if (kind == MarkdownNodeKind::inlineCode && mapper.multiLine() && r.endLine != r.startLine) {
            last = mapper.offsetInLine(r.endLine, r.endColumn);
        } else {
            last = mapper.offset(r.endLine, r.endColumn);
        }
        if (kind == MarkdownNodeKind::link || kind == MarkdownNodeKind::image) {
            start = linkStart(walk, index, last);
            if (start && mapper.at(*start) == '<') {
                // An autolink is placed without the block's offset; it closes
                // right after its text.
                last.reset();
                if (auto child = lastPlacedChild(walk, index)) {
                    auto close = walk.of(*child)->last + 1;
                    if (mapper.valid(close) && mapper.at(close) == '>') last = close;
                }
            }
            if (start && last && mapper.multiLine()) {
                // Line breaks in a link's tail (destination, title, label) do
                // not move cmark's line count on.
                auto tail = *start + 1;
                if (auto lastChild = lastPlacedChild(walk, index)) tail = walk.of(*lastChild)->last + 1;
                for (auto p = tail; p < *last; ++p) {
                    if (content[static_cast<std::size_t>(p)] == '\n') mapper.markUncounted(p);
                }
            }
        }
        if (kind == MarkdownNodeKind::inlineCode && start && last) {
            // Widen by the closing fence, then by as many backticks in front.
            std::int64_t fence = 0;
            while (mapper.valid(*last + fence + 1) && mapper.at(*last + fence + 1) == '`') ++fence;
            bool opens = *start - fence >= 0;
            for (std::int64_t i = 1; opens && i <= fence; ++i) opens = mapper.at(*start - i) == '`';
            if (!opens || fence == 0) return;
            *start -= fence;
            *last += fence;
        }
        if (kind == MarkdownNodeKind::text && start) {
            const auto& literal = node(index).literal;
            if (!last || *last < *start) {
                // Text merged with unused tildes may have no end: read its run
                // back from the source.
                if (auto length = sourceLength(literal, content, *start)) last = *start + *length - 1;
            }
            if (last && !textFits(mapper, literal, *start, *last)) return;
        }
        if (!start || !last || *last < *start - 1) return;
        walk.of(index) = ContentRange{*start, *last};
        walk.cursor = std::max(walk.cursor, *last + 1);
    }

    // How many bytes of `content` from `start` read as the text run `literal`:
    // escaped punctuation, entities and smart punctuation stand for one
    // character of it.
    static std::optional<std::int64_t> sourceLength(std::string_view literal, std::string_view content,
                                                    std::int64_t start) {
        static const std::pair<std::string_view, std::string_view> smart[] = {
            {"\u2014", "---"}, {"\u2013", "--"}, {"\u2026", "..."}, {"\u201C", "\""},
            {"\u201D", "\""},  {"\u2018", "'"},  {"\u2019", "'"},
        };
        auto i = static_cast<std::size_t>(start);
        std::size_t j = 0;
        auto isPunctuation = [](char c) {
            return c > 0x20 && c < 0x7F && !std::isalnum(static_cast<unsigned char>(c));
        };
        while (j < literal.size()) {
            if (i >= content.size()) return std::nullopt;
            if (content[i] == '\\' && i + 1 < content.size() && isPunctuation(content[i + 1]) &&
                literal[j] == content[i + 1]) {
                i += 2;
                ++j;
                continue;
            }
            bool matched = false;
            for (const auto& [typographic, plain] : smart) {
                if (literal.substr(j, typographic.size()) == typographic && content.substr(i, plain.size()) == plain) {
                    i += plain.size();
                    j += typographic.size();
                    matched = true;
                    break;
                }
            }
            if (matched) continue;
            if (content[i] == literal[j]) {
                ++i;
                ++j;
                continue;
            }
            auto semicolon = content.find(';', i);
            if (content[i] == '&' && semicolon != std::string_view::npos && semicolon - i <= 32) {
                // An entity stands for one character of the run.
                i = semicolon + 1;
                ++j;
                while (j < literal.size() && (static_cast<unsigned char>(literal[j]) & 0xC0) == 0x80) ++j;
                continue;
            }
            return std::nullopt;
        }
        return static_cast<std::int64_t>(i) - start;
    }

    // A run of backticks that opens no code span is placed just after
    // itself; text runs merged with one keep that error at their ends.
    // Text holds no line break, so a range across one is dropped.
    static bool textFits(const InlineMapper& mapper, std::string_view literal, std::int64_t& start,
                         std::int64_t& last) {
        auto leading = static_cast<std::int64_t>(literal.find_first_not_of('`'));
        if (leading < 0) leading = static_cast<std::int64_t>(literal.size());
        if (leading > 0 && mapper.valid(start) && mapper.at(start) != '`' && start - leading >= 0 &&
            mapper.at(start - 1) == '`') {
            start -= leading;
            if (leading == static_cast<std::int64_t>(literal.size())) last = start + leading - 1;
        }
        if (!literal.empty() && literal.back() == '`' && mapper.valid(last) && mapper.at(last) != '`' && last > start &&
            mapper.at(last - 1) == '`') {
            --last;
        }
        for (auto p = std::max<std::int64_t>(start, 0); p <= last && mapper.valid(p); ++p) {
            if (mapper.at(p) == '\n') return false;
        }
        return true;
    }

    std::optional<std::int32_t> lastPlacedChild(InlineWalk& walk, std::int32_t index) {
        std::optional<std::int32_t> found;
        for (auto child = node(index).firstChild; child >= 0; child = node(child).nextSibling) {
            if (walk.of(child)) found = child;
        }
        return found;
    }

    // The span of `width` delimiters on either side of the node's children,
    // when the first and the last child are placed and delimiters stand there.
    std::optional<ContentRange> aroundChildren(InlineWalk& walk, std::int32_t index, std::int64_t width) {
        auto first = node(index).firstChild;
        if (first < 0 || !walk.of(first)) return std::nullopt;
        auto last = first;
        while (node(last).nextSibling >= 0) last = node(last).nextSibling;
        if (!walk.of(last)) return std::nullopt;
        ContentRange around{walk.of(first)->start - width, walk.of(last)->last + width};
        auto& mapper = walk.mapper;
        if (!mapper.valid(around.start) || !mapper.valid(around.last)) return std::nullopt;
        char delimiter = mapper.at(around.start);
        if (delimiter != '*' && delimiter != '_') return std::nullopt;
        for (std::int64_t i = 0; i < width; ++i) {
            if (mapper.at(around.start + i) != delimiter || mapper.at(around.last - i) != delimiter)
                return std::nullopt;
        }
        return around;
    }

    std::optional<std::int64_t> linkStart(InlineWalk& walk, std::int32_t index, std::optional<std::int64_t> last) {
        auto& mapper = walk.mapper;
        bool image = node(index).kind == MarkdownNodeKind::image;
        auto opens = [&](std::int64_t pos) {
            if (image) return mapper.valid(pos + 1) && mapper.at(pos) == '!' && mapper.at(pos + 1) == '[';
            return mapper.at(pos) == '[' || mapper.at(pos) == '<';  // "<" opens an autolink
        };
        std::int64_t width = image ? 2 : 1;
        auto child = node(index).firstChild;
        if (child >= 0 && walk.of(child)) {
            auto pos = walk.of(child)->start - width;
            if (mapper.valid(pos) && opens(pos)) return pos;
        }
        if (!mapper.multiLine()) {
            auto pos = mapper.offset(0, at(index).startColumn);
            return pos && opens(*pos) ? pos : std::nullopt;
        }
        // The opener comes before every child.
        std::optional<std::int64_t> limit = last;
        for (; child >= 0; child = node(child).nextSibling) {
            if (walk.of(child)) {
                limit = walk.of(child)->start - 1;
                break;
            }
        }
        if (!limit) return std::nullopt;
        return mapper.searchBack(*limit, at(index).startColumn, opens);
    }

    // A strikethrough closes with as many tildes as it opens with, right
    // after its last child.
    std::optional<std::int64_t> strikethroughEnd(InlineWalk& walk, std::int32_t index, std::int64_t start) {
        auto& mapper = walk.mapper;
        std::int64_t run = 0;
        while (mapper.valid(start + run) && mapper.at(start + run) == '~') ++run;
        if (auto child = lastPlacedChild(walk, index)) {
            auto last = walk.of(*child)->last + run;
            bool closes = true;
            for (std::int64_t i = 0; closes && i < run; ++i) {
                auto pos = walk.of(*child)->last + 1 + i;
                closes = mapper.valid(pos) && mapper.at(pos) == '~';
            }
            if (closes && run > 0) return last;
        }
        auto last = mapper.offset(at(index).endLine, at(index).endColumn);
        if (last && mapper.at(*last) == '~') return last;
        return std::nullopt;
    }

    void place(InlineWalk& walk, std::int32_t index) {
        const auto& found = walk.of(index);
        if (!found) return;
        auto start = walk.mapper.sourceByte(found->start);
        if (!start) return;
        auto kind = node(index).kind;
        std::optional<std::int64_t> end;
        if (kind == MarkdownNodeKind::softBreak || kind == MarkdownNodeKind::lineBreak) {
            // The line break itself, whatever cmark read as one.
            if (auto newline = walk.mapper.sourceByte(found->last)) {
                end = source_.nextLineStart(source_.lineOf(*newline));
            }
        } else if (found->last < found->start) {
            end = start;
        } else if (auto last = walk.mapper.sourceByte(found->last)) {
            end = *last + 1;
        }
        if (!end || *end < *start || *end > static_cast<std::int64_t>(source_.bytes().size())) return;
        range(index) = ByteRange{*start, *end};
    }

    const Source& source_;
    std::vector<MarkdownNode>& nodes_;
    const std::vector<Reported>& reported_;
    std::vector<std::optional<ByteRange>> ranges_;
    std::vector<bool> lengthened_;  // ends past what cmark reported
};

}  // namespace

void placeNodes(const Source& source, std::vector<MarkdownNode>& nodes, const std::vector<Reported>& reported) {
    Positioner(source, nodes, reported).run();
}

}  // namespace yelk::platform::markdown_positions
