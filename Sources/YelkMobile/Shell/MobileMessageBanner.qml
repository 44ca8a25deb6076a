import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import YelkMobile

// A message across the top of the window that leaves the keyboard where it
// is: what is typed goes on into the text. It stays until "OK" dismisses it.
// Its parts are named after the banner.
Rectangle {
    id: banner

    property var colors
    property string title
    property string message

    /// "OK" was pressed.
    signal dismissed()

    implicitHeight: content.implicitHeight + 20
    color: colors.list
    Accessible.role: Accessible.AlertMessage
    Accessible.name: title
    Accessible.description: message

    Rectangle {
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
        height: 1
        color: banner.colors.divider
    }

    RowLayout {
        id: content
        anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter
                  leftMargin: 16; rightMargin: 8 }
        spacing: 12

        Column {
            Layout.fillWidth: true
            spacing: 2
            Label {
                objectName: banner.objectName + "Title"
                width: parent.width
                text: banner.title
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: banner.colors.ink
                font.pixelSize: 14
                font.weight: Font.DemiBold
            }
            Label {
                objectName: banner.objectName + "Message"
                width: parent.width
                text: banner.message
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: banner.colors.ink
                font.pixelSize: 14
            }
        }
        YelkTextButton {
            objectName: banner.objectName + "OK"
            Layout.alignment: Qt.AlignTop
            colors: banner.colors
            bold: true
            text: "OK"
            Accessible.name: "OK"
            // A click leaves the keyboard in the text; Tab reaches the button.
            focusPolicy: Qt.TabFocus
            onClicked: banner.dismissed()
        }
    }
}
