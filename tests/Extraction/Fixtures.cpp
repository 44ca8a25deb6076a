/*
 * Builds small test files byte by byte, so extraction tests control exactly what a parser meets:
 * PDFs with text, images and an optional lock, PNG, BMP and JPEG images with real pixels, and
 * headers that claim a size their data does not back. The PNG writers rely on the local CRC-32 and
 * stored-block zlib helpers, and every binary builder shares the big- and little-endian appenders.
 * renderedPage builds a one-page PDF and renders it through the platform's PdfDocument, so images
 * of printed words come from the same PDF writer.
 */
#include "Fixtures.hpp"

#include <array>
#include <cstdio>
#include <stdexcept>

#include "Platform/PdfDocument.hpp"

namespace yelk::testing {

namespace {

void appendBigEndian(Data& out, std::uint32_t value, int size) {
    // Writes the low size bytes of value, most significant first; e.g. 0x0102 with size 2 gives 01
    // 02, and higher bytes are dropped.
    for (int i = size - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void appendLittleEndian(Data& out, std::uint32_t value, int size) {
    // Least significant byte first: 0x0102 with size 2 gives 02 01.
    for (int i = 0; i < size; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::uint32_t crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc = 0) {
    // The 256-entry lookup table is built once, on the first call, by applying the bitwise CRC-32
    // step eight times to each byte value.
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    // Inverting on entry and exit lets an earlier result be passed back in as crc to continue over
    // more bytes; the default 0 starts a fresh checksum.
    crc = ~crc;
    for (std::size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

void appendChunk(Data& png, const char* type, const Data& body) {
    // A PNG chunk is the body length, then type and body, then a CRC over type and body only,
    // which is why those two are joined in typed first.
    appendBigEndian(png, static_cast<std::uint32_t>(body.size()), 4);
    Data typed(type, type + 4);
    typed.insert(typed.end(), body.begin(), body.end());
    png.insert(png.end(), typed.begin(), typed.end());
    appendBigEndian(png, crc32(typed.data(), typed.size()), 4);
}

// A zlib stream of `raw` in stored blocks.
Data zlibStored(const Data& raw) {
    // Every block is stored uncompressed, so the output is the input plus five bytes per block and
    // six overall for the header and checksum.
    Data out{0x78, 0x01};
    std::size_t pos = 0;
    // A do-while, so an empty input still writes one final, empty block; longer input is split,
    // e.g. 70000 bytes gives blocks of 65535 and 4465.
    do {
        std::size_t length = std::min<std::size_t>(65535, raw.size() - pos);
        bool last = pos + length == raw.size();
        out.push_back(last ? 1 : 0);
        out.push_back(static_cast<std::uint8_t>(length));
        out.push_back(static_cast<std::uint8_t>(length >> 8));
        // The block header holds the length and its one's complement, each as two little-endian
        // bytes.
        out.push_back(static_cast<std::uint8_t>(~length));
        out.push_back(static_cast<std::uint8_t>(~length >> 8));
        out.insert(out.end(), raw.begin() + static_cast<std::ptrdiff_t>(pos),
                   raw.begin() + static_cast<std::ptrdiff_t>(pos + length));
        pos += length;
    } while (pos < raw.size());
    // The trailer is the Adler-32 checksum of the uncompressed data, written big-endian with the
    // sum b in the high half.
    std::uint32_t a = 1, b = 0;
    for (auto byte : raw) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    appendBigEndian(out, (b << 16) | a, 4);
    return out;
}

std::string format(const char* pattern, double a, double b, double c) {
    char buffer[200];
    std::snprintf(buffer, sizeof buffer, pattern, a, b, c);
    return buffer;
}

}  // namespace

std::string pdfText(const std::string& line, double size, double x, double y) {
    // Example: pdfText("Hi", 24, 72, 700) gives "BT /F1 24 Tf 72 700 Td (Hi) Tj ET\n", drawing in
    // font F1, which makePdf gives every page.
    return format("BT /F1 %g Tf %g %g Td (", size, x, y) + line + ") Tj ET\n";
}

Data makePdf(const std::vector<PdfPage>& pages, bool locked) {
    // Objects 1 catalog, 2 page tree, 3 font, then for each page: the page,
    // its content and, when it has one, its image; the encryption last.
    std::vector<std::string> objects(3);
    std::string kids;
    for (const auto& page : pages) {
        // The page number is taken before its objects are pushed: a first page is 4 and its
        // content 5; if it has an image that is 6, and the next page is 7.
        auto pageNumber = objects.size() + 1;
        kids += std::to_string(pageNumber) + " 0 R ";
        std::string resources = "/Font << /F1 3 0 R >>";
        // pageNumber + 2 is the image only because the content object is pushed right before it
        // below.
        if (page.image) resources += " /XObject << /Im1 " + std::to_string(pageNumber + 2) + " 0 R >>";
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [" + page.mediaBox + "] /Resources << " +
                          resources + " >> /Contents " + std::to_string(pageNumber + 1) + " 0 R " + page.extra +
                          " >>");
        objects.push_back("<< /Length " + std::to_string(page.content.size()) + " >>\nstream\n" + page.content +
                          "\nendstream");
        if (page.image) {
            const auto& image = *page.image;
            objects.push_back("<< /Type /XObject /Subtype /Image /Width " + std::to_string(image.width) +
                              " /Height " + std::to_string(image.height) +
                              " /ColorSpace /DeviceGray /BitsPerComponent 8 /Length " +
                              std::to_string(image.grey.size()) + " >>\nstream\n" +
                              std::string(image.grey.begin(), image.grey.end()) + "\nendstream");
        }
    }
    // The first three slots are filled only now because the page tree needs the kids collected in
    // the loop.
    objects[0] = "<< /Type /Catalog /Pages 2 0 R >>";
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>";
    objects[2] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
    std::string trailerExtra;
    if (locked) {
        // Standard security, revision 2: a user password entry that the empty
        // password does not match.
        std::string filler(64, 'A');
        objects.push_back("<< /Filter /Standard /V 1 /R 2 /Length 40 /P -4 /O <" + filler + "> /U <" + filler + "> >>");
        // After push_back the size equals the new object's 1-based number, so it names the
        // encryption dictionary.
        trailerExtra = " /Encrypt " + std::to_string(objects.size()) +
                       " 0 R /ID [<0123456789ABCDEF0123456789ABCDEF> <0123456789ABCDEF0123456789ABCDEF>]";
    }

    std::string pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // Each offset is where that object's "N 0 obj" line starts, which the cross-reference
        // table must give exactly.
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    auto xref = pdf.size();
    // The count includes object 0, the free head of the list, hence objects.size() + 1 here and in
    // /Size.
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (auto offset : offsets) {
        char line[24];
        // Each entry is exactly 20 bytes (ten-digit offset, generation, flag, space and newline),
        // as the fixed-width table needs; the buffer holds that plus the terminator.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R" + trailerExtra +
           " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return Data(pdf.begin(), pdf.end());
}

Data makePng(const platform::Bitmap& bitmap, bool grey) {
    Data png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Data header;
    appendBigEndian(header, static_cast<std::uint32_t>(bitmap.width), 4);
    appendBigEndian(header, static_cast<std::uint32_t>(bitmap.height), 4);
    // Bit depth 8, colour type 0 for grey or 6 for RGBA, then default compression, filter and no
    // interlace.
    header.insert(header.end(), {8, static_cast<std::uint8_t>(grey ? 0 : 6), 0, 0, 0});
    appendChunk(png, "IHDR", header);
    Data raw;
    raw.reserve((bitmap.bytesPerRow() + 1) * static_cast<std::size_t>(bitmap.height));
    for (int y = 0; y < bitmap.height; ++y) {
        raw.push_back(0);  // no filter
        auto row = bitmap.pixels.begin() + static_cast<std::ptrdiff_t>(y * bitmap.bytesPerRow());
        if (grey) {
            // Grey keeps only the first byte of each 4-byte pixel.
            for (int x = 0; x < bitmap.width; ++x) raw.push_back(row[x * 4]);
        } else {
            raw.insert(raw.end(), row, row + static_cast<std::ptrdiff_t>(bitmap.bytesPerRow()));
        }
    }
    appendChunk(png, "IDAT", zlibStored(raw));
    appendChunk(png, "IEND", {});
    return png;
}

Data makeBmp(const platform::Bitmap& bitmap) {
    // Rows of 3 bytes per pixel are padded to a multiple of 4; e.g. width 5 gives 15 bytes,
    // rounded up to 16.
    auto rowSize = (static_cast<std::uint32_t>(bitmap.width) * 3 + 3) / 4 * 4;
    auto imageSize = rowSize * static_cast<std::uint32_t>(bitmap.height);
    Data bmp{'B', 'M'};
    appendLittleEndian(bmp, 54 + imageSize, 4);
    appendLittleEndian(bmp, 0, 4);
    appendLittleEndian(bmp, 54, 4);
    appendLittleEndian(bmp, 40, 4);
    appendLittleEndian(bmp, static_cast<std::uint32_t>(bitmap.width), 4);
    appendLittleEndian(bmp, static_cast<std::uint32_t>(bitmap.height), 4);  // rows from the bottom
    appendLittleEndian(bmp, 1, 2);
    appendLittleEndian(bmp, 24, 2);
    appendLittleEndian(bmp, 0, 4);
    appendLittleEndian(bmp, imageSize, 4);
    appendLittleEndian(bmp, 2835, 4);
    appendLittleEndian(bmp, 2835, 4);
    appendLittleEndian(bmp, 0, 4);
    appendLittleEndian(bmp, 0, 4);
    // A positive height means the bottom row is stored first, so y runs from the last row up.
    for (int y = bitmap.height - 1; y >= 0; --y) {
        auto start = bmp.size();
        for (int x = 0; x < bitmap.width; ++x) {
            const auto* pixel = &bitmap.pixels[static_cast<std::size_t>(y) * bitmap.bytesPerRow() + x * 4u];
            // Writes each pixel's third, second and first byte; the fourth is dropped.
            bmp.insert(bmp.end(), {pixel[2], pixel[1], pixel[0]});
        }
        bmp.resize(start + rowSize, 0);
    }
    return bmp;
}

platform::Bitmap filledBitmap(int width, int height, std::uint8_t grey, std::uint8_t alpha) {
    platform::Bitmap bitmap;
    bitmap.width = width;
    bitmap.height = height;
    // Every pixel gets the same grey in its first three bytes plus the given alpha.
    for (int i = 0; i < width * height; ++i) bitmap.pixels.insert(bitmap.pixels.end(), {grey, grey, grey, alpha});
    return bitmap;
}

Data makeJpeg(std::optional<int> orientation, bool bigEndianExif) {
    Data jpeg{0xFF, 0xD8};
    if (orientation) {
        Data exif{'E', 'x', 'i', 'f', 0, 0};
        auto value = static_cast<std::uint8_t>(*orientation);
        if (bigEndianExif) {
            exif.insert(exif.end(), {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, value, 0, 0,
                                     0, 0, 0, 0});
        } else {
            exif.insert(exif.end(), {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, value, 0, 0, 0,
                                     0, 0, 0, 0});
        }
        jpeg.insert(jpeg.end(), {0xFF, 0xE1});
        // The segment length counts its own two bytes as well as the Exif payload, hence the + 2.
        appendBigEndian(jpeg, static_cast<std::uint32_t>(exif.size() + 2), 2);
        jpeg.insert(jpeg.end(), exif.begin(), exif.end());
    }
    // Quantisation: 8 everywhere.
    jpeg.insert(jpeg.end(), {0xFF, 0xDB, 0, 67, 0});
    jpeg.insert(jpeg.end(), 64, 8);
    // Frame: 8 bits, 8 rows, 16 columns, one component.
    jpeg.insert(jpeg.end(), {0xFF, 0xC0, 0, 11, 8, 0, 8, 0, 16, 1, 1, 0x11, 0});
    // Huffman tables of one code each ("0"): DC category 8, AC end of block.
    for (std::uint8_t tableClass : {0x00, 0x10}) {
        jpeg.insert(jpeg.end(), {0xFF, 0xC4, 0, 20, tableClass, 1});
        jpeg.insert(jpeg.end(), 15, 0);
        jpeg.push_back(tableClass == 0 ? 8 : 0);
    }
    // Scan: DC differences -128 (black) then +255 (white), each block ended
    // at once: 0 01111111 0 | 0 11111111 0, padded with ones.
    jpeg.insert(jpeg.end(), {0xFF, 0xDA, 0, 8, 1, 1, 0x00, 0, 63, 0});
    jpeg.insert(jpeg.end(), {0x3F, 0x9F, 0xEF});
    jpeg.insert(jpeg.end(), {0xFF, 0xD9});
    return jpeg;
}

// The header may claim any size while the data holds only 64 zero bytes, so a reader must judge
// the claim from the header alone.
Data pngClaiming(std::uint32_t width, std::uint32_t height) {
    Data png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Data header;
    appendBigEndian(header, width, 4);
    appendBigEndian(header, height, 4);
    header.insert(header.end(), {8, 0, 0, 0, 0});
    appendChunk(png, "IHDR", header);
    appendChunk(png, "IDAT", zlibStored(Data(64, 0)));
    appendChunk(png, "IEND", {});
    return png;
}

Data jpegClaiming(std::uint16_t width, std::uint16_t height) {
    Data jpeg = makeJpeg(std::nullopt);
    // The frame header follows the start (2 bytes) and the quantisation table (69).
    std::size_t frame = 2 + 69;
    // Throws if makeJpeg's layout moves, so bytes are never patched at the wrong place.
    if (jpeg[frame] != 0xFF || jpeg[frame + 1] != 0xC0) throw std::logic_error("the JPEG fixture changed");
    // Height then width follow the marker, length and precision bytes, each big-endian at offsets
    // 5 to 8 of the frame.
    jpeg[frame + 5] = static_cast<std::uint8_t>(height >> 8);
    jpeg[frame + 6] = static_cast<std::uint8_t>(height);
    jpeg[frame + 7] = static_cast<std::uint8_t>(width >> 8);
    jpeg[frame + 8] = static_cast<std::uint8_t>(width);
    return jpeg;
}

Data webpClaiming(std::uint32_t width, std::uint32_t height) {
    // The lossless header: signature 0x2F, then width - 1 and height - 1 in
    // 14 bits each, no alpha, version 0; then a little of what would be data.
    std::uint32_t bits = (width - 1) | ((height - 1) << 14);
    Data chunk{0x2F};
    appendLittleEndian(chunk, bits, 4);
    chunk.insert(chunk.end(), 16, 0);
    Data webp{'R', 'I', 'F', 'F'};
    // The RIFF size counts "WEBP" plus the chunk header and the chunk.
    appendLittleEndian(webp, static_cast<std::uint32_t>(4 + 8 + chunk.size()), 4);
    webp.insert(webp.end(), {'W', 'E', 'B', 'P', 'V', 'P', '8', 'L'});
    appendLittleEndian(webp, static_cast<std::uint32_t>(chunk.size()), 4);
    webp.insert(webp.end(), chunk.begin(), chunk.end());
    return webp;
}

Data tiffClaiming(std::uint32_t width, std::uint32_t height) {
    Data tiff{'I', 'I', 42, 0};
    appendLittleEndian(tiff, 8, 4);  // the first directory
    struct Entry {
        std::uint16_t tag, type;
        std::uint32_t value;
    };
    constexpr std::uint16_t shortType = 3, longType = 4;
    const Entry entries[] = {
        {256, longType, width},  {257, longType, height}, {258, shortType, 8}, {259, shortType, 1},
        {262, shortType, 1},     {273, longType, 0},      {277, shortType, 1}, {278, longType, height},
        {279, longType, 16},
    };
    // The strip data follows the header (8), entry count (2), 12 bytes per entry and the
    // next-directory link (4): 8 + 2 + 9 × 12 + 4 = 122.
    const std::uint32_t dataOffset = 8 + 2 + std::size(entries) * 12 + 4;
    appendLittleEndian(tiff, std::size(entries), 2);
    for (const auto& entry : entries) {
        appendLittleEndian(tiff, entry.tag, 2);
        appendLittleEndian(tiff, entry.type, 2);
        appendLittleEndian(tiff, 1, 4);
        // Tag 273 gets the computed data offset; short values fill 2 bytes and are padded by 2
        // more, so every value field is 4 bytes.
        appendLittleEndian(tiff, entry.tag == 273 ? dataOffset : entry.value, entry.type == shortType ? 2 : 4);
        if (entry.type == shortType) appendLittleEndian(tiff, 0, 2);
    }
    appendLittleEndian(tiff, 0, 4);  // no further directory
    tiff.insert(tiff.end(), 16, 0x80);
    return tiff;
}

Data gifClaiming(std::uint16_t width, std::uint16_t height, int frames) {
    Data gif{'G', 'I', 'F', '8', '9', 'a'};
    appendLittleEndian(gif, width, 2);
    appendLittleEndian(gif, height, 2);
    gif.insert(gif.end(), {0x80, 0, 0});                // a global table of two colours
    gif.insert(gif.end(), {0, 0, 0, 255, 255, 255});
    // Each frame repeats the full claimed size; with frames 0 only the header, colour table and
    // trailer are written.
    for (int i = 0; i < frames; ++i) {
        gif.insert(gif.end(), {0x2C, 0, 0, 0, 0});
        appendLittleEndian(gif, width, 2);
        appendLittleEndian(gif, height, 2);
        // No local table; code size 2; one block: the clear code, then the end.
        gif.insert(gif.end(), {0, 2, 1, 0x2C, 0});
    }
    gif.push_back(0x3B);
    return gif;
}

Data bmpClaiming(std::int32_t width, std::int32_t height) {
    Data bmp{'B', 'M'};
    // The file size field is 54 + 16 whatever the dimensions, matching the 16 pixel bytes appended
    // below.
    appendLittleEndian(bmp, 54 + 16, 4);
    appendLittleEndian(bmp, 0, 4);
    appendLittleEndian(bmp, 54, 4);
    appendLittleEndian(bmp, 40, 4);
    // Signed values are written as their two's-complement bits, so a negative height reaches the
    // file unchanged.
    appendLittleEndian(bmp, static_cast<std::uint32_t>(width), 4);
    appendLittleEndian(bmp, static_cast<std::uint32_t>(height), 4);
    appendLittleEndian(bmp, 1, 2);
    appendLittleEndian(bmp, 24, 2);
    bmp.insert(bmp.end(), 24, 0);  // no compression, sizes and colours left to the reader
    bmp.insert(bmp.end(), 16, 0x80);
    return bmp;
}

platform::Bitmap renderedPage(const PdfPage& page, int width, int height) {
    // Renders the only page at the given pixel size; a render that returns nothing throws, so a
    // test fails at once.
    platform::PdfDocument document(makePdf({page}));
    auto bitmap = document.renderPage(0, width, height);
    if (!bitmap) throw std::runtime_error("fixture page did not render");
    return *bitmap;
}

}  // namespace yelk::testing
