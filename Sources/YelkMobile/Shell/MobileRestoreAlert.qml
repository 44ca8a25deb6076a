import QtQuick
import QtQuick.Controls
import YelkMobile

// Asks before a backup package replaces the library: open while `waiting`;
// "Restore backup" restores, every other way out restores nothing.
YelkAlert {
    id: alert

    /// The alert's own name; its message and buttons are named after it.
    required property string name
    required property string message
    /// A backup waits for the answer.
    property bool waiting: false

    /// "Restore backup" was chosen.
    signal restoreChosen()

    objectName: name

    onWaitingChanged: waiting ? open() : close()

    Label {
        objectName: alert.name + ".message"
        width: alert.alertWidth - alert.leftPadding - alert.rightPadding
        wrapMode: Text.Wrap
        text: alert.message
        color: alert.colors.ink
    }
    buttons: [
        Button {
            objectName: alert.name + ".restore"
            text: "Restore backup"
            DialogButtonBox.buttonRole: DialogButtonBox.DestructiveRole
            palette.buttonText: alert.colors.failure
            onClicked: alert.restoreChosen()
        },
        Button {
            objectName: alert.name + ".cancel"
            text: "Cancel"
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
        }
    ]
    Component.onCompleted: if (waiting) open()
}
