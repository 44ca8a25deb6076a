import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window
import YelkMobile

// The attachment viewer: one attachment of a note, titled with its name,
// shown from memory (an image, a PDF, text) or as a panel that hands a copy
// to the desktop. It is open while `asset` holds an attachment; "Done",
// Escape, leaving the active state and locking a protected note close it.
YelkSheet {
    id: sheet
    objectName: "attachment.sheet"

    property var library
    property var colors
    property var scenePhase: null
    /// The attachment shown (an attachment value), or undefined for none.
    property var asset
    readonly property MobileAttachmentView viewer: viewer

    parent: Overlay.overlay
    width: Math.min(parent ? parent.width - 32 : 980, 980)
    height: parent ? parent.height - 48 : 700
    padding: 0

    MobileAttachmentView {
        id: viewer
        library: sheet.library
        asset: sheet.asset
        active: sheet.scenePhase ? sheet.scenePhase.isActive : true
        devicePixelRatio: Screen.devicePixelRatio
        onHasAssetChanged: {
            if (hasAsset && !sheet.opened) sheet.open()
            else if (!hasAsset && sheet.visible) sheet.close()
        }
        onDismissRequested: sheet.close()
    }
    onAboutToShow: viewer.appeared()
    onClosed: viewer.disappeared()

    background: YelkSheetBackground { colors: sheet.colors }

    contentItem: ColumnLayout {
        spacing: 0

        YelkSheetHeader {
            objectName: "attachment.header"
            Layout.fillWidth: true
            title: viewer.name
            colors: sheet.colors
            doneName: "attachment.done"
            onDone: sheet.close()
        }

        Loader {
            objectName: "attachment.content"
            Layout.fillWidth: true
            Layout.fillHeight: true
            sourceComponent: {
                switch (viewer.row) {
                case "locked": return lockedRow
                case "image": return imageRow
                case "pdf": return pdfRow
                case "protected": return protectedRow
                case "text": return textRow
                case "file": return fileRow
                case "failed": return failedRow
                default: return loadingRow
                }
            }
        }
    }

    Component {
        id: lockedRow
        YelkUnavailableNotice {
            objectName: "attachment.locked"
            colors: sheet.colors
            title: "This note is locked"
            systemImage: "lock"
            description: "Unlock the note before opening its attachments."
        }
    }

    // The image at its size (at most 900 wide), scrolling both ways.
    Component {
        id: imageRow
        Flickable {
            id: imageScroll
            objectName: "attachment.imageScroll"
            clip: true
            contentWidth: viewer.imageSize.width + 32
            contentHeight: viewer.imageSize.height + 32
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.horizontal: ScrollBar { policy: ScrollBar.AsNeeded }
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
            MobileImageItem {
                objectName: "attachment.image"
                x: Math.max(16, (imageScroll.width - width) / 2)
                y: 16
                width: viewer.imageSize.width
                height: viewer.imageSize.height
                Accessible.role: Accessible.Graphic
                Accessible.name: viewer.name
                Component.onCompleted: viewer.showImage(this)
            }
        }
    }

    // The PDF's pages one under another, each as wide as the view.
    Component {
        id: pdfRow
        ListView {
            id: pages
            objectName: "attachment.pdf"
            clip: true
            model: viewer.pdf ? viewer.pdf.pageCount : 0
            spacing: 12
            topMargin: 12
            bottomMargin: 12
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}
            delegate: MobilePDFPage {
                required property int index
                readonly property size points: viewer.pdf ? viewer.pdf.pageSize(index) : Qt.size(0, 0)
                objectName: "attachment.pdf.page." + index
                document: viewer.pdf
                page: index
                x: 16
                width: pages.width - 32
                height: points.width > 0 ? width * points.height / points.width : 0
                // Paper under the page, which is drawn with a clear background.
                Rectangle {
                    z: -1
                    anchors.fill: parent
                    color: "white"
                    border.color: sheet.colors.divider
                }
            }
        }
    }

    Component {
        id: protectedRow
        YelkUnavailableNotice {
            objectName: "attachment.protected"
            colors: sheet.colors
            title: "Protected file"
            systemImage: "lock.doc"
            description: "This file is kept encrypted. Export the note as TextBundle to save an unlocked copy "
                         + "explicitly."
        }
    }

    Component {
        id: textRow
        ScrollView {
            contentWidth: availableWidth
            TextArea {
                objectName: "attachment.text"
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                textFormat: TextEdit.PlainText
                text: viewer.text
                padding: 16
                font.pixelSize: 15
                color: sheet.colors.ink
                selectionColor: sheet.colors.textSelection
                selectedTextColor: sheet.colors.ink
                Accessible.name: viewer.name
                background: null
            }
        }
    }

    // A file shown by another application: its name, type and size, and
    // the way to hand it a copy.
    Component {
        id: fileRow
        Item {
            Column {
                anchors.centerIn: parent
                width: Math.min(parent.width - 48, 420)
                spacing: 10
                YelkUnavailableNotice {
                    objectName: "attachment.file"
                    width: parent.width
                    height: 160
                    colors: sheet.colors
                    title: viewer.name
                    systemImage: "doc"
                    description: viewer.details
                }
                YelkProminentButton {
                    objectName: "attachment.open"
                    anchors.horizontalCenter: parent.horizontalCenter
                    colors: sheet.colors
                    text: "Open in Default App"
                    onClicked: viewer.openInDefaultApp()
                }
            }
        }
    }

    Component {
        id: failedRow
        YelkUnavailableNotice {
            objectName: "attachment.failed"
            colors: sheet.colors
            title: "Couldn\u2019t open this file"
            systemImage: "doc.badge.ellipsis"
            description: viewer.failure
        }
    }

    Component {
        id: loadingRow
        Item {
            BusyIndicator {
                objectName: "attachment.loading"
                anchors.centerIn: parent
                running: true
            }
        }
    }
}
