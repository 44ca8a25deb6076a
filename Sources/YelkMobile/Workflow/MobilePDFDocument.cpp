#include "Workflow/MobilePDFDocument.hpp"

#include "Platform/Crypto.hpp"

namespace yelk {

MobilePDFDocument::MobilePDFDocument(QByteArray bytes, QObject* parent)
    : QObject(parent), bytes_(std::move(bytes)), buffer_(&bytes_), document_(this) {
    buffer_.open(QIODevice::ReadOnly);
    document_.load(&buffer_);
    renderer_.setRenderMode(QPdfPageRenderer::RenderMode::MultiThreaded);
    renderer_.setDocument(&document_);
    connect(&document_, &QPdfDocument::pageCountChanged, this, &MobilePDFDocument::pageCountChanged);
    connect(&renderer_, &QPdfPageRenderer::pageRendered, this,
            [this](int page, QSize pixels, const QImage& image) { emit pageRendered(page, pixels, image); });
}

MobilePDFDocument::~MobilePDFDocument() {
    wipe();
    // Back on one thread the renderer ends and deletes its drawing thread,
    // which its own destructor ends but never deletes.
    renderer_.setRenderMode(QPdfPageRenderer::RenderMode::SingleThreaded);
}

int MobilePDFDocument::pageCount() const { return document_.pageCount(); }

QSizeF MobilePDFDocument::pageSize(int page) const {
    return page >= 0 && page < pageCount() ? document_.pagePointSize(page) : QSizeF();
}

void MobilePDFDocument::requestPage(int page, QSize pixels) {
    if (page >= 0 && page < pageCount() && !pixels.isEmpty()) renderer_.requestPage(page, pixels);
}

void MobilePDFDocument::wipe() {
    if (bytes_.isNull()) return;
    renderer_.disconnect(this);
    renderer_.setDocument(nullptr);
    // Closing waits for a page being drawn, which reads the bytes.
    document_.close();
    buffer_.close();
    if (bytes_.isDetached()) crypto::wipe(bytes_.data(), static_cast<std::size_t>(bytes_.size()));
    bytes_ = QByteArray();
    emit pageCountChanged();
}

}  // namespace yelk
