#include "Platform/PdfDocument.hpp"

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <mutex>

namespace yelk::platform {

namespace {

// Poppler reports every flaw it repairs on stderr; callers get our exception
// for the flaws it cannot repair.
void silencePoppler() {
    static std::once_flag once;
    std::call_once(once, [] { poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr); });
}

// The page's own rotation in quarter turns clockwise.
int quarterTurns(const poppler::page& page) {
    switch (page.orientation()) {
    case poppler::page::landscape: return 1;
    case poppler::page::upside_down: return 2;
    case poppler::page::seascape: return 3;
    default: return 0;
    }
}

}  // namespace

PdfDocument::PdfDocument(Data bytes) : bytes_(std::move(bytes)) {
    silencePoppler();
    if (bytes_.size() > static_cast<std::size_t>(INT_MAX)) throw PdfError("This PDF is too large to open.");
    document_.reset(poppler::document::load_from_raw_data(reinterpret_cast<const char*>(bytes_.data()),
                                                          static_cast<int>(bytes_.size())));
    if (!document_) throw PdfError("This PDF could not be opened: it is damaged or not a PDF.");
    if (document_->is_locked()) throw PdfError("This PDF is locked with a password.");
}

PdfDocument::~PdfDocument() = default;

int PdfDocument::pageCount() const { return std::max(0, document_->pages()); }

std::optional<std::string> PdfDocument::pageText(int index) const {
    if (index < 0 || index >= pageCount()) return std::nullopt;
    std::unique_ptr<poppler::page> page(document_->create_page(index));
    if (!page) return std::nullopt;
    // The reading-order layout: words in the order a reader follows them,
    // without the column padding of the physical layout.
    auto utf8 = page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
    std::string text(utf8.begin(), utf8.end());
    // Poppler ends each page's text with a page break (a form feed); it is no
    // part of what the page says.
    if (!text.empty() && text.back() == '\f') text.pop_back();
    return text;
}

std::optional<std::pair<double, double>> PdfDocument::pageSize(int index) const {
    if (index < 0 || index >= pageCount()) return std::nullopt;
    std::unique_ptr<poppler::page> page(document_->create_page(index));
    if (!page) return std::nullopt;
    const auto media = page->page_rect(poppler::media_box);
    return std::pair{media.width(), media.height()};
}

std::optional<Bitmap> PdfDocument::renderPage(int index, int width, int height) const {
    if (index < 0 || index >= pageCount() || width < 1 || height < 1) return std::nullopt;
    std::unique_ptr<poppler::page> page(document_->create_page(index));
    if (!page || !poppler::page_renderer::can_render()) return std::nullopt;

    auto media = page->page_rect(poppler::media_box);
    auto crop = page->page_rect(poppler::crop_box);
    int turns = quarterTurns(*page);
    bool sideways = turns % 2 == 1;
    double shownWidth = sideways ? media.height() : media.width();
    double shownHeight = sideways ? media.width() : media.height();
    if (!(shownWidth > 0) || !(shownHeight > 0)) return std::nullopt;
    double scale = std::min(width / shownWidth, height / shownHeight);

    // Poppler draws the crop box; place it where it lies inside the media
    // box once the page is turned (margins in points, PDF y pointing up).
    double left = crop.x() - media.x();
    double right = (media.x() + media.width()) - (crop.x() + crop.width());
    double bottom = crop.y() - media.y();
    double top = (media.y() + media.height()) - (crop.y() + crop.height());
    double offsetX[] = {left, bottom, right, top};
    double offsetY[] = {top, left, bottom, right};
    double originX = (width - shownWidth * scale) / 2 + offsetX[turns] * scale;
    double originY = (height - shownHeight * scale) / 2 + offsetY[turns] * scale;

    poppler::page_renderer renderer;
    renderer.set_paper_color(0xFFFFFFFF);
    renderer.set_image_format(poppler::image::format_argb32);
    renderer.set_render_hint(poppler::page_renderer::antialiasing);
    renderer.set_render_hint(poppler::page_renderer::text_antialiasing);
    auto image = renderer.render_page(page.get(), 72 * scale, 72 * scale);
    if (!image.is_valid() || image.format() != poppler::image::format_argb32) return std::nullopt;

    Bitmap bitmap;
    bitmap.width = width;
    bitmap.height = height;
    bitmap.pixels.assign(bitmap.bytesPerRow() * static_cast<std::size_t>(height), 255);
    auto x0 = static_cast<int>(std::lround(originX)), y0 = static_cast<int>(std::lround(originY));
    const char* data = image.const_data();
    for (int y = std::max(0, -y0); y < image.height() && y0 + y < height; ++y) {
        // One native 32-bit ARGB word per pixel; the paper is opaque, so
        // alpha is 255 throughout.
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::size_t>(y) * image.bytes_per_row());
        auto* out = bitmap.pixels.data() + static_cast<std::size_t>(y0 + y) * bitmap.bytesPerRow();
        for (int x = std::max(0, -x0); x < image.width() && x0 + x < width; ++x) {
            std::uint32_t argb = row[x];
            auto* pixel = out + static_cast<std::size_t>(x0 + x) * 4;
            pixel[0] = static_cast<std::uint8_t>(argb >> 16);
            pixel[1] = static_cast<std::uint8_t>(argb >> 8);
            pixel[2] = static_cast<std::uint8_t>(argb);
            pixel[3] = 255;
        }
    }
    return bitmap;
}

}  // namespace yelk::platform
