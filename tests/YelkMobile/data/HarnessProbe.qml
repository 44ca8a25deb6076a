import QtQuick
import QtQuick.Controls

// A small screen the harness's own tests drive: a field, a button and a label.
Item {
    property int presses: 0

    Column {
        anchors.centerIn: parent
        spacing: 8

        TextField {
            objectName: "field"
            width: 240
            placeholderText: "Type here"
        }
        Button {
            objectName: "button"
            text: "Press"
            Accessible.name: "Press the button"
            onClicked: presses += 1
        }
        Label {
            objectName: "count"
            text: presses + " presses"
        }
    }
}
