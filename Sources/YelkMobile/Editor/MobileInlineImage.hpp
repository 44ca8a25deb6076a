#pragma once
// One inline image preview: the downsampled picture of an image attachment,
// its name, display width and crop, as the note screen hands it to the editor;
// how big it is drawn in the text; how it is drawn; and the editor's cache of
// the previews of the open note.

#include <QHash>
#include <QImage>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <array>
#include <functional>
#include <optional>
#include <vector>

#include "Platform/Types.hpp"

class QPainter;

namespace yelk {

struct Attachment;

class MobileInlineImage {
public:
    /// The visible part of an image as x, y, width, height fractions.
    using Crop = std::array<double, 4>;

    /// Longest side, in pixels, of a decoded preview.
    static constexpr int maximumPixelSize = 1400;
    /// Width of a preview without a display width, in logical pixels.
    static constexpr double defaultWidth = 420;
    /// Tallest preview, in logical pixels.
    static constexpr double maximumHeight = 320;
    /// Gap between the preview and the first text of its line.
    static constexpr double spacingBelow = 14;

    MobileInlineImage() = default;
    /// Keeps `crop` only when it has four finite numbers with x, y >= 0,
    /// width, height > 0, x + width <= 1 and y + height <= 1; any other crop
    /// means the whole image. The display width is kept as it is.
    MobileInlineImage(QImage image, QString name, std::optional<double> displayWidth,
                      const std::optional<std::vector<double>>& crop);

    /// The picture of `bytes` at most `maximumPixelSize` pixels on its longer
    /// side, with the orientation its metadata records applied; nothing when
    /// the bytes are no image Qt can decode. Decodes in memory only.
    static std::optional<QImage> decode(const QByteArray& bytes);
    /// The preview of `attachment` from its file's `bytes` (opened already,
    /// sealed files with the note's key); nothing when they are no image.
    static std::optional<MobileInlineImage> fromAttachment(const Attachment& attachment, const Data& bytes);

    const QImage& image() const { return image_; }
    const QString& name() const { return name_; }
    const std::optional<double>& displayWidth() const { return displayWidth_; }
    const std::optional<Crop>& crop() const { return crop_; }
    /// The crop, or the whole image (0, 0, 1, 1).
    Crop visiblePart() const { return crop_.value_or(Crop{0, 0, 1, 1}); }
    /// The spoken label: the name, or "Image attachment" when it is empty.
    QString accessibleName() const;

    /// The size the preview takes in a text column `availableWidth` wide:
    /// its display width (or `defaultWidth`) at most the column, at most
    /// `maximumHeight` high with the width shrunk in proportion, in the
    /// aspect ratio of the visible part. Nothing for an empty image or a
    /// size that is not finite and positive.
    std::optional<QSizeF> fittedSize(double availableWidth) const;

    /// Draws the visible part filling `rect`, clipped to its rounded corners.
    void paint(QPainter& painter, const QRectF& rect) const;

    friend bool operator==(const MobileInlineImage& a, const MobileInlineImage& b) {
        return a.image_.cacheKey() == b.image_.cacheKey() && a.name_ == b.name_ &&
               a.displayWidth_ == b.displayWidth_ && a.crop_ == b.crop_;
    }

private:
    QImage image_;
    QString name_;
    std::optional<double> displayWidth_;
    std::optional<Crop> crop_;
};

/// The previews of the open note, each asked from the provider once: a
/// usable preview is kept until the note, the preview revision or the
/// source mode changes; a source without a usable preview is asked again.
class MobileInlinePreviewCache {
public:
    using Provider = std::function<std::optional<MobileInlineImage>(const QString& source)>;

    /// Empties the cache when `note`, `revision` or `sourceMode` differ from the last call.
    void prepare(const std::optional<Uuid>& note, qint64 revision, bool sourceMode);
    /// Empties the cache.
    void clear() { previews_.clear(); }
    /// The cached preview of `source`, else the provider's when it has a
    /// picture (then cached); nothing otherwise.
    std::optional<MobileInlineImage> preview(const QString& source, const Provider& provider);
    std::size_t size() const { return static_cast<std::size_t>(previews_.size()); }

private:
    QHash<QString, MobileInlineImage> previews_;
    std::optional<Uuid> note_;
    qint64 revision_ = 0;
    bool sourceMode_ = false;
    bool prepared_ = false;
};

}  // namespace yelk
