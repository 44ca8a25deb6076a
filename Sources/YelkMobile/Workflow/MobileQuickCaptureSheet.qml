import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import YelkMobile

// The "Quick Capture" sheet: a text box whose thought becomes a new note
// tagged #inbox in the library that was open when the sheet appeared; the
// new note opens once the sheet has closed. Shown while `presented`; every
// way out (Cancel, Escape, a save) asks the owner through `dismissed`. The
// words are the app's `capture`, which quitting asks about.
YelkSheet {
    id: sheet
    objectName: "mobile.capture"

    required property MobileQuickCapture capture
    property var colors
    property bool presented

    /// The sheet should close.
    signal dismissed()
    /// The saved note `noteID` should open.
    signal openNote(string noteID)

    parent: Overlay.overlay
    width: Math.min(parent ? parent.width - 32 : 560, 560)
    height: Math.min(parent ? parent.height - 64 : 460, 460)
    padding: 0
    visible: presented
    escapeAction: function () { sheet.giveUp() }
    background: Rectangle {
        radius: 12
        color: sheet.colors.canvas
        border.color: sheet.colors.divider
    }

    /// Cancel and Escape give the words up, and any file that kept them.
    function giveUp() {
        sheet.capture.discard()
        sheet.dismissed()
    }

    onAboutToShow: sheet.capture.appeared()
    onOpened: Qt.callLater(() => textArea.forceActiveFocus())
    onClosed: {
        sheet.capture.reset()
        sheet.dismissed()
    }

    Connections {
        target: sheet.capture
        function onSaved(noteID) {
            sheet.dismissed()
            sheet.openNote(noteID)
        }
    }

    // Command-S of the design.
    Shortcut {
        sequence: "Ctrl+S"
        enabled: sheet.isOpen && sheet.capture.canSave
        onActivated: sheet.capture.save()
    }

    contentItem: ColumnLayout {
        spacing: 0

        YelkSheetBar {
            Layout.fillWidth: true
            Layout.margins: 8
            colors: sheet.colors
            title: "Quick Capture"
            cancelName: "mobile.capture.cancel"
            confirmName: "mobile.capture.save"
            confirmText: "Save to Inbox"
            confirmEnabled: sheet.capture.canSave
            onCancel: sheet.giveUp()
            onConfirm: sheet.capture.save()
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.margins: 16
            spacing: 16

            RowLayout {
                spacing: 8
                YelkSymbol {
                    name: "tray.and.arrow.down"
                    size: 20
                    color: sheet.colors.ink
                    Accessible.ignored: true
                }
                Label {
                    objectName: "mobile.capture.heading"
                    text: "A thought for your Inbox"
                    color: sheet.colors.ink
                    font.pixelSize: 17
                    font.weight: Font.DemiBold
                }
            }

            ScrollView {
                Layout.fillWidth: true
                Layout.fillHeight: true
                // The words wrap at the box's width and scroll up and down.
                contentWidth: availableWidth
                background: Rectangle { color: sheet.colors.canvas }
                TextArea {
                    id: textArea
                    objectName: "mobile.capture.text"
                    text: sheet.capture.text
                    onTextChanged: sheet.capture.text = text
                    wrapMode: TextEdit.Wrap
                    color: sheet.colors.ink
                    font.pixelSize: 17
                    background: Rectangle { color: sheet.colors.canvas }
                    Accessible.name: "Capture text"
                }
            }

            // The hint, and a failure under it.
            Column {
                Layout.fillWidth: true
                spacing: 8
                Label {
                    objectName: "mobile.capture.hint"
                    width: parent.width
                    text: "You can also save links, photos, text, and files with Save to Yelk, from a file\u2019s Open With menu or with yelk-share."
                    wrapMode: Text.Wrap
                    color: sheet.colors.secondary
                    font.pixelSize: 15
                }
                YelkErrorText {
                    objectName: "mobile.capture.error"
                    width: parent.width
                    colors: sheet.colors
                    text: sheet.capture.errorMessage
                }
            }
        }
    }
}
