/*
 * Text helpers built on ICU: conversion between UTF-8 and UTF-16, validation, grapheme-cluster
 * counting and prefixes, trimming, NFC normalization, control-character removal, percent decoding
 * and collation. Most functions take UTF-8, turn it into an ICU UnicodeString through `unicode`,
 * run one ICU service on it, and turn the result back with `fromUnicode`. The chunked conversions
 * cut their input at code-point boundaries, so each ICU call gets an int32 length. Ill-formed
 * input comes out as U+FFFD rather than as an error, except in `isValidUtf8` and `percentDecoded`.
 */
#include "Platform/Text.hpp"

#include "Platform/TextChunks.hpp"

#include <unicode/brkiter.h>
#include <unicode/coll.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace yelk::text {

namespace {

constexpr char32_t replacementCharacter = 0xFFFD;

// Decodes one code point at `i`, advancing it; invalid input gives U+FFFD and
// skips the longest ill-formed prefix, as ICU does.
char32_t nextCodePoint(std::string_view s, std::size_t& i) {
    UChar32 c;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(s.data()), i, s.size(), c);
    return c < 0 ? replacementCharacter : static_cast<char32_t>(c);
}

// Where the run of ASCII bytes from `i` ends, read eight bytes at a time.
std::size_t asciiRunEnd(std::string_view s, std::size_t i) {
    // A word with any byte at or above 0x80 has one of these bits set. Such a word stops the loop
    // without advancing, so the byte loop below finds the exact byte. For "abcdefgh\xC3\xA9" the
    // first word passes and i becomes 8; only two bytes remain, so the byte loop stops at 8.
    constexpr std::uint64_t highBits = 0x8080808080808080u;
    for (std::uint64_t word; i + sizeof word <= s.size(); i += sizeof word) {
        // memcpy reads the eight bytes whatever the alignment of `s`.
        std::memcpy(&word, s.data() + i, sizeof word);
        if ((word & highBits) != 0) break;
    }
    while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
    return i;
}

icu::UnicodeString unicode(std::string_view utf8) {
    auto units = utf16(utf8);
    // ICU lengths are int32_t, so longer text is refused rather than truncated.
    if (units.size() > static_cast<std::size_t>(INT32_MAX)) throw std::length_error("text too long");
    return icu::UnicodeString(units.data(), static_cast<std::int32_t>(units.size()));
}

std::string fromUnicode(const icu::UnicodeString& s) {
    return utf8(std::u16string_view(s.getBuffer(), static_cast<std::size_t>(s.length())));
}

std::unique_ptr<icu::BreakIterator> characterIterator(const icu::UnicodeString& s) {
    UErrorCode status = U_ZERO_ERROR;
    // The root locale's character instance breaks at extended grapheme clusters. For example, "e"
    // followed by U+0301 is one character.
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
    // The whole input is decoded first, so ill-formed bytes come back as U+FFFD even where nothing
    // is trimmed.
    auto points = codePoints(utf8);
    std::size_t start = 0, end = points.size();
    while (start < end && drop(points[start])) ++start;
    while (end > start && drop(points[end - 1])) --end;
    std::string out;
    for (std::size_t i = start; i < end; ++i) appendUtf8(out, points[i]);
    return out;
}

}  // namespace

namespace chunked {

namespace {

// Trail bytes have the bit pattern 10xxxxxx.
bool isTrailByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Where the piece of `s` from `start` ends: at most `piece` bytes on, before
// a byte that no sequence begun earlier runs into. That is a byte that is no
// trail byte, or one with no lead byte among the three before it (a sequence,
// or an ill-formed part of one, is a lead byte and at most three trail bytes).
std::size_t utf8PieceEnd(std::string_view s, std::size_t start, std::size_t piece) {
    if (s.size() - start <= piece) return s.size();
    // With piece 4 and "abc\xE2\x82\xAC…", end is 4, which holds a trail byte. Byte 3 is a lead,
    // so the piece is "abc" and the euro sign starts the next piece.
    auto end = start + piece;
    for (std::size_t back = 0; back <= 3; ++back) {
        if (!isTrailByte(s[end - back])) return end - back;
    }
    // Four trail bytes in a row have no lead within reach, so no sequence runs across `end`.
    return end;
}

// Where the piece of `s` from `start` ends: at most `piece` units on, never
// between the two units of a surrogate pair.
std::size_t utf16PieceEnd(std::u16string_view s, std::size_t start, std::size_t piece) {
    if (s.size() - start <= piece) return s.size();
    auto end = start + piece;
    // A lead at end-1 followed by a trail at end is pulled into the next piece. A lone lead stays
    // where it is, because it is unpaired either way.
    return U16_IS_LEAD(s[end - 1]) && U16_IS_TRAIL(s[end]) ? end - 1 : end;
}

}  // namespace

std::u16string utf16(std::string_view s, std::size_t piece) {
    std::u16string out(s.size(), u'\0');  // a byte gives at most one unit
    std::size_t written = 0;
    for (std::size_t start = 0; start < s.size();) {
        auto end = utf8PieceEnd(s, start, piece);
        // Pieces start only at the boundaries found above, so ICU substitutes U+FFFD exactly as it
        // would over the whole string.
        auto size = static_cast<std::int32_t>(end - start);
        UErrorCode status = U_ZERO_ERROR;
        std::int32_t length = 0;
        // ICU substitutes U+FFFD for each maximal ill-formed subsequence.
        u_strFromUTF8WithSub(out.data() + written, size, &length, s.data() + start, size, replacementCharacter,
                             nullptr, &status);
        if (U_FAILURE(status)) throw std::runtime_error("UTF-8 conversion failed");
        written += static_cast<std::size_t>(length);
        start = end;
    }
    out.resize(written);
    return out;
}

std::string utf8(std::u16string_view s, std::size_t piece) {
    std::string out;
    out.reserve(s.size());
    std::size_t written = 0;
    for (std::size_t start = 0; start < s.size();) {
        auto end = utf16PieceEnd(s, start, piece);
        // A BMP unit gives at most three bytes, a surrogate pair gives four for two units, and a
        // lone surrogate becomes U+FFFD in three bytes.
        auto capacity = 3 * (end - start);  // a unit gives at most three bytes
        // The buffer is grown by the worst case for this piece, and `written` trims it back after
        // each call and at the end.
        out.resize(written + capacity);
        UErrorCode status = U_ZERO_ERROR;
        std::int32_t length = 0;
        // ICU substitutes U+FFFD for each unpaired surrogate.
        u_strToUTF8WithSub(out.data() + written, static_cast<std::int32_t>(capacity), &length, s.data() + start,
                           static_cast<std::int32_t>(end - start), replacementCharacter, nullptr, &status);
        if (U_FAILURE(status)) throw std::runtime_error("UTF-16 conversion failed");
        written += static_cast<std::size_t>(length);
        start = end;
    }
    out.resize(written);
    return out;
}

}  // namespace chunked

// UTF-8 to UTF-16 uses largestPiece, and the other direction uses utf16Piece, which counts UTF-16
// units.
std::u16string utf16(std::string_view s) { return chunked::utf16(s, chunked::largestPiece); }

std::string utf8(std::u16string_view s) { return chunked::utf8(s, chunked::utf16Piece); }

bool isValidUtf8(std::string_view s) {
    // ASCII runs are skipped by words. U8_NEXT is run only at the first non-ASCII byte, and a
    // negative result marks an ill-formed sequence.
    for (auto i = asciiRunEnd(s, 0); i < s.size(); i = asciiRunEnd(s, i)) {
        UChar32 c;
        U8_NEXT(reinterpret_cast<const std::uint8_t*>(s.data()), i, s.size(), c);
        if (c < 0) return false;
    }
    return true;
}

std::string sanitizedUtf8(std::string_view s) {
    if (isValidUtf8(s)) return std::string(s);
    // The round trip replaces each ill-formed subsequence with U+FFFD, the same way `utf16` does.
    return utf8(utf16(s));
}

std::int64_t utf16Length(std::string_view s) {
    std::int64_t n = 0;
    std::size_t i = 0;
    while (i < s.size()) {
        auto end = asciiRunEnd(s, i);
        n += static_cast<std::int64_t>(end - i);  // one unit a byte
        i = end;
        // A supplementary code point counts as two units, and an ill-formed byte as one (U+FFFD).
        // For example, "a😀" gives 1 + 2 = 3.
        if (i < s.size()) n += U16_LENGTH(nextCodePoint(s, i));
    }
    return n;
}

bool splitsSurrogatePair(std::u16string_view s, std::int64_t offset) {
    // Offsets at or outside either end never fall inside a pair.
    if (offset <= 0 || offset >= static_cast<std::int64_t>(s.size())) return false;
    auto at = static_cast<std::size_t>(offset);
    return U16_IS_LEAD(s[at - 1]) && U16_IS_TRAIL(s[at]);
}

std::u16string substring(std::u16string_view text, TextRange range) {
    auto size = static_cast<std::int64_t>(text.size());
    auto start = std::clamp<std::int64_t>(range.location, 0, size);
    // Both ends are clamped into the text, and end never falls before start. For a text of 5
    // units, {3, 10} gives units 3 to 5, and a negative length gives "".
    auto end = std::clamp<std::int64_t>(range.location + range.length, start, size);
    return std::u16string(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
}

std::int64_t characterCount(std::string_view s) {
    auto u = unicode(s);
    auto it = characterIterator(u);
    std::int64_t n = 0;
    // Each boundary after the start closes one character, so empty text counts 0.
    for (auto p = it->next(); p != icu::BreakIterator::DONE; p = it->next()) ++n;
    return n;
}

std::string characterPrefix(std::string_view s, std::int64_t count, std::size_t maxBytes) {
    if (count <= 0) return "";
    // No more bytes than characters asked for: no more characters either.
    if (maxBytes == SIZE_MAX && s.size() <= static_cast<std::size_t>(count) && isValidUtf8(s)) return std::string(s);
    auto u = unicode(s);
    auto it = characterIterator(u);
    std::int64_t n = 0;
    std::size_t bytes = 0;
    // Fewer characters than `count` leave `end` at the whole text.
    std::int32_t end = u.length();
    std::int32_t previous = 0;
    for (auto p = it->next(); p != icu::BreakIterator::DONE; previous = p, p = it->next()) {
        if (maxBytes != SIZE_MAX) {
            // Bytes are counted as the UTF-8 length of each code point in this character, after
            // any U+FFFD substitution.
            for (std::int32_t i = previous; i < p;) {
                UChar32 c = u.char32At(i);
                bytes += static_cast<std::size_t>(U8_LENGTH(c));
                i += U16_LENGTH(c);
            }
            // A character that would cross maxBytes is dropped whole. With maxBytes 4, "ab😀" keeps
            // "ab", because the emoji brings the total to 6.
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
    // When everything is kept and the input is valid, the input bytes are returned without
    // re-encoding.
    if (end >= u.length() && isValidUtf8(s)) return std::string(s);
    return fromUnicode(u.tempSubString(0, end));
}

std::vector<std::string> characters(std::string_view s) {
    std::vector<std::string> out;
    auto units = utf16(s);
    if (units.empty()) return out;
    // This constructor aliases `units` read-only without copying, so `units` must outlive `u` and
    // the iterator.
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
    // Every character takes a byte at least (a byte that is no UTF-8 reads
    // as one character): no more bytes than `count`, no more characters.
    if (count >= 0 && s.size() <= static_cast<std::uint64_t>(count)) return false;
    auto u = unicode(s);
    auto it = characterIterator(u);
    std::int64_t n = 0;
    for (auto p = it->next(); p != icu::BreakIterator::DONE; p = it->next()) {
        // Stops at the first character past `count`. A negative count therefore gives true for any
        // non-empty text.
        if (++n > count) return true;
    }
    return false;
}

std::string nfc(std::string_view s) {
    auto u = unicode(s);
    UErrorCode status = U_ZERO_ERROR;
    const auto& n = nfcNormalizer();
    // Even text that is already normalized passes through `fromUnicode`, so ill-formed bytes still
    // come back as U+FFFD.
    if (n.isNormalized(u, status) && U_SUCCESS(status)) return fromUnicode(u);
    status = U_ZERO_ERROR;
    auto normalized = n.normalize(u, status);
    // When normalization fails, the text is returned unnormalized rather than dropped.
    if (U_FAILURE(status)) return fromUnicode(u);
    return fromUnicode(normalized);
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
    if (a == b) return true;
    // Byte-identical text needs no normalizing. Otherwise precomposed "é" and "e" followed by
    // U+0301 compare equal through NFC.
    return nfc(a) == nfc(b);
}

std::string lowercased(std::string_view s) {
    auto u = unicode(s);
    // Root-locale lowercasing applies no language-specific rules.
    u.toLower(icu::Locale::getRoot());
    return fromUnicode(u);
}

bool isWhiteSpace(char32_t c) {
    // Tab plus the Zs category. Line breaks are not included here, but `isWhiteSpaceOrLineBreak`
    // adds them.
    return c == U'\t' || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

std::string withoutControlCharacters(std::string_view utf8) {
    std::string kept;
    kept.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const std::size_t start = i;
        const char32_t c = nextCodePoint(utf8, i);
        // Drops the C0 controls except tab, which also removes LF and CR, as well as DEL and the
        // C1 controls.
        if ((c < 0x20 && c != '\t') || (c >= 0x7F && c <= 0x9F)) continue;
        // The embeddings, overrides and isolates that turn the text around it.
        if ((c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069)) continue;
        // An ill-formed sequence is written as an encoded U+FFFD instead of its raw bytes.
        if (c == replacementCharacter) {
            kept += "\uFFFD";
        } else {
            kept.append(utf8.substr(start, i - start));
        }
    }
    return kept;
}

std::string fileNameFromTitle(std::string_view title, std::int64_t count, std::size_t maxBytes) {
    std::string kept = withoutControlCharacters(title);
    // Tabs survive `withoutControlCharacters`, so they are erased separately here.
    std::erase(kept, '\t');
    std::replace_if(kept.begin(), kept.end(), [](char c) { return c == '/' || c == ':'; }, '-');
    // Trimming comes before the cut, so the limits count only what is kept. For example, " a/b: c
    // " becomes "a-b- c".
    return characterPrefix(trimmingWhiteSpaceAndLineBreaks(kept), count, maxBytes);
}

bool isLineBreak(char32_t c) {
    // LF, VT, FF, CR, NEL, LINE SEPARATOR and PARAGRAPH SEPARATOR.
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool isWhiteSpaceOrLineBreak(char32_t c) { return isWhiteSpace(c) || isLineBreak(c); }

bool isUnicodeWhiteSpace(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

bool isAlphanumeric(char32_t c) {
    auto mask = U_GET_GC_MASK(static_cast<UChar32>(c));
    // Letters, marks and numbers. `isLetterOrDigit` below leaves out marks.
    return (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

bool isLetterOrDigit(char32_t c) {
    auto mask = U_GET_GC_MASK(static_cast<UChar32>(c));
    return (mask & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

std::string trimmingWhiteSpace(std::string_view s) { return trimming(s, isWhiteSpace); }

std::string trimmingWhiteSpaceAndLineBreaks(std::string_view s) { return trimming(s, isWhiteSpaceOrLineBreak); }

std::u32string codePoints(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) out.push_back(nextCodePoint(s, i));
    return out;
}

void appendUtf8(std::string& out, char32_t c) {
    // Values out of range and surrogates become U+FFFD, which keeps U8_APPEND_UNSAFE within valid
    // scalars.
    if (c > 0x10FFFF || U_IS_SURROGATE(c)) c = replacementCharacter;
    char bytes[U8_MAX_LENGTH];
    std::size_t length = 0;
    U8_APPEND_UNSAFE(bytes, length, c);
    out.append(bytes, length);
}

std::optional<std::string> percentDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // A '%' needs two characters after it, so "%4" at the end gives nothing.
        if (i + 2 >= text.size()) return std::nullopt;
        int high = hexDigitValue(text[i + 1]);
        int low = hexDigitValue(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        // The decoded byte goes in unchecked, so the result may not be valid UTF-8.
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

int localizedStandardCompare(std::string_view a, std::string_view b) {
    // One collator, made once: the root locale's rules at secondary strength
    // (case ignored, accents not) with numeric ordering. A collator compares
    // from several threads safely once made.
    static const std::unique_ptr<icu::Collator> collator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Collator> made(icu::Collator::createInstance(icu::Locale::getRoot(), status));
        // Without a collator, every call falls back to plain byte order.
        if (U_FAILURE(status) || !made) return std::unique_ptr<icu::Collator>();
        made->setStrength(icu::Collator::SECONDARY);
        // With numeric ordering, "file2" sorts before "file10", and secondary strength makes "a"
        // equal to "A".
        made->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
        return made;
    }();
    // Byte-wise comparison, reduced to -1, 0 or 1 like the collator's result.
    if (!collator) return a.compare(b) < 0 ? -1 : (a.compare(b) > 0 ? 1 : 0);
    UErrorCode status = U_ZERO_ERROR;
    auto result = collator->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                                        icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
    if (U_FAILURE(status)) return a.compare(b) < 0 ? -1 : (a.compare(b) > 0 ? 1 : 0);
    return result == UCOL_LESS ? -1 : (result == UCOL_GREATER ? 1 : 0);
}

}  // namespace yelk::text
