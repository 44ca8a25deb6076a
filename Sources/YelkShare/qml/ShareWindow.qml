import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The compose window: a line of one's own above what is being shared, and
// "Cancel" or "Save". A failed save shows its alert over the window. Every
// control is reached by keys: Tab leaves the text box for the buttons, where
// Return, Enter and Space press the one that has the keyboard; Escape cancels.
ApplicationWindow {
    id: window

    required property QtObject controller

    objectName: "shareWindow"
    title: controller.title
    width: 480
    height: 360
    minimumWidth: 320
    minimumHeight: 260
    visible: true

    // What is typed as the window comes up lands in the text box, after a
    // text given to start with.
    Component.onCompleted: {
        textField.forceActiveFocus()
        textField.cursorPosition = textField.length
    }

    // Ctrl+S and Ctrl+Return save, as "Save" does, while it can.
    Shortcut {
        sequences: ["Ctrl+S", "Ctrl+Return", "Ctrl+Enter"]
        enabled: window.controller.canSave && !errorAlert.visible
        onActivated: window.controller.save()
    }
    // Escape, as "Cancel"; over the alert it is the alert's (back to the text).
    Shortcut {
        sequences: [StandardKey.Cancel]
        enabled: !errorAlert.visible
        onActivated: window.controller.cancel()
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 10

        Label {
            objectName: "shareTitle"
            text: window.controller.title
            font.pixelSize: 17
            font.bold: true
            Layout.alignment: Qt.AlignHCenter
        }

        ScrollView {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumHeight: 80
            TextArea {
                id: textField
                objectName: "shareText"
                placeholderText: window.controller.placeholder
                text: window.controller.text
                wrapMode: TextEdit.Wrap
                focus: true
                background: Rectangle {
                    color: window.palette.base
                    border.color: window.palette.mid
                    radius: 4
                }
                Accessible.name: window.controller.placeholder
                onTextChanged: window.controller.text = text
            }
        }

        ListView {
            id: itemList
            objectName: "shareItems"
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(contentHeight, 96)
            visible: count > 0
            clip: true
            model: window.controller.itemLabels
            delegate: Label {
                required property string modelData
                width: itemList.width
                text: modelData
                elide: Text.ElideMiddle
                color: palette.placeholderText
                topPadding: 2
                bottomPadding: 2
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            Item { Layout.fillWidth: true }

            Button {
                objectName: "cancelButton"
                text: "Cancel"
                onClicked: window.controller.cancel()
            }

            Button {
                objectName: "saveButton"
                text: window.controller.saveTitle
                highlighted: true
                enabled: window.controller.canSave
                // The default button in the accent colour while pressing it
                // saves, faded while there is nothing to save or a save runs.
                palette.dark: window.palette.highlight
                opacity: enabled ? 1 : 0.4
                onClicked: window.controller.save()
            }
        }
    }

    DropArea {
        objectName: "shareDropArea"
        anchors.fill: parent
        onDropped: drop => {
            if (drop.hasUrls) {
                window.controller.addDropped(drop.urls)
                drop.accept(Qt.CopyAction)
            }
        }
    }

    // The failed save's alert. Return and Enter press "Try Again" (or the
    // button that has the keyboard); Escape, as "Try Again", goes back to the
    // text, which keeps the keyboard: nothing typed is given up but by "Cancel".
    Dialog {
        id: errorAlert
        objectName: "errorAlert"
        title: window.controller.alertTitle
        modal: true
        anchors.centerIn: Overlay.overlay
        width: Math.min(window.width - 48, 380)
        defaultButton: tryAgainButton

        Connections {
            target: window.controller
            function onErrorMessageChanged() {
                if (window.controller.errorMessage !== "")
                    errorAlert.open()
                else
                    errorAlert.close()
            }
        }
        onClosed: {
            if (window.controller.errorMessage !== "")
                window.controller.tryAgain()
            textField.forceActiveFocus()
        }

        Label {
            objectName: "errorMessage"
            width: parent.width
            text: window.controller.errorMessage
            wrapMode: Text.Wrap
        }

        footer: DialogButtonBox {
            Button {
                id: tryAgainButton
                objectName: "tryAgainButton"
                text: "Try Again"
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
                onClicked: window.controller.tryAgain()
            }
            Button {
                objectName: "alertCancelButton"
                text: "Cancel"
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
                onClicked: window.controller.cancel()
            }
        }
    }
}
