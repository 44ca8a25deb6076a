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
    /// The backup package that would be restored, named with its date below the message.
    property url backup

    /// "Restore backup" was chosen.
    signal restoreChosen()

    objectName: name

    onWaitingChanged: waiting ? open() : close()

    YelkBackupSummary {
        id: summary
        url: alert.backup
    }
    Column {
        width: alert.alertWidth - alert.leftPadding - alert.rightPadding
        spacing: 10
        Label {
            objectName: alert.name + ".message"
            width: parent.width
            wrapMode: Text.Wrap
            text: alert.message
            color: alert.colors.ink
        }
        // Which backup: an automatic one as such, any other by its whole
        // name, and when it was made.
        Label {
            objectName: alert.name + ".backup"
            width: parent.width
            visible: summary.name !== ""
            text: summary.name
            textFormat: Text.PlainText
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            font.weight: Font.DemiBold
            color: alert.colors.ink
        }
        Label {
            objectName: alert.name + ".made"
            width: parent.width
            visible: summary.made !== ""
            text: summary.made
            wrapMode: Text.Wrap
            color: alert.colors.secondary
        }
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
