import QtQuick
import QtQuick.Controls

// A text button filled with the accent colour: the one action a place leads
// to; a frame in the accent colour just outside it shows that it has the
// keyboard.
Button {
    id: button

    property var colors

    background: Rectangle {
        implicitHeight: 36
        radius: 8
        color: button.down ? Qt.darker(button.colors.accent, 1.2) : button.colors.accent
        opacity: button.enabled ? 1 : 0.4
        YelkFocusFrame {
            control: button
            gap: 4
            controlRadius: 8
            border.color: button.colors.accent
        }
    }
    contentItem: Label {
        text: button.text
        color: button.colors.canvas
        font.pixelSize: 15
        font.weight: Font.DemiBold
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
}
