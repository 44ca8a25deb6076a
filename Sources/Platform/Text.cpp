#include "Platform/Text.hpp"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace yelk::text {

namespace {

constexpr char32_t replacementCharacter = 0xFFFD;

// Decodes one code point at `i`, advancing it; invalid input gives U+FFFD and
// skips the longest ill-formed prefix, as ICU does.
char32_t nextCodePoint(std::string_view s, std::int32_t& i) {
    UChar32 c;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(s.data()), i, static_cast<std::int32_t>(s.size()), c);
    return c < 0 ? replacementCharacter : static_cast<char32_t>(c);
}

icu::UnicodeString unicode(std::string_view utf8) {
    auto units = utf16(utf8);
    return icu::UnicodeString(units.data(), static_cast<std::int32_t>(units.size()));
}

std::string fromUnicode(const icu::UnicodeString& s) {
    return utf8(std::u16string_view(s.getBuffer(), static_cast<std::size_t>(s.length())));
}

std::unique_ptr<icu::BreakIterator> characterIterator(const icu::UnicodeString& s) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) throw std::runtime_error("ICU character iterator unavailable");
    it->setText(s);
    return it;
}

const icu::Normalizer2& nfcNormalizer() {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || n == nullptr) throw std::runtime_error("ICU NFC normalizer unavailable");
    return *n;
}

template <class Predicate>
std::string trimming(std::string_view utf8, Predicate drop) {
    auto points = codePoints(utf8);
    std::size_t start = 0, end = points.size();
    while (start < end && drop(points[start])) ++start;
    while (end > start && drop(points[end - 1])) --end;
    std::string out;
    for (std::size_t i = start; i < end; ++i) appendUtf8(out, points[i]);
    return out;
}

}  // namespace

std::u16string utf16(std::string_view s) {
    std::u16string out(s.size(), u'\0');
    if (s.empty()) return out;
    if (s.size() > INT32_MAX) throw std::length_error("text too long");
    UErrorCode status = U_ZERO_ERROR;
    std::int32_t length = 0;
    // ICU substitutes U+FFFD for each maximal ill-formed subsequence.
    u_strFromUTF8WithSub(out.data(), static_cast<std::int32_t>(out.size()), &length, s.data(),
                         static_cast<std::int32_t>(s.size()), replacementCharacter, nullptr, &status);
    if (U_FAILURE(status)) throw std::runtime_error("UTF-8 conversion failed");
    out.resize(static_cast<std::size_t>(length));
    return out;
}

std::string utf8(std::u16string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char32_t c = s[i];
        if (U16_IS_LEAD(c) && i + 1 < s.size() && U16_IS_TRAIL(s[i + 1])) {
            c = U16_GET_SUPPLEMENTARY(c, s[i + 1]);
            ++i;
        } else if (U16_IS_SURROGATE(c)) {
            c = replacementCharacter;
        }
        appendUtf8(out, c);
    }
    return out;
}

bool isValidUtf8(std::string_view s) {
    std::int32_t i = 0;
    const auto length = static_cast<std::int32_t>(s.size());
    while (i < length) {
        UChar32 c;
        U8_NEXT(reinterpret_cast<const std::uint8_t*>(s.data()), i, length, c);
        if (c < 0) return false;
    }
    return true;
}

std::string sanitizedUtf8(std::string_view s) {
    if (isValidUtf8(s)) return std::string(s);
    std::string out;
    for (char32_t c : codePoints(s)) appendUtf8(out, c);
    return out;
}

std::int64_t utf16Length(std::string_view s) {
    std::int64_t n = 0;
    std::int32_t i = 0;
    const auto length = static_cast<std::int32_t>(s.size());
    while (i < length) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++n;
            ++i;
            continue;
        }
        n += nextCodePoint(s, i) >= 0x10000 ? 2 : 1;
    }
    return n;
}

bool splitsSurrogatePair(std::u16string_view s, std::int64_t offset) {
    if (offset <= 0 || offset >= static_cast<std::int64_t>(s.size())) return false;
    auto at = static_cast<std::size_t>(offset);
    return U16_IS_LEAD(s[at - 1]) && U16_IS_TRAIL(s[at]);
}

std::u16string substring(std::u16string_view text, TextRange range) {
    auto size = static_cast<std::int64_t>(text.size());
    auto start = std::clamp<std::int64_t>(range.location, 0, size);
    auto end = std::clamp<std::int64_t>(range.location + range.length, start, size);
    return std::u16string(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
}

std::int64_t characterCount(std::string_view s) {
    auto u = unicode(s);
    auto it = characterIterator(u);
    std::int64_t n = 0;
    for (auto p = it->next(); p != icu::BreakIterator::DONE; p = it->next()) ++n;
    return n;
}

std::string characterPrefix(std::string_view s, std::int64_t count, std::size_t maxBytes) {
    if (count <= 0) return "";
    auto u = unicode(s);
    auto it = characterIterator(u);
    std::int64_t n = 0;
    std::size_t bytes = 0;
    std::int32_t end = u.length();
    std::int32_t previous = 0;
    for (auto p = it->next(); p != icu::BreakIterator::DONE; previous = p, p = it->next()) {
        if (maxBytes != SIZE_MAX) {
            for (std::int32_t i = previous; i < p;) {
                UChar32 c = u.char32At(i);
                bytes += static_cast<std::size_t>(U8_LENGTH(c));
                i += U16_LENGTH(c);
            }
            if (bytes > maxBytes) {
                end = previous;
                break;
            }
        }
        if (++n == count) {
            end = p;
            break;
        }
    }
    if (end >= u.length() && isValidUtf8(s)) return std::string(s);
    return fromUnicode(u.tempSubString(0, end));
}

std::vector<std::string> characters(std::string_view s) {
    std::vector<std::string> out;
    auto units = utf16(s);
    if (units.empty()) return out;
    icu::UnicodeString u(false, units.data(), static_cast<std::int32_t>(units.size()));
    auto it = characterIterator(u);
    std::int32_t start = it->first();
    for (auto end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
        out.push_back(utf8(std::u16string_view(units).substr(static_cast<std::size_t>(start),
                                                             static_cast<std::size_t>(end - start))));
    }
    return out;
}

bool hasMoreCharactersThan(std::string_view s, std::int64_t count) {
    auto u = unicode(s);
    auto it = characterIterator(u);
    std::int64_t n = 0;
    for (auto p = it->next(); p != icu::BreakIterator::DONE; p = it->next()) {
        if (++n > count) return true;
    }
    return false;
}

std::string nfc(std::string_view s) {
    auto u = unicode(s);
    UErrorCode status = U_ZERO_ERROR;
    const auto& n = nfcNormalizer();
    if (n.isNormalized(u, status) && U_SUCCESS(status)) return fromUnicode(u);
    status = U_ZERO_ERROR;
    auto normalized = n.normalize(u, status);
    if (U_FAILURE(status)) return fromUnicode(u);
    return fromUnicode(normalized);
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
    if (a == b) return true;
    return nfc(a) == nfc(b);
}

std::string lowercased(std::string_view s) {
    auto u = unicode(s);
    u.toLower(icu::Locale::getRoot());
    return fromUnicode(u);
}

bool isWhiteSpace(char32_t c) {
    return c == U'\t' || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

bool isLineBreak(char32_t c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool isWhiteSpaceOrLineBreak(char32_t c) { return isWhiteSpace(c) || isLineBreak(c); }

bool isUnicodeWhiteSpace(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

bool isAlphanumeric(char32_t c) {
    auto mask = U_GET_GC_MASK(static_cast<UChar32>(c));
    return (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

std::string trimmingWhiteSpace(std::string_view s) { return trimming(s, isWhiteSpace); }

std::string trimmingWhiteSpaceAndLineBreaks(std::string_view s) { return trimming(s, isWhiteSpaceOrLineBreak); }

std::u32string codePoints(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    std::int32_t i = 0;
    const auto length = static_cast<std::int32_t>(s.size());
    while (i < length) out.push_back(nextCodePoint(s, i));
    return out;
}

void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

}  // namespace yelk::text
