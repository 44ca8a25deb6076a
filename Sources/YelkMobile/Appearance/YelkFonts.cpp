/*
 * Builds the code font's family list, with the fixed bundled family first and the desktop's
 * fixed-pitch family after it. It wraps that list in a QFont with a monospace style hint and fixed
 * pitch, so font matching tries the families in order and then falls back to any monospace font.
 */
#include "Appearance/YelkFonts.hpp"

#include <QFontDatabase>

namespace yelk {

QStringList YelkFonts::codeFamilies() {
    QStringList families{QString::fromLatin1(codeFamily)};
    const QString desktop = QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
    if (!desktop.isEmpty() && !families.contains(desktop, Qt::CaseInsensitive)) families << desktop;
    return families;
}

QFont YelkFonts::code() {
    QFont font;
    font.setFamilies(codeFamilies());
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    return font;
}

}  // namespace yelk
