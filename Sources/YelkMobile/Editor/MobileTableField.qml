import QtQuick
import QtQuick.Controls

// One header or cell of the table sheet: a field that grows downwards as its
// text wraps, at least 48 points high, on a faint rounded ground.
TextArea {
    id: field

    required property var colors

    padding: 12
    wrapMode: TextEdit.Wrap
    implicitHeight: Math.max(48, contentHeight + topPadding + bottomPadding)
    color: colors.ink
    placeholderTextColor: colors.secondary
    font.pixelSize: 15
    background: Rectangle {
        radius: 8
        color: Qt.rgba(field.colors.ink.r, field.colors.ink.g, field.colors.ink.b, 0.05)
        border.width: field.activeFocus ? 1 : 0
        border.color: field.colors.accent
    }
}
