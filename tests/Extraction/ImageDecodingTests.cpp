/*
 * Exercises makeThumbnail, which decodes image bytes into an upright RGBA bitmap no larger than a
 * given side. The tests cover turning a JPEG by its EXIF orientation, lossless PNG and BMP
 * decoding, compositing transparency over white, and shrinking. They also check that non-images
 * and images whose headers claim too many pixels are refused with ImageDecodingError. Every input
 * is built byte by byte by the fixtures, and the helpers below read and write pixels assuming rows
 * packed at four bytes per pixel. The image-bomb test measures memory through peakMemoryGrowth to
 * show that the refusal happens before any large allocation.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Fixtures.hpp"
#include "Platform/ImageDecoding.hpp"
#include "Support/PeakMemory.hpp"

using namespace yelk;
using platform::Bitmap;
using platform::ImageDecodingError;
using platform::makeThumbnail;
using yelk::testing::filledBitmap;
using yelk::testing::makeBmp;
using yelk::testing::makeJpeg;
using yelk::testing::makePng;
using ::testing::HasSubstr;

namespace {

// Reads channel 0 of the RGBA pixel at (x, y) in a row-major buffer. For example, (2, 4) in a
// 16-wide bitmap is byte (4 * 16 + 2) * 4 = 264. The cast to size_t comes before the
// multiplication, so the index of a large bitmap does not overflow int.
std::uint8_t red(const Bitmap& bitmap, int x, int y) {
    return bitmap.pixels[(static_cast<std::size_t>(y) * bitmap.width + x) * 4];
}

// Writes the same grey to red, green and blue and sets the alpha, so channel 0 alone tells a
// pixel's grey.
void setGrey(Bitmap& bitmap, int x, int y, std::uint8_t grey, std::uint8_t alpha = 255) {
    auto* pixel = &bitmap.pixels[(static_cast<std::size_t>(y) * bitmap.width + x) * 4];
    pixel[0] = pixel[1] = pixel[2] = grey;
    pixel[3] = alpha;
}

}  // namespace

// The fixture JPEG is 16 x 8, black on its left half: after turning, the
// black half must lie where the EXIF orientation puts the stored left edge.
TEST(ImageDecoding, JpegIsTurnedByItsExifOrientation) {
    // Where the fixture's black half must end up: left or right on a landscape result, top or
    // bottom on a portrait one.
    enum Side { left, right, top, bottom };
    struct Case {
        std::optional<int> orientation;
        bool bigEndian;
        int width, height;
        Side black;
    } cases[] = {
        {std::nullopt, true, 16, 8, left}, {1, true, 16, 8, left},   {2, false, 16, 8, right},
        {3, true, 16, 8, right},           {4, false, 16, 8, left},  {5, true, 8, 16, top},
        {6, false, 8, 16, top},            {6, true, 8, 16, top},    {7, true, 8, 16, bottom},
        {8, false, 8, 16, bottom},         {9, true, 16, 8, left},   {0, false, 16, 8, left},
    };
    // The cases cover orientations 1 to 8, no tag, both EXIF byte orders for orientation 6, and
    // the values 9 and 0, which are expected to leave the picture unturned.
    for (const auto& c : cases) {
        auto name = "orientation " + (c.orientation ? std::to_string(*c.orientation) : "none") +
                    (c.bigEndian ? " big-endian" : " little-endian");
        // 3000 is far above 16, so no shrinking happens and only the orientation changes the size.
        auto bitmap = makeThumbnail(makeJpeg(c.orientation, c.bigEndian), 3000);
        ASSERT_EQ(bitmap.width, c.width) << name;
        ASSERT_EQ(bitmap.height, c.height) << name;
        // The probes run along the long side: a 16 x 8 result is probed at x 2 and 13 on row 4,
        // and an 8 x 16 one at y 2 and 13 on column 4.
        int last = std::max(c.width, c.height) - 1;
        bool landscape = c.width > c.height;
        // A pixel well inside the first and the second half.
        auto firstHalf = landscape ? red(bitmap, 2, 4) : red(bitmap, 4, 2);
        auto secondHalf = landscape ? red(bitmap, last - 2, 4) : red(bitmap, 4, last - 2);
        bool blackFirst = c.black == left || c.black == top;
        // The loose bounds of 30 and 225 allow for the blur that lossy JPEG decoding leaves near
        // the edge between the halves.
        EXPECT_LT(blackFirst ? firstHalf : secondHalf, 30) << name;
        EXPECT_GT(blackFirst ? secondHalf : firstHalf, 225) << name;
    }
}

// White with black in two opposite corners, (0, 0) and (4, 2), so a mirrored or flipped decode
// would move a corner. The width of 5 gives 15-byte BMP rows that need padding to 16.
TEST(ImageDecoding, DecodesPngAndBmp) {
    auto picture = filledBitmap(5, 3, 255);
    setGrey(picture, 0, 0, 0);
    setGrey(picture, 4, 2, 0);
    for (const auto& [name, bytes] : {std::pair{"PNG colour", makePng(picture)}, std::pair{"PNG grey", makePng(picture, true)},
                                      std::pair{"BMP", makeBmp(picture)}}) {
        // The comparison is exact: the grey PNG must be expanded to equal R, G and B with alpha
        // 255, and the BMP must regain the alpha it does not store.
        auto bitmap = makeThumbnail(bytes, 3000);
        ASSERT_EQ(bitmap.width, 5) << name;
        ASSERT_EQ(bitmap.height, 3) << name;
        EXPECT_EQ(bitmap.pixels, picture.pixels) << name;
    }
}

// Black at alpha 128 over white gives 255 * (1 - 128 / 255) = 127, which is checked to within 2.
// Fully transparent pixels become white.
TEST(ImageDecoding, TransparencyIsCompositedOverWhite) {
    auto picture = filledBitmap(4, 2, 0, 0);  // transparent black
    setGrey(picture, 1, 0, 0, 255);           // opaque black
    setGrey(picture, 2, 0, 0, 128);           // half-transparent black
    auto bitmap = makeThumbnail(makePng(picture), 3000);
    EXPECT_EQ(red(bitmap, 0, 0), 255);
    EXPECT_EQ(red(bitmap, 1, 0), 0);
    EXPECT_NEAR(red(bitmap, 2, 0), 127, 2);
    EXPECT_EQ(red(bitmap, 3, 1), 255);
    // Once composited, every pixel in the result is opaque.
    for (std::size_t i = 3; i < bitmap.pixels.size(); i += 4) ASSERT_EQ(bitmap.pixels[i], 255) << "opaque";
}

// Traces: 40 x 10 at a limit of 20 scales by 0.5 to 20 x 5. 21 x 7 gives 7 * 20 / 21 = 6.67,
// expected as 7. 300 x 1 keeps one row rather than zero. 30 x 20 with a limit of 100 is not
// enlarged.
TEST(ImageDecoding, ThumbnailsShrinkTheLongerSideAndNeverEnlarge) {
    struct Case {
        int width, height, maxPixelSize, expectedWidth, expectedHeight;
    } cases[] = {
        {40, 10, 20, 20, 5}, {10, 40, 20, 5, 20}, {30, 20, 100, 30, 20}, {20, 20, 20, 20, 20}, {21, 7, 20, 20, 7},
        {300, 1, 30, 30, 1},
    };
    for (const auto& c : cases) {
        auto bitmap = makeThumbnail(makePng(filledBitmap(c.width, c.height, 90), true), c.maxPixelSize);
        EXPECT_EQ(bitmap.width, c.expectedWidth) << c.width << "x" << c.height;
        EXPECT_EQ(bitmap.height, c.expectedHeight) << c.width << "x" << c.height;
        // The pixel buffer must match bytesPerRow times height after resizing.
        EXPECT_EQ(bitmap.pixels.size(), bitmap.bytesPerRow() * bitmap.height);
        EXPECT_NEAR(red(bitmap, 0, 0), 90, 2) << "content kept";
    }
}

// Each case must throw rather than give a partial or empty bitmap.
TEST(ImageDecoding, RefusesBytesThatAreNoImage) {
    auto png = makePng(filledBitmap(64, 64, 200));
    auto jpeg = makeJpeg(6);
    // The 64 x 64 PNG uses stored deflate blocks, so its data runs to about 16 KB and a cut at 200
    // bytes lands inside it.
    std::pair<const char*, Data> cases[] = {
        {"empty", {}},
        {"text", Data{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'}},
        {"PNG signature only", Data(png.begin(), png.begin() + 8)},
        {"PNG cut in its data", Data(png.begin(), png.begin() + 200)},
        {"JPEG headers only", Data(jpeg.begin(), jpeg.end() - 5)},
        {"PDF", Data{'%', 'P', 'D', 'F', '-', '1', '.', '4', '\n'}},
    };
    for (const auto& [name, bytes] : cases) {
        EXPECT_THROW(makeThumbnail(bytes, 3000), ImageDecodingError) << name;
    }
}

// Image bombs: a few dozen bytes whose headers claim more pixels than may be
// decoded. Each is refused from its headers alone, so the memory in use
// hardly rises; before, decoding one allocated the whole claimed bitmap.
TEST(ImageDecoding, ImagesClaimingTooManyPixelsAreRefusedBeforeDecoding) {
    using namespace yelk::testing;
    // Judged by these cases, the limit is 8,192 x 8,192 = 67,108,864 pixels summed over all
    // frames. Five 4,000 x 4,000 GIF frames give 80,000,000 pixels and are refused, though each
    // frame alone is under the limit. The BMP's negative height marks top-down rows and must count
    // as 10,000.
    struct Case {
        const char* name;
        Data bytes;
    } cases[] = {
        {"PNG", pngClaiming(10'000, 10'000)},
        {"PNG a million pixels wide", pngClaiming(1'000'000, 1'000'000)},
        {"JPEG", jpegClaiming(10'000, 10'000)},
        {"WebP", webpClaiming(16'384, 16'384)},
        {"TIFF", tiffClaiming(10'000, 10'000)},
        {"GIF", gifClaiming(10'000, 10'000)},
        {"GIF of frames each within the limit", gifClaiming(4'000, 4'000, 5)},
        {"BMP stored from the top", bmpClaiming(10'000, -10'000)},
        {"just over the limit", pngClaiming(8'193, 8'192)},
    };
    for (const auto& c : cases) {
        std::string message;
        // The lambda swallows the expected error, so an image that decodes without throwing leaves
        // message empty and fails the substring check below.
        auto growth = peakMemoryGrowth([&] {
            try {
                makeThumbnail(c.bytes, 3000);
            } catch (const ImageDecodingError& error) {
                message = error.what();
            }
        });
        EXPECT_THAT(message, HasSubstr("too large")) << c.name;
        // peakMemoryGrowth may give no value, and then only the message is checked. 32 << 20 is 32
        // MiB, against the 400,000,000 bytes a 10,000 x 10,000 RGBA bitmap would take.
        if (growth) {
            EXPECT_LT(*growth, 32 << 20) << c.name;
        }
    }

    // At the limit the claim is taken, and decoding fails on the missing data.
    std::string message;
    try {
        // Exactly at the limit the size check passes, so the different message shows that the
        // headers are checked before the data is read.
        makeThumbnail(pngClaiming(8'192, 8'192), 3000);
    } catch (const ImageDecodingError& error) {
        message = error.what();
    }
    EXPECT_THAT(message, HasSubstr("could not be read"));
}
