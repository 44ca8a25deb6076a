#include "YelkCore/Markdown/MarkdownTextScans.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "Platform/Regex.hpp"

// One reading of the text notes where the characters that start and end
// matches stand; each pass then follows its pattern step by step from those
// places only. None of the patterns needs to backtrack further than its pass
// does: a run of a character class stops where the next literal of the
// pattern must stand, so when that literal is missing, giving characters back
// cannot help. Every pass is linear in the text's length, so none needs the
// time bound of the regular expressions.

namespace yelk::markdown_scans {

namespace {

using Units = std::u16string_view;
using Positions = std::vector<std::size_t>;
constexpr auto none = Units::npos;

// ICU's \w with a backslash, its \s, and the characters of a tag.
const regex::CharacterSet& wordOrBackslash() {
    static const auto set = regex::CharacterSet::compile(uR"([\p{Alphabetic}\p{M}\p{Nd}\p{Pc}\u200c\u200d\\])");
    return *set;
}
const regex::CharacterSet& whiteSpace() {
    static const auto set = regex::CharacterSet::compile(uR"([\p{WhiteSpace}])");
    return *set;
}
const regex::CharacterSet& tagCharacters() {
    static const auto set = regex::CharacterSet::compile(uR"([\p{L}\p{N}_\-/])");
    return *set;
}

bool isLead(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isTrail(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The code point starting at `at`, and where the next one starts; a lone
// surrogate is a code point of its own, as ICU reads it.
char32_t codePointAt(Units text, std::size_t at, std::size_t& next) {
    const char16_t unit = text[at];
    if (isLead(unit) && at + 1 < text.size() && isTrail(text[at + 1])) {
        next = at + 2;
        return 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(text[at + 1]) - 0xDC00);
    }
    next = at + 1;
    return unit;
}

// The code point that ends at `at` (> 0).
char32_t codePointBefore(Units text, std::size_t at) {
    std::size_t next = 0;
    if (at >= 2 && isLead(text[at - 2]) && isTrail(text[at - 1])) return codePointAt(text, at - 2, next);
    return text[at - 1];
}

// Where the run of `set` starting at `at` ends.
std::size_t runEnd(Units text, std::size_t at, const regex::CharacterSet& set) {
    std::size_t next = at;
    while (at < text.size() && set.contains(codePointAt(text, at, next))) at = next;
    return at;
}

TextRange range(std::size_t start, std::size_t end) {
    return TextRange{static_cast<std::int64_t>(start), static_cast<std::int64_t>(end - start)};
}

void add(std::vector<TextMatch>& out, std::size_t start, std::size_t end, std::size_t groupStart,
         std::size_t groupEnd) {
    out.push_back(TextMatch{range(start, end), range(groupStart, groupEnd)});
}

// Where the characters that start or end a match stand, from one reading.
struct Landmarks {
    Positions hashes;           // "#"
    Positions wikiOpenings;     // "[[", at its first bracket
    Positions footnoteOpenings; // "[^"
    Positions closingBrackets;  // "]"
    Positions doubleEquals;     // "==", at its first sign, pairs overlapping
    Positions tildes;           // "~"
    Positions lineFeeds;        // "\n"
    // Just after each of ICU's line terminators, where "^" matches in
    // multi-line mode, except between a carriage return and its line feed,
    // where ICU's search never starts a match.
    Positions lineStarts;

    explicit Landmarks(Units text) {
        enum : unsigned char { other, hash, opening, closing, equals, tilde, lineFeed, terminator };
        static constexpr auto kinds = [] {
            std::array<unsigned char, 128> table{};
            table['#'] = hash;
            table['['] = opening;
            table[']'] = closing;
            table['='] = equals;
            table['~'] = tilde;
            table['\n'] = lineFeed;
            table['\v'] = table['\f'] = table['\r'] = terminator;
            return table;
        }();
        const std::size_t size = text.size();
        for (std::size_t at = 0; at < size; ++at) {
            const char16_t unit = text[at];
            if (unit >= 0x80) {
                if (unit == 0x85 || unit == 0x2028 || unit == 0x2029) lineStarts.push_back(at + 1);
                continue;
            }
            const char16_t next = at + 1 < size ? text[at + 1] : u'\0';
            switch (kinds[unit]) {
                case hash: hashes.push_back(at); break;
                case opening:
                    if (next == u'[') wikiOpenings.push_back(at);
                    if (next == u'^') footnoteOpenings.push_back(at);
                    break;
                case closing: closingBrackets.push_back(at); break;
                case equals:
                    if (next == u'=') doubleEquals.push_back(at);
                    break;
                case tilde: tildes.push_back(at); break;
                case lineFeed:
                    lineFeeds.push_back(at);
                    lineStarts.push_back(at + 1);
                    break;
                case terminator:
                    if (!(unit == u'\r' && next == u'\n')) lineStarts.push_back(at + 1);
                    break;
                default: break;
            }
        }
    }
};

// The first of some positions at or after a place, for places asked in
// ascending order (it then only moves forward).
class Cursor {
public:
    explicit Cursor(const Positions& positions) : positions_(positions) {}
    /// The first position at or after `at`; none when there is none.
    std::size_t next(std::size_t at) {
        if (at < asked_) index_ = std::size_t(std::lower_bound(positions_.begin(), positions_.end(), at) - positions_.begin());
        asked_ = at;
        while (index_ < positions_.size() && positions_[index_] < at) ++index_;
        return index_ < positions_.size() ? positions_[index_] : none;
    }

private:
    const Positions& positions_;
    std::size_t index_ = 0;
    std::size_t asked_ = 0;
};

// Where a run of a class without "]" and "\n" that starts at `at` ends.
std::size_t bracketRunEnd(Cursor& closing, Cursor& lineFeeds, std::size_t at, std::size_t size) {
    return std::min({closing.next(at), lineFeeds.next(at), size});
}

// Tries a pattern at each of `starts` that lies at or after the end of the
// last match, in order: `tryAt` adds the match found there and answers where
// the search goes on, or nothing when it found none.
template <class Try>
void search(const Positions& starts, Try tryAt) {
    std::size_t from = 0;
    for (const std::size_t at : starts) {
        if (at < from) continue;
        if (const std::optional<std::size_t> next = tryAt(at)) from = *next;
    }
}

using Next = std::optional<std::size_t>;

// (?<![\w\\])#([\p{L}\p{N}_\-/]+(?:[ ][\p{L}\p{N}_\-/]+)*#|[\p{L}\p{N}_\-/]+)
std::vector<TextMatch> tags(Units text, const Landmarks& landmarks) {
    std::vector<TextMatch> out;
    const auto& word = wordOrBackslash();
    const auto& tag = tagCharacters();
    search(landmarks.hashes, [&](std::size_t at) -> Next {
        const std::size_t name = at + 1;
        if (at > 0 && word.contains(codePointBefore(text, at))) return std::nullopt;
        const std::size_t first = runEnd(text, name, tag);
        if (first == name) return std::nullopt;
        // Words joined by single spaces and closed by "#", else the first word.
        std::size_t end = first;
        while (end < text.size() && text[end] == u' ') {
            const std::size_t next = runEnd(text, end + 1, tag);
            if (next == end + 1) break;
            end = next;
        }
        end = end < text.size() && text[end] == u'#' ? end + 1 : first;
        add(out, at, end, name, end);
        return end;
    });
    return out;
}

// (?<!\\)\[\[([^\]\n]+)\]\]
std::vector<TextMatch> wikis(Units text, const Landmarks& landmarks) {
    std::vector<TextMatch> out;
    Cursor closing(landmarks.closingBrackets), lineFeeds(landmarks.lineFeeds);
    search(landmarks.wikiOpenings, [&](std::size_t at) -> Next {
        if (at > 0 && text[at - 1] == u'\\') return std::nullopt;
        const std::size_t target = at + 2;
        const std::size_t end = bracketRunEnd(closing, lineFeeds, target, text.size());
        if (end == target || text.substr(end, 2) != u"]]") return std::nullopt;
        add(out, at, end + 2, target, end);
        return end + 2;
    });
    return out;
}

// (?<!\\)==([^\n]+?)==
std::vector<TextMatch> highlights(Units text, const Landmarks& landmarks) {
    std::vector<TextMatch> out;
    Cursor closing(landmarks.doubleEquals), lineFeeds(landmarks.lineFeeds);
    search(landmarks.doubleEquals, [&](std::size_t at) -> Next {
        const std::size_t inner = at + 2;
        if ((at > 0 && text[at - 1] == u'\\') || inner >= text.size() || text[inner] == u'\n') return std::nullopt;
        std::size_t afterFirst = inner;
        codePointAt(text, inner, afterFirst);
        const std::size_t lineEnd = std::min(lineFeeds.next(inner), text.size());
        const std::size_t close = closing.next(afterFirst);
        // Every later opening on the line starts its run no earlier, so when
        // this one does not close, none of them does.
        if (close == none || close >= lineEnd) return lineEnd;
        add(out, at, close + 2, inner, close);
        return close + 2;
    });
    return out;
}

// (?<![~\\])~([^~\n]+)~(?!~)
std::vector<TextMatch> underlines(Units text, const Landmarks& landmarks) {
    std::vector<TextMatch> out;
    Cursor tildes(landmarks.tildes), lineFeeds(landmarks.lineFeeds);
    search(landmarks.tildes, [&](std::size_t at) -> Next {
        if (at > 0 && (text[at - 1] == u'~' || text[at - 1] == u'\\')) return std::nullopt;
        const std::size_t inner = at + 1;
        const std::size_t end = std::min({tildes.next(inner), lineFeeds.next(inner), text.size()});
        const bool closes = end > inner && end < text.size() && text[end] == u'~' &&
                            !(end + 1 < text.size() && text[end + 1] == u'~');
        if (!closes) return std::nullopt;
        add(out, at, end + 1, inner, end);
        return end + 1;
    });
    return out;
}

// ^\s*[-*+] \[([ xX])\]
std::vector<TextMatch> tasks(Units text, const Landmarks& landmarks) {
    std::vector<TextMatch> out;
    const auto& space = whiteSpace();
    Positions starts{0};
    starts.insert(starts.end(), landmarks.lineStarts.begin(), landmarks.lineStarts.end());
    search(starts, [&](std::size_t at) -> Next {
        std::size_t mark = at;
        while (mark < text.size() && space.contains(text[mark])) ++mark;
        const Units item = text.substr(mark, 5);
        const bool task = item.size() == 5 && (item[0] == u'-' || item[0] == u'*' || item[0] == u'+') &&
                          item[1] == u' ' && item[2] == u'[' &&
                          (item[3] == u' ' || item[3] == u'x' || item[3] == u'X') && item[4] == u']';
        // A later line start within the white space ends its run at the same
        // character, so it fails alike.
        if (!task) return mark;
        add(out, at, mark + 5, mark + 3, mark + 4);
        return mark + 5;
    });
    return out;
}

// \[\^[^\]\n]+\](?::)?
std::vector<TextMatch> footnotes(Units text, const Landmarks& landmarks) {
    std::vector<TextMatch> out;
    Cursor closing(landmarks.closingBrackets), lineFeeds(landmarks.lineFeeds);
    search(landmarks.footnoteOpenings, [&](std::size_t at) -> Next {
        const std::size_t label = at + 2;
        const std::size_t end = bracketRunEnd(closing, lineFeeds, label, text.size());
        if (end == label || end == text.size() || text[end] != u']') return std::nullopt;
        const std::size_t after = end + 1 < text.size() && text[end + 1] == u':' ? end + 2 : end + 1;
        out.push_back(TextMatch{range(at, after), TextRange{0, 0}});
        return after;
    });
    return out;
}

}  // namespace

TextPassMatches scan(std::u16string_view text) {
    const Landmarks landmarks(text);
    return TextPassMatches{tags(text, landmarks),       wikis(text, landmarks), highlights(text, landmarks),
                           underlines(text, landmarks), tasks(text, landmarks), footnotes(text, landmarks)};
}

}  // namespace yelk::markdown_scans
