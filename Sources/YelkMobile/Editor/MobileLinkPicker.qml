import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import YelkMobile

// "Link a thought": the notes a link from this note can point to, one row
// each; choosing one types the link in and closes the sheet. Shown while the
// links' `showLinks` is set; Cancel and Escape close it.
YelkSheet {
    id: picker
    objectName: "mobile.linkPicker"

    property MobileNoteLinks links
    property var colors

    parent: Overlay.overlay
    width: Math.min(parent ? parent.width - 32 : 480, 480)
    height: Math.min(parent ? parent.height - 64 : 520, 520)
    padding: 0
    visible: !!links && links.showLinks
    escapeAction: function () { picker.links.showLinks = false }
    onClosed: if (links) links.showLinks = false
    onOpened: list.forceActiveFocus()
    background: YelkSheetBackground { colors: picker.colors }

    contentItem: ColumnLayout {
        spacing: 0

        YelkSheetBar {
            Layout.fillWidth: true
            Layout.margins: 8
            colors: picker.colors
            title: "Link a thought"
            cancelName: "mobile.linkPicker.cancel"
            onCancel: picker.links.showLinks = false
        }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: picker.colors.divider
        }

        ListView {
            id: list
            objectName: "mobile.linkPicker.list"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            activeFocusOnTab: true
            model: picker.links ? picker.links.linkChoices : []
            delegate: ItemDelegate {
                id: entry
                required property var modelData
                objectName: "mobile.linkPicker.note." + modelData.id
                width: ListView.view.width
                focusPolicy: Qt.StrongFocus
                leftPadding: 20
                rightPadding: 20
                topPadding: 12
                bottomPadding: 12
                text: modelData.title
                onClicked: picker.links.linkNote(modelData.id)
                Accessible.role: Accessible.Button
                Accessible.name: modelData.title
                Accessible.onPressAction: picker.links.linkNote(modelData.id)
                background: Rectangle {
                    color: entry.down ? picker.colors.selected : entry.visualFocus ? picker.colors.list : "transparent"
                }
                contentItem: Label {
                    text: MobileNoteText.titleText(entry.text)
                    Accessible.name: entry.text
                    color: picker.colors.ink
                    font.pixelSize: 17
                    // Two lines, as a note row: a note that came back shows its words whole.
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                }
            }
            Label {
                objectName: "mobile.linkPicker.empty"
                anchors.centerIn: parent
                visible: list.count === 0
                text: "No other notes to link yet."
                color: picker.colors.secondary
                font.pixelSize: 15
            }
        }
    }
}
