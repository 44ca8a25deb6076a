#include "YelkCore/Markdown/MarkdownEngine.hpp"

#include <algorithm>
#include <cctype>
#include <set>
#include <string_view>

#include "Platform/MarkdownDocument.hpp"
#include "Platform/Regex.hpp"
#include "Platform/Text.hpp"
#include "YelkCore/Markdown/MarkdownPatterns.hpp"
#include "YelkCore/Markdown/MarkdownTextScans.hpp"

namespace yelk {

namespace {

namespace patterns = markdown_patterns;
using Case = MarkdownToken::Kind::Case;
using platform::MarkdownNodeKind;

// Every search gives up where hostile text would make it backtrack without end.
constexpr regex::Options bounded{.boundedTime = true};

// The engine's patterns are compiled by the first call that uses each and
// kept in function-local constants: a compiled pattern is immutable, and each
// search makes its own matcher, so every call on every thread shares them.
using Compiled = std::optional<regex::Pattern>;

std::vector<TextRange> markers(TextRange range, std::int64_t width) {
    if (width <= 0 || range.length < 2 * width) return {};
    return {TextRange{range.location, width}, TextRange{range.end() - width, width}};
}

// A node's markers stop at the boundary of a character outside the basic
// plane that the fixed width would cut («~😀~» strikes with one tilde).
std::vector<TextRange> nodeMarkers(std::u16string_view units, TextRange range, std::int64_t width) {
    auto found = markers(range, width);
    if (found.empty()) return found;
    auto& opening = found.front();
    auto& closing = found.back();
    if (text::splitsSurrogatePair(units, opening.end())) --opening.length;
    if (text::splitsSurrogatePair(units, closing.location)) {
        ++closing.location;
        --closing.length;
    }
    return found;
}

// The marker width of a strikethrough: two, when two tildes open and close
// it. Text between single tildes has none (the underline pass marks those
// tildes), so no marker ever covers a letter of the struck text.
std::int64_t strikeMarkerWidth(std::u16string_view units, TextRange range) {
    const auto tildes = [&](std::int64_t at) { return units[static_cast<std::size_t>(at)] == u'~'; };
    if (range.length < 4) return 0;
    const bool doubled = tildes(range.location) && tildes(range.location + 1) && tildes(range.end() - 2) &&
                         tildes(range.end() - 1);
    return doubled ? 2 : 0;
}

std::string slice(std::u16string_view units, TextRange range) { return text::utf8(text::substring(units, range)); }

bool startsEarlier(const MarkdownToken& a, const MarkdownToken& b) { return a.range.location < b.range.location; }

// The tokens of the parsed document, parents before their children.
void walk(const platform::MarkdownDocument& document, std::u16string_view units, std::vector<MarkdownToken>& tokens) {
    const auto length = static_cast<std::int64_t>(units.size());
    for (const auto& node : document.nodes()) {
        if (!node.range || node.range->location < 0 || node.range->length < 0 || node.range->end() > length) continue;
        auto range = *node.range;
        auto add = [&](MarkdownToken::Kind kind, std::int64_t markerWidth) {
            tokens.push_back(MarkdownToken{range, std::move(kind), nodeMarkers(units, range, markerWidth)});
        };
        switch (node.kind) {
            case MarkdownNodeKind::heading: add(MarkdownToken::Kind::heading(node.headingLevel), 0); break;
            case MarkdownNodeKind::strong: add(MarkdownToken::Kind::bold(), 2); break;
            case MarkdownNodeKind::emphasis: add(MarkdownToken::Kind::italic(), 1); break;
            case MarkdownNodeKind::strikethrough: add(MarkdownToken::Kind::strike(), strikeMarkerWidth(units, range)); break;
            case MarkdownNodeKind::inlineCode: add(MarkdownToken::Kind::code(), 1); break;
            case MarkdownNodeKind::codeBlock: add(MarkdownToken::Kind::codeBlock(), 0); break;
            case MarkdownNodeKind::blockQuote: add(MarkdownToken::Kind::quote(), 0); break;
            case MarkdownNodeKind::link:
                add(MarkdownToken::Kind::link(std::string(node.destination.value_or(""))), 0);
                break;
            case MarkdownNodeKind::image: add(MarkdownToken::Kind::image(std::string(node.source.value_or(""))), 0); break;
            case MarkdownNodeKind::table: add(MarkdownToken::Kind::table(), 0); break;
            default: break;
        }
    }
}

// Whether a range shares a unit with any code span or code block.
class CodeRanges {
public:
    explicit CodeRanges(const std::vector<MarkdownToken>& tokens) {
        for (const auto& token : tokens) {
            if (token.kind.is(Case::code) || token.kind.is(Case::codeBlock)) ranges_.push_back(token.range);
        }
        std::sort(ranges_.begin(), ranges_.end(),
                  [](const TextRange& a, const TextRange& b) { return a.location < b.location; });
        std::int64_t furthest = 0;
        for (const auto& range : ranges_) {
            furthest = std::max(furthest, range.end());
            furthestEnds_.push_back(furthest);
        }
    }

    bool overlaps(TextRange range) const {
        // Among the code ranges starting before the range ends, one must end
        // after it starts.
        auto before = std::lower_bound(ranges_.begin(), ranges_.end(), range.end(),
                                       [](const TextRange& r, std::int64_t end) { return r.location < end; });
        if (before == ranges_.begin()) return false;
        auto last = static_cast<std::size_t>(before - ranges_.begin() - 1);
        return range.length > 0 && furthestEnds_[last] > range.location;
    }

private:
    std::vector<TextRange> ranges_;
    std::vector<std::int64_t> furthestEnds_;
};

// Runs one text pass: every match outside code becomes a token of `make`.
template <class Make>
void pass(const std::vector<markdown_scans::TextMatch>& matches, const CodeRanges& code,
          std::vector<MarkdownToken>& tokens, Make make) {
    for (const auto& match : matches) {
        if (code.overlaps(match.range)) continue;
        if (auto token = make(match)) tokens.push_back(std::move(*token));
    }
}

// A tag's name is its group without the "#" and "/" at either end.
std::string tagName(std::string_view captured) {
    auto first = captured.find_first_not_of("#/");
    if (first == std::string_view::npos) return {};
    auto last = captured.find_last_not_of("#/");
    return std::string(captured.substr(first, last - first + 1));
}

// The text passes, from one scan of the text (which stands for the patterns
// of MarkdownPatterns.hpp).
void textPasses(std::u16string_view units, const markdown_scans::TextPassMatches& matches,
                std::vector<MarkdownToken>& tokens) {
    CodeRanges code(tokens);
    using Token = std::optional<MarkdownToken>;
    using markdown_scans::TextMatch;
    pass(matches.tags, code, tokens, [&](const TextMatch& m) -> Token {
        auto name = tagName(slice(units, m.group));
        // "#/" and the like name nothing.
        if (text::trimmingWhiteSpace(name).empty()) return std::nullopt;
        return MarkdownToken{m.range, MarkdownToken::Kind::tag(std::move(name)), {}};
    });
    pass(matches.wikis, code, tokens, [&](const TextMatch& m) -> Token {
        return MarkdownToken{m.range, MarkdownToken::Kind::wiki(slice(units, m.group)), markers(m.range, 2)};
    });
    pass(matches.highlights, code, tokens, [&](const TextMatch& m) -> Token {
        return MarkdownToken{m.range, MarkdownToken::Kind::highlight(), markers(m.range, 2)};
    });
    pass(matches.underlines, code, tokens, [&](const TextMatch& m) -> Token {
        return MarkdownToken{m.range, MarkdownToken::Kind::underline(), markers(m.range, 1)};
    });
    pass(matches.tasks, code, tokens, [&](const TextMatch& m) -> Token {
        const char16_t box = units[static_cast<std::size_t>(m.group.location)];
        return MarkdownToken{m.range, MarkdownToken::Kind::task(box == u'x' || box == u'X'), {}};
    });
    pass(matches.footnotes, code, tokens, [&](const TextMatch& m) -> Token {
        return MarkdownToken{m.range, MarkdownToken::Kind::footnote(), {}};
    });
}

// The first line of a title search that is not blank, lines ending at a line
// feed or a carriage return and line feed (MarkdownEngine::lines); nothing
// when every line is blank.
std::optional<std::string_view> firstFilledLine(std::string_view text) {
    // Line by line as lines() cuts them, stopping at the first filled one.
    for (std::size_t start = 0; start <= text.size();) {
        const std::size_t feed = std::min(text.find('\n', start), text.size());
        const std::size_t end = feed > start && text[feed - 1] == '\r' && feed < text.size() ? feed - 1 : feed;
        const std::string_view line = text.substr(start, end - start);
        if (!line.empty() && !text::trimmingWhiteSpace(line).empty()) return line;
        start = feed + 1;
    }
    return std::nullopt;
}

// `text` without the first match of an anchored `pattern`.
std::string removingLeading(const Compiled& pattern, std::string_view text) {
    // Both leading patterns begin with a heading mark.
    if (!pattern || text.find('#') == std::string_view::npos) return std::string(text);
    auto units = text::utf16(text);
    auto match = pattern->firstMatch(units);
    if (!match || match->range.location != 0) return std::string(text);
    return text::utf8(std::u16string_view(units).substr(static_cast<std::size_t>(match->range.end())));
}

// UTF-16 offsets to byte offsets of well-formed UTF-8 text.
std::vector<std::size_t> byteOffsets(std::string_view text) {
    std::vector<std::size_t> offsets;
    offsets.reserve(text.size() + 1);
    std::size_t i = 0;
    while (i < text.size()) {
        auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        offsets.push_back(i);
        if (length == 4) offsets.push_back(i);  // the second unit of a pair
        i += length;
    }
    offsets.push_back(text.size());
    return offsets;
}

// The names of the tag tokens, each once (canonically equivalent names count
// as one), sorted by the code points of their composed forms.
std::vector<std::string> tagNames(const std::vector<MarkdownToken>& tokens) {
    struct Tag {
        std::string composed;
        std::string name;
    };
    std::vector<Tag> found;
    std::set<std::string> seen;
    for (const auto& token : tokens) {
        if (!token.kind.is(Case::tag)) continue;
        auto composed = text::nfc(token.kind.text());
        if (seen.insert(composed).second) found.push_back(Tag{std::move(composed), token.kind.text()});
    }
    // Bytes of UTF-8 sort as their code points do.
    std::sort(found.begin(), found.end(), [](const Tag& a, const Tag& b) { return a.composed < b.composed; });
    std::vector<std::string> names;
    names.reserve(found.size());
    for (auto& tag : found) names.push_back(std::move(tag.name));
    return names;
}

// One reference per wiki token, its target split at the first "#".
std::vector<WikiReference> wikiReferencesOf(const std::vector<MarkdownToken>& tokens) {
    std::vector<WikiReference> references;
    for (const auto& token : tokens) {
        if (!token.kind.is(Case::wiki)) continue;
        const auto& target = token.kind.text();
        auto mark = target.find('#');
        WikiReference reference{target.substr(0, mark), std::nullopt, token.range};
        if (mark != std::string::npos) reference.heading = target.substr(mark + 1);
        references.push_back(std::move(reference));
    }
    return references;
}

// Whether `text` may hold a code span or a code block, which take tags and
// wiki references out of the text: a backtick, a tilde fence, a tab, or four
// spaces in a row (the least indentation of an indented code block within
// its container).
bool mayHoldCode(std::string_view text) {
    return text.find('`') != std::string_view::npos || text.find("~~~") != std::string_view::npos ||
           text.find('\t') != std::string_view::npos || text.find("    ") != std::string_view::npos;
}

// Whether `text` may hold a tag or a wiki reference: a "#" right before a
// character a tag's name may start with (a letter or digit of any script,
// "_", "-" or "/"), or "[[". Text with neither holds no match of theirs.
bool mayHoldReference(std::string_view text) {
    if (text.find("[[") != std::string_view::npos) return true;
    for (auto at = text.find('#'); at != std::string_view::npos && at + 1 < text.size(); at = text.find('#', at + 1)) {
        const auto next = static_cast<unsigned char>(text[at + 1]);
        if (next >= 0x80 || std::isalnum(next) || next == '_' || next == '-' || next == '/') return true;
    }
    return false;
}

// The tokens tags and wiki references are read from: none when the text
// cannot hold one; those of the text passes alone when the text holds no
// code, which is all that could drop a match of theirs; else every token.
std::vector<MarkdownToken> referenceTokens(const std::string& text) {
    if (!mayHoldReference(text)) return {};
    if (mayHoldCode(text)) return MarkdownEngine::tokens(text);
    const auto units = text::utf16(text);
    std::vector<MarkdownToken> tokens;
    textPasses(units, markdown_scans::scan(units), tokens);
    return tokens;
}

}  // namespace

std::vector<MarkdownToken> MarkdownEngine::tokens(const std::string& text) {
    auto units = text::utf16(text);
    const auto matches = markdown_scans::scan(units);
    std::vector<MarkdownToken> tokens;
    {
        const auto document = platform::MarkdownDocument::parse(text);
        tokens.reserve(document.nodes().size() / 2 + matches.tags.size() + matches.wikis.size() +
                       matches.highlights.size() + matches.underlines.size() + matches.tasks.size() +
                       matches.footnotes.size());
        walk(document, units, tokens);
    }
    // Tokens that start at the same place keep the order in which they were
    // found: the walk's in document order (text order, but for a node placed
    // before its parent), then each pass's in text order, pass after pass.
    if (!std::is_sorted(tokens.begin(), tokens.end(), startsEarlier)) {
        std::stable_sort(tokens.begin(), tokens.end(), startsEarlier);
    }
    const auto walked = static_cast<std::ptrdiff_t>(tokens.size());
    textPasses(units, matches, tokens);
    std::stable_sort(tokens.begin() + walked, tokens.end(), startsEarlier);
    std::inplace_merge(tokens.begin(), tokens.begin() + walked, tokens.end(), startsEarlier);
    return tokens;
}

std::string MarkdownEngine::title(const std::string& text) {
    static const Compiled headingMark = regex::Pattern::compile(patterns::titleHeadingMark, bounded);
    // Only the first line that is not blank is tried.
    const auto line = firstFilledLine(text);
    if (!line) return "Untitled";
    auto title = text::trimmingWhiteSpace(removingLeading(headingMark, *line));
    if (title.empty()) return "Untitled";
    if (!text::hasMoreCharactersThan(title, titleCharacters)) return title;
    // A note that came back keeps the words that tell it from its original.
    if (const auto words = cameBackWords(title)) {
        const std::string_view kept = std::string_view(title).substr(*words);
        const std::string before = text::characterPrefix(std::string_view(title).substr(0, *words),
                                                         titleCharacters - text::characterCount(kept));
        return text::trimmingWhiteSpace(before) + std::string(kept);
    }
    return text::characterPrefix(title, titleCharacters);
}

std::vector<std::string_view> MarkdownEngine::lines(std::string_view utf8) {
    std::vector<std::string_view> found;
    std::size_t start = 0;
    for (std::size_t feed = utf8.find('\n'); feed != std::string_view::npos; feed = utf8.find('\n', start)) {
        // A carriage return before the line feed belongs to the line end.
        const std::size_t end = feed > start && utf8[feed - 1] == '\r' ? feed - 1 : feed;
        found.push_back(utf8.substr(start, end - start));
        start = feed + 1;
    }
    found.push_back(utf8.substr(start));
    return found;
}

std::optional<std::size_t> MarkdownEngine::cameBackWords(std::string_view title) {
    for (const auto words : {damagedCopyWords, recoveredWords, lastVersionWords}) {
        if (title.ends_with(words)) return title.size() - words.size();
    }
    // The kept draft's words, then "2024-05-01 09:30:00)".
    constexpr std::string_view time = "0000-00-00 00:00:00)";
    const std::size_t length = keptDraftWords.size() + time.size();
    if (title.size() < length) return std::nullopt;
    const std::size_t start = title.size() - length;
    if (title.substr(start, keptDraftWords.size()) != keptDraftWords) return std::nullopt;
    for (std::size_t i = 0; i < time.size(); ++i) {
        const char c = title[start + keptDraftWords.size() + i];
        const bool fits = time[i] == '0' ? c >= '0' && c <= '9' : c == time[i];
        if (!fits) return std::nullopt;
    }
    return start;
}

std::optional<std::pair<std::size_t, std::size_t>> MarkdownEngine::titleLine(const std::string& text) {
    const auto line = firstFilledLine(text);
    if (!line) return std::nullopt;
    return std::pair{static_cast<std::size_t>(line->data() - text.data()), line->size()};
}

std::vector<std::string> MarkdownEngine::tags(const std::string& text) { return tagNames(referenceTokens(text)); }

std::string MarkdownEngine::plainText(const std::string& text) {
    struct Replacement {
        Compiled pattern;
        std::u16string_view replacement;
    };
    static const Replacement replacements[] = {
        {regex::Pattern::compile(patterns::plainHeadingMarks, bounded), u""},
        {regex::Pattern::compile(patterns::plainImage, bounded), u"$1"},
        {regex::Pattern::compile(patterns::plainLink, bounded), u"$1"},
        {regex::Pattern::compile(patterns::plainSyntax, bounded), u""},
    };
    auto units = text::utf16(text);
    for (const auto& r : replacements) {
        if (r.pattern) units = r.pattern->replacing(units, r.replacement);
    }
    return text::utf8(units);
}

std::vector<MarkdownHeading> MarkdownEngine::headings(const std::string& text) {
    auto units = text::utf16(text);
    static const Compiled marks = regex::Pattern::compile(patterns::headingMarks, bounded);
    std::vector<MarkdownHeading> headings;
    for (const auto& token : tokens(text)) {
        if (!token.kind.is(Case::heading)) continue;
        auto title = text::trimmingWhiteSpaceAndLineBreaks(removingLeading(marks, slice(units, token.range)));
        headings.push_back(MarkdownHeading{std::move(title), token.kind.level(), token.range});
    }
    return headings;
}

std::vector<WikiReference> MarkdownEngine::wikiReferences(const std::string& text) {
    return wikiReferencesOf(referenceTokens(text));
}

MarkdownAnalysis MarkdownEngine::analysis(const std::string& text) {
    auto all = referenceTokens(text);
    return MarkdownAnalysis{title(text), tagNames(all), wikiReferencesOf(all)};
}

std::string MarkdownEngine::replacingTag(const std::string& text, const std::string& oldName,
                                         const std::optional<std::string>& newName) {
    auto old = text::nfc(oldName);
    auto oldCount = text::characterCount(oldName);
    std::vector<MarkdownToken> renamed;
    for (auto& token : tokens(text)) {
        if (!token.kind.is(Case::tag)) continue;
        auto name = text::nfc(token.kind.text());
        if (name == old || name.starts_with(old + "/")) renamed.push_back(std::move(token));
    }
    if (renamed.empty()) return text;
    // Edit the bytes themselves, so the rest of the text stays exactly as it
    // was; text that is not well-formed UTF-8 is edited as its sanitized form.
    auto result = text::sanitizedUtf8(text);
    auto offsets = byteOffsets(result);
    for (auto it = renamed.rbegin(); it != renamed.rend(); ++it) {
        std::string replacement;
        if (newName) {
            const auto& name = it->kind.text();
            auto rest = name.substr(text::characterPrefix(name, oldCount).size());
            auto renamedName = *newName + rest;
            replacement = "#" + renamedName;
            if (renamedName.find(' ') != std::string::npos) replacement += "#";
        }
        auto start = offsets[static_cast<std::size_t>(it->range.location)];
        auto end = offsets[static_cast<std::size_t>(it->range.end())];
        result.replace(start, end - start, replacement);
    }
    return result;
}

}  // namespace yelk
