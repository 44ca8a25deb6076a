import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import YelkMobile

// One row of the note inspector: a button with an optional symbol before its
// title, which may be indented or struck through.
AbstractButton {
    id: row

    required property var colors
    property string symbol
    property color symbolColor: colors.accent
    property real indent: 0
    property bool struck: false

    leftPadding: 20 + indent
    rightPadding: 20
    topPadding: 10
    bottomPadding: 10
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.onPressAction: row.clicked()

    background: Rectangle {
        color: row.down || row.visualFocus ? row.colors.selected : "transparent"
    }
    contentItem: RowLayout {
        spacing: 10
        YelkSymbol {
            visible: row.symbol !== ""
            Layout.alignment: Qt.AlignTop
            name: row.symbol
            size: 20
            color: row.symbolColor
        }
        Label {
            Layout.fillWidth: true
            text: row.text
            wrapMode: Text.Wrap
            color: row.colors.ink
            font.pixelSize: 15
            font.strikeout: row.struck
        }
    }
}
