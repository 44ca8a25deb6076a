/*
 * Maps a theme and a colour role to an opaque QColor through a table of 12 rows, one per
 * YelkColors::Row, and 6 columns chosen by the theme's value(). Every table-backed role getter
 * goes through color(), which indexes table[row][theme], and then hex(), which forces full alpha.
 * failure() stays outside the table and chooses between two fixed values only by dark(). The
 * paired roles in the header reuse these getters, so they cannot drift apart.
 */
#include "Appearance/YelkColors.hpp"

#include <array>

namespace yelk {

namespace {

// Rows in the order of `YelkColors::Row`; columns in the order of `YelkTheme::Case`.
constexpr std::array<std::array<quint32, 6>, 12> table{{
    {0xFFFCF5, 0xFFFFFF, 0xF7FCFB, 0xFFF9F7, 0x20221E, 0x191F2E},  // canvas, editorBackground
    {0xEEEDE6, 0xEFF1F3, 0xE4EFED, 0xF0E5E4, 0x242622, 0x202739},  // sidebar
    {0xF7F5EF, 0xF8F9FA, 0xEFF7F5, 0xF9F0EE, 0x292B26, 0x242D40},  // list
    {0xE7E3D5, 0xDDE3E9, 0xCEE2DE, 0xE8D4D9, 0x424438, 0x364562},  // selected
    {0x34382F, 0x242B33, 0x243E40, 0x44343C, 0xE8E5D9, 0xE4EAF5},  // ink, text
    {0x626657, 0x59636E, 0x476266, 0x6C5763, 0xB4B8A8, 0xB0BDD5},  // secondary, muted
    {0xD9D5C9, 0xD2D8DF, 0xC6DAD5, 0xDDCCD0, 0x45493F, 0x40506C},  // divider
    {0x965A3E, 0x405D7B, 0x256975, 0x8B4665, 0xDDA682, 0xA8BAFF},  // accent, link
    {0xF3E6AE, 0xF4E8AC, 0xE9EBB3, 0xF2E3B4, 0x5B5030, 0x54452D},  // highlight
    {0xF0ECE2, 0xEEF1F5, 0xE1EEEA, 0xF1E5E6, 0x30332B, 0x2A3349},  // codeBackground
    {0x57633C, 0x76548B, 0x66508C, 0x625186, 0xC5D09D, 0xCEACE8},  // syntax
    {0xE8D3BC, 0xCDDEEF, 0xBCDBDD, 0xE4C4D1, 0x535D47, 0x455783},  // textSelection
}};

}  // namespace

// Keeps only the low 24 bits and ORs in an alpha of 0xFF. For example, 0x12345678 gives
// 0xFF345678: any high byte passed in is dropped, and the result is always opaque.
QColor YelkColors::hex(quint32 rgb) { return QColor::fromRgb(QRgb(0xFF000000u | (rgb & 0xFFFFFFu))); }

// std::array::operator[] does no bounds check. theme_.value() must lie in 0..5, and the enum order
// of Row must match the row order of the table.
QColor YelkColors::color(Row row) const { return hex(table[row][theme_.value()]); }

QColor YelkColors::canvas() const { return color(canvasRow); }
QColor YelkColors::sidebar() const { return color(sidebarRow); }
QColor YelkColors::list() const { return color(listRow); }
QColor YelkColors::selected() const { return color(selectedRow); }
QColor YelkColors::ink() const { return color(inkRow); }
QColor YelkColors::secondary() const { return color(secondaryRow); }
QColor YelkColors::divider() const { return color(dividerRow); }
QColor YelkColors::accent() const { return color(accentRow); }
QColor YelkColors::highlight() const { return color(highlightRow); }
QColor YelkColors::codeBackground() const { return color(codeBackgroundRow); }
QColor YelkColors::syntax() const { return color(syntaxRow); }
QColor YelkColors::textSelection() const { return color(textSelectionRow); }
// Depends only on dark(), so the four light themes share one failure colour and the two dark
// themes share the other.
QColor YelkColors::failure() const { return hex(dark() ? 0xFF6961 : 0xD70015); }

}  // namespace yelk
