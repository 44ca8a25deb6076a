import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import YelkMobile

// In place of a locked note's editor: what happened and the two ways to
// unlock, with the password or with the key remembered on this device.
Rectangle {
    id: lockView
    objectName: "mobile.note.locked"

    property var colors

    signal unlockWithPassword()
    signal unlockWithKey()

    color: colors.canvas

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(lockView.width - 64, 460)
        spacing: 23

        YelkSymbol {
            Layout.alignment: Qt.AlignHCenter
            name: "lock"
            size: 42
            color: lockView.colors.accent
            Accessible.ignored: true
        }
        Label {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: "A thought, just for you."
            color: lockView.colors.ink
            font.family: "DejaVu Serif"
            font.pixelSize: 22
        }
        Label {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: "Unlock this note to read or edit it. Its title and tags remain visible."
            color: lockView.colors.secondary
            font.pixelSize: 17
        }
        Button {
            id: passwordButton
            objectName: "mobile.note.unlockPassword"
            Layout.alignment: Qt.AlignHCenter
            text: "Unlock with password"
            onClicked: lockView.unlockWithPassword()
            leftPadding: 22
            rightPadding: 22
            topPadding: 12
            bottomPadding: 12
            background: Rectangle {
                radius: 12
                color: lockView.colors.accent
                opacity: passwordButton.down ? 0.7 : 1
                // The keyboard's frame, outside the fill.
                Rectangle {
                    anchors.fill: parent
                    anchors.margins: -4
                    radius: 15
                    color: "transparent"
                    visible: passwordButton.visualFocus
                    border.width: 2
                    border.color: lockView.colors.accent
                }
            }
            contentItem: Label {
                text: passwordButton.text
                color: "white"
                font.pixelSize: 17
                font.weight: Font.DemiBold
                horizontalAlignment: Text.AlignHCenter
            }
        }
        Button {
            id: keyButton
            objectName: "mobile.note.unlockKey"
            Layout.alignment: Qt.AlignHCenter
            text: "Use the desktop key store"
            flat: true
            onClicked: lockView.unlockWithKey()
            background: Rectangle {
                radius: 8
                color: keyButton.down ? lockView.colors.selected : "transparent"
                border.width: keyButton.visualFocus ? 2 : 0
                border.color: lockView.colors.accent
            }
            contentItem: Label {
                text: keyButton.text
                color: lockView.colors.accent
                font.pixelSize: 15
                horizontalAlignment: Text.AlignHCenter
            }
        }
        Label {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: "Available after saving an unlock key on this device."
            color: lockView.colors.secondary
            font.pixelSize: 12
        }
    }
}
