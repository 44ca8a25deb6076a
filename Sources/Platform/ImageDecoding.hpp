#pragma once
// Decoding image files into bitmaps, for text recognition. Leptonica reads the
// formats (PNG, JPEG, GIF, TIFF, BMP, WebP, JPEG 2000, PNM); nothing else in
// the engine touches it.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/Types.hpp"

namespace yelk::platform {

/// A decoded image: 8-bit red, green, blue and alpha for each pixel, rows from
/// the top, `width * 4` bytes per row, no padding.
struct Bitmap {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;

    std::size_t bytesPerRow() const { return static_cast<std::size_t>(width) * 4; }
};

/// Bytes that hold no image this platform can decode.
class ImageDecodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// The most pixels an image may have to be decoded: 8,192 x 8,192. A photo of
/// a 61-megapixel camera fits, and decoding one takes about 256 MB (4 bytes a
/// pixel). A file can claim far more in a few bytes of header (a WebP of 312
/// bytes can claim 16,384 x 16,384), so the claim is checked before decoding.
constexpr std::uint64_t kMaximumDecodedPixels = 8192ull * 8192ull;

/// Decodes the first image in `bytes` with its orientation applied (the EXIF
/// orientation of a JPEG, the orientation tag of a TIFF) and reduces it so
/// that its longer side is at most `maxPixelSize` pixels, keeping its aspect
/// ratio; a smaller image keeps its size. Transparent pixels are composited
/// over white, so the result is opaque. Throws ImageDecodingError when the
/// bytes do not decode, and, before decoding anything, when their headers
/// cannot be read or claim more than kMaximumDecodedPixels pixels (for a GIF,
/// all its frames together, since every frame is decoded).
Bitmap makeThumbnail(const Data& bytes, int maxPixelSize);

}  // namespace yelk::platform
