/*
 * Turns attachment bytes into a bounded preview image, sizes and paints it with its crop, and
 * caches previews per open note. `fromAttachment` decodes the bytes and passes them to the
 * constructor, which validates the crop. `fittedSize` and `paint` both work from `visiblePart`, so
 * the layout size and the drawn picture agree on the aspect ratio. The cache maps each source to a
 * preview and is emptied by `prepare` whenever the note, the revision or the source mode changes.
 */
#include "Editor/MobileInlineImage.hpp"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "YelkCore/Store/Models.hpp"

namespace yelk {

namespace {

// NaN is rejected before the range test because every comparison with NaN is false and would pass
// it. Example: {0.1, 0.2, 0.5, 0.5} is kept, while {0.6, 0, 0.5, 1} is dropped since 0.6 + 0.5 >
// 1.
std::optional<MobileInlineImage::Crop> validCrop(const std::optional<std::vector<double>>& crop) {
    if (!crop || crop->size() != 4) return std::nullopt;
    const auto& c = *crop;
    for (double value : c) {
        if (!std::isfinite(value)) return std::nullopt;
    }
    if (c[0] < 0 || c[1] < 0 || c[2] <= 0 || c[3] <= 0 || c[0] + c[2] > 1 || c[1] + c[3] > 1) return std::nullopt;
    return MobileInlineImage::Crop{c[0], c[1], c[2], c[3]};
}

constexpr double cornerRadius = 10;

}  // namespace

MobileInlineImage::MobileInlineImage(QImage image, QString name, std::optional<double> displayWidth,
                                     const std::optional<std::vector<double>>& crop)
    : image_(std::move(image)), name_(std::move(name)), displayWidth_(displayWidth), crop_(validCrop(crop)) {}

std::optional<QImage> MobileInlineImage::decode(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly)) return std::nullopt;
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    QSize size = reader.size();
    if (size.isValid() && !size.isEmpty()) {
        // The stored size is before rotation; the longer side is the same either way.
        const int longer = std::max(size.width(), size.height());
        // Example: a 4000×3000 image gives scale 0.35, and the reader decodes it straight to
        // 1400×1050. Sides never round below 1.
        if (longer > maximumPixelSize) {
            const double scale = double(maximumPixelSize) / longer;
            reader.setScaledSize(QSize(std::max(1, int(std::lround(size.width() * scale))),
                                       std::max(1, int(std::lround(size.height() * scale)))));
        }
    }
    QImage image = reader.read();
    if (image.isNull()) return std::nullopt;
    // Formats that cannot scale while decoding give the full image; scale it now.
    if (std::max(image.width(), image.height()) > maximumPixelSize) {
        image = image.scaled(maximumPixelSize, maximumPixelSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    return image;
}

std::optional<MobileInlineImage> MobileInlineImage::fromAttachment(const Attachment& attachment, const Data& bytes) {
    auto image = decode(QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())));
    if (!image) return std::nullopt;
    return MobileInlineImage(std::move(*image), QString::fromStdString(attachment.name), attachment.displayWidth,
                             attachment.crop);
}

QString MobileInlineImage::accessibleName() const {
    return name_.isEmpty() ? QStringLiteral("Image attachment") : name_;
}

std::optional<QSizeF> MobileInlineImage::fittedSize(double availableWidth) const {
    // Example: a 1000×500 image with no crop has ratio 0.5. In a 600-wide column the width is
    // min(600, 420) = 420 and the height 210. A 1000×2000 image has ratio 2, so its height is
    // capped from 840 to 320 and its width shrinks to 160.
    if (image_.width() <= 0 || image_.height() <= 0) return std::nullopt;
    const auto part = visiblePart();
    const double ratio = double(image_.height()) * part[3] / (double(image_.width()) * part[2]);
    const double width = std::min(availableWidth, displayWidth_.value_or(defaultWidth));
    if (!std::isfinite(ratio) || ratio <= 0 || !std::isfinite(width) || width <= 0) return std::nullopt;
    const double height = std::min(ratio * width, maximumHeight);
    return QSizeF(height / ratio, height);
}

void MobileInlineImage::paint(QPainter& painter, const QRectF& rect) const {
    if (image_.isNull() || rect.isEmpty()) return;
    const auto [x, y, w, h] = visiblePart();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(rect, cornerRadius, cornerRadius);
    painter.setClipPath(clip);
    // The whole image is scaled so that its visible part lands exactly on `rect`. Example: crop
    // (0.5, 0, 0.5, 1) in a 100-wide rect draws the image 200 wide starting 100 to the left, and
    // the clip keeps only the right half.
    const QRectF whole(rect.x() - x / w * rect.width(), rect.y() - y / h * rect.height(), rect.width() / w,
                       rect.height() / h);
    painter.drawImage(whole, image_);
    painter.restore();
}

void MobileInlinePreviewCache::prepare(const std::optional<Uuid>& note, qint64 revision, bool sourceMode) {
    // `prepared_` starts false, so the first call always empties and records.
    if (prepared_ && note == note_ && revision == revision_ && sourceMode == sourceMode_) return;
    previews_.clear();
    note_ = note;
    revision_ = revision;
    sourceMode_ = sourceMode;
    prepared_ = true;
}

std::optional<MobileInlineImage> MobileInlinePreviewCache::preview(const QString& source, const Provider& provider) {
    // A cached source never consults the provider; an empty or sizeless result is not cached, so
    // it is asked again next time.
    if (auto found = previews_.constFind(source); found != previews_.constEnd()) return *found;
    if (!provider) return std::nullopt;
    auto made = provider(source);
    if (!made || made->image().width() <= 0 || made->image().height() <= 0) return std::nullopt;
    previews_.insert(source, *made);
    return made;
}

}  // namespace yelk
