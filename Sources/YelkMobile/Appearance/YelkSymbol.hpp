#pragma once
// One of the app's line symbols ("magnifyingglass", "pin.fill", "trash", ...),
// drawn from the app's own paths on a 24-unit grid scaled to `size`:
// strokes and fills in `color`, knock-out marks (the cross of a filled
// circle) in `cutout`. An unknown name draws nothing.

#include <QColor>
#include <QQuickPaintedItem>
#include <QtQmlIntegration>

namespace yelk {

class YelkSymbol : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY changed)
    Q_PROPERTY(qreal size READ size WRITE setSize NOTIFY changed)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY changed)
    Q_PROPERTY(QColor cutout READ cutout WRITE setCutout NOTIFY changed)
public:
    explicit YelkSymbol(QQuickItem* parent = nullptr);

    QString name() const { return name_; }
    void setName(const QString& name);
    qreal size() const { return size_; }
    /// The symbol's width and height in points; the item takes that much room.
    void setSize(qreal size);
    QColor color() const { return color_; }
    void setColor(const QColor& color);
    QColor cutout() const { return cutout_; }
    void setCutout(const QColor& color);

    /// Whether `name` is a symbol this item can draw.
    static bool knows(const QString& name);
    /// The symbol as an SVG document in the given colours; empty for an unknown name.
    static QByteArray svg(const QString& name, const QColor& color, const QColor& cutout);

    void paint(QPainter* painter) override;

signals:
    void changed();

private:
    QString name_;
    qreal size_ = 22;
    QColor color_ = Qt::black;
    QColor cutout_ = Qt::white;
};

}  // namespace yelk
