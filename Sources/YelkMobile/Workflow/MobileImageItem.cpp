/*
 * Holds one QImage and draws it as a texture stretched over the item. setImage and wipe mark the
 * texture stale and schedule a repaint, and updatePaintNode, run by the scene graph, rebuilds the
 * texture from the held image only when it is stale. Pixels are zeroed before an image is dropped,
 * but only when no other QImage shares them.
 */
#include "Workflow/MobileImageItem.hpp"

#include <QQuickWindow>
#include <QSGSimpleTextureNode>

#include "Platform/Crypto.hpp"

namespace yelk {

MobileImageItem::MobileImageItem(QQuickItem* parent) : QQuickItem(parent) { setFlag(ItemHasContents, true); }

MobileImageItem::~MobileImageItem() { wipe(image_); }

void MobileImageItem::setImage(QImage image) {
    wipe(image_);
    image_ = std::move(image);
    textureStale_ = true;
    update();
    emit imageChanged();
}

void MobileImageItem::wipe() {
    if (image_.isNull()) return;
    // The texture goes first, so that the pixels are no longer shared with it.
    textureStale_ = true;
    update();
    wipe(image_);
    emit imageChanged();
}

void MobileImageItem::wipe(QImage& image) {
    // isDetached is false while another QImage still shares the data, such as a copy a caller
    // kept; those pixels are left as they are and only this reference is dropped.
    if (!image.isNull() && image.isDetached()) {
        // constBits: bits() would copy pixels that are shared.
        crypto::wipe(const_cast<uchar*>(image.constBits()), static_cast<std::size_t>(image.sizeInBytes()));
    }
    image = QImage();
}

QSGNode* MobileImageItem::updatePaintNode(QSGNode* node, UpdatePaintNodeData*) {
    auto* textureNode = static_cast<QSGSimpleTextureNode*>(node);
    if (image_.isNull() || width() <= 0 || height() <= 0) {
        delete textureNode;
        return nullptr;
    }
    if (!textureNode) {
        textureNode = new QSGSimpleTextureNode;
        textureNode->setOwnsTexture(true);
        textureNode->setFiltering(QSGTexture::Linear);
        textureStale_ = true;
    }
    // The texture is rebuilt only after setImage, wipe or a fresh node; a resize alone keeps the
    // texture and only changes its rect.
    if (textureStale_) {
        textureNode->setTexture(window()->createTextureFromImage(image_));
        textureStale_ = false;
    }
    textureNode->setRect(boundingRect());
    return textureNode;
}

}  // namespace yelk
