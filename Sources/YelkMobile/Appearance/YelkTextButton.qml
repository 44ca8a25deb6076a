import QtQuick
import QtQuick.Controls

// A borderless text button in the accent colour, as a sheet's "Done",
// "Cancel" or "Close"; a frame in the accent colour shows that it has the
// keyboard.
Button {
    id: button

    property var colors
    property bool bold: false

    flat: true
    background: Rectangle {
        // The style's own size for a button's ground, so that layouts stay as they were.
        implicitWidth: 100
        implicitHeight: 40
        radius: 6
        color: button.down ? Qt.rgba(button.colors.accent.r, button.colors.accent.g, button.colors.accent.b, 0.12)
                           : "transparent"

        YelkFocusFrame {
            control: button
            gap: 0
            controlRadius: 6
            border.color: button.colors.accent
        }
    }
    contentItem: Label {
        text: button.text
        color: button.colors.accent
        opacity: button.enabled ? 1 : 0.4
        font.pixelSize: 15
        font.weight: button.bold ? Font.DemiBold : Font.Normal
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
}
