/*
 * Implements the editor's Markdown helpers: continuing a list when Enter is pressed, and reading,
 * editing and writing pipe tables. Every position is in UTF-16 code units, so text is converted to
 * UTF-16 to measure and splice and back to UTF-8 for results. `newline` finds the caret's line,
 * matches it as a list item and uses `lineContext` and `editingContext` to rule out fenced or
 * indented code. `MarkdownEditing::table` either parses the table token under the caret into a
 * `MarkdownTableDraft` or starts a blank one. The caller edits the draft's cells and then asks
 * `edit` for a `MarkdownTextEdit`, which applies only to the exact text the draft was made from.
 */
#include "YelkCore/Markdown/MarkdownEditing.hpp"

#include <algorithm>
#include <cctype>

#include "Platform/Regex.hpp"
#include "Platform/Text.hpp"
#include "YelkCore/Markdown/MarkdownPatterns.hpp"

namespace yelk {

namespace {

namespace patterns = markdown_patterns;

// Every search gives up where hostile text would make it backtrack without end.
constexpr regex::Options bounded{.boundedTime = true};

// Splits lines in `editingContext` and `parse`; `lineAround` uses `isTerminator` below and
// `insertion` uses only CR and LF.
bool isNewline(char16_t c) { return text::isLineBreak(c); }

// The platform's line terminators: line feed, carriage return (alone or
// before a line feed), next line, line and paragraph separators.
bool isTerminator(char16_t c) { return c == u'\n' || c == u'\r' || c == 0x85 || c == 0x2028 || c == 0x2029; }

// Replacement lengths are counted in UTF-16 units because every range and caret here is.
std::int64_t utf16Length(const std::string& s) { return text::utf16Length(s); }

// One line of text: `start` is the index of its first unit, `contentsEnd` the index of its
// terminator (or the text's size), and `endsWithCRLF` tells whether that terminator is a CR LF
// pair.
struct Line {
    std::int64_t start = 0;
    std::int64_t contentsEnd = 0;
    bool endsWithCRLF = false;
};

// The line holding `location`; a location between a carriage return and its
// line feed belongs to the line they end.
Line lineAround(std::u16string_view units, std::int64_t location) {
    const auto size = static_cast<std::int64_t>(units.size());
    auto at = [&](std::int64_t i) { return units[static_cast<std::size_t>(i)]; };
    auto pos = location;
    // Between a CR and its LF the position steps back onto the CR. For "a\r\nb" at location 2, pos
    // becomes 1, giving start 0, contentsEnd 1 and endsWithCRLF true.
    if (pos > 0 && pos < size && at(pos - 1) == u'\r' && at(pos) == u'\n') --pos;
    Line line;
    line.start = pos;
    while (line.start > 0 && !isTerminator(at(line.start - 1))) --line.start;
    line.contentsEnd = pos;
    while (line.contentsEnd < size && !isTerminator(at(line.contentsEnd))) ++line.contentsEnd;
    // Needs both units inside the text, so a lone CR at the very end gives false.
    line.endsWithCRLF =
        line.contentsEnd + 1 < size && at(line.contentsEnd) == u'\r' && at(line.contentsEnd + 1) == u'\n';
    return line;
}

// `quoteDepth` counts the '>' markers, `indentation` is the column after them with tabs rounded to
// stops of 4, and `content` is what follows that white space.
struct LineContext {
    int quoteDepth = 0;
    int indentation = 0;
    std::u16string_view content;
};

// Each quote marker may have up to three spaces before it and swallows one space or tab after it.
// For "  > >  - x" the depth is 2, the indentation is 1 and the content is "- x".
LineContext lineContext(std::u16string_view line) {
    LineContext context;
    std::size_t pos = 0;
    for (;;) {
        std::size_t spaces = 0;
        while (spaces < 3 && pos + spaces < line.size() && line[pos + spaces] == u' ') ++spaces;
        // Spaces are capped at three, so four spaces before a '>' end the quote markers.
        if (pos + spaces >= line.size() || line[pos + spaces] != u'>') break;
        ++context.quoteDepth;
        pos += spaces + 1;
        if (pos < line.size() && (line[pos] == u' ' || line[pos] == u'\t')) ++pos;
    }
    for (; pos < line.size(); ++pos) {
        if (line[pos] == u' ') {
            ++context.indentation;
        } else if (line[pos] == u'\t') {
            // A tab moves to the next multiple of 4: from 2 it goes to 4, and from 4 it goes to 8.
            context.indentation = (context.indentation / 4 + 1) * 4;
        } else {
            break;
        }
    }
    context.content = line.substr(pos);
    return context;
}

// An open code fence: its mark ('`' or '~'), the length of its opening run and the quote depth it
// opened at.
struct Fence {
    bool isOpen = false;
    char16_t mark = 0;
    std::size_t run = 0;
    int quoteDepth = 0;
};

// What the lines before a given line leave open for it: whether it sits inside a fence, and the
// content column of the innermost open list item.
struct EditingContext {
    bool insideFence = false;
    std::optional<int> parentIndent;
};

// White space is ignored, and at least three identical '-', '*' or '_' marks are required. "- - -"
// and "***" count; "--" and "-*-" do not.
bool isThematicBreak(std::u16string_view content) {
    std::u16string marks;
    for (auto c : content) {
        if (c != u' ' && c != u'\t') marks.push_back(c);
    }
    if (marks.size() < 3) return false;
    auto mark = marks.front();
    if (mark != u'-' && mark != u'*' && mark != u'_') return false;
    return std::all_of(marks.begin(), marks.end(), [&](char16_t c) { return c == mark; });
}

// Open fences and list items over the lines before a line, at its quote depth.
EditingContext editingContext(std::u16string_view before, int quoteDepth, const regex::Pattern& marker) {
    // Scans every line of `before` from the start of the text, so the cost grows with the text
    // above the line.
    Fence fence;
    std::vector<int> stack;  // content columns of the open list items
    int stackQuoteDepth = 0;
    std::size_t start = 0;
    // The `<=` visits the empty tail after a final line break. A CR LF pair yields an empty line
    // between its units, which the empty check below skips.
    while (start <= before.size()) {
        auto end = start;
        while (end < before.size() && !isNewline(before[end])) ++end;
        auto context = lineContext(before.substr(start, end - start));
        start = end + 1;
        auto content = context.content;
        // Blank lines neither close a fence nor end list items.
        if (content.empty()) continue;
        // A fence ends once the quote it opened in ends.
        if (fence.isOpen && context.quoteDepth < fence.quoteDepth) fence = Fence{};
        if (content[0] == u'`' || content[0] == u'~') {
            // `find_first_not_of` returns npos when the whole content is the mark, so `min` caps
            // the run at the content length.
            auto run = std::min(content.find_first_not_of(content[0]), content.size());
            if (run >= 3) {
                // While a fence is open every fence-like line is consumed. Only a line with the
                // same mark, the same quote depth, a run at least as long and nothing but spaces
                // or tabs after the run closes it.
                if (fence.isOpen) {
                    auto after = content.substr(run);
                    bool onlySpace = after.find_first_not_of(u" \t") == std::u16string_view::npos;
                    if (content[0] == fence.mark && context.quoteDepth == fence.quoteDepth && run >= fence.run &&
                        onlySpace) {
                        fence = Fence{};
                    }
                    continue;
                }
                // A backtick run with another backtick later on the line is inline code, not an
                // opening fence. Tilde runs always open one.
                bool inlineCode = content[0] == u'`' && content.find(u'`', run) != std::u16string_view::npos;
                if (!inlineCode) {
                    fence = Fence{true, content[0], run, context.quoteDepth};
                    continue;
                }
            }
        }
        if (fence.isOpen) continue;
        // A change of quote depth drops every open list item.
        if (context.quoteDepth != stackQuoteDepth) {
            stack.clear();
            stackQuoteDepth = context.quoteDepth;
        }
        while (!stack.empty() && stack.back() > context.indentation) stack.pop_back();
        // Four or more columns past the innermost item's content column is indented code inside
        // that item, so it holds no marker.
        if (!stack.empty() && context.indentation >= stack.back() + 4) continue;
        if (isThematicBreak(content)) continue;
        // Without an open item, a line indented four or more columns is indented code and cannot
        // start a list.
        if (context.indentation < 4 || !stack.empty()) {
            // The marker has to start the content. The new item's content column is the
            // indentation plus the match length: indentation 2 with a 3-unit match gives column 5.
            if (auto match = marker.firstMatch(content); match && match->range.location == 0) {
                stack.push_back(context.indentation + static_cast<int>(match->range.length));
            }
        }
    }
    EditingContext result;
    // An unquoted fence covers every line after it; a quoted fence covers only lines quoted at
    // least as deeply.
    result.insideFence = fence.isOpen && (fence.quoteDepth == 0 || quoteDepth >= fence.quoteDepth);
    // The list context counts only when it was built at the line's own quote depth.
    if (!stack.empty() && stackQuoteDepth == quoteDepth) result.parentIndent = stack.back();
    return result;
}

// The marker after `marker`: the next number, keeping zero padding and the
// delimiter; a bullet stays.
std::u16string nextMarker(std::u16string_view marker) {
    // "9." gives "10.", "007)" gives "008)", and "09." gives "10." because no padding is needed. A
    // marker not ending in '.' or ')' is returned unchanged.
    auto delimiter = marker.back();
    if (delimiter != u'.' && delimiter != u')') return std::u16string(marker);
    auto digits = text::utf8(marker.substr(0, marker.size() - 1));
    auto number = std::stoll(digits);
    // At this cap the number is not raised, and the same marker is repeated.
    if (number > 999'999'998) return std::u16string(marker);
    auto next = std::to_string(number + 1);
    // Zeros are only added back when the old number was zero-padded and the new one is shorter.
    if (digits.front() == '0' && next.size() < digits.size()) next.insert(0, digits.size() - next.size(), '0');
    return text::utf16(next) + delimiter;
}

// An optional group that did not take part in the match gives an empty view.
std::u16string_view group(std::u16string_view line, const regex::Match& match, std::size_t n) {
    auto range = match.group(n);
    if (!range) return {};
    return line.substr(static_cast<std::size_t>(range->location), static_cast<std::size_t>(range->length));
}

// ---- Tables ----

// The white space that puts a line into the list item whose text holds
// `location`: the item's content column. Absent outside list items, in a
// quote or in a fenced code block.
std::optional<std::string> listItemColumn(std::u16string_view units, std::int64_t location) {
    // The patterns are compiled once per process. If either fails to compile, no line is given a
    // list column.
    static const auto item = regex::Pattern::compile(patterns::listItem, bounded);
    static const auto marker = regex::Pattern::compile(patterns::listMarker, bounded);
    if (!item || !marker) return std::nullopt;
    auto line = lineAround(units, location);
    auto lineText = units.substr(static_cast<std::size_t>(line.start),
                                 static_cast<std::size_t>(line.contentsEnd - line.start));
    auto context = lineContext(lineText);
    // Quoted lines, and lines inside a fenced block, get no column.
    if (context.quoteDepth > 0) return std::nullopt;
    auto before = units.substr(0, static_cast<std::size_t>(line.start));
    if (editingContext(before, 0, *marker).insideFence) return std::nullopt;
    auto column = location - line.start;
    // A line that is itself a list item gives a column only when the caret is at or after the end
    // of the item match.
    if (auto match = item->firstMatch(lineText); match && match->range.location == 0) {
        auto markerRange = match->group(3);
        if (column < match->range.end() || !markerRange) return std::nullopt;
        // The item's own white space stays as it is (tabs included); the
        // marker becomes spaces.
        auto prefix = std::u16string(lineText.substr(0, static_cast<std::size_t>(markerRange->location)));
        prefix.append(static_cast<std::size_t>(markerRange->length), u' ');
        prefix += group(lineText, *match, 4);
        return text::utf8(prefix);
    }
    // With no quote marks on this line, this is the unit count of its leading white space.
    auto leading = static_cast<std::int64_t>(lineText.size() - context.content.size());
    auto parent = editingContext(before, 0, *marker).parentIndent;
    // A continuation line belongs to the innermost open item only when the caret is past its
    // leading white space and the line reaches that item's content column. The column is then
    // given as spaces.
    if (column < leading || !parent || context.indentation < *parent) return std::nullopt;
    return std::string(static_cast<std::size_t>(*parent), ' ');
}

// The spaces and tabs that start the line; for a blank line, the whole line.
std::string leadingWhiteSpace(const std::string& line) {
    return line.substr(0, std::min(line.find_first_not_of(" \t"), line.size()));
}


std::string trimmed(std::string_view s) { return text::trimmingWhiteSpace(s); }

// The cells of one table line; "\|" stands for a pipe inside a cell.
std::vector<std::string> splitRow(std::string_view line) {
    auto row = trimmed(line);
    std::vector<std::string> cells;
    std::string cell;
    bool escaped = false;
    for (const auto& character : text::characters(row)) {
        if (escaped) {
            if (character != "|") cell += '\\';
            cell += character;
            escaped = false;
        } else if (character == "\\") {
            escaped = true;
        } else if (character == "|") {
            cells.push_back(trimmed(cell));
            cell.clear();
        } else {
            cell += character;
        }
    }
    if (escaped) cell += '\\';
    cells.push_back(trimmed(cell));
    if (!row.empty() && row.front() == '|') cells.erase(cells.begin());
    // Only an empty last cell is dropped, so a row ending in an escaped pipe, like "a | b\|",
    // keeps its last cell "b|".
    if (!row.empty() && row.back() == '|' && !cells.empty() && cells.back().empty()) cells.pop_back();
    return cells;
}

// The pattern has to match the whole cell. The colons at its two ends then decide the alignment:
// ":---:" is center, ":---" left, "---:" right and "---" none.
std::optional<MarkdownTableDraft::Alignment> delimiterAlignment(const std::string& cell,
                                                                const regex::Pattern& delimiter) {
    auto units = text::utf16(cell);
    auto match = delimiter.firstMatch(units);
    if (!match || match->range.location != 0 || match->range.end() != static_cast<std::int64_t>(units.size())) {
        return std::nullopt;
    }
    bool leading = cell.front() == ':';
    bool trailing = cell.back() == ':';
    using Alignment = MarkdownTableDraft::Alignment;
    if (leading && trailing) return Alignment::center;
    if (leading) return Alignment::left;
    if (trailing) return Alignment::right;
    return Alignment::none;
}

// A cell as Markdown: one line, its pipes escaped.
std::string markdownCell(std::string cell) {
    std::string out;
    for (std::size_t i = 0; i < cell.size(); ++i) {
        char c = cell[i];
        if (c == '\r' && i + 1 < cell.size() && cell[i + 1] == '\n') {
            out += ' ';
            ++i;
        } else if (c == '\n' || c == '\r') {
            out += ' ';
        } else if (c == '|') {
            out += "\\|";
        } else {
            out += c;
        }
    }
    return trimmed(out);
}

// Writes exactly `count` cells: missing ones are empty and extra ones are dropped. ["x"] with a
// count of 2 gives "| x |  |".
std::string markdownLine(const std::vector<std::string>& cells, std::size_t count) {
    std::string line = "| ";
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) line += " | ";
        if (i < cells.size()) line += markdownCell(cells[i]);
    }
    return line + " |";
}

}  // namespace

// ---- MarkdownTextEdit ----

std::optional<std::string> MarkdownTextEdit::applying(const std::string& text) const {
    // `range` is in UTF-16 units. A range outside the text gives nullopt rather than a partial
    // splice.
    auto units = text::utf16(text);
    const auto size = static_cast<std::int64_t>(units.size());
    if (range.location < 0 || range.length < 0 || range.location > size || range.end() > size) return std::nullopt;
    units.replace(static_cast<std::size_t>(range.location), static_cast<std::size_t>(range.length),
                  text::utf16(replacement));
    return text::utf8(units);
}

// ---- List continuation ----

std::optional<MarkdownTextEdit> MarkdownEditing::newline(
    const std::string& text, TextRange selection, const std::optional<std::vector<TextRange>>& cachedCodeBlocks) {
    // Nullopt means no list continuation applies. The caller then handles the key press without a
    // list edit.
    auto units = text::utf16(text);
    const auto size = static_cast<std::int64_t>(units.size());
    if (selection.location < 0 || selection.length < 0 || selection.location > size || selection.end() > size) {
        return std::nullopt;
    }
    auto line = lineAround(units, selection.location);
    // The selection must not run past the end of the caret line's contents.
    if (selection.end() > line.contentsEnd) return std::nullopt;
    auto lineText = std::u16string_view(units).substr(static_cast<std::size_t>(line.start),
                                                      static_cast<std::size_t>(line.contentsEnd - line.start));
    static const auto item = regex::Pattern::compile(patterns::listItem, bounded);
    static const auto marker = regex::Pattern::compile(patterns::listMarker, bounded);
    if (!item || !marker) return std::nullopt;
    auto match = item->firstMatch(lineText);
    // The list item pattern has to match from the very start of the line, quote marks included.
    if (!match || match->range.location != 0) return std::nullopt;
    auto markerEnd = line.start + match->range.end();

    auto context = lineContext(lineText);
    auto editing = editingContext(std::u16string_view(units).substr(0, static_cast<std::size_t>(line.start)),
                                  context.quoteDepth, *marker);
    // A caret inside the marker or its white space gets no continuation, and neither does a line
    // inside a fenced block.
    if (selection.location < markerEnd || editing.insideFence) return std::nullopt;
    // Cached code block ranges count their end positions as inside. Without them, an item at four
    // or more columns must sit 0 to 3 columns past an open item's content column. With parent
    // column 2, indentation 4 passes and 6 does not; with no parent it never passes.
    if (context.indentation >= 4) {
        // Perhaps indented code rather than a list item.
        if (cachedCodeBlocks) {
            for (const auto& block : *cachedCodeBlocks) {
                if (block.location <= selection.location && selection.location <= block.end()) return std::nullopt;
            }
        } else {
            auto nested = editing.parentIndent ? context.indentation - *editing.parentIndent : -1;
            if (nested < 0 || nested > 3) return std::nullopt;
        }
    }

    auto quote = group(lineText, *match, 1);
    auto rest = text::utf8(lineText.substr(static_cast<std::size_t>(match->range.end())));
    // An item with only white space after its marker is cleared instead of continued. For "- " the
    // line's contents become empty and the caret stays at the line start; no line break is added.
    if (text::trimmingWhiteSpace(rest).empty()) {
        // An empty item ends the list; a quoted one keeps its quote marks.
        auto replacement = quote.find(u'>') != std::u16string_view::npos ? text::utf8(quote) : std::string();
        auto length = utf16Length(replacement);
        return MarkdownTextEdit{TextRange{line.start, line.contentsEnd - line.start}, replacement,
                                TextRange{line.start + length, 0}};
    }
    // The new prefix repeats the quote, the indentation and the spacing, with the marker advanced.
    // A task item gets a fresh unchecked box, so "3." becomes "4." and a checked box becomes "[
    // ]".
    std::u16string prefix(quote);
    prefix += group(lineText, *match, 2);
    prefix += nextMarker(group(lineText, *match, 3));
    prefix += group(lineText, *match, 4);
    if (match->group(5)) {
        prefix += u"[ ]";
        prefix += group(lineText, *match, 6);
    }
    // Uses CR LF when the caret line ends with one and LF otherwise, including for the last line
    // and for other terminators. The selection is replaced, and the caret lands after the prefix.
    auto replacement = (line.endsWithCRLF ? std::string("\r\n") : std::string("\n")) + text::utf8(prefix);
    return MarkdownTextEdit{selection, replacement, TextRange{selection.location + utf16Length(replacement), 0}};
}

// ---- Table drafts ----

MarkdownTableDraft MarkdownEditing::table(const std::string& text, TextRange selection) {
    // The caret is clamped into the text. Only the first table token containing it (end positions
    // included) is tried. If that token does not parse, a new table is drafted.
    const auto size = utf16Length(text);
    auto caret = std::clamp<std::int64_t>(selection.location, 0, size);
    for (const auto& token : MarkdownEngine::tokens(text)) {
        if (!token.kind.is(MarkdownToken::Kind::Case::table)) continue;
        if (caret < token.range.location || caret > token.range.end()) continue;
        if (auto draft = MarkdownTableDraft::parse(text, token.range)) return *draft;
        break;  // no later table is tried
    }
    // The length is clamped so that caret plus length stays inside the text.
    auto length = std::clamp<std::int64_t>(selection.length, 0, size - caret);
    using Alignment = MarkdownTableDraft::Alignment;
    // A new table has two headers, one empty row and no alignment. Inside a list item it takes the
    // item's content column, so it stays in the item.
    MarkdownTableDraft draft(text, TextRange{caret, length}, {"Column 1", "Column 2"}, {{"", ""}},
                             {Alignment::none, Alignment::none}, true);
    draft.indentation_ = listItemColumn(text::utf16(text), caret).value_or("");
    return draft;
}

// The fallback return covers a value outside the four enumerators.
std::string MarkdownTableDraft::rawValue(Alignment alignment) {
    switch (alignment) {
        case Alignment::none: return "none";
        case Alignment::left: return "left";
        case Alignment::center: return "center";
        case Alignment::right: return "right";
    }
    return "none";
}

// The inverse of `rawValue`. An unknown string gives nullopt.
std::optional<MarkdownTableDraft::Alignment> MarkdownTableDraft::alignment(std::string_view raw) {
    for (auto alignment : allAlignments) {
        if (rawValue(alignment) == raw) return alignment;
    }
    return std::nullopt;
}

// The raw value with its first letter capitalized: center gives "Center".
std::string MarkdownTableDraft::title(Alignment alignment) {
    auto raw = rawValue(alignment);
    raw.front() = static_cast<char>(std::toupper(static_cast<unsigned char>(raw.front())));
    return raw;
}

MarkdownTableDraft::MarkdownTableDraft(std::string sourceSnapshot, TextRange range, std::vector<std::string> headers,
                                       std::vector<std::vector<std::string>> rows, std::vector<Alignment> alignments,
                                       bool isInsertion)
    : headers(std::move(headers)),
      rows(std::move(rows)),
      alignments(std::move(alignments)),
      id_(Uuid::random()),
      sourceSnapshot_(std::move(sourceSnapshot)),
      range_(range),
      isInsertion_(isInsertion) {
    // Keeps at least one header and one row, and fits every row and the alignments to the header
    // count. With 3 headers, a row ["a"] becomes ["a", "", ""] and extra cells are dropped.
    if (this->headers.empty()) this->headers.push_back("Column 1");
    auto count = this->headers.size();
    if (this->rows.empty()) this->rows.emplace_back(count);
    for (auto& row : this->rows) row.resize(count);
    this->alignments.resize(count, Alignment::none);
}

std::optional<MarkdownTableDraft> MarkdownTableDraft::parse(const std::string& source, TextRange range) {
    auto units = text::utf16(source);
    // Because the length is checked to be non-negative, the end check also keeps the location
    // inside the text.
    if (range.location < 0 || range.length < 0 || range.end() > static_cast<std::int64_t>(units.size())) {
        return std::nullopt;
    }
    struct TableLine {
        std::string text;
        std::int64_t offset;  // in the range
    };
    std::vector<TableLine> lines;
    auto body = std::u16string_view(units).substr(static_cast<std::size_t>(range.location),
                                                  static_cast<std::size_t>(range.length));
    std::size_t start = 0;
    // Blank lines are dropped, and each kept line records its offset from the range's start so the
    // table start can be found later.
    while (start <= body.size()) {
        auto end = start;
        while (end < body.size() && !isNewline(body[end])) ++end;
        auto line = text::utf8(body.substr(start, end - start));
        if (!trimmed(line).empty()) lines.push_back(TableLine{std::move(line), static_cast<std::int64_t>(start)});
        start = end + 1;
    }
    static const auto delimiter = regex::Pattern::compile(patterns::delimiterCell, bounded);
    if (!delimiter) return std::nullopt;
    // The table starts at the first line above a delimiter row that fits it
    // (a paragraph line may stand above the header).
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        auto headers = splitRow(lines[i].text);
        auto delimiters = splitRow(lines[i + 1].text);
        if (headers.empty() || headers.size() != delimiters.size()) continue;
        std::vector<Alignment> alignments;
        for (const auto& cell : delimiters) {
            auto alignment = delimiterAlignment(cell, *delimiter);
            if (!alignment) break;
            alignments.push_back(*alignment);
        }
        if (alignments.size() != delimiters.size()) continue;
        std::vector<std::vector<std::string>> rows;
        // Every later non-blank line becomes a row whatever its cell count; the constructor fits
        // each row to the headers.
        for (auto j = i + 2; j < lines.size(); ++j) rows.push_back(splitRow(lines[j].text));
        auto tableRange = range;
        // When a paragraph line stands above the header, the range starts at the header line. A
        // range {10, 40} with the header at offset 12 becomes {22, 28}.
        if (i > 0) tableRange = TextRange{range.location + lines[i].offset, range.length - lines[i].offset};
        MarkdownTableDraft draft(source, tableRange, std::move(headers), std::move(rows), std::move(alignments),
                                 false);
        // In a list item the later lines keep the item's indentation.
        if (listItemColumn(units, tableRange.location)) draft.indentation_ = leadingWhiteSpace(lines[i + 1].text);
        return draft;
    }
    return std::nullopt;
}

// At least one column is written, with missing alignments as none. Headers ["A", "B"] with
// alignments [left] give "| A | B |" then "| :--- | --- |" then one line per row.
std::string MarkdownTableDraft::markdown() const {
    auto count = std::max<std::size_t>(headers.size(), 1);
    auto columnAlignments = alignments;
    columnAlignments.resize(count, Alignment::none);
    std::string out = markdownLine(headers, count);
    out += "\n| ";
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) out += " | ";
        switch (columnAlignments[i]) {
            case Alignment::none: out += "---"; break;
            case Alignment::left: out += ":---"; break;
            case Alignment::center: out += ":---:"; break;
            case Alignment::right: out += "---:"; break;
        }
    }
    out += " |";
    for (const auto& row : rows) out += "\n" + markdownLine(row, count);
    return out;
}

std::optional<MarkdownTextEdit> MarkdownTableDraft::edit(const std::string& text) const {
    // Any change to the text since the draft was made voids it.
    if (text != sourceSnapshot_) return std::nullopt;
    auto units = text::utf16(text);
    const auto size = static_cast<std::int64_t>(units.size());
    if (range_.location < 0 || range_.length < 0 || range_.location > size || range_.end() > size) return std::nullopt;
    std::string replacement;
    // The indentation follows each line break only; the first table line goes where the range
    // starts.
    for (auto c : markdown()) {
        replacement += c;
        if (c == '\n') replacement += indentation_;
    }
    if (isInsertion_) return insertion(units, std::move(replacement));
    // The caret goes on after the table, at the start of the line after it.
    // A table that ends the text gets an empty line after it and the caret
    // below that, so that what is typed there is a paragraph, not a row.
    auto after = range_.end();
    // A table ending the text gets line breaks until the replacement ends in "\n\n".
    if (after == size) {
        while (replacement.size() < 2 || replacement.compare(replacement.size() - 2, 2, "\n\n") != 0) replacement += "\n";
    }
    auto caret = range_.location + utf16Length(replacement);
    // The caret then moves past the line break that follows the table in the text: two units for
    // CR LF and one for a lone CR or LF. This puts it at the start of the next line.
    if (replacement.back() != '\n' && after < size && units[static_cast<std::size_t>(after)] == u'\r') ++after, ++caret;
    if (replacement.back() != '\n' && after < size && units[static_cast<std::size_t>(after)] == u'\n') ++caret;
    return MarkdownTextEdit{range_, std::move(replacement), TextRange{caret, 0}};
}

// A new table stands apart from the text around it: an empty line between it
// and the text before, and below it an empty line, the caret's own line and
// another empty line before the text after. A pipe table runs on to the next
// empty line, so neither the user's next paragraph nor the words typed next
// become its rows, and what is typed at the caret is a paragraph of its own.
MarkdownTextEdit MarkdownTableDraft::insertion(std::u16string_view units, std::string table) const {
    // `table` is the already indented rendering. The replacement is built around it so that blank
    // lines separate it from the text on both sides.
    const auto size = static_cast<std::int64_t>(units.size());
    auto at = [&](std::int64_t i) { return units[static_cast<std::size_t>(i)]; };
    // Lines as Markdown reads them: ended by a line feed, a carriage return or both.
    auto endsLine = [&](std::int64_t i) { return at(i) == u'\n' || at(i) == u'\r'; };
    auto lineEnd = [&](std::int64_t i) {
        while (i < size && !endsLine(i)) ++i;
        return i;
    };
    auto holdsText = [&](std::int64_t from, std::int64_t to) {
        for (auto i = from; i < to; ++i) {
            if (at(i) != u' ' && at(i) != u'\t') return true;
        }
        return false;
    };
    std::string replacement;
    const auto start = range_.location;
    // With the caret mid-line, "\n\n" ends that line and leaves an empty one. At a line start, one
    // "\n" is added only if the previous line (found by stepping back over CR LF) holds text.
    if (start > 0 && !endsLine(start - 1)) {
        replacement = "\n\n";
    } else if (start > 0) {
        auto lineBreak = start - 1;
        if (lineBreak > 0 && at(lineBreak) == u'\n' && at(lineBreak - 1) == u'\r') --lineBreak;
        auto lineStart = lineBreak;
        while (lineStart > 0 && !endsLine(lineStart - 1)) --lineStart;
        if (holdsText(lineStart, lineBreak)) replacement = "\n";
    }
    // The table, an empty line, then the caret's own line, indented like the table.
    replacement += indentation_ + table + "\n\n" + indentation_;
    const auto caret = start + utf16Length(replacement);
    // The text after the range: on its own line, or on the next one.
    const auto end = range_.end();
    const auto rest = lineEnd(end);
    // Text after the range on the same line moves down two lines, leaving an empty line between it
    // and the caret's line. For "ab" with the caret at 1, the result is "a", an empty line, the
    // table, an empty line, the caret's line, an empty line, then "b".
    if (holdsText(end, rest)) {
        replacement += "\n\n" + indentation_;
    } else if (rest < size) {
        const auto next = rest + (at(rest) == u'\r' && rest + 1 < size && at(rest + 1) == u'\n' ? 2 : 1);
        // If the rest of the line holds no text, the break after it and one added "\n" leave an
        // empty line before a next line that holds text.
        if (holdsText(next, lineEnd(next))) replacement += "\n";
    }
    return MarkdownTextEdit{range_, std::move(replacement), TextRange{caret, 0}};
}

// `edit` and `MarkdownTextEdit::applying` combined, so a stale draft also gives nullopt here.
std::optional<std::string> MarkdownTableDraft::applying(const std::string& text) const {
    auto change = edit(text);
    if (!change) return std::nullopt;
    return change->applying(text);
}

// The new row has one empty cell per header.
void MarkdownTableDraft::addRow() { rows.emplace_back(headers.size()); }

void MarkdownTableDraft::removeRow(std::int64_t index) {
    // The last row is never removed, and an out-of-range index does nothing.
    if (rows.size() < 2 || index < 0 || index >= static_cast<std::int64_t>(rows.size())) return;
    rows.erase(rows.begin() + index);
}

void MarkdownTableDraft::addColumn() {
    // The name comes from the new column count: with two headers the new one is "Column 3", even
    // if that name is already used.
    headers.push_back("Column " + std::to_string(headers.size() + 1));
    alignments.push_back(Alignment::none);
    for (auto& row : rows) row.emplace_back();
}

void MarkdownTableDraft::removeColumn(std::int64_t index) {
    // At least one column is always kept.
    if (headers.size() < 2 || index < 0 || index >= static_cast<std::int64_t>(headers.size())) return;
    auto column = static_cast<std::size_t>(index);
    headers.erase(headers.begin() + index);
    // An alignment is only erased if the column has one.
    if (column < alignments.size()) alignments.erase(alignments.begin() + index);
    // A caller may have shortened a row; such a row keeps its cells.
    for (auto& row : rows) {
        if (column < row.size()) row.erase(row.begin() + index);
    }
}

}  // namespace yelk
