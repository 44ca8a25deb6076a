/*
 * Tests extractText, which turns file bytes of a given UniformType into text using a
 * TextRecognizer. PDF pages with a text layer are taken as they are, while pages without one are
 * rendered at 1,800 x 2,400 and recognised. The page texts are joined by one line feed. Images are
 * decoded into a thumbnail of at most 3,000 pixels and recognised. A recognition failure
 * propagates as TextRecognitionError, while unreadable or unsupported input gives empty text
 * without calling the recognizer. StubRecognizer records each bitmap it is given, and the last
 * test runs TesseractRecognizer from two threads at once.
 */
#include <gtest/gtest.h>

#include <future>

#include "Fixtures.hpp"
#include "Platform/PdfDocument.hpp"
#include "Platform/Text.hpp"
#include "Platform/TextExtraction.hpp"

using namespace yelk;
using platform::Bitmap;
using platform::extractText;
using platform::TextRecognitionError;
using platform::TextRecognizer;
using platform::UniformType;
using yelk::testing::filledBitmap;
using yelk::testing::makeJpeg;
using yelk::testing::makePdf;
using yelk::testing::makePng;
using yelk::testing::PdfImage;
using yelk::testing::PdfPage;
using yelk::testing::pdfText;
using yelk::testing::renderedPage;

namespace {

// Answers every image with one text, or fails, and remembers what it saw.
class StubRecognizer : public TextRecognizer {
public:
    // Gives `answer` for every image, or throws when `fails` is set.
    explicit StubRecognizer(std::string answer = "recognised", bool fails = false)
        : answer_(std::move(answer)), fails_(fails) {}

    // The image is recorded before the throw, so tests can count calls even when recognition
    // fails.
    std::string recognize(const Bitmap& image) override {
        seen.push_back(image);
        if (fails_) throw TextRecognitionError("recognition failed");
        return answer_;
    }

    // Public so tests can check how many bitmaps reached recognition and what size they were.
    std::vector<Bitmap> seen;

private:
    std::string answer_;
    bool fails_;
};

PdfPage textPage(std::string content) { return PdfPage{std::move(content), "0 0 612 792", "", std::nullopt}; }

// forIdentifier gives an optional, which is dereferenced here on the premise that these two
// identifiers are known.
const UniformType pdfType = *UniformType::forIdentifier("com.adobe.pdf");
const UniformType pngType = *UniformType::forIdentifier("public.png");

// A text page, a blank page and another text page.
Data threePagePdf() {
    // Page 0 has two lines, page 1 has no content, and page 2 has one line, so only the middle
    // page lacks text.
    return makePdf({textPage(pdfText("Alpha page one", 24, 72, 700) + pdfText("second line", 12, 72, 650)), textPage(""),
                    textPage(pdfText("Omega page three", 24, 72, 700))});
}

// A case-insensitive substring test, so recognised text matches whatever case the engine reports.
bool containsWord(const std::string& text, const std::string& word) {
    return text::lowercased(text).find(text::lowercased(word)) != std::string::npos;
}

}  // namespace

TEST(TextExtraction, PdfPagesWithTextAreTakenAndOthersRecognised) {
    auto bytes = threePagePdf();
    platform::PdfDocument document(bytes);
    StubRecognizer recognizer;
    auto text = extractText(bytes, pdfType, recognizer);
    // The stub's answer takes the place of the blank page, between the two text layers, with one
    // line feed on each side.
    EXPECT_EQ(text, *document.pageText(0) + "\n" + "recognised" + "\n" + *document.pageText(2));
    EXPECT_EQ(text.rfind("Alpha page one\nsecond line", 0), 0u);
    ASSERT_EQ(recognizer.seen.size(), 1u) << "only the page without text is recognised";
    // 1,800 x 2,400 is the size the blank page is rendered at for recognition.
    EXPECT_EQ(recognizer.seen[0].width, 1800);
    EXPECT_EQ(recognizer.seen[0].height, 2400);
}

// The failure is not turned into empty text: it escapes from both the PDF path and the image path.
TEST(TextExtraction, AFailedRecognitionFailsTheWholeExtraction) {
    StubRecognizer recognizer("", true);
    EXPECT_THROW(extractText(threePagePdf(), pdfType, recognizer), TextRecognitionError);
    EXPECT_THROW(extractText(makePng(filledBitmap(10, 10, 255)), pngType, recognizer), TextRecognitionError);
}

TEST(TextExtraction, ImagesAreRecognisedInAThumbnailOfAtMost3000Pixels) {
    struct Case {
        int width, height, expectedWidth, expectedHeight;
    } cases[] = {{4000, 1000, 3000, 750}, {900, 3300, 818, 3000}, {1000, 500, 1000, 500}};
    for (const auto& c : cases) {
        StubRecognizer recognizer("words");
        EXPECT_EQ(extractText(makePng(filledBitmap(c.width, c.height, 255), true), pngType, recognizer), "words");
        ASSERT_EQ(recognizer.seen.size(), 1u);
        EXPECT_EQ(recognizer.seen[0].width, c.expectedWidth);
        EXPECT_EQ(recognizer.seen[0].height, c.expectedHeight);
    }
    StubRecognizer recognizer("jpeg");
    EXPECT_EQ(extractText(makeJpeg(6), *UniformType::forIdentifier("public.jpeg"), recognizer), "jpeg");
    ASSERT_EQ(recognizer.seen.size(), 1u);
    // The fixture JPEG is stored 16 x 8 with orientation 6, so recognition must receive it turned
    // to 8 wide.
    EXPECT_EQ(recognizer.seen[0].width, 8) << "turned upright";
}

// The given type, not the bytes, chooses the reader: PDF bytes named as PNG and PNG bytes named as
// PDF both fail to read and give "". A type that is neither a PDF nor an image, such as plain text
// or generic data, also gives "".
TEST(TextExtraction, UnreadableAndOtherFilesGiveEmptyText) {
    auto png = makePng(filledBitmap(20, 20, 255));
    auto pdf = threePagePdf();
    struct Case {
        const char* name;
        Data bytes;
        UniformType type;
    } cases[] = {
        {"damaged PDF", Data(pdf.begin(), pdf.begin() + 40), pdfType},
        {"not a PDF", Data{'p', 'l', 'a', 'i', 'n'}, pdfType},
        {"locked PDF", makePdf({textPage(pdfText("Secret", 24, 72, 700))}, true), pdfType},
        {"garbage image", Data{0x89, 'P', 'N', 'G', 1, 2, 3, 4, 5}, pngType},
        {"empty image", {}, pngType},
        {"PDF named as an image", pdf, pngType},
        {"plain text", Data{'h', 'e', 'l', 'l', 'o'}, *UniformType::forIdentifier("public.plain-text")},
        {"image bytes of unknown type", png, UniformType::data()},
        {"image bytes named as PDF", png, pdfType},
    };
    for (const auto& c : cases) {
        StubRecognizer recognizer;
        EXPECT_EQ(extractText(c.bytes, c.type, recognizer), "") << c.name;
        // None of these inputs may reach the recognizer.
        EXPECT_TRUE(recognizer.seen.empty()) << c.name;
    }
}

// Recognition with Tesseract itself: a PDF whose middle page is blank, and,
// at the same time on two threads, a transparent PNG with printed words and a
// scanned PDF page (an image, no text layer).
TEST(TextExtraction, TesseractReadsPrintedWords) {
    platform::TesseractRecognizer recognizer;

    auto bytes = threePagePdf();
    platform::PdfDocument document(bytes);
    // Tesseract reads the blank page as "", so its place between the other two pages leaves two
    // line feeds in a row.
    EXPECT_EQ(extractText(bytes, pdfType, recognizer), *document.pageText(0) + "\n\n" + *document.pageText(2))
        << "the blank page is recognised as empty text";

    // Black words on a transparent background.
    auto words = renderedPage(PdfPage{pdfText("QUARTZ LANTERN", 64, 30, 80), "0 0 600 200", "", std::nullopt}, 1200, 400);
    // The rendered words are black on white. This loop moves them into the alpha channel: white
    // becomes alpha 0 and black becomes alpha 255, with every colour set to black. The words then
    // show only once transparency is composited.
    for (std::size_t i = 0; i < words.pixels.size(); i += 4) {
        words.pixels[i + 3] = static_cast<std::uint8_t>(255 - words.pixels[i]);
        words.pixels[i] = words.pixels[i + 1] = words.pixels[i + 2] = 0;
    }
    auto png = makePng(words);

    // Only the red channel of the rendered page is kept as grey bytes. The "cm" matrix stretches
    // the unit image over the 612 x 792 page, giving a page with an image but no text layer.
    auto scan = renderedPage(textPage(pdfText("HARBOR", 72, 72, 600) + pdfText("VIOLET", 72, 72, 480)), 612, 792);
    PdfImage image{scan.width, scan.height, {}};
    for (std::size_t i = 0; i < scan.pixels.size(); i += 4) image.grey.push_back(scan.pixels[i]);
    auto scannedPdf = makePdf({PdfPage{"q 612 0 0 792 0 0 cm /Im1 Do Q", "0 0 612 792", "", image}});

    // Both tasks use the same recognizer at the same time.
    auto fromPng = std::async(std::launch::async, [&] { return extractText(png, pngType, recognizer); });
    auto fromScan = std::async(std::launch::async, [&] { return extractText(scannedPdf, pdfType, recognizer); });
    auto pngText = fromPng.get();
    auto scanText = fromScan.get();
    EXPECT_TRUE(containsWord(pngText, "quartz") && containsWord(pngText, "lantern")) << pngText;
    EXPECT_TRUE(containsWord(scanText, "harbor") && containsWord(scanText, "violet")) << scanText;
    // A run of two line feeds would show that the lines were joined with blank lines between them.
    EXPECT_EQ(scanText.find("\n\n"), std::string::npos) << "lines are joined by one line feed: " << scanText;

    // A 1 x 1 black image and an empty Bitmap both give empty text rather than an error.
    EXPECT_EQ(recognizer.recognize(filledBitmap(1, 1, 0)), "");
    EXPECT_EQ(recognizer.recognize(Bitmap{}), "");
}
