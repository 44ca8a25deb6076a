/*
 * Draws named line icons in a QML item. On every paint it builds a small SVG document in memory
 * from a fixed table of path data and renders it with QSvgRenderer. The table maps each name to up
 * to three path strings: outlines stroked in the item's colour, shapes filled in that same colour,
 * and knock-out strokes drawn on top in the cutout colour. Each property setter emits the single
 * changed signal only on a real change. The constructor connects that signal to update(), so a
 * change to any property schedules a repaint. A name missing from the table yields an empty
 * document, and nothing is painted.
 */
#include "Appearance/YelkSymbol.hpp"

#include <QPainter>
#include <QSvgRenderer>
#include <algorithm>
#include <map>

namespace yelk {

namespace {

/// Path data on a 24-unit grid: stroked lines, filled shapes, knock-out marks.
struct Art {
    // svg() reads the first character through each pointer, so each pointer must stay non-null; an
    // empty string leaves that layer out.
    const char* stroke = "";
    // Drawn first, beneath the other layers, with no outline.
    const char* fill = "";
    // Drawn last, at width 2 in the cutout colour, so it covers the fill and the outline wherever
    // it crosses them.
    const char* knock = "";
};

const std::map<QString, Art>& symbols() {
    // Braced initialisation fills stroke, fill and knock in that order. An entry with one string
    // is therefore stroke only, and entries that begin with "" have no stroke. Each full circle is
    // written as an arc that ends 0.01 units short of its start and is then closed with Z. An SVG
    // arc whose end point equals its start point draws nothing. The table is built once, on the
    // first call.
    static const std::map<QString, Art> table = {
        {"magnifyingglass", {"M 10.5 3.5 A 7 7 0 1 1 10.49 3.5 Z M 15.6 15.6 L 21 21"}},
        {"xmark.circle.fill", {"", "M 12 2 A 10 10 0 1 1 11.99 2 Z", "M 8.5 8.5 L 15.5 15.5 M 15.5 8.5 L 8.5 15.5"}},
        {"ellipsis.circle",
         {"M 12 2.5 A 9.5 9.5 0 1 1 11.99 2.5 Z",
          "M 7 10.8 A 1.3 1.3 0 1 1 6.99 10.8 Z M 12 10.8 A 1.3 1.3 0 1 1 11.99 10.8 Z "
          "M 17 10.8 A 1.3 1.3 0 1 1 16.99 10.8 Z"}},
        {"square.and.pencil",
         {"M 11.5 4 H 6 Q 4 4 4 6 V 18 Q 4 20 6 20 H 18 Q 20 20 20 18 V 12.5 "
          "M 18.2 2.8 L 21.2 5.8 L 12.5 14.5 L 9 15 L 9.5 11.5 Z"}},
        {"tray.and.arrow.down",
         {"M 3 13 H 8 L 9.5 16 H 14.5 L 16 13 H 21 V 19 Q 21 21 19 21 H 5 Q 3 21 3 19 Z "
          "M 12 2.5 V 11 M 8.5 7.5 L 12 11 L 15.5 7.5"}},
        {"pin", {"M 8 3 H 16 M 9.5 3 V 9 L 6.5 13.5 H 17.5 L 14.5 9 V 3 M 12 13.5 V 21"}},
        {"pin.fill", {"M 12 13.5 V 21", "M 8 2.2 H 16 V 3.8 H 14.5 V 9 L 17.5 13.5 H 6.5 L 9.5 9 V 3.8 H 8 Z"}},
        {"lock",
         {"M 8 11 V 7.5 A 4 4 0 0 1 16 7.5 V 11 "
          "M 6.5 11 H 17.5 Q 18.5 11 18.5 12 V 19.5 Q 18.5 20.5 17.5 20.5 H 6.5 Q 5.5 20.5 5.5 19.5 V 12 "
          "Q 5.5 11 6.5 11 Z M 12 14.5 V 17"}},
        {"lock.fill",
         {"M 8 11 V 7.5 A 4 4 0 0 1 16 7.5 V 11",
          "M 6.5 10.5 H 17.5 Q 19 10.5 19 12 V 19.5 Q 19 21 17.5 21 H 6.5 Q 5 21 5 19.5 V 12 Q 5 10.5 6.5 10.5 Z"}},
        {"lock.open",
         {"M 8 11 V 7.5 A 4 4 0 0 1 15.6 5.8 "
          "M 6.5 11 H 17.5 Q 18.5 11 18.5 12 V 19.5 Q 18.5 20.5 17.5 20.5 H 6.5 Q 5.5 20.5 5.5 19.5 V 12 "
          "Q 5.5 11 6.5 11 Z M 12 14.5 V 17"}},
        {"paperclip",
         {"M 16.5 7 V 16 A 4.5 4.5 0 0 1 7.5 16 V 6.5 A 3 3 0 0 1 13.5 6.5 V 15.5 A 1.5 1.5 0 0 1 10.5 15.5 V 8"}},
        {"folder",
         {"M 3 6.5 Q 3 5 4.5 5 H 9.5 L 11.5 7 H 19.5 Q 21 7 21 8.5 V 18 Q 21 19.5 19.5 19.5 H 4.5 Q 3 19.5 3 18 Z "
          "M 3 10 H 21"}},
        {"trash",
         {"M 4 6 H 20 M 9 6 V 3.5 H 15 V 6 M 6 6 L 7 19.5 Q 7.1 21 8.5 21 H 15.5 Q 16.9 21 17 19.5 L 18 6 "
          "M 10 10 V 17 M 14 10 V 17"}},
        {"archivebox", {"M 3 4 H 21 V 8 H 3 Z M 5 8 V 18.5 Q 5 20 6.5 20 H 17.5 Q 19 20 19 18.5 V 8 M 10 12 H 14"}},
        {"arrow.uturn.backward", {"M 8.5 5 L 4 9.5 L 8.5 14 M 4 9.5 H 14.5 A 5.5 5.5 0 0 1 14.5 20.5 H 11"}},
        {"doc.badge.plus", {"M 12 3 H 7 Q 5 3 5 5 V 19 Q 5 21 7 21 H 17 Q 19 21 19 19 V 11 M 18 2 V 8 M 15 5 H 21"}},
        {"bookmark", {"M 6.5 3 H 17.5 V 21 L 12 16.5 L 6.5 21 Z"}},
        {"square.and.arrow.down",
         {"M 8 9 H 6 Q 4 9 4 11 V 19 Q 4 21 6 21 H 18 Q 20 21 20 19 V 11 Q 20 9 18 9 H 16 "
          "M 12 3 V 15 M 8.5 11.5 L 12 15 L 15.5 11.5"}},
        {"arrow.triangle.2.circlepath",
         {"M 19.5 11 A 7.5 7.5 0 0 0 6.2 7.2 M 6 3.5 V 7.5 H 10 M 4.5 13 A 7.5 7.5 0 0 0 17.8 16.8 "
          "M 18 20.5 V 16.5 H 14"}},
        {"externaldrive.badge.exclamationmark",
         {"M 2.5 13 H 15 M 2.5 13 L 5 7 H 11 M 2.5 13 V 18 A 1.5 1.5 0 0 0 4 19.5 H 15.5 A 1.5 1.5 0 0 0 17 18 V 15 "
          "M 6 16.3 H 6.1 M 18.5 5.2 V 8.2 M 18.5 10.3 V 10.4 M 18.5 2.8 A 4.7 4.7 0 1 1 18.49 2.8 Z"}},
        {"externaldrive.badge.plus",
         {"M 2.5 13 H 15 M 2.5 13 L 5 7 H 11 M 2.5 13 V 18 A 1.5 1.5 0 0 0 4 19.5 H 15.5 A 1.5 1.5 0 0 0 17 18 V 15 "
          "M 6 16.3 H 6.1 M 18.5 2.5 V 9.5 M 15 6 H 22"}},
        {"arrow.counterclockwise", {"M 4.5 4 V 9 H 9.5 M 4.9 8.8 A 8 8 0 1 1 4 13"}},
        {"square.stack",
         {"M 6.5 4.5 H 17.5 A 2.5 2.5 0 0 1 20 7 V 17 M 5.5 8.5 H 14.5 A 2 2 0 0 1 16.5 10.5 V 19.5 "
          "A 2 2 0 0 1 14.5 21.5 H 5.5 A 2 2 0 0 1 3.5 19.5 V 10.5 A 2 2 0 0 1 5.5 8.5 Z"}},
        {"number", {"M 9.5 3.5 L 7.5 20.5 M 16.5 3.5 L 14.5 20.5 M 4.5 8.5 H 20 M 4 15.5 H 19.5"}},
        {"chevron.left", {"M 15 4.5 L 7.5 12 L 15 19.5"}},
        {"chevron.right", {"M 9 4.5 L 16.5 12 L 9 19.5"}},
        {"chevron.down", {"M 4.5 9 L 12 16.5 L 19.5 9"}},
        {"tray", {"M 3 13 H 8 L 9.5 16 H 14.5 L 16 13 H 21 M 3 13 L 5.5 5 H 18.5 L 21 13 V 19 Q 21 21 19 21 H 5 Q 3 21 3 19 Z"}},
        {"checkmark.circle", {"M 12 2.5 A 9.5 9.5 0 1 1 11.99 2.5 Z M 7.5 12.5 L 10.5 15.5 L 16.5 9"}},
        {"clock", {"M 12 2.5 A 9.5 9.5 0 1 1 11.99 2.5 Z M 12 6.5 V 12 L 15.5 14.5"}},
        {"checkmark.icloud",
         {"M 7 19 H 17.5 A 4.5 4.5 0 0 0 17.2 10 A 6 6 0 0 0 5.8 11.2 A 4 4 0 0 0 7 19 Z M 9 14 L 11 16 L 15 12"}},
        {"clock.arrow.circlepath",
         {"M 4.2 13 A 8.5 8.5 0 1 0 6.2 6.6 M 3.5 4 V 8.5 H 8 M 12.5 8 V 12.5 L 15.5 14.5"}},
        {"doc", {"M 13.5 3 H 7 Q 5 3 5 5 V 19 Q 5 21 7 21 H 17 Q 19 21 19 19 V 8.5 Z M 13.5 3 V 8.5 H 19"}},
        {"lock.doc",
         {"M 13.5 3 H 7 Q 5 3 5 5 V 19 Q 5 21 7 21 H 17 Q 19 21 19 19 V 8.5 Z M 13.5 3 V 8.5 H 19 "
          "M 10 13.5 V 12.2 A 2 2 0 0 1 14 12.2 V 13.5",
          "M 8.8 13.5 H 15.2 V 18 H 8.8 Z"}},
        {"doc.badge.ellipsis",
         {"M 12 3 H 7 Q 5 3 5 5 V 19 Q 5 21 7 21 H 12 M 12 3 L 19 10 V 12.5",
          "M 15 18.5 A 1.1 1.1 0 1 1 14.99 18.5 Z M 18 18.5 A 1.1 1.1 0 1 1 17.99 18.5 Z "
          "M 21 18.5 A 1.1 1.1 0 1 1 20.99 18.5 Z"}},
        {"square.and.arrow.up",
         {"M 8 9 H 6 Q 4 9 4 11 V 19 Q 4 21 6 21 H 18 Q 20 21 20 19 V 11 Q 20 9 18 9 H 16 "
          "M 12 15 V 2.5 M 8 6.5 L 12 2.5 L 16 6.5"}},
        {"pencil", {"M 16 3.5 L 20.5 8 L 8.5 20 L 3.5 20.5 L 4 15.5 Z M 13.5 6 L 18 10.5"}},
        {"slider.horizontal.3",
         {"M 3 6 H 21 M 3 12 H 21 M 3 18 H 21",
          "M 8 3.8 A 2.2 2.2 0 1 1 7.99 3.8 Z M 16 9.8 A 2.2 2.2 0 1 1 15.99 9.8 Z "
          "M 10 15.8 A 2.2 2.2 0 1 1 9.99 15.8 Z"}},
        // The note templates and the template picker's rows.
        {"person.2",
         {"M 9 4.8 A 3.2 3.2 0 1 1 8.99 4.8 Z M 3 19.5 Q 3 14 9 14 Q 15 14 15 19.5 "
          "M 16 4.3 A 2.7 2.7 0 1 1 15.99 4.3 Z M 16.5 12.5 Q 21 12.8 21 17.5"}},
        {"sun.max",
         {"M 12 8 A 4 4 0 1 1 11.99 8 Z M 12 2 V 4.5 M 12 19.5 V 22 M 2 12 H 4.5 M 19.5 12 H 22 "
          "M 4.9 4.9 L 6.7 6.7 M 17.3 17.3 L 19.1 19.1 M 4.9 19.1 L 6.7 17.3 M 17.3 6.7 L 19.1 4.9"}},
        {"lightbulb",
         {"M 9 17 V 15.2 Q 6 13.2 6 9.5 A 6 6 0 0 1 18 9.5 Q 18 13.2 15 15.2 V 17 Z M 9.5 19.5 H 14.5 "
          "M 10.5 22 H 13.5"}},
        {"book", {"M 12 6 Q 8 3.5 3 4.5 V 19 Q 8 18 12 20.5 Q 16 18 21 19 V 4.5 Q 16 3.5 12 6 Z M 12 6 V 20.5"}},
        {"plus.circle", {"M 12 2.5 A 9.5 9.5 0 1 1 11.99 2.5 Z M 12 7.5 V 16.5 M 7.5 12 H 16.5"}},
        // The note inspector and the table editor.
        {"sidebar.right", {"M 5 4 H 19 Q 21 4 21 6 V 18 Q 21 20 19 20 H 5 Q 3 20 3 18 V 6 Q 3 4 5 4 Z M 15 4 V 20"}},
        {"circle", {"M 12 3 A 9 9 0 1 1 11.99 3 Z"}},
        {"checkmark.circle.fill", {"", "M 12 2 A 10 10 0 1 1 11.99 2 Z", "M 7.5 12.5 L 10.5 15.5 L 16.5 9"}},
        {"photo",
         {"M 5 4 H 19 Q 21 4 21 6 V 18 Q 21 20 19 20 H 5 Q 3 20 3 18 V 6 Q 3 4 5 4 Z M 3 16 L 8.5 11 L 13 15 "
          "L 15.5 13 L 21 17.5",
          "M 15.5 7.2 A 1.6 1.6 0 1 1 15.49 7.2 Z"}},
        {"link",
         {"M 10 14 A 4 4 0 0 0 15.7 14.3 L 19 11 A 4 4 0 0 0 13.3 5.3 L 11.8 6.8 "
          "M 14 10 A 4 4 0 0 0 8.3 9.7 L 5 13 A 4 4 0 0 0 10.7 18.7 L 12.2 17.2"}},
        {"plus", {"M 12 4.5 V 19.5 M 4.5 12 H 19.5"}},
        {"plus.rectangle.on.rectangle",
         {"M 7 3 H 19 Q 21 3 21 5 V 15 M 5 7 H 15 Q 17 7 17 9 V 19 Q 17 21 15 21 H 5 Q 3 21 3 19 V 9 Q 3 7 5 7 Z "
          "M 10 10.5 V 17.5 M 6.5 14 H 13.5"}},
        {"text.alignleft", {"M 3 5 H 21 M 3 10 H 15 M 3 15 H 21 M 3 20 H 13"}},
        {"pin.slash", {"M 8 3 H 16 M 9.5 3 V 9 L 6.5 13.5 H 17.5 L 14.5 9 V 3 M 12 13.5 V 21 M 4 3.5 L 20 20.5"}},
        {"chevron.left.forwardslash.chevron.right",
         {"M 7.5 7 L 2.5 12 L 7.5 17 M 16.5 7 L 21.5 12 L 16.5 17 M 14 4.5 L 10 19.5"}},
        {"arrow.uturn.forward", {"M 15.5 5 L 20 9.5 L 15.5 14 M 20 9.5 H 9.5 A 5.5 5.5 0 0 0 9.5 20.5 H 13"}},
        {"textformat.size",
         {"M 2.5 19 L 8 5 L 13.5 19 M 4.6 14 H 11.4 M 14 19 L 17.75 10 L 21.5 19 M 15.3 16 H 20.2"}},
        {"bold", {"M 7 4 H 13 A 4 4 0 0 1 13 12 H 7 Z M 7 12 H 14 A 4 4 0 0 1 14 20 H 7 Z"}},
        {"italic", {"M 10 4 H 18 M 6 20 H 14 M 14 4 L 10 20"}},
        {"highlighter", {"M 15 3 L 21 9 L 12 18 L 6 12 Z M 6 12 L 4 17 L 7 20 L 12 18 M 3 21 H 8"}},
        {"checklist",
         {"M 3.5 6 L 5 7.5 L 8 4.5 M 3.5 12.5 L 5 14 L 8 11 M 3.5 19 L 5 20.5 L 8 17.5 "
          "M 11 6 H 21 M 11 12.5 H 21 M 11 19 H 21"}},
        {"checkmark.square",
         {"M 5 3.5 H 19 Q 20.5 3.5 20.5 5 V 19 Q 20.5 20.5 19 20.5 H 5 Q 3.5 20.5 3.5 19 V 5 Q 3.5 3.5 5 3.5 Z "
          "M 7.5 12 L 10.5 15 L 16.5 9"}},
        {"tablecells",
         {"M 5 4 H 19 Q 21 4 21 6 V 18 Q 21 20 19 20 H 5 Q 3 20 3 18 V 6 Q 3 4 5 4 Z M 3 9.5 H 21 M 3 15 H 21 "
          "M 12 4 V 20"}},
    };
    // Callers take a reference to this static table, so it is never rebuilt or copied.
    return table;
}

// QColor::HexRgb gives "#rrggbb" and drops alpha, which alpha() supplies separately.
QByteArray rgb(const QColor& color) { return color.name(QColor::HexRgb).toLatin1(); }

// Writes at most three significant digits: an alpha of 128 gives "0.502", and an opaque colour
// gives "1".
QByteArray alpha(const QColor& color) { return QByteArray::number(color.alphaF(), 'g', 3); }

}  // namespace

// The unqualified setSize here resolves to this class's qreal overload, which hides
// QQuickItem::setSize. The item is thus made square at size_ before any binding runs. The connect
// below is not yet made, so this setup schedules no repaint.
YelkSymbol::YelkSymbol(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    setImplicitSize(size_, size_);
    setSize(size_);
    // With `this` as the context object, the connection ends when the item is destroyed; each
    // change calls update(), and update() schedules paint().
    connect(this, &YelkSymbol::changed, this, [this] { update(); });
}

void YelkSymbol::setName(const QString& name) {
    if (name_ != name) {
        name_ = name;
        emit changed();
    }
}

void YelkSymbol::setSize(qreal size) {
    // The size is compared exactly. The geometry below is applied on every call, even when
    // unchanged, so a width or height set elsewhere is forced back to a square of size_.
    if (size_ != size) {
        size_ = size;
        emit changed();
    }
    setImplicitSize(size_, size_);
    // The base class is named explicitly because this class's qreal setSize hides the base
    // overload that takes QSizeF.
    QQuickItem::setSize(QSizeF(size_, size_));
}

void YelkSymbol::setColor(const QColor& color) {
    if (color_ != color) {
        color_ = color;
        emit changed();
    }
}

// A new cutout colour emits changed and repaints every symbol, although only symbols with a knock
// layer show it.
void YelkSymbol::setCutout(const QColor& color) {
    if (cutout_ != color) {
        cutout_ = color;
        emit changed();
    }
}

// Consults the same table that svg() uses, so a name it accepts always renders.
bool YelkSymbol::knows(const QString& name) { return symbols().contains(name); }

// The viewBox matches the 24-unit grid of the path data, so the renderer scales path units to the
// target rectangle. The layers are appended as fill, stroke, then knock, and each later layer
// paints over the earlier ones.
QByteArray YelkSymbol::svg(const QString& name, const QColor& color, const QColor& cutout) {
    const auto found = symbols().find(name);
    if (found == symbols().end()) {
        // An empty array tells paint() to draw nothing.
        return {};
    }
    const Art& art = found->second;
    QByteArray out = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\">";
    if (*art.fill) {
        out += "<path d=\"" + QByteArray(art.fill) + "\" fill=\"" + rgb(color) + "\" fill-opacity=\"" + alpha(color) +
               "\" stroke=\"none\"/>";
    }
    // Stroke opacity comes from the ink's alpha, so a translucent colour stays translucent. For
    // example, an alpha of 128 gives stroke-opacity="0.502".
    const auto line = [&](const char* path, const QColor& ink, const char* width) {
        return "<path d=\"" + QByteArray(path) + "\" fill=\"none\" stroke=\"" + rgb(ink) + "\" stroke-opacity=\"" +
               alpha(ink) + "\" stroke-width=\"" + width + "\" stroke-linecap=\"round\" stroke-linejoin=\"round\"/>";
    };
    // The stroke width is in grid units and scales with the item: 1.7 units is 1.7 px at a side of
    // 24 px and 3.4 px at 48 px.
    if (*art.stroke) out += line(art.stroke, color, "1.7");
    if (*art.knock) out += line(art.knock, cutout, "2");
    return out + "</svg>";
}

void YelkSymbol::paint(QPainter* painter) {
    // The document is rebuilt and reparsed on every paint; nothing is cached between paints.
    const QByteArray document = svg(name_, color_, cutout_);
    if (document.isEmpty()) {
        return;
    }
    QSvgRenderer renderer(document);
    // Square artwork, fitted into the item and centred.
    const qreal side = std::min(width(), height());
    renderer.render(painter, QRectF((width() - side) / 2, (height() - side) / 2, side, side));
}

}  // namespace yelk
