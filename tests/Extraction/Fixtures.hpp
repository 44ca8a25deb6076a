#pragma once
// Small documents and images written byte by byte, so the tests need no
// binary files and no encoder of the code under test.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Platform/ImageDecoding.hpp"
#include "Platform/Types.hpp"

namespace yelk::testing {

/// A greyscale picture placed on a PDF page as an image (no text layer).
struct PdfImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> grey;  // one byte per pixel, rows from the top
};

/// One page of a hand-written PDF.
struct PdfPage {
    std::string content;                     // the content stream
    std::string mediaBox = "0 0 612 792";
    std::string extra;                       // more page entries, e.g. "/Rotate 90"
    std::optional<PdfImage> image;           // drawn by "/Im1 Do"
};

/// A small valid PDF with the given pages; text may use the font /F1
/// (Helvetica). `locked` adds password protection whose user password is
/// not empty, so the document cannot be read without it.
Data makePdf(const std::vector<PdfPage>& pages, bool locked = false);

/// The content stream that writes `line` in Helvetica at `size` points with
/// its baseline at `x`, `y`.
std::string pdfText(const std::string& line, double size, double x, double y);

/// A PNG file of `bitmap`: colour type 6 (RGBA) or, with `grey`, colour type
/// 0 from the red channel. Stored (uncompressed) deflate blocks.
Data makePng(const platform::Bitmap& bitmap, bool grey = false);

/// A 24-bit BMP file of `bitmap` (alpha dropped).
Data makeBmp(const platform::Bitmap& bitmap);

/// A 16 x 8 greyscale baseline JPEG, black on the left half and white on the
/// right, with an EXIF orientation tag when `orientation` is given (written
/// big-endian or little-endian).
Data makeJpeg(std::optional<int> orientation, bool bigEndianExif = true);

/// Image files of a few dozen bytes whose headers claim `width` x `height`
/// pixels while their data is missing or cut short: what an image bomb shows
/// a decoder. The PNG, TIFF and BMP are 8-bit grey or 24-bit colour; the JPEG
/// is makeJpeg's with its frame size changed; the WebP is lossless (at most
/// 16,384 on a side); the GIF has `frames` frames of that size.
Data pngClaiming(std::uint32_t width, std::uint32_t height);
Data jpegClaiming(std::uint16_t width, std::uint16_t height);
Data webpClaiming(std::uint32_t width, std::uint32_t height);
Data tiffClaiming(std::uint32_t width, std::uint32_t height);
Data gifClaiming(std::uint16_t width, std::uint16_t height, int frames = 1);
Data bmpClaiming(std::int32_t width, std::int32_t height);

/// A bitmap of one colour.
platform::Bitmap filledBitmap(int width, int height, std::uint8_t grey, std::uint8_t alpha = 255);

/// Renders `page` (which must have a text layer or drawing) to a bitmap of
/// the given size through the PDF renderer.
platform::Bitmap renderedPage(const PdfPage& page, int width, int height);

}  // namespace yelk::testing
