import QtQuick
import QtQuick.Controls
import YelkMobile

// Asks before Recover Notes is chosen over the automatic backup offered beside
// it: the recovery brings back only what the damaged file still holds, and
// leaves behind the notes only that backup holds. "Recover Notes" recovers;
// "Cancel", Return, Escape or any other way out leaves the damaged library as
// it is, as every question before a restore does.
YelkAlert {
    id: alert

    required property var library

    objectName: "recoverNotesQuestion"
    title: "Recover notes without the backup?"

    Label {
        objectName: "recoverNotesQuestion.message"
        width: alert.alertWidth - alert.leftPadding - alert.rightPadding
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
        color: alert.colors.ink
        text: "Recover Notes brings back only the notes, earlier versions and tag settings the damaged file still "
              + "holds, into a new library. Notes that "
              + "only the automatic backup of " + (alert.library ? alert.library.newestBackupDate : "")
              + " holds don\u2019t come back, and restoring that backup later replaces the new library. Restore "
              + "This Backup brings back both."
    }
    buttons: [
        Button {
            objectName: "recoverNotesQuestion.recover"
            text: "Recover Notes"
            DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
        },
        Button {
            id: cancelButton
            objectName: "recoverNotesQuestion.cancel"
            text: "Cancel"
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
        }
    ]
    defaultButton: cancelButton
    onAccepted: if (library) library.recoverNotes()
}
