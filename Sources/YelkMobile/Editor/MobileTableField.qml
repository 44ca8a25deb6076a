import QtQuick
import QtQuick.Controls

// One header or cell of the table sheet: a field that grows downwards as its
// text wraps, at least 48 points high, on a faint rounded ground. Tab and
// Shift+Tab ask the sheet for the next or the previous field; a tab never
// enters the text (a pasted one becomes a space). Return breaks the line.
TextArea {
    id: field

    required property var colors

    /// Tab (`forward`) or Shift+Tab was pressed in the field.
    signal tabbed(bool forward)

    // Tab walks the sheet's fields, through the sheet (below).
    tabMovesFocus: false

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

    Keys.onTabPressed: event => {
        event.accepted = true
        tabbed(true)
    }
    Keys.onBacktabPressed: event => {
        event.accepted = true
        tabbed(false)
    }
    // In place, so that the caret and the undo history stay.
    onTextChanged: {
        const at = text.indexOf("\t")
        if (at >= 0) {
            remove(at, at + 1)
            insert(at, " ")
        }
    }
}
