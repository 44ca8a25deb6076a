import QtQuick
import QtQuick.Controls
import YelkMobile

// A borderless button showing one symbol, at least 44 by 44 points.
AbstractButton {
    id: button

    property string symbol
    property color color: "black"
    property color cutout: "white"
    property real size: 22

    implicitWidth: 44
    implicitHeight: 44
    Accessible.role: Accessible.Button
    focusPolicy: Qt.NoFocus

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
