import QtQuick
import QtQuick.Controls
import YelkMobile

// Asks before the window closes on the open note's latest text that could
// not be saved: up while the guard asks. "Try Again" (also Return) saves again (and stays
// up with the new reason when that fails), "Quit Without Saving" gives the
// text up, and "Cancel", Escape or any other way out keeps the app open.
YelkAlert {
    id: alert

    required property YelkQuitGuard guard

    objectName: "quitAlert"
    title: "Your latest changes aren\u2019t saved"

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
                id: tryAgain
                objectName: "quitAlert.tryAgain"
                text: "Try Again"
                onClicked: alert.guard.tryAgain()
            }
            Button {
                objectName: "quitAlert.quitWithoutSaving"
                text: "Quit Without Saving"
                palette.buttonText: alert.colors.failure
                onClicked: alert.guard.quitWithoutSaving()
            }
        }
    }

    defaultButton: tryAgain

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
