/*
 * Shows one page of a MobilePDFDocument at the item's size in device pixels. setDocument, setPage,
 * a resize, a new window or a new pixel ratio each call request, which asks the document only for
 * a size not already asked for. The pageRendered connection takes an image only when its page and
 * size match the latest request, so late results for an older page or size are dropped.
 */
#include "Workflow/MobilePDFPage.hpp"

#include <QQuickWindow>
#include <cmath>

namespace yelk {

MobilePDFPage::MobilePDFPage(QQuickItem* parent) : MobileImageItem(parent) {}

void MobilePDFPage::setDocument(MobilePDFDocument* document) {
    if (document_ == document) return;
    disconnect(rendered_);
    document_ = document;
    if (document_) {
        rendered_ = connect(document_, &MobilePDFDocument::pageRendered, this,
                            [this](int page, QSize pixels, const QImage& image) {
                                if (page == page_ && pixels == requested_) setImage(image);
                            });
    }
    // Cleared so that request asks again even when the size is the same.
    requested_ = {};
    emit documentChanged();
    request();
}

void MobilePDFPage::setPage(int page) {
    if (page_ == page) return;
    page_ = page;
    requested_ = {};
    emit pageChanged();
    request();
}

void MobilePDFPage::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    MobileImageItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size()) request();
}

void MobilePDFPage::itemChange(ItemChange change, const ItemChangeData& value) {
    MobileImageItem::itemChange(change, value);
    if (change == ItemSceneChange || change == ItemDevicePixelRatioHasChanged) request();
}

QSize MobilePDFPage::pixels() const {
    const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    // Rounded up, so a width of 100.3 at ratio 2 gives 201 pixels rather than 200.
    return QSize(static_cast<int>(std::ceil(width() * ratio)), static_cast<int>(std::ceil(height() * ratio)));
}

void MobilePDFPage::request() {
    const QSize size = pixels();
    if (!document_ || page_ < 0 || size.isEmpty() || size == requested_) return;
    requested_ = size;
    document_->requestPage(page_, size);
}

}  // namespace yelk
