/*
 * Tests PdfDocument, which opens PDF bytes and answers per-page questions by zero-based index. It
 * gives text per page, or nullopt for indices out of range, and renders a page into an RGBA bitmap
 * of a requested size. Its constructor throws PdfError with a fixed, user-facing message for input
 * it cannot open. Damaged input may either be refused or be read, as long as nothing crashes. The
 * rendering test probes single pixels to show how a page's box, crop box and rotation are fitted
 * into the bitmap.
 */
#include <gtest/gtest.h>

#include "Fixtures.hpp"
#include "Platform/PdfDocument.hpp"

using namespace yelk;
using platform::PdfDocument;
using platform::PdfError;
using yelk::testing::makePdf;
using yelk::testing::PdfPage;
using yelk::testing::pdfText;

namespace {

// Wraps the content stream in a PdfPage with no image, so tests can give only the parts they vary.
PdfPage page(std::string content, std::string mediaBox = "0 0 612 792", std::string extra = "") {
    return PdfPage{std::move(content), std::move(mediaBox), std::move(extra), std::nullopt};
}

}  // namespace

TEST(PdfDocument, ReadsTheTextOfEachPage) {
    // The middle page has an empty content stream, so it is a page with no text at all.
    PdfDocument document(makePdf({page(pdfText("Alpha page one", 24, 72, 700) + pdfText("second line", 12, 72, 650)),
                                  page(""), page(pdfText("Omega page three", 24, 72, 700))}));
    ASSERT_EQ(document.pageCount(), 3);
    auto first = document.pageText(0);
    ASSERT_TRUE(first);
    // rfind with position 0 checks that the text starts with the two lines, which are joined by
    // one line feed in drawing order.
    EXPECT_EQ(first->rfind("Alpha page one\nsecond line", 0), 0u) << *first;
    EXPECT_EQ(first->find('\f'), std::string::npos) << "the page break is no part of the text";
    EXPECT_EQ(document.pageText(1), "") << "a page without text has empty text";
    EXPECT_NE(document.pageText(2)->find("Omega page three"), std::string::npos);
    // Indices outside 0 to pageCount() - 1, negative ones included, give nullopt rather than
    // throwing, unlike a blank page, which gives an empty string.
    EXPECT_EQ(document.pageText(3), std::nullopt);
    EXPECT_EQ(document.pageText(-1), std::nullopt);
    EXPECT_EQ(document.renderPage(3, 10, 10), std::nullopt);
}

TEST(PdfDocument, RefusesWhatItCannotRead) {
    struct Case {
        const char* name;
        Data bytes;
        const char* message;
    } cases[] = {
        {"empty", {}, "This PDF could not be opened: it is damaged or not a PDF."},
        {"not a PDF", Data{'h', 'e', 'l', 'l', 'o'}, "This PDF could not be opened: it is damaged or not a PDF."},
        {"header only", Data{'%', 'P', 'D', 'F', '-', '1', '.', '4', '\n'},
         "This PDF could not be opened: it is damaged or not a PDF."},
        {"locked with a password", makePdf({page(pdfText("Secret", 12, 72, 700))}, true),
         "This PDF is locked with a password."},
    };
    // Each case must throw from the constructor: reaching ADD_FAILURE means the bytes were
    // accepted. The messages are compared exactly with EXPECT_STREQ.
    for (auto& c : cases) {
        try {
            PdfDocument document(c.bytes);
            ADD_FAILURE() << c.name << " opened";
        } catch (const PdfError& error) {
            EXPECT_STREQ(error.what(), c.message) << c.name;
        }
    }
}

TEST(PdfDocument, DamagedDocumentsAreRefusedOrReadWithoutCrashing) {
    auto valid = makePdf({page(pdfText("First", 12, 72, 700)), page("0 g 10 10 100 100 re f")});
    // Cuts at a quarter, at half, and 30 and 5 bytes before the end, so some lose page objects and
    // others only the tail of the file.
    for (std::size_t cut : {valid.size() / 4, valid.size() / 2, valid.size() - 30, valid.size() - 5}) {
        Data truncated(valid.begin(), valid.begin() + static_cast<std::ptrdiff_t>(cut));
        Data scrambled = valid;
        // From half the cut point onward, every seventh byte is XORed with 0x5A, which keeps the
        // length but damages objects after that point.
        for (std::size_t i = cut / 2; i < scrambled.size(); i += 7) scrambled[i] ^= 0x5A;
        for (const auto& bytes : {truncated, scrambled}) {
            try {
                PdfDocument document(bytes);
                // Runs one index past pageCount() so the out-of-range paths are exercised on
                // damaged documents too.
                for (int i = 0; i < document.pageCount() + 1; ++i) {
                    (void)document.pageText(i);
                    (void)document.renderPage(i, 60, 80);
                }
            } catch (const PdfError&) {
                // refused: as good as read
            }
        }
    }
}

// Pages filled black over their whole media box, drawn at 1,800 x 2,400: the
// black part shows where the box landed.
TEST(PdfDocument, RenderingFitsThePageIntoTheBitmap) {
    // Black probes must read below 20 and white ones above 235; the probe lists are chosen per box
    // and rotation.
    struct Case {
        const char* name;
        std::string mediaBox;
        std::string extra;
        std::vector<std::pair<int, int>> black, white;  // probe points (x, y)
    } cases[] = {
        {"same shape fills it", "0 0 600 800", "", {{5, 5}, {1795, 2395}, {900, 1200}}, {}},
        {"box away from the origin", "100 100 700 900", "", {{5, 5}, {1795, 2395}}, {}},
        {"wide page centred", "0 0 800 600", "", {{5, 530}, {1795, 1870}}, {{900, 515}, {900, 1885}}},
        {"turned page fills it", "0 0 800 600", "/Rotate 90", {{5, 5}, {1795, 2395}}, {}},
        {"crop box on the right", "0 0 600 800", "/CropBox [300 0 600 800]", {{1350, 1200}, {905, 5}},
         {{450, 1200}, {895, 2395}}},
        {"crop box on the left, turned clockwise", "0 0 600 800", "/CropBox [0 0 300 800] /Rotate 90",
         {{900, 800}, {5, 530}}, {{900, 1600}, {900, 100}, {1795, 1870}}},
        {"crop box at the bottom, upside down", "0 0 600 800", "/CropBox [0 0 600 400] /Rotate 180",
         {{900, 600}, {5, 5}}, {{900, 1800}}},
        {"crop box on the left, turned anticlockwise", "0 0 600 800", "/CropBox [0 0 300 800] /Rotate 270",
         {{900, 1600}, {1795, 1870}}, {{900, 800}, {900, 100}}},
    };
    for (const auto& c : cases) {
        // Takes the first two numbers of the media box as the rectangle's corner: for "100 100 700
        // 900", the second space is at index 7, giving "0 g 100 100 2000 2000 re f". The
        // 2000-point square covers any box used here.
        auto fill = "0 g " + c.mediaBox.substr(0, c.mediaBox.find(' ', c.mediaBox.find(' ') + 1)) + " 2000 2000 re f";
        PdfDocument document(makePdf({page(fill, c.mediaBox, c.extra)}));
        // In the wide-page case, 800 x 600 fits at min(1800 / 800, 2400 / 600) = 2.25, giving
        // 1,800 x 1,350 placed (2400 - 1350) / 2 = 525 rows down. This is why y 530 and 1870 are
        // black while 515 and 1885 are white.
        auto bitmap = document.renderPage(0, 1800, 2400);
        ASSERT_TRUE(bitmap) << c.name;
        ASSERT_EQ(bitmap->width, 1800);
        ASSERT_EQ(bitmap->height, 2400);
        ASSERT_EQ(bitmap->pixels.size(), 1800u * 2400u * 4u);
        // Points into the RGBA buffer with a row stride of 1,800 pixels, so p[0] is the red
        // channel and p[3] the alpha.
        auto pixel = [&](std::pair<int, int> p) {
            return &bitmap->pixels[(static_cast<std::size_t>(p.second) * 1800 + p.first) * 4];
        };
        for (auto p : c.black) {
            EXPECT_LT(pixel(p)[0], 20) << c.name << " at " << p.first << "," << p.second << " should be black";
        }
        for (auto p : c.white) {
            EXPECT_GT(pixel(p)[0], 235) << c.name << " at " << p.first << "," << p.second << " should be white";
        }
        // Painted areas must come out fully opaque.
        for (auto p : c.black) EXPECT_EQ(pixel(p)[3], 255) << c.name;
    }
}
