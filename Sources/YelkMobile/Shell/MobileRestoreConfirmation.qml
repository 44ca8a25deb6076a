import QtQuick
import QtQuick.Controls
import YelkMobile

// Asks before a backup package opened from outside replaces the library.
Dialog {
    id: alert

    required property MobileRootActions actions
    // The window's presentations, which the confirmation joins.
    property YelkPresentations presentations
    // The width of the window the confirmation sits in.
    property real windowWidth: 468

    objectName: "mobile.restoreConfirmation"
    title: "Restore this Yelk library?"
    modal: true
    anchors.centerIn: Overlay.overlay
    // The message is laid out for this width, not for the alert's own
    // geometry: following that, the wrapped message changes the alert's
    // height while the alert lays itself out, a binding loop. The floor holds
    // while the window has no size yet.
    readonly property real alertWidth: Math.max(240, Math.min(420, windowWidth - 48))
    width: alertWidth
    closePolicy: Popup.CloseOnEscape

    readonly property bool waiting: actions.incomingBackup !== ""
    onWaitingChanged: waiting ? open() : close()
    onClosed: actions.dismissBackup()

    Label {
        objectName: "mobile.restoreConfirmation.message"
        width: alert.alertWidth - alert.leftPadding - alert.rightPadding
        wrapMode: Text.Wrap
        text: "The selected backup will replace this device’s library. Yelk validates it and saves a safety backup first."
    }
    footer: DialogButtonBox {
        Button {
            objectName: "mobile.restoreConfirmation.restore"
            text: "Restore backup"
            DialogButtonBox.buttonRole: DialogButtonBox.DestructiveRole
            palette.buttonText: "#c4302b"
            onClicked: alert.actions.restoreBackup()
        }
        Button {
            objectName: "mobile.restoreConfirmation.cancel"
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
