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

    // The message above the answers, placed by bindings as the answers are.
    Item {
        width: alert.alertWidth - alert.leftPadding - alert.rightPadding
        height: answers.y + answers.height
        implicitWidth: width
        implicitHeight: height

        Label {
            id: message
            objectName: "quitAlert.message"
            width: parent.width
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            text: alert.guard.message
            color: alert.colors.ink
        }
        // The three answers in reading order, which Tab follows: in rows at
        // the right, a row taking the next answer while it fits, so that a
        // narrow window wraps them rather than cutting their words. Placed
        // by bindings, at once when a question's words change.
        Item {
            id: answers
            y: message.height + 16
            width: parent.width
            height: layout.height

            readonly property real spacing: 8
            readonly property var layout: {
                const rows = [[]]
                const rowWidths = [0]
                for (const button of [giveUp, keep, cancel]) {
                    const last = rows.length - 1
                    const wider = rowWidths[last] + (rows[last].length > 0 ? spacing : 0) + button.implicitWidth
                    if (rows[last].length > 0 && wider > width) {
                        rows.push([button])
                        rowWidths.push(button.implicitWidth)
                    } else {
                        rows[last].push(button)
                        rowWidths[last] = wider
                    }
                }
                const places = []
                let y = 0
                rows.forEach((row, index) => {
                    let x = width - rowWidths[index]
                    let tallest = 0
                    for (const button of row) {
                        places.push(Qt.point(x, y))
                        x += button.implicitWidth + spacing
                        tallest = Math.max(tallest, button.implicitHeight)
                    }
                    y += tallest + spacing
                })
                return {places: places, height: Math.max(0, y - spacing)}
            }

            Button {
                id: giveUp
                objectName: alert.aboutCapture ? "quitAlert.discard" : "quitAlert.quitWithoutSaving"
                x: answers.layout.places[0].x
                y: answers.layout.places[0].y
                text: alert.aboutCapture ? "Discard" : "Quit Without Saving"
                palette.buttonText: alert.colors.failure
                onClicked: alert.aboutCapture ? alert.guard.discardCapture() : alert.guard.quitWithoutSaving()
            }
            Button {
                id: keep
                objectName: alert.aboutCapture ? "quitAlert.saveToInbox" : "quitAlert.tryAgain"
                x: answers.layout.places[1].x
                y: answers.layout.places[1].y
                text: alert.aboutCapture ? "Save to Inbox" : "Try Again"
                onClicked: alert.aboutCapture ? alert.guard.saveToInbox() : alert.guard.tryAgain()
            }
            Button {
                id: cancel
                objectName: "quitAlert.cancel"
                x: answers.layout.places[2].x
                y: answers.layout.places[2].y
                text: "Cancel"
                onClicked: alert.close()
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
