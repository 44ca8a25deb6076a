import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import YelkMobile

// "Link a thought": the notes a link from this note can point to, one row
// each; choosing one types the link in and closes the sheet. What is typed
// filters the rows; Up and Down move the highlight, Return links the
// highlighted note. Shown while the links' `showLinks` is set; Cancel and
// Escape close it.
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
    keyboardField: filterField
    background: YelkSheetBackground { colors: picker.colors }

    /// Links the highlighted row's note; nothing when no row is left.
    function linkHighlighted() {
        const choices = links ? links.linkChoices : []
        if (list.currentIndex >= 0 && list.currentIndex < choices.length)
            links.linkNote(choices[list.currentIndex].id)
    }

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
        TextField {
            id: filterField
            objectName: "mobile.linkPicker.filter"
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.bottomMargin: 8
            placeholderText: "Search"
            Accessible.name: "Search"
            inputMethodHints: Qt.ImhNoPredictiveText
            text: picker.links ? picker.links.filter : ""
            onTextEdited: picker.links.filter = text
            Keys.onUpPressed: list.decrementCurrentIndex()
            Keys.onDownPressed: list.incrementCurrentIndex()
            onAccepted: picker.linkHighlighted()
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
            // The highlighted row stays in view.
            onCurrentIndexChanged: positionViewAtIndex(currentIndex, ListView.Contain)
            delegate: YelkChoiceRow {
                id: entry
                required property var modelData
                objectName: "mobile.linkPicker.note." + modelData.id
                width: ListView.view.width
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
                    color: entry.down ? picker.colors.selected
                         : entry.visualFocus || entry.ListView.isCurrentItem ? picker.colors.list : "transparent"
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
