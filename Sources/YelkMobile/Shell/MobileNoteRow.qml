import QtQuick
import QtQuick.Controls
import YelkMobile

// One note as the note list draws it: the title with its pin and lock marks,
// two lines of preview (left out in the compact layout) and a line with the
// date of the last change and the first tag. It only draws.
Rectangle {
    id: row

    property string title
    property string excerpt
    property var tags: []
    property real modifiedAt: 0
    property bool isPinned
    property bool isProtected
    property bool selected
    property var colors
    property bool compact
    /// Room kept free on both sides, where the list's row insets go.
    property real inset: 16

    readonly property real verticalPadding: compact ? 5 : 10

    implicitHeight: lines.implicitHeight + 2 * verticalPadding
    color: selected ? colors.selected : colors.canvas

    Column {
        id: lines
        x: row.inset
        y: row.verticalPadding
        width: row.width - 2 * row.inset
        spacing: 8

        Item {  // the title line, aligned on the title's first baseline
            objectName: "titleLine"
            width: parent.width
            height: titleText.implicitHeight

            // The marks are made only for the notes that carry them.
            Loader {
                id: pin
                active: row.isPinned
                width: active ? 13 : 0
                y: titleText.baselineOffset - 12
                sourceComponent: YelkSymbol {
                    objectName: "pinMark"
                    name: "pin.fill"
                    size: 13
                    color: row.colors.accent
                    Accessible.ignored: false
                    Accessible.name: "Pinned"
                }
            }
            Label {
                id: titleText
                objectName: "title"
                x: row.isPinned ? pin.width + 6 : 0
                width: parent.width - x - (row.isProtected ? lock.width + 5 : 5)
                // A note that came back keeps its words in view, however long.
                text: MobileNoteText.titleText(row.title)
                textFormat: Text.PlainText
                Accessible.name: row.title
                font.pixelSize: 15
                font.weight: Font.DemiBold
                color: row.colors.ink
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }
            Loader {
                id: lock
                active: row.isProtected
                width: active ? 13 : 0
                anchors.right: parent.right
                y: titleText.baselineOffset - 12
                sourceComponent: YelkSymbol {
                    objectName: "lockMark"
                    name: "lock.fill"
                    size: 13
                    color: row.colors.secondary
                    Accessible.ignored: false
                    Accessible.name: "Protected"
                }
            }
        }

        Label {  // the preview, also when empty
            objectName: "preview"
            visible: !row.compact
            width: parent.width
            text: row.excerpt
            textFormat: Text.PlainText
            font.pixelSize: 13
            color: row.selected ? row.colors.ink : row.colors.secondary
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            // Drawn over the row's own background, which has the preview's colour.
        }

        Row {  // the information line
            objectName: "infoLine"
            width: parent.width
            spacing: 9

            Label {
                id: dateText
                objectName: "date"
                anchors.verticalCenter: parent.verticalCenter
                text: MobileNoteText.rowDateText(row.modifiedAt)
                font.pixelSize: 12
                color: row.colors.ink
            }
            Label {
                objectName: "tag"
                anchors.verticalCenter: parent.verticalCenter
                visible: row.tags.length > 0
                width: Math.min(implicitWidth, parent.width - dateText.width - parent.spacing)
                text: row.tags.length > 0 ? "#" + row.tags[0] : ""
                textFormat: Text.PlainText
                font.pixelSize: 12
                color: row.selected ? row.colors.ink : row.colors.accent
                maximumLineCount: 1
                elide: Text.ElideRight
            }
        }
    }
}
