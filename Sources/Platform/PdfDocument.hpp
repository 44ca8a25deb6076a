#pragma once
// PDF documents read from memory through Poppler: page count, the text each
// page embeds, and pages drawn into bitmaps for text recognition. Nothing
// else in the engine touches Poppler.

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "Platform/ImageDecoding.hpp"
#include "Platform/Types.hpp"

namespace poppler {
class document;
}

namespace yelk::platform {

/// Bytes that do not open as a readable PDF document.
class PdfError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// One open PDF document. Use it from one thread at a time; separate
/// documents may be used on separate threads.
class PdfDocument {
public:
    /// Opens the document held in `bytes` (the document keeps them). Throws
    /// PdfError when they are not a PDF, are damaged beyond repair, or the
    /// document is locked with a password.
    explicit PdfDocument(Data bytes);
    ~PdfDocument();
    PdfDocument(const PdfDocument&) = delete;
    PdfDocument& operator=(const PdfDocument&) = delete;

    /// The number of pages.
    int pageCount() const;

    /// The text embedded in the page at `index` (from 0), in reading order;
    /// empty when the page has none. Nothing when there is no page at that
    /// index or it cannot be loaded.
    std::optional<std::string> pageText(int index) const;

    /// The width and height of the page's media box at `index`, in points, as
    /// the page stores it (its own rotation not applied). Nothing when there
    /// is no such page.
    std::optional<std::pair<double, double>> pageSize(int index) const;

    /// Draws the page at `index` into a `width` x `height` bitmap filled with
    /// opaque white: its media box, turned by the page's own rotation, is
    /// scaled to fit the bitmap with its aspect ratio kept and centred.
    /// Nothing when there is no such page or it cannot be drawn.
    std::optional<Bitmap> renderPage(int index, int width, int height) const;

private:
    Data bytes_;
    std::unique_ptr<poppler::document> document_;
};

}  // namespace yelk::platform
