import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import YelkMobile

// The Settings page's library tools: the "Library" section (importing
// notes, a library backup offered in the share sheet, restoring a backup
// after the user confirms it), then the open library's "Automatic backups"
// section, with the pickers, the share sheet and the restore alert they
// present. Every way out of each presentation clears its flag.
ColumnLayout {
    id: tools

    required property var library
    required property var navigation
    property var colors
    property YelkPresentations presentations
    property real windowWidth: 468
    readonly property MobileLibraryTools model: model

    spacing: 22

    MobileLibraryTools {
        id: model
        library: tools.library
    }

    component ToolButton: AbstractButton {
        id: button
        property string symbol
        Layout.fillWidth: true
        implicitHeight: 40
        Accessible.role: Accessible.Button
        Accessible.name: text
        YelkFocusFrame {
            control: button
            controlRadius: 6
            border.color: tools.colors.accent
        }
        contentItem: RowLayout {
            spacing: 12
            YelkSymbol {
                name: button.symbol
                size: 20
                color: tools.colors.accent
                opacity: button.pressed ? 0.5 : 1
            }
            Label {
                Layout.fillWidth: true
                text: button.text
                wrapMode: Text.Wrap
                color: tools.colors.accent
                opacity: button.pressed ? 0.5 : 1
            }
        }
    }

    MobileSettingsSection {
        title: "Library"
        colors: tools.colors
        ToolButton {
            objectName: "mobile.import-notes"
            symbol: "square.and.arrow.down"
            text: "Import notes from Files"
            onClicked: tools.navigation.showImport = true
        }
        ToolButton {
            objectName: "mobile.create-backup"
            symbol: "externaldrive.badge.plus"
            text: "Create library backup"
            onClicked: model.createBackup()
        }
        ToolButton {
            objectName: "mobile.restore-backup"
            symbol: "arrow.counterclockwise"
            text: "Restore library backup"
            onClicked: model.showRestore = true
        }
        // Backup, restore and import of the whole library show here while
        // they run and the page is on screen, since it covers the window's
        // own banner.
        Loader {
            objectName: "mobile.library-tools.busy"
            Layout.fillWidth: true
            active: tools.visible && tools.library.busy && tools.library.busyNoteID === ""
            visible: active
            sourceComponent: MobileBusyBanner {
                radius: 8
                colors: tools.colors
                color: tools.colors.canvas
                label: tools.library.busyLabel
                progress: tools.library.progress
            }
        }
        // What a restore keeps of the current library, as its question says it:
        // a safety backup, or for a damaged file the whole library set aside.
        Label {
            objectName: "mobile.library-tools.footer"
            Layout.fillWidth: true
            text: "Backups include notes, metadata, and attachments. Protected content stays encrypted. Restore "
                  + "tests the backup first, then keeps your current library: as a safety backup in the "
                  + "\u201CSafetyBackups\u201D folder of your library or, when the library\u2019s file is damaged, "
                  + "set aside whole in its folder."
            wrapMode: Text.Wrap
            font.pixelSize: 12
            color: tools.colors.secondary
        }
    }

    // Only while a library store is open.
    Loader {
        objectName: "mobile.automatic-backups"
        Layout.fillWidth: true
        active: model.controller !== null
        visible: active
        sourceComponent: YelkAutomaticBackupControls {
            controller: model.controller
            colors: tools.colors
            onChooseFolder: model.showBackupFolder = true
        }
    }

    // --- Presentations -------------------------------------------------------------------

    MobileShareSheet {
        colors: tools.colors
        presentations: tools.presentations
        item: model.share
        onClosed: model.shareClosed()
    }
    YelkFilePicker {
        objectName: "mobile.restorePicker"
        purpose: "restore"
        backupsOf: tools.library ? tools.library.folder : ""
        presentations: tools.presentations
        colors: tools.colors
        title: "Restore Backup"
        acceptLabel: "Choose"
        multiple: false
        suffixes: model.backupSuffixes
        packageSuffixes: model.backupSuffixes
        startFolder: model.startFolder
        visible: model.showRestore
        onAccepted: urls => {
            model.showRestore = false
            model.pickRestore(urls[0])
        }
        onRejected: model.showRestore = false
    }
    YelkFilePicker {
        objectName: "mobile.backupFolderPicker"
        purpose: "backupFolder"
        presentations: tools.presentations
        colors: tools.colors
        title: "Backup Folder"
        acceptLabel: "Choose"
        foldersOnly: true
        startFolder: model.startFolder
        visible: model.showBackupFolder
        onAccepted: urls => {
            model.showBackupFolder = false
            model.chooseFolder(urls[0])
        }
        onRejected: model.showBackupFolder = false
    }
    MobileRestoreAlert {
        name: "mobile.settingsRestore"
        title: "Restore this library?"
        // A damaged file can't be backed up: it is set aside whole instead.
        message: tools.library && (tools.library.damaged || tools.library.recordsDamaged)
                 ? "Your current library will be replaced. Its file is damaged, so Yelk sets it aside whole in "
                   + "its folder instead of making a safety backup first."
                 : "Your current library will be replaced. Yelk creates a recoverable safety backup first, in "
                   + "the \u201CSafetyBackups\u201D folder of your library."
        colors: tools.colors
        presentations: tools.presentations
        windowWidth: tools.windowWidth
        waiting: model.restoreURL.toString() !== ""
        backup: model.restoreURL
        onRestoreChosen: model.restore()
        onClosed: model.cancelRestore()
    }
}
