import QtQuick
import YelkMobile

// Asks before a backup package opened from outside replaces the library.
MobileRestoreAlert {
    required property MobileRootActions actions

    name: "mobile.restoreConfirmation"
    title: "Restore this Yelk library?"
    message: "The selected backup will replace this device’s library. Yelk validates it and saves a safety backup first."
    waiting: actions.incomingBackup !== ""
    backup: actions.incomingBackup
    onRestoreChosen: actions.restoreBackup()
    onClosed: actions.dismissBackup()
}
