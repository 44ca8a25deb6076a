#pragma once
// Pictures for tests: a two-coloured image of a given size, encoded; and a
// picture too large for Qt to decode.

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

// A PNG whose header claims 30,000 by 30,000 pixels in colour with alpha
// (3.6 GB decoded), far beyond what Qt allows an image to take.
inline QByteArray hugePNG() {
    const auto crc = [](const QByteArray& bytes) {
        quint32 value = 0xFFFFFFFFu;
        for (const char byte : bytes) {
            value ^= static_cast<quint8>(byte);
            for (int bit = 0; bit < 8; ++bit) value = (value >> 1) ^ (0xEDB88320u & (0u - (value & 1u)));
        }
        return ~value;
    };
    const auto big = [](quint32 value) {
        const char bytes[] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
        return QByteArray(bytes, 4);
    };
    const auto chunk = [&](const QByteArray& type, const QByteArray& data) {
        return big(static_cast<quint32>(data.size())) + type + data + big(crc(type + data));
    };
    const QByteArray header = big(30000) + big(30000) + QByteArray("\x08\x06\x00\x00\x00", 5);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", QByteArray(64, '\0')) +
           chunk("IEND", {});
}

}  // namespace yelk::uitest
