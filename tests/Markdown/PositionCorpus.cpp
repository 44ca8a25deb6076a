/*
 * Parses Markdown with the platform document model and writes each node as one line of text: a
 * dotted path, a kind name, a range and a JSON-quoted excerpt. nodeLines builds these lines from a
 * parse, format writes one out, and parseNodeLine reads one back from an expected-ranges file, so
 * the corpus test can match the two sides by path. excerpt and describe render the range parts, so
 * both sides are compared in the same form.
 */
#include "PositionCorpus.hpp"

#include <nlohmann/json.hpp>

#include "Platform/MarkdownDocument.hpp"
#include "Platform/Text.hpp"

namespace yelk::markdown_test {

namespace {

using Kind = platform::MarkdownNodeKind;

std::string kindName(Kind kind) {
    switch (kind) {
        case Kind::document: return "document";
        case Kind::blockQuote: return "blockQuote";
        case Kind::list: return "list";
        case Kind::listItem: return "listItem";
        case Kind::codeBlock: return "codeBlock";
        case Kind::htmlBlock: return "htmlBlock";
        case Kind::paragraph: return "paragraph";
        case Kind::heading: return "heading";
        case Kind::thematicBreak: return "thematicBreak";
        case Kind::table: return "table";
        case Kind::tableHead: return "tableHead";
        case Kind::tableRow: return "tableRow";
        case Kind::tableCell: return "tableCell";
        case Kind::text: return "text";
        case Kind::softBreak: return "softBreak";
        case Kind::lineBreak: return "lineBreak";
        case Kind::inlineCode: return "inlineCode";
        case Kind::inlineHTML: return "inlineHTML";
        case Kind::emphasis: return "emphasis";
        case Kind::strong: return "strong";
        case Kind::strikethrough: return "strikethrough";
        case Kind::link: return "link";
        case Kind::image: return "image";
        case Kind::other: return "other";
    }
    // Reached only for a kind value that none of the cases above names.
    return "?";
}

// Long texts keep their first 40 and last 16 units, never half a pair.
constexpr std::int64_t longest = 60;
// Ranges of at most 60 units are shown whole; a longer one shows 40 units, an ellipsis and 16
// units, e.g. range 0+100 shows units 0 to 40 and 84 to 100.
constexpr std::int64_t head = 40;
constexpr std::int64_t tail = 16;

}  // namespace

std::string excerpt(const std::string& text, TextRange range) {
    auto units = text::utf16(text);
    std::u16string_view all(units);
    // Takes a start and an end rather than a length, and turns them into the range that substring
    // expects.
    auto piece = [&](std::int64_t start, std::int64_t end) {
        return text::utf8(text::substring(all, TextRange{start, end - start}));
    };
    std::string shown;
    if (range.length <= longest) {
        shown = piece(range.location, range.end());
    } else {
        auto headEnd = range.location + head;
        // If the cut would land between the two halves of a surrogate pair, the head stops one
        // unit earlier and the tail starts one unit later, so neither half is shown alone.
        if (text::splitsSurrogatePair(all, headEnd)) --headEnd;
        auto tailStart = range.end() - tail;
        if (text::splitsSurrogatePair(all, tailStart)) ++tailStart;
        shown = piece(range.location, headEnd) + "\u2026" + piece(tailStart, range.end());
    }
    // Written as a one-line JSON string, with non-ASCII characters kept as they are; the replace
    // handler puts replacement characters in place of invalid UTF-8 instead of throwing.
    return nlohmann::json(shown).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::vector<NodeLine> nodeLines(const std::string& text) {
    auto document = platform::MarkdownDocument::parse(text);
    const auto& nodes = document.nodes();
    std::vector<NodeLine> lines(nodes.size());
    // This needs each parent to come before its children in nodes, so that the parent's path is
    // already set when a child reads it.
    std::vector<int> childrenSeen(nodes.size());  // children come in order, after their parent
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const auto& node = nodes[i];
        auto& line = lines[i];
        // The root is "0", and a child adds its index among its parent's children, e.g. the second
        // child of the root's first child is "0.0.1".
        if (node.parent < 0) {
            line.path = "0";
        } else {
            auto parent = static_cast<std::size_t>(node.parent);
            line.path = lines[parent].path + "." + std::to_string(childrenSeen[parent]++);
        }
        line.kind = kindName(node.kind);
        line.range = node.range;
        // A node without a range keeps an empty excerpt, and format writes only "-" for it.
        if (node.range) line.excerpt = excerpt(text, *node.range);
    }
    return lines;
}

std::string describe(const std::optional<TextRange>& range) {
    if (!range) return "-";
    return std::to_string(range->location) + "+" + std::to_string(range->length);
}

std::string format(const NodeLine& line) {
    auto out = line.path + " " + line.kind + " " + describe(line.range);
    if (line.range) out += " " + line.excerpt;
    return out;
}

std::optional<NodeLine> parseNodeLine(std::string_view line) {
    // Each call takes the text up to the next space and drops it and the space from line; the
    // excerpt comes last and may hold spaces, so it is kept whole.
    auto field = [&]() {
        auto space = line.find(' ');
        auto word = std::string(line.substr(0, space));
        line = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
        return word;
    };
    NodeLine out;
    out.path = field();
    out.kind = field();
    auto range = field();
    if (out.path.empty() || out.kind.empty() || range.empty()) return std::nullopt;
    // A "-" range is accepted only when nothing follows it, because format writes no excerpt for
    // such a node.
    if (range == "-") return line.empty() ? std::optional<NodeLine>(out) : std::nullopt;
    auto plus = range.find('+');
    if (plus == std::string::npos) return std::nullopt;
    // stoll throws on text that starts with no number or on a number too large; either way the
    // line counts as no node. E.g. "0.1 paragraph 5+12 "hi"" gives the range {5, 12}.
    try {
        out.range = TextRange{std::stoll(range.substr(0, plus)), std::stoll(range.substr(plus + 1))};
    } catch (const std::exception&) {
        return std::nullopt;
    }
    out.excerpt = std::string(line);
    return out;
}

}  // namespace yelk::markdown_test
