import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import YelkMobile

// The strip under a note's editor: the source toggle, then either the
// formatting commands or a short prompt with "Format", and a status line
// with the save state and the word count.
Rectangle {
    id: bar

    property MobileNoteView view
    property var library
    property var colors
    readonly property MobileEditorController editor: view ? view.editor : null

    // "Link a note" and "Add attachment": the note screen decides what opens.
    signal linkNoteRequested()
    signal attachRequested(string source)

    objectName: "mobile.format.bar"
    color: colors.list
    implicitHeight: column.implicitHeight

    component FormatButton: MobileSymbolButton {
        Layout.alignment: Qt.AlignCenter
        color: bar.colors.accent
        cutout: bar.colors.list
    }
    // A button of the full set, shown while the view asks for it.
    component FullFormatButton: FormatButton {
        visible: bar.view.fullFormatting
    }

    Column {
        id: column
        width: parent.width

        Rectangle {
            width: parent.width
            height: 1
            color: bar.colors.divider
        }

        // The buttons wrap onto further lines where one line is too short, so
        // that every button stays whole and a finger wide: as many columns
        // as the widest cell fits.
        GridLayout {
            id: strip
            objectName: "mobile.format.strip"
            x: 7
            width: parent.width - 14
            height: implicitHeight
            columns: Math.max(1, Math.floor((width + columnSpacing) / (44 + columnSpacing)))
            columnSpacing: 1
            rowSpacing: 0

            FormatButton {
                id: sourceButton
                objectName: "mobile.source"
                symbol: "chevron.left.forwardslash.chevron.right"
                readonly property bool on: !!bar.library && bar.library.sourceMode
                // On or off, read out as its checked state.
                Accessible.name: "Markdown source"
                Accessible.checkable: true
                Accessible.checked: on
                background: Rectangle {
                    radius: 8
                    color: sourceButton.on ? bar.colors.selected : "transparent"
                }
                onClicked: bar.view.toggleSource()
            }

            // The full set.
            FullFormatButton {
                objectName: "mobile.format.undo"
                symbol: "arrow.uturn.backward"
                enabled: bar.editor.canUndo
                Accessible.name: "Undo"
                onClicked: bar.editor.undo()
            }
            FullFormatButton {
                objectName: "mobile.format.redo"
                symbol: "arrow.uturn.forward"
                enabled: bar.editor.canRedo
                Accessible.name: "Redo"
                onClicked: bar.editor.redo()
            }
            Item {
                visible: bar.view.fullFormatting
                Layout.alignment: Qt.AlignCenter
                implicitWidth: 11
                implicitHeight: 44
                Rectangle {
                    anchors.centerIn: parent
                    width: 1
                    height: 22
                    color: bar.colors.divider
                }
            }
            FullFormatButton {
                objectName: "mobile.format.heading"
                symbol: "textformat.size"
                Accessible.name: "Heading"
                onClicked: bar.editor.prefixLine("## ")
            }
            FullFormatButton {
                objectName: "mobile.format.bold"
                symbol: "bold"
                Accessible.name: "Bold"
                onClicked: bar.editor.wrap("**")
            }
            FullFormatButton {
                objectName: "mobile.format.italic"
                symbol: "italic"
                Accessible.name: "Italic"
                onClicked: bar.editor.wrap("_")
            }
            FullFormatButton {
                objectName: "mobile.format.highlight"
                symbol: "highlighter"
                Accessible.name: "Highlight"
                onClicked: bar.editor.wrap("==")
            }
            FullFormatButton {
                objectName: "mobile.format.checklist"
                symbol: "checklist"
                Accessible.name: "Checklist"
                onClicked: bar.editor.prefixLine("- [ ] ")
            }
            FullFormatButton {
                objectName: "mobile.format.toggleTask"
                symbol: "checkmark.square"
                Accessible.name: "Toggle task"
                onClicked: bar.editor.toggleTask()
            }
            FullFormatButton {
                objectName: "mobile.format.link"
                symbol: "link"
                Accessible.name: "Link a note"
                onClicked: bar.linkNoteRequested()
            }
            FullFormatButton {
                objectName: "mobile.format.attach"
                symbol: "paperclip"
                Accessible.name: "Add attachment"
                onClicked: bar.attachRequested("files")
            }
            FullFormatButton {
                objectName: "mobile.table"
                symbol: "tablecells"
                Accessible.name: "Edit or insert table"
                onClicked: bar.view.openTable()
            }

            // The prompt, until the editor is used or "Format" is.
            Label {
                objectName: "mobile.format.prompt"
                visible: !bar.view.fullFormatting
                Layout.preferredHeight: 44
                // Gives way to "Format" in a narrow note column: on two
                // lines when one is too short, and not at all when even two
                // would cut it.
                Layout.fillWidth: true
                Layout.minimumWidth: 0
                wrapMode: Text.WordWrap
                maximumLineCount: 2
                elide: Text.ElideRight
                opacity: truncated ? 0 : 1
                Accessible.ignored: truncated
                leftPadding: 8
                rightPadding: 8
                verticalAlignment: Text.AlignVCenter
                text: "Your words, with a little room."
                color: bar.colors.secondary
                font.pixelSize: 12
            }
            YelkTextButton {
                objectName: "mobile.format.show"
                visible: !bar.view.fullFormatting
                colors: bar.colors
                Layout.preferredHeight: 44
                focusPolicy: Qt.NoFocus
                text: "Format"
                Accessible.name: "Format"
                onClicked: bar.view.format()
            }
        }

        // The save state, which goes on to further lines when long, beside
        // the word count, which keeps its place at the right.
        Item {
            width: parent.width
            height: Math.max(status.implicitHeight, wordCount.implicitHeight) + 4
            Label {
                id: status
                objectName: "mobile.format.saveLabel"
                anchors { left: parent.left; leftMargin: 16; right: wordCount.left; rightMargin: 12; top: parent.top }
                text: bar.library ? bar.library.saveLabel : ""
                wrapMode: Text.Wrap
                color: bar.colors.secondary
                font.pixelSize: 11
            }
            Label {
                id: wordCount
                objectName: "mobile.format.wordCount"
                anchors { right: parent.right; rightMargin: 16; top: parent.top }
                text: bar.view.wordCount
                color: bar.colors.secondary
                font.pixelSize: 11
            }
        }
    }
}
