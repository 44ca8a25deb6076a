#pragma once
// Regular expressions with ICU semantics. A pattern is compiled for each call,
// exactly as written; matches and groups are reported as UTF-16 ranges.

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

/// A pattern compiled once, for matching many texts within one operation.
/// Safe to share between threads.
class Pattern {
public:
    /// Compiles `pattern`; nothing when it does not compile.
    static std::optional<Pattern> compile(std::u16string_view pattern, Options options = {});

    /// Every non-overlapping match in `text`.
    std::vector<Match> matches(std::u16string_view text) const;
    /// The first match in `text`, if any.
    std::optional<Match> firstMatch(std::u16string_view text) const;

private:
    struct Compiled;
    explicit Pattern(std::shared_ptr<const Compiled> compiled) : compiled_(std::move(compiled)) {}
    std::shared_ptr<const Compiled> compiled_;
};

/// Whether `pattern` compiles as an ICU regular expression.
bool compiles(std::u16string_view pattern, Options options = {});

/// Every non-overlapping match in `text` (within `range` when given).
/// A pattern that fails to compile matches nothing.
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
