import QtQuick
import QtQuick.Controls
import YelkMobile

// A borderless button showing one symbol, at least 44 by 44 points. Tab
// reaches it and a ring in its colour shows that it has the keyboard; a click
// leaves the keyboard where it was (in the note, say).
AbstractButton {
    id: button

    property string symbol
    property color color: "black"
    property color cutout: "white"
    property real size: 22

    implicitWidth: 44
    implicitHeight: 44
    Accessible.role: Accessible.Button
    focusPolicy: Qt.TabFocus

    YelkFocusFrame {
        control: button
        gap: -2
        controlRadius: 10
        border.color: button.color
    }

    contentItem: Item {
        YelkSymbol {
            anchors.centerIn: parent
            name: button.symbol
            size: button.size
            color: button.color
            cutout: button.cutout
            opacity: button.enabled ? (button.pressed ? 0.5 : 1) : 0.35
        }
    }
}
