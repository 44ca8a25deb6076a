import QtQuick
import QtQuick.Controls
import YelkMobile

// Asks before a backup package replaces the library: open while `waiting`;
// "Restore backup" restores, every other way out restores nothing.
Dialog {
    id: alert

    /// The alert's own name; its message and buttons are named after it.
    required property string name
    required property string message
    /// A backup waits for the answer.
    property bool waiting: false
    // The window's presentations, which the alert joins.
    property YelkPresentations presentations
    // The width of the window the alert sits in.
    property real windowWidth: 468

    /// "Restore backup" was chosen.
    signal restoreChosen()

    objectName: name
    modal: true
    anchors.centerIn: Overlay.overlay
    // The message is laid out for this width, not for the alert's own
    // geometry: following that, the wrapped message changes the alert's
    // height while the alert lays itself out, a binding loop. The floor holds
    // while the window has no size yet.
    readonly property real alertWidth: Math.max(240, Math.min(420, windowWidth - 48))
    width: alertWidth
    closePolicy: Popup.CloseOnEscape

    onWaitingChanged: waiting ? open() : close()

    Label {
        objectName: alert.name + ".message"
        width: alert.alertWidth - alert.leftPadding - alert.rightPadding
        wrapMode: Text.Wrap
        text: alert.message
    }
    footer: DialogButtonBox {
        Button {
            objectName: alert.name + ".restore"
            text: "Restore backup"
            DialogButtonBox.buttonRole: DialogButtonBox.DestructiveRole
            palette.buttonText: "#c4302b"
            onClicked: alert.restoreChosen()
        }
        Button {
            objectName: alert.name + ".cancel"
            text: "Cancel"
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
        }
    }
    Component.onCompleted: {
        if (presentations)
            presentations.track(alert)
        if (waiting)
            open()
    }
}
