#pragma once
// Plain text drawn onto US Letter pages as a PDF document in memory: the
// system font at the user's body size, black, with 42-point margins on every
// side and a new page wherever the text overflows one.

#include <QByteArray>
#include <QFont>
#include <QRectF>
#include <QString>

namespace yelk {

class MobileTextPDFRenderer {
public:
    /// The whole page in points: US Letter, 612 x 792.
    static constexpr QRectF paperRect() { return QRectF(0, 0, 612, 792); }
    /// The part of the page text is drawn into: the paper inset by 42 points.
    static constexpr QRectF printableRect() { return QRectF(42, 42, 528, 708); }

    /// The font of the body text: the system's general font.
    static QFont bodyFont();

    /// The PDF document of `text` (drawn as it is, with no markup read), as
    /// many pages as it needs and at least one. Needs a QGuiApplication for
    /// its fonts; never fails.
    static QByteArray render(const QString& text, const QFont& font = bodyFont());
};

}  // namespace yelk
