#pragma once
// The UTF conversions of Text.hpp with the size of the pieces they hand to ICU
// as a parameter: ICU counts lengths in 32 bits, so longer text goes to it in
// pieces that end between two characters. Tests use small pieces to show
// that the joins change nothing.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace yelk::text::chunked {

/// The most UTF-8 bytes one ICU call reads.
inline constexpr std::size_t largestPiece = INT32_MAX;
/// The UTF-16 units one ICU call writes as UTF-8 (up to three bytes a unit).
inline constexpr std::size_t utf16Piece = std::size_t{1} << 20;

/// As `text::utf16`, in pieces of at most `piece` bytes (at least 4).
std::u16string utf16(std::string_view utf8, std::size_t piece);
/// As `text::utf8`, in pieces of at most `piece` units (at least 2).
std::string utf8(std::u16string_view utf16, std::size_t piece);

}  // namespace yelk::text::chunked
