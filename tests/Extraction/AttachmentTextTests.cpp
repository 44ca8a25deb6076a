// The searchable text of attachments, from the file in the library to the
// search index.

#include <gtest/gtest.h>

#include "Fixtures.hpp"
#include "Platform/Files.hpp"
#include "Platform/PdfDocument.hpp"
#include "Platform/Text.hpp"
#include "Support/Errors.hpp"
#include "Support/TemporaryFolder.hpp"
#include "YelkCore/Store/AttachmentService.hpp"

namespace yelk::testing {
namespace {

using platform::Bitmap;

// Answers every image with one text, or fails, and counts what it saw.
class StubRecognizer : public platform::TextRecognizer {
public:
    // With the defaults every image is answered with "recognised"; passing fails as true makes
    // every call throw instead.
    explicit StubRecognizer(std::string answer = "recognised", bool fails = false)
        : answer_(std::move(answer)), fails_(fails) {}

    std::string recognize(const Bitmap& image) override {
        // The size is recorded before the failure check, so seen also counts images whose
        // recognition threw.
        seen.push_back({image.width, image.height});
        if (fails_) throw platform::TextRecognitionError("recognition failed");
        return answer_;
    }

    // Width and height of each image handed to recognize, in call order; tests compare it whole,
    // or check it is empty to show the recogniser was never reached.
    std::vector<std::pair<int, int>> seen;

private:
    std::string answer_;
    bool fails_;
};

// A page with the given content stream, a 612 by 792 media box, no extra dictionary entries and no
// image.
PdfPage page(std::string content) { return PdfPage{std::move(content), "0 0 612 792", "", std::nullopt}; }

// A text page, a blank page and another text page.
Data threePagePdf() {
    return makePdf({page(pdfText("Alpha page one", 24, 72, 700)), page(""), page(pdfText("Omega page three", 24, 72, 700))});
}

// Large black words on a white background.
Data printedWordsPng(const std::string& words) {
    // Draws the words at 64 points on a 700 by 200 page, renders that at 1400 by 400 pixels and
    // encodes the bitmap as PNG.
    return makePng(renderedPage(PdfPage{pdfText(words, 64, 30, 80), "0 0 700 200", "", std::nullopt}, 1400, 400));
}

bool containsWord(const std::string& text, const std::string& word) {
    // Both sides are lowercased, so any case matches, and the match is a substring rather than a
    // whole word.
    return text::lowercased(text).find(text::lowercased(word)) != std::string::npos;
}

class AttachmentText : public ::testing::Test {
protected:
    // Every test starts with one saved owner note that inserted attachments belong to.
    AttachmentText() : store(folder.path() / "Library") {
        owner = store.save(Note(Uuid::random(), "# Owner", Date{700000000}), true);
    }

    /// Inserts a picked file with `bytes` into the owner note.
    Attachment insert(const AttachmentService& service, const std::string& name, const Data& bytes) {
        files::writeAtomically(folder.path() / name, bytes);
        return service.insert(folder.path() / name, owner.id, store);
    }

    // Declared before store so it is constructed first; the store's constructor already uses
    // folder.path().
    TemporaryFolder folder;
    NoteRepository store;
    Note owner;
};

TEST_F(AttachmentText, PdfPagesWithoutTextAreRenderedAndRecognised) {
    auto recognizer = std::make_shared<StubRecognizer>();
    AttachmentService service(recognizer);
    auto pdf = threePagePdf();
    platform::PdfDocument document(pdf);
    auto attachment = insert(service, "Scan.pdf", pdf);

    // Only the blank middle page goes to recognition, so its answer sits between the two pages'
    // own text, one per line.
    EXPECT_EQ(service.extractText(attachment, store), *document.pageText(0) + "\nrecognised\n" + *document.pageText(2));
    EXPECT_EQ(recognizer->seen, (std::vector<std::pair<int, int>>{{1800, 2400}})) << "only the blank page";
    EXPECT_EQ(store.attachment(attachment.id)->extractedText, "") << "extraction changes nothing in the store";
}

TEST_F(AttachmentText, ImagesAreRecognisedAndOtherFilesGiveNothing) {
    auto recognizer = std::make_shared<StubRecognizer>("words");
    AttachmentService service(recognizer);
    auto png = insert(service, "Words.png", makePng(filledBitmap(4500, 900, 255), true));
    EXPECT_EQ(service.extractText(png, store), "words");
    // The longer side 4500 becomes 3000, a factor of 2/3, so the 900 side becomes 600.
    EXPECT_EQ(recognizer->seen, (std::vector<std::pair<int, int>>{{3000, 600}})) << "reduced to 3,000 pixels";

    recognizer->seen.clear();
    auto text = insert(service, "notes.txt", Data{'h', 'i'});
    // Copies of the stored PNG with one field changed test each case on its own without inserting
    // new files.
    auto unknownType = png;
    unknownType.contentType = "org.example.unknown";
    auto missingFile = png;
    missingFile.relativePath = "GONE.png";
    auto damaged = insert(service, "Broken.png", Data{0x89, 'P', 'N', 'G', 1, 2, 3});
    // Plain text, an unknown content type, a missing file and a damaged PNG all give empty text
    // rather than an error.
    for (const auto& attachment : {text, unknownType, missingFile, damaged}) {
        EXPECT_EQ(service.extractText(attachment, store), "") << attachment.name << " " << attachment.relativePath;
    }
    EXPECT_TRUE(recognizer->seen.empty());

    auto escaping = png;
    // A path that leaves the library is an error, unlike the cases above that just give no text.
    escaping.relativePath = "../Library.sqlite";
    auto error = errorOf([&] { service.extractText(escaping, store); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), YelkError::Kind::invalidAttachment);
}

// An image whose headers claim more pixels than may be decoded gives no
// text, like a damaged one, and nothing reaches the recogniser.
TEST_F(AttachmentText, ImageBombsGiveNoText) {
    auto recognizer = std::make_shared<StubRecognizer>("words");
    AttachmentService service(recognizer);
    for (const auto& [name, bytes] : {std::pair{"Bomb.webp", webpClaiming(16'384, 16'384)},
                                      std::pair{"Bomb.jpg", jpegClaiming(12'000, 12'000)}}) {
        auto attachment = insert(service, name, bytes);
        EXPECT_EQ(service.extractText(attachment, store), "") << name;
    }
    EXPECT_TRUE(recognizer->seen.empty());
}

TEST_F(AttachmentText, AFailedRecognitionFailsTheExtraction) {
    // This recogniser always throws, and the blank page reaches it, so extractText ends with that
    // same error type.
    AttachmentService service(std::make_shared<StubRecognizer>("", true));
    auto attachment = insert(service, "Scan.pdf", threePagePdf());
    EXPECT_THROW(service.extractText(attachment, store), platform::TextRecognitionError);
}

// The road of an inserted file with Tesseract: its recognised text is saved
// on the attachment and finds the note.
TEST_F(AttachmentText, RecognisedTextMakesTheNoteFindable) {
    AttachmentService service;
    auto pdf = insert(service, "Scan.pdf", threePagePdf());
    auto png = insert(service, "Sign.png", printedWordsPng("QUARTZ LANTERN"));

    auto pdfText = service.extractText(pdf, store);
    EXPECT_TRUE(containsWord(pdfText, "alpha") && containsWord(pdfText, "omega")) << pdfText;
    auto pngText = service.extractText(png, store);
    EXPECT_TRUE(containsWord(pngText, "quartz") && containsWord(pngText, "lantern")) << pngText;

    // Extraction alone saves nothing, so the word is not searchable until extractedText is saved
    // on the attachment.
    EXPECT_TRUE(store.notes(LibraryFilter::all(), "lantern").empty());
    auto withText = *store.attachment(png.id);
    withText.extractedText = pngText;
    store.saveAttachment(withText, true);
    auto found = store.notes(LibraryFilter::all(), "lantern");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].id, owner.id);
}

}  // namespace
}  // namespace yelk::testing
