#pragma once
// Unicode text helpers over ICU. Text is UTF-8 in std::string; ranges into
// text are UTF-16 code units; a "character" is a grapheme cluster (CR LF is one).

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Types.hpp"

namespace yelk::text {

/// UTF-8 to UTF-16. Invalid or truncated sequences become U+FFFD.
std::u16string utf16(std::string_view utf8);
/// UTF-16 to UTF-8. Unpaired surrogates become U+FFFD.
std::string utf8(std::u16string_view utf16);
/// Replaces invalid sequences of `utf8` with U+FFFD; valid text is returned unchanged.
std::string sanitizedUtf8(std::string_view utf8);
/// Whether `bytes` is well-formed UTF-8.
bool isValidUtf8(std::string_view bytes);

/// The length of `utf8` in UTF-16 code units.
std::int64_t utf16Length(std::string_view utf8);
/// Whether `offset` falls between the two units of a surrogate pair of `utf16`.
bool splitsSurrogatePair(std::u16string_view utf16, std::int64_t offset);
/// The UTF-16 units of `range` inside `text`, clamped to the text.
std::u16string substring(std::u16string_view text, TextRange range);

/// The number of user-perceived characters (extended grapheme clusters).
std::int64_t characterCount(std::string_view utf8);
/// The first `count` characters of `utf8` (the whole text when it is shorter).
/// With `maxBytes`, fewer characters when needed so that the result takes at
/// most that many bytes in UTF-8; it still ends at a character boundary.
std::string characterPrefix(std::string_view utf8, std::int64_t count, std::size_t maxBytes = SIZE_MAX);
/// The characters of `utf8`, in order (invalid sequences as U+FFFD).
std::vector<std::string> characters(std::string_view utf8);
/// Whether `utf8` holds more than `count` characters, without counting past it.
bool hasMoreCharactersThan(std::string_view utf8, std::int64_t count);

/// `utf8` without its control characters (C0 but the tab, DEL and C1) and
/// the bidirectional embeddings, overrides and isolates (U+202A-U+202E,
/// U+2066-U+2069), the way every title leaves them out. Invalid UTF-8
/// becomes U+FFFD.
std::string withoutControlCharacters(std::string_view utf8);
/// A file name made from a note's title: the title's control characters (C0,
/// DEL and C1; withoutControlCharacters, and the tab too) left out, "/" and ":" made "-", white space trimmed, and at
/// most `count` characters in at most `maxBytes` bytes; empty when nothing is
/// left. Invalid UTF-8 becomes U+FFFD.
std::string fileNameFromTitle(std::string_view title, std::int64_t count, std::size_t maxBytes);

/// The canonical composed form (NFC).
std::string nfc(std::string_view utf8);
/// Whether two texts are canonically equivalent (equal after NFC).
bool canonicallyEqual(std::string_view a, std::string_view b);
/// Lower-cases `utf8` with the root locale's full case mapping.
std::string lowercased(std::string_view utf8);

/// "White space": tab and the Unicode space separators (category Zs).
bool isWhiteSpace(char32_t c);
/// Line breaks: U+000A to U+000D, U+0085, U+2028, U+2029.
bool isLineBreak(char32_t c);
/// White space and line breaks.
bool isWhiteSpaceOrLineBreak(char32_t c);
/// The Unicode White_Space property, used for splitting words.
bool isUnicodeWhiteSpace(char32_t c);
/// Letters, marks and digits (general categories L*, M*, N*).
bool isAlphanumeric(char32_t c);
/// Letters and digits (general categories L*, N*): what a search word needs
/// to match anything.
bool isLetterOrDigit(char32_t c);

/// Removes white space (tab and Zs) from both ends.
std::string trimmingWhiteSpace(std::string_view utf8);
/// Removes white space and line breaks from both ends.
std::string trimmingWhiteSpaceAndLineBreaks(std::string_view utf8);

/// The order a file browser lists names in: case-insensitive, with runs of
/// digits compared by their value ("Note 9" before "Note 10"); negative, 0
/// or positive.
int localizedStandardCompare(std::string_view a, std::string_view b);

/// Decodes the code points of `utf8` (invalid sequences as U+FFFD).
std::u32string codePoints(std::string_view utf8);
/// Appends the UTF-8 encoding of `c` to `out` (U+FFFD for a surrogate or a
/// value beyond U+10FFFF).
void appendUtf8(std::string& out, char32_t c);

namespace detail {
/// Each byte's value as a hexadecimal digit, or -1.
constexpr std::array<std::int8_t, 256> hexDigitValues = [] {
    std::array<std::int8_t, 256> values{};
    for (auto& value : values) value = -1;
    for (int c = 0; c < 10; ++c) values['0' + c] = static_cast<std::int8_t>(c);
    for (int c = 0; c < 6; ++c) {
        values['a' + c] = static_cast<std::int8_t>(10 + c);
        values['A' + c] = static_cast<std::int8_t>(10 + c);
    }
    return values;
}();
}  // namespace detail

/// The value of a hexadecimal digit of either case; -1 for any other
/// character. A table lookup, inline: stored records name each other by id,
/// and a list parses ids by the thousand.
inline int hexDigitValue(char c) { return detail::hexDigitValues[static_cast<unsigned char>(c)]; }
/// `text` with every "%" and the two hexadecimal digits after it replaced by
/// the byte they name; nothing when a "%" is not followed by two such digits.
std::optional<std::string> percentDecoded(std::string_view text);

}  // namespace yelk::text
