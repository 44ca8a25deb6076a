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

    // The rows that leave the sheet. Closing empties the lists and so
    // destroys the rows: the work happens here, in the sheet.
    function showHeading(index) {
        inspector.showHeading(index)
        close()
    }
    function openAssetAt(index) {
        // Kept first: the viewer opens once the sheet has closed.
        openAsset(inspector.asset(index))
        close()
    }
    function openBacklink(noteID) {
        close()
        openNote(noteID)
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

        Flickable {
            id: scroller
            objectName: "inspector.list"
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentHeight: sections.height + 16
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}

            Column {
                id: sections
                width: scroller.width

                SectionHeader { objectName: "inspector.outline"; colors: sheet.colors; text: "Outline" }
                Hint {
                    width: sections.width
                    colors: sheet.colors
                    objectName: "inspector.outline.hint"
                    visible: inspector.headings.length === 0
                    text: "Add a heading with # to make an outline."
                }
                Repeater {
                    model: inspector.headings
                    delegate: MobileInspectorRow {
                        width: sections.width
                        colors: sheet.colors
                        required property var modelData
                        required property int index
                        objectName: "inspector.heading." + index
                        text: modelData.title
                        indent: modelData.indent
                        Accessible.description: "Heading level " + modelData.level
                        onClicked: sheet.showHeading(index)
                    }
                }

                SectionHeader {
                    objectName: "inspector.tasks"
                    colors: sheet.colors
                    visible: inspector.tasks.length > 0
                    text: "Tasks"
                }
                Repeater {
                    model: inspector.tasks
                    delegate: MobileInspectorRow {
                        width: sections.width
                        colors: sheet.colors
                        required property var modelData
                        required property int index
                        objectName: "inspector.task." + index
                        topPadding: 5
                        bottomPadding: 5
                        text: modelData.title
                        symbol: modelData.done ? "checkmark.circle.fill" : "circle"
                        struck: modelData.done
                        Accessible.description: modelData.done ? "Complete" : "Incomplete"
                        onClicked: inspector.toggleTask(index)
                    }
                }

                SectionHeader { objectName: "inspector.attachments"; colors: sheet.colors; text: "Attachments" }
                Hint {
                    width: sections.width
                    colors: sheet.colors
                    objectName: "inspector.attachments.hint"
                    visible: inspector.assets.length === 0
                    text: "Add a file or photo from the note actions menu."
                }
                Repeater {
                    model: inspector.assets
                    delegate: MobileInspectorRow {
                        width: sections.width
                        colors: sheet.colors
                        required property var modelData
                        required property int index
                        objectName: "inspector.asset." + index
                        text: modelData.name
                        symbol: modelData.symbol
                        symbolColor: sheet.colors.ink
                        onClicked: sheet.openAssetAt(index)
                    }
                }

                SectionHeader { objectName: "inspector.backlinks"; colors: sheet.colors; text: "Backlinks" }
                Hint {
                    width: sections.width
                    colors: sheet.colors
                    objectName: "inspector.backlinks.hint"
                    visible: inspector.backlinks.length === 0
                    text: "Notes that link here will appear here."
                }
                Repeater {
                    model: inspector.backlinks
                    delegate: MobileInspectorRow {
                        width: sections.width
                        colors: sheet.colors
                        required property var modelData
                        required property int index
                        objectName: "inspector.backlink." + index
                        text: modelData.title
                        symbol: "link"
                        symbolColor: sheet.colors.ink
                        onClicked: sheet.openBacklink(modelData.noteID)
                    }
                }
            }
        }
    }
}
