import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import YelkMobile

// The sheet that protects the open note with a password ("protect") or
// unlocks it ("unlock"); it is open while `action` is set. Its fields keep
// no text once it has closed. Once the note is protected or unlocked but its
// key could not be remembered, only "Done" is left, beside the message.
YelkSheet {
    id: sheet
    objectName: "mobile.note.passwordSheet"

    property var library
    property var colors
    property string action
    readonly property bool protect: action === "protect"
    readonly property MobilePasswordForm form: form

    parent: Overlay.overlay
    width: Math.min(parent ? parent.width - 32 : 420, 460)

    onActionChanged: {
        if (action !== "" && !opened) open()
        else if (action === "" && opened) close()
    }
    onOpened: passwordField.forceActiveFocus()
    onClosed: {
        passwordField.clear()
        confirmField.clear()
        form.reset()
    }

    MobilePasswordForm {
        id: form
        library: sheet.library
        protect: sheet.protect
        onSucceeded: {
            passwordField.clear()
            confirmField.clear()
            sheet.close()
        }
        // While the note unlocks, what is typed waits for its text, which
        // takes the keyboard once it is unlocked; after a refusal, it goes on
        // into the password.
        onWorkingChanged: {
            if (!sheet.presentations || sheet.protect)
                return
            if (working)
                sheet.presentations.holdKeys(sheet)
            else
                sheet.presentations.releaseKeys(sheet)
        }
        onAppliedChanged: {
            if (applied) {
                passwordField.clear()
                confirmField.clear()
            }
        }
    }

    contentItem: ColumnLayout {
        spacing: 14

        RowLayout {
            Layout.fillWidth: true
            // Keeps the title centred when "Cancel" has nothing left to cancel.
            Item {
                implicitWidth: cancelButton.implicitWidth
                implicitHeight: cancelButton.implicitHeight
                Button {
                    id: cancelButton
                    objectName: "mobile.note.passwordCancel"
                    anchors.fill: parent
                    visible: !form.applied
                    text: "Cancel"
                    flat: true
                    onClicked: sheet.close()
                    contentItem: Label {
                        text: cancelButton.text
                        color: sheet.colors.accent
                        font.pixelSize: 15
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                }
            }
            Label {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: sheet.protect ? "Protect note" : "Unlock note"
                font.pixelSize: 17
                font.weight: Font.DemiBold
                color: sheet.colors.ink
            }
            Button {
                id: confirmButton
                objectName: "mobile.note.passwordConfirm"
                text: form.applied ? "Done" : sheet.protect ? "Protect" : "Unlock"
                flat: true
                enabled: form.canSubmit
                onClicked: form.submit()
                contentItem: Label {
                    text: confirmButton.text
                    color: sheet.colors.accent
                    opacity: confirmButton.enabled ? 1 : 0.4
                    font.pixelSize: 15
                    font.weight: Font.DemiBold
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
            }
        }

        TextField {
            id: passwordField
            objectName: "mobile.note.password"
            Layout.fillWidth: true
            placeholderText: "Password"
            echoMode: TextInput.Password
            inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhHiddenText
            Accessible.name: "Password"
            enabled: !form.applied
            focus: true
            onTextChanged: form.password = text
            // Return does what the enabled confirmation button does.
            onAccepted: form.submit()
        }
        TextField {
            id: confirmField
            objectName: "mobile.note.passwordConfirmField"
            visible: sheet.protect
            Layout.fillWidth: true
            placeholderText: "Confirm password"
            echoMode: TextInput.Password
            inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhHiddenText
            Accessible.name: "Confirm password"
            enabled: !form.applied
            onTextChanged: form.confirm = text
            onAccepted: form.submit()
        }
        // Why "Protect" stays disabled once the confirmation differs.
        Label {
            objectName: "mobile.note.passwordMismatch"
            visible: form.mismatch
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: "The passwords don\u2019t match."
            color: sheet.colors.failure
            font.pixelSize: 14
        }

        YelkSwitch {
            id: rememberSwitch
            colors: sheet.colors
            objectName: "mobile.note.remember"
            Layout.fillWidth: true
            text: "Remember on this device"
            enabled: !form.applied
            checked: form.remember
            onToggled: form.remember = checked
        }
        Label {
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: "Unlock without typing the password after saving the key in the desktop key store. This is optional."
            color: sheet.colors.secondary
            font.pixelSize: 12
        }
        Label {
            visible: sheet.protect
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: "Use at least 8 characters. There is no password recovery. Titles and tags remain visible, and files you already exported keep their original protection."
            color: sheet.colors.secondary
            font.pixelSize: 14
        }
        // The key is derived, and a protected note's files sealed, while this shows.
        MobileBusyBanner {
            objectName: "mobile.note.passwordBusy"
            visible: form.working
            Layout.fillWidth: true
            radius: 8
            colors: sheet.colors
            label: sheet.library && sheet.library.busy ? sheet.library.busyLabel : "Unlocking note\u2026"
            progress: sheet.library && sheet.library.busy ? sheet.library.progress : -1
        }
        Label {
            objectName: "mobile.note.passwordFailure"
            visible: form.failure !== ""
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: form.failure
            color: sheet.colors.failure
            font.pixelSize: 14
        }
    }
}
