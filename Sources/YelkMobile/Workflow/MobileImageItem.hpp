#pragma once
// An item that draws one image it holds itself: the decoded pixels of an
// attachment or of a PDF page live here and in the texture drawn from them,
// never in an image provider or a pixmap cache, and are wiped when the item
// lets them go.

#include <QImage>
#include <QQuickItem>
#include <QtQmlIntegration>

namespace yelk {

class MobileImageItem : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool hasImage READ hasImage NOTIFY imageChanged)
public:
    explicit MobileImageItem(QQuickItem* parent = nullptr);
    ~MobileImageItem() override;

    /// Takes `image` to draw, scaled to the item's size; the previous one is wiped.
    void setImage(QImage image);
    const QImage& image() const { return image_; }
    bool hasImage() const { return !image_.isNull(); }
    /// Overwrites the pixels held and lets them go; the item draws nothing.
    void wipe();

    /// Zeroes the pixels of `image` when nothing else shares them, then drops it.
    static void wipe(QImage& image);

signals:
    void imageChanged();

protected:
    QSGNode* updatePaintNode(QSGNode* node, UpdatePaintNodeData* data) override;

private:
    QImage image_;
    bool textureStale_ = false;
};

}  // namespace yelk
