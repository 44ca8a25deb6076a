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

/// Decodes the first image in `bytes` with its orientation applied (the EXIF
/// orientation of a JPEG, the orientation tag of a TIFF) and reduces it so
/// that its longer side is at most `maxPixelSize` pixels, keeping its aspect
/// ratio; a smaller image keeps its size. Transparent pixels are composited
/// over white, so the result is opaque. Throws ImageDecodingError when the
/// bytes do not decode.
Bitmap makeThumbnail(const Data& bytes, int maxPixelSize);

}  // namespace yelk::platform
