#include <algorithm>
#include <cctype>
#include <optional>
#include <utility>

#include "Platform/MarkdownPlacement.hpp"

// cmark places the inlines of a container in the container's content (the
// text it parsed them from), and gets several of them wrong. Measured on
// libcmark-gfm 0.29.0.gfm.6:
// - a code span leaves out its backtick fences;
// - inlines on later lines of a paragraph are placed as if the line's leading
//   white space (or the lines removed as link reference definitions) were not
//   there, and after a backslash line break the line count does not move on;
// - a link or image spanning lines starts on the line where it ends, a
//   strikethrough spanning lines ends on the line where it starts, and the
//   tail of a link (destination, title, label) spanning lines does not count
//   its line breaks;
// - an inline HTML tag spanning lines ends one byte short;
// - emphasis sharing a run of delimiters with other emphasis is placed at the
//   whole run;
// - breaks have no position at all.
// This file reads the inline positions back into the content, corrects them
// there, and maps the content back onto the source lines.

namespace yelk::platform::markdown_positions {

// The lists one container's placement fills, kept from one container to the
// next so that a document's placement allocates them once.
struct InlineScratch {
    // Content offsets are indexes into the text cmark parsed a container's
    // inlines from; an inline range there is [start, last] with `last` inclusive.
    struct ContentRange {
        std::int64_t start = 0;
        std::int64_t last = 0;
    };

    std::vector<std::string_view> lines;
    std::vector<std::int64_t> lineStarts;
    std::vector<std::int64_t> sourceStarts;
    std::vector<std::int64_t> newlines;
    std::vector<bool> uncounted;
    std::vector<std::int64_t> virtualStarts;
    std::vector<std::int64_t> escapes;
    std::string owned;
    std::vector<std::optional<ContentRange>> found;
    std::vector<std::optional<std::int64_t>> starts;
    std::vector<std::int32_t> open;
};

std::shared_ptr<InlineScratch> makeInlineScratch() { return std::make_shared<InlineScratch>(); }

namespace {

using ContentRange = InlineScratch::ContentRange;

// Maps the positions cmark gives the inlines of one container (a paragraph, a
// heading or a table cell) to offsets in the content they were parsed from,
// and those to source bytes.
class InlineMapper {
public:
    // A paragraph or setext heading: `content` is cmark's content of the
    // block, one line per source line from `searchFrom` on, or from a later
    // line when the block began with link reference definitions; it ends on
    // `lastLine` at the latest.
    explicit InlineMapper(InlineScratch& scratch)
        : lineStarts_(scratch.lineStarts),
          sourceStarts_(scratch.sourceStarts),
          newlines_(scratch.newlines),
          uncounted_(scratch.uncounted),
          virtualStarts_(scratch.virtualStarts),
          escapes_(scratch.escapes),
          owned_(scratch.owned),
          lines_(scratch.lines) {
        lineStarts_.clear();
        sourceStarts_.clear();
        newlines_.clear();
        uncounted_.clear();
        virtualStarts_.clear();
        escapes_.clear();
        owned_.clear();
        lines_.clear();
    }

    void forLines(const Source& source, std::string_view content, int reportedLine, int blockOffset, int searchFrom,
                  int lastLine, std::optional<std::int64_t> firstLineHint) {
        multiLine_ = true;
        external_ = content;
        reportedLine_ = reportedLine;
        base_ = blockOffset + 1;
        contentLines(content, lines_);
        const auto& lines = lines_;
        // The source starts of the lines from line `first` on, into `starts`;
        // when `strict`, none at all unless every line is found.
        auto place = [&](int first, bool strict, std::vector<std::int64_t>& starts) {
            starts.clear();
            for (std::size_t k = 0; k < lines.size(); ++k) {
                int line = first + static_cast<int>(k);
                std::int64_t start = -1;
                if (source.hasLine(line)) {
                    auto hint = k == 0 && first == searchFrom ? firstLineHint : std::nullopt;
                    if (auto pos = placeInLine(source.lineText(line), lines[k], hint, strict)) {
                        start = source.lineStart(line) + *pos;
                    }
                }
                if (start < 0 && strict) {
                    starts.clear();
                    return;
                }
                starts.push_back(start);
            }
        };
        constexpr int mostDefinitionLines = 1000;
        int first = searchFrom;
        int latest = std::min(searchFrom + mostDefinitionLines, lastLine - static_cast<int>(lines.size()) + 1);
        for (int skip = 0; searchFrom + skip <= latest && source.hasLine(searchFrom + skip); ++skip) {
            place(searchFrom + skip, true, sourceStarts_);
            if (!sourceStarts_.empty() || lines.empty()) {
                first = searchFrom + skip;
                break;
            }
        }
        if (sourceStarts_.size() != lines.size()) place(first, false, sourceStarts_);
        firstLine_ = first;
        std::int64_t offset = 0;
        for (auto line : lines) {
            lineStarts_.push_back(offset);
            offset += static_cast<std::int64_t>(line.size()) + 1;
        }
        for (std::size_t i = 0; i < content.size(); ++i) {
            if (content[i] == '\n') newlines_.push_back(static_cast<std::int64_t>(i));
        }
        uncounted_.assign(newlines_.size(), false);
        virtualStarts_.push_back(0);
    }

    // One run of a single source line starting at byte `sourceStart`, whose
    // escaped pipes (at the content offsets `escapes`) lost their backslash;
    // column `baseColumn` is content offset 0.
    void forRun(std::string content, int baseColumn, std::int64_t sourceStart, std::vector<std::int64_t> escapes) {
        owned_ = std::move(content);
        base_ = baseColumn;
        runStart_ = sourceStart;
        escapes_ = std::move(escapes);
    }

    std::string_view content() const { return multiLine_ ? external_ : std::string_view(owned_); }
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
    std::string_view external_;  // a block's content, which outlives the mapper
    int base_ = 1;
    int reportedLine_ = 0;
    int firstLine_ = 0;
    std::size_t nextNewline_ = 0;
    std::int64_t runStart_ = 0;
    // Kept in the scratch storage:
    std::vector<std::int64_t>& lineStarts_;
    std::vector<std::int64_t>& sourceStarts_;
    std::vector<std::int64_t>& newlines_;
    std::vector<bool>& uncounted_;
    std::vector<std::int64_t>& virtualStarts_;
    std::vector<std::int64_t>& escapes_;
    std::string& owned_;  // a cell's text with its escapes undone
    std::vector<std::string_view>& lines_;
};

// Corrects the positions of the inlines of one container.
class InlinePlacer : Placement {
public:
    explicit InlinePlacer(const Placement& placement) : Placement(placement) {}

    ContentLines lines(std::int32_t container, std::string_view content, int reportedLine, int blockOffset,
                       int searchFrom, int lastLine, std::optional<std::int64_t> firstLineHint) {
        InlineMapper mapper(*scratch_);
        mapper.forLines(source_, content, reportedLine, blockOffset, searchFrom, lastLine, firstLineHint);
        inlines(container, mapper);
        return ContentLines{mapper.firstLine(), mapper.lineCount(), mapper.firstSourceStart()};
    }

    void run(std::int32_t container, std::string content, int baseColumn, std::int64_t sourceStart,
             std::vector<std::int64_t> escapes) {
        InlineMapper mapper(*scratch_);
        mapper.forRun(std::move(content), baseColumn, sourceStart, std::move(escapes));
        inlines(container, mapper);
    }

private:
    struct InlineWalk {
        InlineMapper& mapper;
        std::vector<std::optional<ContentRange>>& found;  // by index - first
        std::int32_t first = 0;
        std::int64_t cursor = 0;  // content offset after the last finished node

        std::optional<ContentRange>& of(std::int32_t index) { return found[static_cast<std::size_t>(index - first)]; }
    };

    void inlines(std::int32_t container, InlineMapper& mapper) {
        auto first = container + 1;
        auto end = at(container).subtreeEnd;
        if (first >= end) return;
        const auto count = static_cast<std::size_t>(end - first);
        scratch_->found.assign(count, std::nullopt);
        InlineWalk walk{mapper, scratch_->found, first};
        auto& open = scratch_->open;
        open.clear();
        auto& starts = scratch_->starts;
        starts.assign(count, std::nullopt);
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
        // The spaces that end a line belong to its break: cmark leaves them
        // out of the run but not out of its position.
        auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
        std::int64_t kept = 0;
        for (auto c = literal.rbegin(); c != literal.rend() && isBlank(*c); ++c) ++kept;
        std::int64_t blanks = 0;
        while (last - blanks >= start && mapper.valid(last - blanks) && isBlank(mapper.at(last - blanks))) ++blanks;
        if (blanks > kept) last -= blanks - kept;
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
};

}  // namespace

ContentLines placeInlinesOfLines(Placement& placement, std::int32_t container, std::string_view content,
                                 int reportedLine, int blockOffset, int searchFrom, int lastLine,
                                 std::optional<std::int64_t> firstLineHint) {
    return InlinePlacer(placement).lines(container, content, reportedLine, blockOffset, searchFrom, lastLine,
                                         firstLineHint);
}

void placeInlinesOfRun(Placement& placement, std::int32_t container, std::string content, int baseColumn,
                       std::int64_t sourceStart, std::vector<std::int64_t> escapes) {
    InlinePlacer(placement).run(container, std::move(content), baseColumn, sourceStart, std::move(escapes));
}

}  // namespace yelk::platform::markdown_positions
