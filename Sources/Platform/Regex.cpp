#include "Platform/Regex.hpp"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <climits>
#include <memory>

#include "Platform/Text.hpp"

namespace yelk::regex {

namespace {

std::uint32_t flags(Options options) {
    std::uint32_t f = 0;
    if (options.anchorsMatchLines) f |= UREGEX_MULTILINE;
    if (options.caseInsensitive) f |= UREGEX_CASE_INSENSITIVE;
    if (options.dotMatchesLineSeparators) f |= UREGEX_DOTALL;
    return f;
}

icu::UnicodeString view(std::u16string_view s) {
    // A read-only alias: no copy of the text.
    return icu::UnicodeString(false, s.data(), static_cast<std::int32_t>(s.size()));
}

// A bounded search may take this many of ICU's time steps: a hundred times
// what the patterns of this system need on a long note (a few steps for a
// whole megabyte), while a search backtracking quadratically gives up within
// a second or so.
std::int32_t stepLimit(std::size_t units) {
    return static_cast<std::int32_t>(std::min<std::size_t>(200 + units / 256, INT32_MAX));
}

bool limitTime(icu::RegexMatcher& matcher, std::size_t units, Options options) {
    if (!options.boundedTime) return true;
    UErrorCode status = U_ZERO_ERROR;
    matcher.setTimeLimit(stepLimit(units), status);
    return U_SUCCESS(status);
}

std::unique_ptr<icu::RegexPattern> compile(std::u16string_view pattern, Options options) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    std::unique_ptr<icu::RegexPattern> compiled(
        icu::RegexPattern::compile(view(pattern), flags(options), parseError, status));
    if (U_FAILURE(status)) return nullptr;
    return compiled;
}

// Runs `each` for every match of `compiled` in the range; stops when it
// returns false.
template <class Each>
void scan(const icu::RegexPattern& compiled, Options options, std::u16string_view text,
          std::optional<TextRange> range, Each each) {
    auto input = view(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(compiled.matcher(input, status));
    if (U_FAILURE(status) || !limitTime(*matcher, text.size(), options)) return;
    if (range) {
        auto size = static_cast<std::int64_t>(text.size());
        auto start = std::clamp<std::int64_t>(range->location, 0, size);
        auto end = std::clamp<std::int64_t>(range->end(), start, size);
        matcher->region(start, end, status);
        // Lookarounds and anchors see the region's bounds, as in Foundation.
        matcher->useTransparentBounds(false);
        matcher->useAnchoringBounds(true);
        if (U_FAILURE(status)) return;
    }
    while (matcher->find(status) && U_SUCCESS(status)) {
        Match match;
        auto start = matcher->start(status);
        auto end = matcher->end(status);
        match.range = TextRange{start, end - start};
        auto groupCount = matcher->groupCount();
        match.groups.reserve(static_cast<std::size_t>(groupCount));
        for (std::int32_t g = 1; g <= groupCount; ++g) {
            auto gs = matcher->start(g, status);
            auto ge = matcher->end(g, status);
            if (gs < 0 || U_FAILURE(status)) {
                match.groups.emplace_back(std::nullopt);
                status = U_ZERO_ERROR;
            } else {
                match.groups.emplace_back(TextRange{gs, ge - gs});
            }
        }
        if (!each(match)) return;
    }
}

template <class Each>
void scan(std::u16string_view pattern, std::u16string_view text, Options options,
          std::optional<TextRange> range, Each each) {
    auto compiled = compile(pattern, options);
    if (compiled) scan(*compiled, options, text, range, each);
}

}  // namespace

struct Pattern::Compiled {
    std::unique_ptr<icu::RegexPattern> pattern;
    Options options;
};

std::optional<Pattern> Pattern::compile(std::u16string_view pattern, Options options) {
    auto compiled = regex::compile(pattern, options);
    if (!compiled) return std::nullopt;
    return Pattern(std::make_shared<const Compiled>(Compiled{std::move(compiled), options}));
}

std::vector<Match> Pattern::matches(std::u16string_view text) const {
    std::vector<Match> out;
    scan(*compiled_->pattern, compiled_->options, text, std::nullopt, [&](Match& m) {
        out.push_back(std::move(m));
        return true;
    });
    return out;
}

std::optional<Match> Pattern::firstMatch(std::u16string_view text) const {
    std::optional<Match> out;
    scan(*compiled_->pattern, compiled_->options, text, std::nullopt, [&](Match& m) {
        out = std::move(m);
        return false;
    });
    return out;
}

bool compiles(std::u16string_view pattern, Options options) { return compile(pattern, options) != nullptr; }

std::vector<Match> matches(std::u16string_view pattern, std::u16string_view text, Options options,
                           std::optional<TextRange> range) {
    std::vector<Match> out;
    scan(pattern, text, options, range, [&](Match& m) {
        out.push_back(std::move(m));
        return true;
    });
    return out;
}

std::vector<Match> matches(std::string_view pattern, std::string_view text, Options options) {
    return matches(text::utf16(pattern), text::utf16(text), options);
}

std::optional<Match> firstMatch(std::u16string_view pattern, std::u16string_view text, Options options,
                                std::optional<TextRange> range) {
    std::optional<Match> out;
    scan(pattern, text, options, range, [&](Match& m) {
        out = std::move(m);
        return false;
    });
    return out;
}

std::optional<Match> firstMatch(std::string_view pattern, std::string_view text, Options options) {
    return firstMatch(text::utf16(pattern), text::utf16(text), options);
}

bool matchesWhole(std::string_view pattern, std::string_view text, Options options) {
    auto compiled = compile(text::utf16(pattern), options);
    if (!compiled) return false;
    auto units = text::utf16(text);
    auto input = view(units);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(compiled->matcher(input, status));
    if (U_FAILURE(status)) return false;
    bool result = matcher->matches(status);
    return U_SUCCESS(status) && result;
}

std::u16string replacing(std::u16string_view pattern, std::u16string_view text, std::u16string_view replacement,
                         Options options) {
    auto compiled = compile(pattern, options);
    if (!compiled) return std::u16string(text);
    auto input = view(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(compiled->matcher(input, status));
    if (U_FAILURE(status) || !limitTime(*matcher, text.size(), options)) return std::u16string(text);
    auto result = matcher->replaceAll(view(replacement), status);
    if (U_FAILURE(status)) return std::u16string(text);
    return std::u16string(result.getBuffer(), static_cast<std::size_t>(result.length()));
}

std::string replacing(std::string_view pattern, std::string_view text, std::string_view replacement,
                      Options options) {
    return text::utf8(replacing(text::utf16(pattern), text::utf16(text), text::utf16(replacement), options));
}

std::string escapedPattern(std::string_view literal) {
    static const std::string_view special = "\\^$.|?*+()[]{}/";
    std::string out;
    for (char c : literal) {
        if (special.find(c) != std::string_view::npos) out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

std::string escapedTemplate(std::string_view literal) {
    std::string out;
    for (char c : literal) {
        if (c == '\\' || c == '$') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

}  // namespace yelk::regex
