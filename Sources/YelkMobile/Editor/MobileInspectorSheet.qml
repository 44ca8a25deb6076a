import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import YelkMobile

// The "Inside this note" sheet: the open note's outline, tasks, attachments
// and backlinks. A heading row closes the sheet and shows the heading in the
// editor; a task row ticks or unticks the task and stays; an attachment or
// backlink row closes the sheet, then opens what it names. It is open while
// `shown`; "Done" and Escape close it.
YelkSheet {
    id: sheet
    objectName: "inspector.sheet"

    property var library
    property MobileEditorController editor
    property var colors
    property bool shown: false
    readonly property MobileInspector inspector: inspector

    // The sheet closed.
    signal dismissed()
    // A backlink row or an attachment row asked for what it names.
    signal openNote(string noteID)
    signal openAsset(var attachment)

    parent: Overlay.overlay
    width: Math.min(parent ? parent.width - 32 : 560, 560)
    height: Math.min(parent ? parent.height - 48 : 680, 680)
    padding: 0

    onShownChanged: {
        if (shown && !opened) open()
        else if (!shown && visible) close()
    }
    onClosed: sheet.dismissed()

    // What a row does. Closing empties the lists and so destroys the rows:
    // the work happens here, in the sheet.
    function choose(row) {
        const index = row.index
        switch (row.kind) {
        case "heading":
            inspector.showHeading(index)
            close()
            break
        case "task":
            inspector.toggleTask(index)
            break
        case "asset":
            // Kept first: the viewer opens once the sheet has closed.
            openAsset(inspector.asset(index))
            close()
            break
        case "backlink": {
            const noteID = row.noteID
            close()
            openNote(noteID)
            break
        }
        }
    }

    MobileInspector {
        id: inspector
        library: sheet.library
        editor: sheet.editor
        active: sheet.visible
    }

    background: YelkSheetBackground { colors: sheet.colors }

    // A section's name and a section's hint when it has no rows.
    component SectionHeader: Label {
        property var colors
        leftPadding: 20
        topPadding: 18
        bottomPadding: 6
        color: colors.secondary
        font.pixelSize: 13
        font.weight: Font.DemiBold
        Accessible.role: Accessible.Heading
    }
    component Hint: Label {
        property var colors
        leftPadding: 20
        rightPadding: 20
        topPadding: 6
        bottomPadding: 6
        wrapMode: Text.Wrap
        color: colors.secondary
        font.pixelSize: 15
    }

    contentItem: ColumnLayout {
        spacing: 0

        YelkSheetHeader {
            objectName: "inspector.header"
            Layout.fillWidth: true
            title: "Inside this note"
            colors: sheet.colors
            doneName: "inspector.done"
            onDone: sheet.close()
        }

        // One list of every section's rows, drawn only where they are on screen.
        ListView {
            id: list
            objectName: "inspector.list"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            bottomMargin: 16
            ScrollBar.vertical: ScrollBar {}
            model: inspector.rows
            delegate: Loader {
                required property var modelData
                width: ListView.view.width
                sourceComponent: modelData.kind === "section" ? sectionRow
                               : modelData.kind === "hint" ? hintRow : itemRow
            }
        }
    }

    Component {
        id: sectionRow
        SectionHeader {
            objectName: parent.modelData.object
            colors: sheet.colors
            text: parent.modelData.title
        }
    }
    Component {
        id: hintRow
        Hint {
            objectName: parent.modelData.object
            width: parent.width
            colors: sheet.colors
            text: parent.modelData.title
        }
    }
    Component {
        id: itemRow
        MobileInspectorRow {
            readonly property var row: parent.modelData
            objectName: row.object
            width: parent.width
            colors: sheet.colors
            text: row.kind === "asset" ? row.name : row.title
            indent: row.kind === "heading" ? row.indent : 0
            symbol: row.kind === "task" ? (row.done ? "checkmark.circle.fill" : "circle")
                  : row.kind === "asset" ? row.symbol : row.kind === "backlink" ? "link" : ""
            symbolColor: row.kind === "task" ? sheet.colors.accent : sheet.colors.ink
            struck: row.kind === "task" && row.done
            topPadding: row.kind === "task" ? 5 : 10
            bottomPadding: topPadding
            Accessible.description: row.kind === "heading" ? "Heading level " + row.level
                                  : row.kind === "task" ? (row.done ? "Complete" : "Incomplete") : ""
            onClicked: sheet.choose(row)
        }
    }
}
