import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The top of a sheet: its title, centred, with "Done" in the confirmation
// place, and a line under them.
ColumnLayout {
    id: header

    property string title
    property var colors
    /// The object name of the "Done" button.
    property string doneName
    /// Whether "Done" can be pressed.
    property bool doneEnabled: true

    signal done()

    spacing: 0

    Item {
        Layout.fillWidth: true
        implicitHeight: 52
        Label {
            objectName: header.objectName + ".title"
            // Centred; a title too long for that moves left of "Done" and
            // is elided only when even that room is too small.
            readonly property real end: doneButton.x - 8
            anchors.verticalCenter: parent.verticalCenter
            width: Math.max(0, Math.min(implicitWidth, end - 16))
            x: Math.max(16, Math.min((parent.width - width) / 2, end - width))
            horizontalAlignment: Text.AlignHCenter
            elide: Text.ElideMiddle
            text: header.title
            font.pixelSize: 17
            font.weight: Font.DemiBold
            color: header.colors.ink
            Accessible.role: Accessible.Heading
        }
        YelkTextButton {
            id: doneButton
            objectName: header.doneName
            anchors { right: parent.right; rightMargin: 8; verticalCenter: parent.verticalCenter }
            colors: header.colors
            bold: true
            text: "Done"
            enabled: header.doneEnabled
            onClicked: header.done()
        }
    }
    Rectangle {
        Layout.fillWidth: true
        implicitHeight: 1
        color: header.colors.divider
    }
}
