import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import YelkMobile

// The share sheet through which a written file (an exported note) leaves the
// app: "Save a Copy…" where the user picks (asking before it replaces
// anything), "Open in Default App" (a copy, never the file itself) and
// "Close". It is open while `item` holds a file; every way it closes
// empties the app's export folder.
YelkSheet {
    id: sheet
    objectName: "mobile.share.sheet"

    property var colors
    /// The file offered, {"id", "url"}; each new id is a new presentation.
    property var item: ({})
    readonly property MobileActivitySheet activity: activity
    readonly property alias savePicker: savePicker
    readonly property alias replaceConfirmation: replaceConfirmation

    parent: Overlay.overlay
    width: Math.min(parent ? parent.width - 32 : 380, 380)

    onItemChanged: {
        if (item && item.id) {
            activity.url = item.url
            if (!opened) open()
        } else if (visible) {
            close()
        }
    }
    onClosed: {
        savePicker.close()
        replaceConfirmation.close()
        activity.finish()
    }

    /// Saves the copy at `destination`, asking first when something is there.
    function save(destination) {
        if (activity.exists(destination)) {
            replaceConfirmation.destination = destination
            replaceConfirmation.open()
        } else if (activity.saveCopy(destination, false)) {
            sheet.close()
        }
    }

    MobileActivitySheet {
        id: activity
    }

    background: YelkSheetBackground { colors: sheet.colors }

    contentItem: ColumnLayout {
        spacing: 12

        YelkSymbol {
            Layout.alignment: Qt.AlignHCenter
            name: "square.and.arrow.up"
            size: 32
            color: sheet.colors.accent
            Accessible.ignored: true
        }
        Label {
            objectName: "mobile.share.name"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            elide: Text.ElideMiddle
            text: activity.fileName
            font.pixelSize: 17
            font.weight: Font.DemiBold
            color: sheet.colors.ink
            Accessible.role: Accessible.Heading
        }
        YelkProminentButton {
            objectName: "mobile.share.copy"
            Layout.fillWidth: true
            colors: sheet.colors
            text: "Save a Copy\u2026"
            onClicked: savePicker.open()
        }
        YelkProminentButton {
            objectName: "mobile.share.open"
            Layout.fillWidth: true
            colors: sheet.colors
            text: "Open in Default App"
            onClicked: if (activity.openInDefaultApp()) sheet.close()
        }
        Label {
            objectName: "mobile.share.failure"
            visible: activity.failure !== ""
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: activity.failure
            color: sheet.colors.failure
            font.pixelSize: 14
        }
        YelkTextButton {
            objectName: "mobile.share.close"
            Layout.fillWidth: true
            colors: sheet.colors
            text: "Close"
            onClicked: sheet.close()
        }
    }

    // The two popups over this one go where it is: a popup inside a popup
    // finds no window of its own.
    YelkFilePicker {
        id: savePicker
        objectName: "mobile.share.savePicker"
        purpose: "saveCopy"
        parent: sheet.parent
        presentations: sheet.presentations
        colors: sheet.colors
        title: "Save a Copy"
        acceptLabel: "Save"
        saving: true
        multiple: false
        saveName: activity.fileName
        suffixes: activity.suffixes
        packageSuffixes: activity.packageSuffixes
        startFolder: activity.startFolder
        onAccepted: urls => sheet.save(urls[0])
    }

    // Asked before a copy replaces what is already there.
    YelkSheet {
        id: replaceConfirmation
        objectName: "mobile.share.replace"
        property url destination

        presentations: sheet.presentations
        parent: sheet.parent
        width: Math.min(parent ? parent.width - 48 : 340, 340)
        background: YelkSheetBackground { colors: sheet.colors }
        contentItem: ColumnLayout {
            spacing: 12
            Label {
                objectName: "mobile.share.replaceMessage"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                text: "\u201C" + activity.nameOf(replaceConfirmation.destination)
                      + "\u201D already exists. Do you want to replace it?"
                font.pixelSize: 15
                font.weight: Font.DemiBold
                color: sheet.colors.ink
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                YelkTextButton {
                    objectName: "mobile.share.replaceCancel"
                    Layout.fillWidth: true
                    colors: sheet.colors
                    text: "Cancel"
                    onClicked: replaceConfirmation.close()
                }
                YelkProminentButton {
                    objectName: "mobile.share.replaceConfirm"
                    Layout.fillWidth: true
                    colors: sheet.colors
                    text: "Replace"
                    onClicked: {
                        replaceConfirmation.close()
                        if (activity.saveCopy(replaceConfirmation.destination, true))
                            sheet.close()
                    }
                }
            }
        }
    }
}
