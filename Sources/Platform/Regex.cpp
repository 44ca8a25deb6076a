/*
 * Wraps ICU regular expressions and character sets over UTF-16 text. A compiled pattern is shared
 * and immutable, and every search creates its own matcher on a read-only alias of the caller's
 * text. The free functions compile through a process-wide cache of at most 256 entries, keyed by
 * the pattern text and options. The UTF-8 overloads convert to UTF-16 first.
 */
#include "Platform/Regex.hpp"

#include <unicode/regex.h>
#include <unicode/uniset.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <atomic>
#include <bitset>
#include <climits>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "Platform/Text.hpp"

namespace yelk::regex {

namespace {

// `boundedTime` has no ICU flag, so the cache key holds it beside these flags.
std::uint32_t flags(Options options) {
    std::uint32_t f = 0;
    if (options.anchorsMatchLines) f |= UREGEX_MULTILINE;
    if (options.caseInsensitive) f |= UREGEX_CASE_INSENSITIVE;
    if (options.dotMatchesLineSeparators) f |= UREGEX_DOTALL;
    return f;
}

// The alias points into the caller's buffer, so each one is used only within the call that made
// it.
icu::UnicodeString view(std::u16string_view s) {
    // A read-only alias: no copy of the text.
    return icu::UnicodeString(false, s.data(), static_cast<std::int32_t>(s.size()));
}

// A bounded search may take this many of ICU's time steps: a hundred times
// what the patterns of this system need on a long note (a few steps for a
// whole megabyte), while a search backtracking quadratically gives up within
// a second or so.
std::int32_t stepLimit(std::size_t units) {
    // For example, 1,048,576 units allow 200 + 4096 = 4296 steps; very long text clamps at
    // INT32_MAX.
    return static_cast<std::int32_t>(std::min<std::size_t>(200 + units / 256, INT32_MAX));
}

bool limitTime(icu::RegexMatcher& matcher, std::size_t units, Options options) {
    if (!options.boundedTime) return true;
    UErrorCode status = U_ZERO_ERROR;
    // A failure to set the limit returns false, so the caller runs no search.
    matcher.setTimeLimit(stepLimit(units), status);
    return U_SUCCESS(status);
}

std::atomic<std::size_t> compilations{0};

std::unique_ptr<icu::RegexPattern> compile(std::u16string_view pattern, Options options) {
    // Counts every compilation, cached or not, for `compiledCount`.
    compilations.fetch_add(1, std::memory_order_relaxed);
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    std::unique_ptr<icu::RegexPattern> compiled(
        icu::RegexPattern::compile(view(pattern), flags(options), parseError, status));
    // The parse error details are dropped; callers only see that nothing compiled.
    if (U_FAILURE(status)) return nullptr;
    return compiled;
}

// Runs `each` for every match of `compiled` in the range; stops when it
// returns false. The matcher is this call's own, so searches of one compiled
// pattern may run on several threads at once.
template <class Each>
void scan(const icu::RegexPattern& compiled, Options options, std::u16string_view text,
          std::optional<TextRange> range, Each each) {
    auto input = view(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(compiled.matcher(input, status));
    // A matcher that cannot be made, or cannot be given its limit, yields no matches.
    if (U_FAILURE(status) || !limitTime(*matcher, text.size(), options)) return;
    if (range) {
        auto size = static_cast<std::int64_t>(text.size());
        // For example, text of 10 units with location 8 and length 5 gives the region 8..10. A
        // negative location starts at 0, and the end never falls before the start.
        auto start = std::clamp<std::int64_t>(range->location, 0, size);
        auto end = std::clamp<std::int64_t>(range->end(), start, size);
        matcher->region(start, end, status);
        // Lookarounds and anchors see the region's bounds, as in Foundation.
        matcher->useTransparentBounds(false);
        matcher->useAnchoringBounds(true);
        if (U_FAILURE(status)) return;
    }
    // The loop ends with no further match or on a failure such as the step limit running out.
    // Matches already handed to `each` stay.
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
            // A group that took no part in the match reports start -1 and becomes nothing. The
            // status is reset so that later groups and the next `find` still run.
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

// What tells kept patterns apart: the text and every option.
struct CacheKey {
    std::u16string pattern;
    std::uint32_t flags;
    bool boundedTime;

    friend bool operator==(const CacheKey&, const CacheKey&) = default;
};

struct CacheKeyHash {
    std::size_t operator()(const CacheKey& key) const {
        auto h = std::hash<std::u16string>{}(key.pattern);
        // Equality compares all three fields; the hash only has to spread them.
        return h ^ (std::size_t{key.flags} << 1) ^ std::size_t{key.boundedTime};
    }
};

// The most patterns kept at once. The system's own patterns are a few dozen
// constants; a caller that built patterns from changing text would otherwise
// fill the cache without end.
constexpr std::size_t cacheCapacity = 256;

}  // namespace

struct Pattern::Compiled {
    std::unique_ptr<icu::RegexPattern> pattern;
    Options options;
};

// Compiles afresh on every call, bypassing the cache.
std::optional<Pattern> Pattern::compile(std::u16string_view pattern, Options options) {
    auto compiled = regex::compile(pattern, options);
    if (!compiled) return std::nullopt;
    return Pattern(std::make_shared<const Compiled>(Compiled{std::move(compiled), options}));
}

// Lookups share the lock. Compiling happens outside any lock, so readers are not held up by it.
std::optional<Pattern> Pattern::cached(std::u16string_view pattern, Options options) {
    // A pattern that does not compile is kept too, as nothing.
    static std::shared_mutex mutex;
    static std::unordered_map<CacheKey, std::shared_ptr<const Compiled>, CacheKeyHash> kept;
    auto found = [](const std::shared_ptr<const Compiled>& compiled) {
        return compiled ? std::optional(Pattern(compiled)) : std::nullopt;
    };
    CacheKey key{std::u16string(pattern), flags(options), options.boundedTime};
    {
        std::shared_lock lock(mutex);
        auto it = kept.find(key);
        if (it != kept.end()) return found(it->second);
    }
    auto compiled = Pattern::compile(pattern, options);
    std::unique_lock lock(mutex);
    // Another thread may have compiled it meanwhile: keep the first.
    auto it = kept.find(key);
    if (it != kept.end()) return found(it->second);
    // A failed compilation is stored as a null pointer, so it is not compiled again.
    std::shared_ptr<const Compiled> shared = compiled ? compiled->compiled_ : nullptr;
    // Once the cache is full nothing is evicted. A new pattern is returned but not kept, so it
    // compiles anew on every call.
    if (kept.size() < cacheCapacity) kept.emplace(std::move(key), shared);
    return found(shared);
}

std::vector<Match> Pattern::matches(std::u16string_view text, std::optional<TextRange> range) const {
    std::vector<Match> out;
    // `scan` builds each match in place and the vector takes it by move.
    scan(*compiled_->pattern, compiled_->options, text, range, [&](Match& m) {
        out.push_back(std::move(m));
        return true;
    });
    return out;
}

std::optional<Match> Pattern::firstMatch(std::u16string_view text, std::optional<TextRange> range) const {
    std::optional<Match> out;
    scan(*compiled_->pattern, compiled_->options, text, range, [&](Match& m) {
        // Returning false stops the scan after the first match.
        out = std::move(m);
        return false;
    });
    return out;
}

bool Pattern::matchesWhole(std::u16string_view text) const {
    auto input = view(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(compiled_->pattern->matcher(input, status));
    if (U_FAILURE(status)) return false;
    // ICU's `matches` needs the whole input to match; any ICU failure reads as no match.
    bool result = matcher->matches(status);
    return U_SUCCESS(status) && result;
}

std::u16string Pattern::replacing(std::u16string_view text, std::u16string_view replacement) const {
    auto input = view(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(compiled_->pattern->matcher(input, status));
    // On any failure, including the step limit, the text comes back unchanged.
    if (U_FAILURE(status) || !limitTime(*matcher, text.size(), compiled_->options)) return std::u16string(text);
    // ICU reads `$n` as a group reference and a backslash as an escape in the replacement;
    // `escapedTemplate` makes literal text safe for it.
    auto result = matcher->replaceAll(view(replacement), status);
    if (U_FAILURE(status)) return std::u16string(text);
    return std::u16string(result.getBuffer(), static_cast<std::size_t>(result.length()));
}

struct CharacterSet::Compiled {
    icu::UnicodeSet set;
    // The basic plane, looked up without a search.
    std::bitset<0x10000> basic;
};

std::optional<CharacterSet> CharacterSet::compile(std::u16string_view pattern) {
    UErrorCode status = U_ZERO_ERROR;
    auto compiled = std::make_shared<Compiled>();
    compiled->set.applyPattern(view(pattern), status);
    if (U_FAILURE(status)) return std::nullopt;
    // Freezing makes the set read-only for its later lookups.
    compiled->set.freeze();
    for (std::int32_t r = 0; r < compiled->set.getRangeCount(); ++r) {
        const auto end = std::min<UChar32>(compiled->set.getRangeEnd(r), 0xFFFF);
        // Each range is clipped at 0xFFFF; a range lying wholly above it has start > end and sets
        // no bit.
        for (UChar32 c = compiled->set.getRangeStart(r); c <= end; ++c) compiled->basic.set(std::size_t(c));
    }
    return CharacterSet(std::move(compiled));
}

bool CharacterSet::contains(char32_t codePoint) const {
    // Code points in the basic plane use the bitset; the rest ask the frozen set.
    if (codePoint < 0x10000) return compiled_->basic.test(codePoint);
    return compiled_->set.contains(static_cast<UChar32>(codePoint));
}

std::size_t compiledCount() { return compilations.load(std::memory_order_relaxed); }

// Goes through the cache, so a pattern that fails is kept and not compiled again.
bool compiles(std::u16string_view pattern, Options options) { return Pattern::cached(pattern, options).has_value(); }

std::vector<Match> matches(std::u16string_view pattern, std::u16string_view text, Options options,
                           std::optional<TextRange> range) {
    auto compiled = Pattern::cached(pattern, options);
    return compiled ? compiled->matches(text, range) : std::vector<Match>{};
}

std::vector<Match> matches(std::string_view pattern, std::string_view text, Options options) {
    // Ranges in the returned matches are UTF-16 offsets into the converted text, not byte offsets
    // into `text`.
    return matches(text::utf16(pattern), text::utf16(text), options);
}

std::optional<Match> firstMatch(std::u16string_view pattern, std::u16string_view text, Options options,
                                std::optional<TextRange> range) {
    auto compiled = Pattern::cached(pattern, options);
    return compiled ? compiled->firstMatch(text, range) : std::nullopt;
}

std::optional<Match> firstMatch(std::string_view pattern, std::string_view text, Options options) {
    return firstMatch(text::utf16(pattern), text::utf16(text), options);
}

bool matchesWhole(std::string_view pattern, std::string_view text, Options options) {
    auto compiled = Pattern::cached(text::utf16(pattern), options);
    return compiled && compiled->matchesWhole(text::utf16(text));
}

std::u16string replacing(std::u16string_view pattern, std::u16string_view text, std::u16string_view replacement,
                         Options options) {
    auto compiled = Pattern::cached(pattern, options);
    return compiled ? compiled->replacing(text, replacement) : std::u16string(text);
}

std::string replacing(std::string_view pattern, std::string_view text, std::string_view replacement,
                      Options options) {
    return text::utf8(replacing(text::utf16(pattern), text::utf16(text), text::utf16(replacement), options));
}

std::string escapedPattern(std::string_view literal) {
    // Every listed character is preceded by a backslash, so "a.b" becomes "a\.b". Bytes of
    // multibyte UTF-8 characters are never ASCII, so they pass unchanged.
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
        // Only backslash and dollar are special in a replacement template; for example, "$1"
        // becomes "\$1".
        if (c == '\\' || c == '$') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

}  // namespace yelk::regex
