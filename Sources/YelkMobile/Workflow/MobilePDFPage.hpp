#pragma once
// One page of a PDF shown from memory, drawn at the item's size in device
// pixels: it asks its document for the page whenever that size changes and
// holds the drawn page until it is asked again or goes.

#include <QPointer>
#include <QtQmlIntegration>

#include "Workflow/MobileImageItem.hpp"
#include "Workflow/MobilePDFDocument.hpp"

namespace yelk {

class MobilePDFPage : public MobileImageItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(yelk::MobilePDFDocument* document READ document WRITE setDocument NOTIFY documentChanged)
    Q_PROPERTY(int page READ page WRITE setPage NOTIFY pageChanged)
public:
    explicit MobilePDFPage(QQuickItem* parent = nullptr);

    MobilePDFDocument* document() const { return document_; }
    void setDocument(MobilePDFDocument* document);
    int page() const { return page_; }
    void setPage(int page);

signals:
    void documentChanged();
    void pageChanged();

protected:
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    void itemChange(ItemChange change, const ItemChangeData& value) override;

private:
    /// The size to draw the page at, in device pixels.
    QSize pixels() const;
    void request();

    QPointer<MobilePDFDocument> document_;
    QMetaObject::Connection rendered_;
    int page_ = -1;
    QSize requested_;
};

}  // namespace yelk
