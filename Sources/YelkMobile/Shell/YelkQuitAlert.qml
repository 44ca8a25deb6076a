import QtQuick
import QtQuick.Controls
import YelkMobile

// Asks before the window closes on what was typed and is not in the library:
// up while the guard asks. About the open note's latest text that could not
// be saved, "Try Again" (also Return) saves again (and stays up with the new
// reason when that fails) and "Quit Without Saving" gives the text up; about
// words in Quick Capture, "Save to Inbox" (also Return) stores them and
// "Discard" gives them up. "Cancel", Escape or any other way out keeps the
// app open.
YelkAlert {
    id: alert

    required property YelkQuitGuard guard
    readonly property bool aboutCapture: guard.question === YelkQuitGuard.Capture

    objectName: "quitAlert"
    title: aboutCapture ? "Your Quick Capture isn\u2019t saved" : "Your latest changes aren\u2019t saved"

    Column {
        spacing: 16

        Label {
            objectName: "quitAlert.message"
            width: alert.alertWidth - alert.leftPadding - alert.rightPadding
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            text: alert.guard.message
            color: alert.colors.ink
        }
        // The three answers in a row from the right, wrapping in a narrow
        // window rather than cutting their words.
        Flow {
            width: alert.alertWidth - alert.leftPadding - alert.rightPadding
            layoutDirection: Qt.RightToLeft
            spacing: 8

            Button {
                objectName: "quitAlert.cancel"
                text: "Cancel"
                onClicked: alert.close()
            }
            Button {
                id: keep
                objectName: alert.aboutCapture ? "quitAlert.saveToInbox" : "quitAlert.tryAgain"
                text: alert.aboutCapture ? "Save to Inbox" : "Try Again"
                onClicked: alert.aboutCapture ? alert.guard.saveToInbox() : alert.guard.tryAgain()
            }
            Button {
                objectName: alert.aboutCapture ? "quitAlert.discard" : "quitAlert.quitWithoutSaving"
                text: alert.aboutCapture ? "Discard" : "Quit Without Saving"
                palette.buttonText: alert.colors.failure
                onClicked: alert.aboutCapture ? alert.guard.discardCapture() : alert.guard.quitWithoutSaving()
            }
        }
    }

    defaultButton: keep

    Connections {
        target: alert.guard
        function onAskingChanged() {
            if (alert.guard.asking)
                alert.open()
            else
                alert.close()
        }
    }
    onClosed: if (guard.asking) guard.cancel()
}
