#pragma once
// Regular expressions with ICU semantics. A pattern is compiled exactly as
// written, once, and kept: a compiled pattern is immutable and shared by every
// thread, and each search makes its own matcher. Matches and groups are
// reported as UTF-16 ranges.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Types.hpp"

namespace yelk::regex {

struct Options {
    /// "^" and "$" match at line starts and ends (ICU's MULTILINE).
    bool anchorsMatchLines = false;
    bool caseInsensitive = false;
    /// "." also matches line breaks (ICU's DOTALL).
    bool dotMatchesLineSeparators = false;
    /// Gives up a search that runs far beyond linear time in the text's length
    /// (backtracking on hostile input): the matches found until then stand,
    /// and a replacement leaves the text as it was.
    bool boundedTime = false;
};

struct Match {
    /// The whole match.
    TextRange range;
    /// Capture groups 1...n; a group that took no part is empty.
    std::vector<std::optional<TextRange>> groups;

    /// Group `n` (0 is the whole match); nothing when it took no part.
    std::optional<TextRange> group(std::size_t n) const {
        if (n == 0) return range;
        return n <= groups.size() ? groups[n - 1] : std::nullopt;
    }
};

/// A compiled pattern, for matching many texts. Immutable, so one compiled
/// pattern may be used by several threads at once.
class Pattern {
public:
    /// Compiles `pattern`; nothing when it does not compile.
    static std::optional<Pattern> compile(std::u16string_view pattern, Options options = {});
    /// The pattern compiled by the first call with the same text and options
    /// and kept for every later call (the first 256 distinct ones are kept;
    /// later ones are compiled for each call); nothing when it does not compile.
    static std::optional<Pattern> cached(std::u16string_view pattern, Options options = {});

    /// Every non-overlapping match in `text` (within `range` when given).
    std::vector<Match> matches(std::u16string_view text, std::optional<TextRange> range = std::nullopt) const;
    /// The first match in `text` (within `range` when given), if any.
    std::optional<Match> firstMatch(std::u16string_view text, std::optional<TextRange> range = std::nullopt) const;
    /// Whether the pattern matches the whole text.
    bool matchesWhole(std::u16string_view text) const;
    /// `text` with every match replaced by the template `replacement` (see
    /// `replacing` below); the text as it is when a bounded search gives up.
    std::u16string replacing(std::u16string_view text, std::u16string_view replacement) const;

private:
    struct Compiled;
    explicit Pattern(std::shared_ptr<const Compiled> compiled) : compiled_(std::move(compiled)) {}
    std::shared_ptr<const Compiled> compiled_;
};

/// A set of code points in ICU's set syntax ("[\p{L}\p{N}_]"), for scanners
/// that test characters one by one. Immutable, so one set may be used by
/// several threads at once.
class CharacterSet {
public:
    /// The set `pattern` describes; nothing when it is no valid set.
    static std::optional<CharacterSet> compile(std::u16string_view pattern);
    /// Whether the set holds `codePoint` (a lone surrogate is a code point too).
    bool contains(char32_t codePoint) const;

private:
    struct Compiled;
    explicit CharacterSet(std::shared_ptr<const Compiled> compiled) : compiled_(std::move(compiled)) {}
    std::shared_ptr<const Compiled> compiled_;
};

/// How many patterns this process has compiled so far. Patterns that are kept
/// are compiled once, so the count stops growing once every pattern in use
/// has been seen.
std::size_t compiledCount();

/// Whether `pattern` compiles as an ICU regular expression.
bool compiles(std::u16string_view pattern, Options options = {});

/// Every non-overlapping match in `text` (within `range` when given).
/// A pattern that fails to compile matches nothing. These functions that take
/// a pattern's text use `Pattern::cached`.
std::vector<Match> matches(std::u16string_view pattern, std::u16string_view text,
                           Options options = {}, std::optional<TextRange> range = std::nullopt);
std::vector<Match> matches(std::string_view pattern, std::string_view text, Options options = {});

/// The first match, if any.
std::optional<Match> firstMatch(std::u16string_view pattern, std::u16string_view text,
                                Options options = {}, std::optional<TextRange> range = std::nullopt);
std::optional<Match> firstMatch(std::string_view pattern, std::string_view text, Options options = {});

/// Whether the pattern matches the whole text.
bool matchesWhole(std::string_view pattern, std::string_view text, Options options = {});

/// Replaces every match with `replacement`, an ICU template ("$1" for a group,
/// "\\$" for a dollar sign). A pattern that fails to compile leaves the text as it is.
std::u16string replacing(std::u16string_view pattern, std::u16string_view text,
                         std::u16string_view replacement, Options options = {});
std::string replacing(std::string_view pattern, std::string_view text, std::string_view replacement,
                      Options options = {});

/// Escapes `literal` so that it matches itself as a pattern.
std::string escapedPattern(std::string_view literal);
/// Escapes `literal` so that it is inserted as it stands by `replacing`.
std::string escapedTemplate(std::string_view literal);

}  // namespace yelk::regex
