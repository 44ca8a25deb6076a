import QtQuick
import QtQuick.Controls

// A borderless text button in the accent colour, as a sheet's "Done",
// "Cancel" or "Close".
Button {
    id: button

    property var colors
    property bool bold: false

    flat: true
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
