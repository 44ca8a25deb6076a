import QtQuick
import QtQuick.Controls
import YelkMobile

// Asks while damage would close the library but no place outside it could
// keep the open note's unsaved text, which stays on screen meanwhile: up
// while the library asks. "Try Again" (also Return) keeps the text outside the library and
// closes it (or stays up when that fails again), "Close Without Keeping"
// gives the text up and closes the library, and "Cancel", Escape or any
// other way out goes back to the text, to copy it.
YelkAlert {
    id: alert

    required property var library
    readonly property string question: library ? library.unkeptDraftQuestion : ""

    objectName: "unkeptDraftAlert"
    title: "Your latest changes aren\u2019t saved"

    Column {
        spacing: 16

        Label {
            objectName: "unkeptDraftAlert.message"
            width: alert.alertWidth - alert.leftPadding - alert.rightPadding
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            text: alert.question
            color: alert.colors.ink
        }
        // The three answers in a row from the right, wrapping in a narrow
        // window rather than cutting their words.
        Flow {
            width: alert.alertWidth - alert.leftPadding - alert.rightPadding
            layoutDirection: Qt.RightToLeft
            spacing: 8

            Button {
                objectName: "unkeptDraftAlert.cancel"
                text: "Cancel"
                onClicked: alert.close()
            }
            Button {
                id: tryAgain
                objectName: "unkeptDraftAlert.tryAgain"
                text: "Try Again"
                onClicked: alert.library.keepUnkeptDraftAgain()
            }
            Button {
                objectName: "unkeptDraftAlert.closeWithoutKeeping"
                text: "Close Without Keeping"
                palette.buttonText: alert.colors.failure
                onClicked: alert.library.closeWithoutKeepingDraft()
            }
        }
    }

    defaultButton: tryAgain

    onQuestionChanged: {
        if (question !== "")
            alert.open()
        else
            alert.close()
    }
    onClosed: if (question !== "") library.cancelUnkeptDraftQuestion()
}
