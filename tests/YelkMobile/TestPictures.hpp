#pragma once
// Pictures for tests: a two-coloured image of a given size, encoded.

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QPainter>

namespace yelk::uitest {

/// A `width` by `height` picture, a pale square on teal, encoded as `format` ("PNG", "JPEG", ...).
inline QByteArray pictureBytes(int width, int height, const char* format = "PNG") {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(0x25, 0x69, 0x75));
    QPainter painter(&image);
    painter.fillRect(QRect(width / 8, height / 8, width / 2, height / 2), QColor(0xF3, 0xE6, 0xAE));
    painter.end();
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return buffer.data();
}

}  // namespace yelk::uitest
