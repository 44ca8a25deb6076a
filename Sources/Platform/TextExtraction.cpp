#include "Platform/TextExtraction.hpp"

#include <optional>
#include <vector>

#include "Platform/ImageDecoding.hpp"
#include "Platform/PdfDocument.hpp"
#include "Platform/Text.hpp"

namespace yelk::platform {

namespace {

// The text of every page of `document`, joined with line feeds.
std::string pdfText(const PdfDocument& document, TextRecognizer& recognizer) {
    std::vector<std::string> pieces;
    for (int index = 0; index < document.pageCount(); ++index) {
        auto text = document.pageText(index);
        if (!text) continue;
        if (!text::trimmingWhiteSpaceAndLineBreaks(*text).empty()) {
            pieces.push_back(std::move(*text));
        } else if (auto rendering = document.renderPage(index, kRenderedPageWidth, kRenderedPageHeight)) {
            pieces.push_back(recognizer.recognize(*rendering));
        }
    }
    std::string joined;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) joined += '\n';
        joined += pieces[i];
    }
    return joined;
}

}  // namespace

std::string extractText(const Data& bytes, const UniformType& type, TextRecognizer& recognizer) {
    if (type.conformsTo("com.adobe.pdf")) {
        std::optional<PdfDocument> document;
        try {
            document.emplace(bytes);
        } catch (const PdfError&) {
            // Not readable as a PDF: handled as a file of any other type.
        }
        if (document) return pdfText(*document, recognizer);
    }
    if (type.conformsTo("public.image")) {
        std::optional<Bitmap> thumbnail;
        try {
            thumbnail = makeThumbnail(bytes, kRecognitionThumbnailSize);
        } catch (const ImageDecodingError&) {
            // No image in the file: nothing to recognise.
        }
        if (thumbnail) return recognizer.recognize(*thumbnail);
    }
    return "";
}

}  // namespace yelk::platform
