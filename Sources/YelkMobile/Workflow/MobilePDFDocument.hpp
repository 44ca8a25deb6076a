#pragma once
// A PDF shown from memory: the bytes are read by Qt PDF through a buffer,
// never through a file, and its pages are drawn off the window's thread at
// the size the page view asks for. Wiping closes the document and overwrites
// the bytes.

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QPdfDocument>
#include <QPdfPageRenderer>
#include <QSizeF>
#include <QtQmlIntegration>

namespace yelk {

class MobilePDFDocument : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the attachment viewer from the bytes it holds")
    Q_PROPERTY(int pageCount READ pageCount NOTIFY pageCountChanged)
public:
    /// Opens the PDF in `bytes`, which it takes over; bytes that are no PDF
    /// give a document without pages.
    explicit MobilePDFDocument(QByteArray bytes, QObject* parent = nullptr);
    ~MobilePDFDocument() override;

    int pageCount() const;
    /// The size of `page` in points; empty for a page it does not have.
    Q_INVOKABLE QSizeF pageSize(int page) const;
    /// Asks for `page` drawn at `pixels`; `pageRendered` brings it.
    void requestPage(int page, QSize pixels);
    /// Closes the document and overwrites its bytes; it has no pages after.
    void wipe();

signals:
    void pageCountChanged();
    void pageRendered(int page, QSize pixels, const QImage& image);

private:
    QByteArray bytes_;
    QBuffer buffer_;
    QPdfDocument document_;
    QPdfPageRenderer renderer_;
};

}  // namespace yelk
