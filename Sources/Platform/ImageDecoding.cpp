#include "Platform/ImageDecoding.hpp"

#include <leptonica/allheaders.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace yelk::platform {

namespace {

struct PixDeleter {
    void operator()(PIX* pix) const { pixDestroy(&pix); }
};
using PixPtr = std::unique_ptr<PIX, PixDeleter>;

// Leptonica reports every refused file on stderr; the caller gets our
// exception instead.
void silenceLeptonica() {
    static std::once_flag once;
    std::call_once(once, [] {
        setMsgSeverity(L_SEVERITY_NONE);
        leptSetStderrHandler([](const char*) {});
    });
}

PixPtr checked(PIX* pix) {
    if (!pix) throw ImageDecodingError("The image could not be processed.");
    return PixPtr(pix);
}

class Reader {
public:
    Reader(const Data& bytes, std::size_t start, std::size_t end, bool bigEndian)
        : bytes_(bytes), start_(start), end_(end), bigEndian_(bigEndian) {}

    // A 16- or 32-bit number at `offset` from the start; nothing past the end.
    std::optional<std::uint32_t> number(std::size_t offset, int size) const {
        if (offset > end_ - start_ || static_cast<std::size_t>(size) > end_ - start_ - offset) return std::nullopt;
        std::uint32_t value = 0;
        for (int i = 0; i < size; ++i) {
            std::uint32_t byte = bytes_[start_ + offset + (bigEndian_ ? i : size - 1 - i)];
            value = (value << 8) | byte;
        }
        return value;
    }

private:
    const Data& bytes_;
    std::size_t start_, end_;
    bool bigEndian_;
};

// The EXIF orientation (1 to 8) of a JPEG file, 1 when it has none.
int jpegOrientation(const Data& bytes) {
    constexpr int upright = 1;
    if (bytes.size() < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8) return upright;
    std::size_t pos = 2;
    while (pos + 4 <= bytes.size()) {
        if (bytes[pos] != 0xFF) return upright;
        std::uint8_t marker = bytes[pos + 1];
        if (marker == 0xFF) {  // fill byte
            ++pos;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) return upright;  // image data begins: no more headers
        std::size_t length = (std::size_t{bytes[pos + 2]} << 8) | bytes[pos + 3];
        if (length < 2 || pos + 2 + length > bytes.size()) return upright;
        std::size_t body = pos + 4, end = pos + 2 + length;
        static constexpr std::uint8_t exifHeader[] = {'E', 'x', 'i', 'f', 0, 0};
        if (marker == 0xE1 && end - body >= 14 && std::equal(std::begin(exifHeader), std::end(exifHeader), bytes.begin() + body)) {
            std::size_t tiff = body + 6;
            bool bigEndian;
            if (bytes[tiff] == 'M' && bytes[tiff + 1] == 'M') bigEndian = true;
            else if (bytes[tiff] == 'I' && bytes[tiff + 1] == 'I') bigEndian = false;
            else return upright;
            Reader reader(bytes, tiff, end, bigEndian);
            auto ifd = reader.number(4, 4);
            auto count = ifd ? reader.number(*ifd, 2) : std::nullopt;
            if (!count) return upright;
            for (std::uint32_t i = 0; i < *count; ++i) {
                std::size_t entry = *ifd + 2 + std::size_t{i} * 12;
                auto tag = reader.number(entry, 2);
                if (!tag) return upright;
                if (*tag != 0x0112) continue;
                auto type = reader.number(entry + 2, 2);
                auto value = reader.number(entry + 8, 2);
                if (type != 3u || !value || *value < 1 || *value > 8) return upright;
                return static_cast<int>(*value);
            }
            return upright;
        }
        pos = end;
    }
    return upright;
}

// Turns a decoded image the way its EXIF orientation says it is to be shown.
PixPtr applyOrientation(PixPtr pix, int orientation) {
    switch (orientation) {
    case 2: return checked(pixFlipLR(nullptr, pix.get()));
    case 3: return checked(pixRotateOrth(pix.get(), 2));
    case 4: return checked(pixFlipTB(nullptr, pix.get()));
    case 5: {  // transposed: a quarter turn clockwise, then mirrored
        auto turned = checked(pixRotateOrth(pix.get(), 1));
        return checked(pixFlipLR(nullptr, turned.get()));
    }
    case 6: return checked(pixRotateOrth(pix.get(), 1));
    case 7: {  // transversed: a quarter turn clockwise, then upside down
        auto turned = checked(pixRotateOrth(pix.get(), 1));
        return checked(pixFlipTB(nullptr, turned.get()));
    }
    case 8: return checked(pixRotateOrth(pix.get(), 3));
    default: return pix;
    }
}

// The pixels giflib allocates for a GIF: it decodes every frame, each into
// a buffer of its own size. Walks the blocks up to the trailer or to where
// the decoder would stop with an error.
std::uint64_t gifPixels(const Data& bytes) {
    Reader reader(bytes, 0, bytes.size(), false);
    auto colourTableSize = [](std::uint32_t flags) -> std::size_t {
        return (flags & 0x80) ? 3 * (std::size_t{2} << (flags & 0x07)) : 0;
    };
    // Skips a chain of data sub-blocks; nothing when it runs past the end.
    auto skipSubBlocks = [&](std::size_t pos) -> std::optional<std::size_t> {
        while (auto length = reader.number(pos, 1)) {
            pos += 1 + *length;
            if (*length == 0) return pos;
        }
        return std::nullopt;
    };
    std::uint64_t total = 0;
    auto screenFlags = reader.number(10, 1);
    if (!screenFlags) return total;
    std::size_t pos = 13 + colourTableSize(*screenFlags);
    while (auto kind = reader.number(pos, 1)) {
        std::optional<std::size_t> next;
        if (*kind == 0x2C) {  // an image: its descriptor, colour table, code size and data
            auto width = reader.number(pos + 5, 2);
            auto height = reader.number(pos + 7, 2);
            auto flags = reader.number(pos + 9, 1);
            if (!width || !height || !flags) break;
            total += std::uint64_t{*width} * *height;
            next = skipSubBlocks(pos + 10 + colourTableSize(*flags) + 1);
        } else if (*kind == 0x21) {  // an extension: its label, then its data
            next = skipSubBlocks(pos + 2);
        }
        if (!next) break;  // the trailer, or what the decoder refuses
        pos = *next;
    }
    return total;
}

// The pixels of a BMP: Leptonica's header reader decodes the whole image to
// learn them, so the header is read here. Nothing when it is cut short.
std::optional<std::uint64_t> bmpPixels(const Data& bytes) {
    Reader reader(bytes, 0, bytes.size(), false);
    auto headerSize = reader.number(14, 4);
    if (!headerSize) return std::nullopt;
    const bool core = *headerSize == 12;  // the old header with 16-bit sizes
    auto width = reader.number(18, core ? 2 : 4);
    auto height = reader.number(core ? 20 : 22, core ? 2 : 4);
    if (!width || !height) return std::nullopt;
    // A negative height stands for rows stored from the top.
    auto magnitude = [core](std::uint32_t value) -> std::uint64_t {
        if (core) return value;
        auto signedValue = static_cast<std::int32_t>(value);
        return static_cast<std::uint64_t>(std::abs(static_cast<std::int64_t>(signedValue)));
    };
    return magnitude(*width) * magnitude(*height);
}

// How many pixels decoding `bytes` of `format` allocates, from the headers
// alone; nothing when they cannot be read.
std::optional<std::uint64_t> claimedPixels(const Data& bytes, l_int32 format) {
    if (format == IFF_GIF) return gifPixels(bytes);
    if (format == IFF_BMP) return bmpPixels(bytes);
    l_int32 width = 0, height = 0;
    if (pixReadHeaderMem(bytes.data(), bytes.size(), nullptr, &width, &height, nullptr, nullptr, nullptr) != 0 ||
        width <= 0 || height <= 0) {
        return std::nullopt;
    }
    return std::uint64_t(width) * std::uint64_t(height);
}

Bitmap bitmapOf(PIX* pix) {
    Bitmap bitmap;
    bitmap.width = static_cast<int>(pixGetWidth(pix));
    bitmap.height = static_cast<int>(pixGetHeight(pix));
    bitmap.pixels.resize(bitmap.bytesPerRow() * static_cast<std::size_t>(bitmap.height));
    const l_uint32* data = pixGetData(pix);
    auto wordsPerLine = static_cast<std::size_t>(pixGetWpl(pix));
    auto* out = bitmap.pixels.data();
    for (int y = 0; y < bitmap.height; ++y) {
        const l_uint32* line = data + static_cast<std::size_t>(y) * wordsPerLine;
        for (int x = 0; x < bitmap.width; ++x) {
            l_uint32 word = line[x];
            *out++ = static_cast<std::uint8_t>(word >> L_RED_SHIFT);
            *out++ = static_cast<std::uint8_t>(word >> L_GREEN_SHIFT);
            *out++ = static_cast<std::uint8_t>(word >> L_BLUE_SHIFT);
            *out++ = 255;
        }
    }
    return bitmap;
}

}  // namespace

Bitmap makeThumbnail(const Data& bytes, int maxPixelSize) {
    silenceLeptonica();
    if (maxPixelSize < 1) throw std::invalid_argument("A thumbnail needs a size of at least one pixel.");
    const char* unreadable = "The image could not be read: its format is unknown or the file is damaged.";
    // Leptonica tells formats apart by their first 12 bytes.
    if (bytes.size() < 12) throw ImageDecodingError(unreadable);
    l_int32 format = IFF_UNKNOWN;
    findFileFormatBuffer(bytes.data(), &format);
    auto pixels = claimedPixels(bytes, format);
    if (!pixels) throw ImageDecodingError(unreadable);
    if (*pixels > kMaximumDecodedPixels) {
        throw ImageDecodingError("The image is too large to read: it has more than " +
                                 std::to_string(kMaximumDecodedPixels) + " pixels.");
    }

    PixPtr pix(pixReadMem(bytes.data(), bytes.size()));
    if (!pix) throw ImageDecodingError(unreadable);
    if (format == IFF_JFIF_JPEG) pix = applyOrientation(std::move(pix), jpegOrientation(bytes));

    // Every depth and colour map becomes 32-bit colour; an alpha channel is
    // composited over white.
    bool hasAlpha = pixGetDepth(pix.get()) == 32 && pixGetSpp(pix.get()) == 4;
    pix = checked(pixConvertTo32(pix.get()));
    if (hasAlpha) pix = checked(pixAlphaBlendUniform(pix.get(), 0xFFFFFF00));

    auto width = static_cast<double>(pixGetWidth(pix.get()));
    auto height = static_cast<double>(pixGetHeight(pix.get()));
    double longer = std::max(width, height);
    if (longer > maxPixelSize) {
        double scale = maxPixelSize / longer;
        auto scaledWidth = std::max(1, static_cast<int>(std::lround(width * scale)));
        auto scaledHeight = std::max(1, static_cast<int>(std::lround(height * scale)));
        pix = checked(pixScaleToSize(pix.get(), scaledWidth, scaledHeight));
    }
    return bitmapOf(pix.get());
}

}  // namespace yelk::platform
