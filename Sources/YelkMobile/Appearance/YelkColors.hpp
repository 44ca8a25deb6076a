#pragma once
// The colour roles of one theme. Roles used by views and the roles the text
// view reads come in pairs that share one colour (canvas/editorBackground,
// ink/text, secondary/muted, accent/link).

#include <QColor>
#include <QObject>
#include <QtQmlIntegration>

#include "Appearance/YelkTheme.hpp"

namespace yelk {

class YelkColors {
    Q_GADGET
    QML_VALUE_TYPE(yelkColors)
    Q_PROPERTY(yelk::YelkTheme theme READ theme CONSTANT)
    Q_PROPERTY(QColor canvas READ canvas CONSTANT)
    Q_PROPERTY(QColor editorBackground READ editorBackground CONSTANT)
    Q_PROPERTY(QColor sidebar READ sidebar CONSTANT)
    Q_PROPERTY(QColor list READ list CONSTANT)
    Q_PROPERTY(QColor selected READ selected CONSTANT)
    Q_PROPERTY(QColor ink READ ink CONSTANT)
    Q_PROPERTY(QColor text READ text CONSTANT)
    Q_PROPERTY(QColor secondary READ secondary CONSTANT)
    Q_PROPERTY(QColor muted READ muted CONSTANT)
    Q_PROPERTY(QColor divider READ divider CONSTANT)
    Q_PROPERTY(QColor accent READ accent CONSTANT)
    Q_PROPERTY(QColor link READ link CONSTANT)
    Q_PROPERTY(QColor highlight READ highlight CONSTANT)
    Q_PROPERTY(QColor codeBackground READ codeBackground CONSTANT)
    Q_PROPERTY(QColor syntax READ syntax CONSTANT)
    Q_PROPERTY(QColor textSelection READ textSelection CONSTANT)
    Q_PROPERTY(QColor failure READ failure CONSTANT)
    Q_PROPERTY(bool dark READ dark CONSTANT)
public:
    explicit YelkColors(YelkTheme theme = YelkTheme::warmLight) : theme_(theme) {}

    /// An opaque colour from 0xRRGGBB.
    static QColor hex(quint32 rgb);

    YelkTheme theme() const { return theme_; }

    /// Main background of screens, sheets, rows and the privacy cover.
    QColor canvas() const;
    /// Background of the Markdown text view; the colour of `canvas`.
    QColor editorBackground() const { return canvas(); }
    /// Background of the browse sidebar.
    QColor sidebar() const;
    /// Background of the note list.
    QColor list() const;
    /// Background of a selected row or card.
    QColor selected() const;
    /// Primary text and icons.
    QColor ink() const;
    /// Body text of the Markdown text view; the colour of `ink`.
    QColor text() const { return ink(); }
    /// Secondary text: captions, counts, footers.
    QColor secondary() const;
    /// Muted editor text such as Markdown syntax characters; the colour of `secondary`.
    QColor muted() const { return secondary(); }
    /// Separator lines and outlines.
    QColor divider() const;
    /// Accent and tint of controls.
    QColor accent() const;
    /// Links in the text view and its tint; the colour of `accent`.
    QColor link() const { return accent(); }
    /// Background of highlighted text.
    QColor highlight() const;
    /// Background of inline code and code blocks.
    QColor codeBackground() const;
    /// Keywords, quoted strings and line comments inside code blocks.
    QColor syntax() const;
    /// Colour of selected text.
    QColor textSelection() const;
    /// Text of a failure: the system's red, lighter on dark themes so that it
    /// stays readable.
    QColor failure() const;
    /// Whether the theme is dark.
    bool dark() const { return theme_.isDark(); }

    friend bool operator==(const YelkColors& a, const YelkColors& b) { return a.theme_ == b.theme_; }

private:
    enum Row { canvasRow, sidebarRow, listRow, selectedRow, inkRow, secondaryRow, dividerRow, accentRow,
               highlightRow, codeBackgroundRow, syntaxRow, textSelectionRow };
    QColor color(Row row) const;

    YelkTheme theme_;
};

}  // namespace yelk
