// The note editor's text view: a scrolling TextEdit whose text is kept by
// MobileTextView (never through TextEdit.text), tied to the note screen's
// state through MobileMarkdownEditorHost, with the find bar of Find in Note.
// The text goes between the editor and its source in C++ only.
import QtQuick
import QtQuick.Controls
import YelkMobile

Item {
    id: root

    /// Keeps the note's Markdown: the editor reads it and hands it every change.
    property alias source: host.source
    property string noteID: ""
    property alias theme: host.theme
    property bool sourceMode: false
    property real fontSize: 17
    property MobileEditorController controller: null
    property int previewRevision: 0
    property MobileKeyboardRouter router: null
    readonly property alias textView: view
    readonly property alias textItem: edit
    readonly property alias host: host

    signal openLink(string link)

    readonly property var colors: host.colors

    function findCommand(name) {
        if (name === "done") {
            view.findNavigatorVisible = false
            edit.forceActiveFocus()
        } else {
            view.findNext(findField.text, name === "previous")
        }
    }

    Rectangle {
        anchors.fill: parent
        color: root.colors.editorBackground
    }

    Flickable {
        id: flick
        objectName: "mobile.note.editor.scroll"
        anchors.top: findBar.visible ? findBar.bottom : parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        clip: true
        contentWidth: width
        contentHeight: edit.height
        boundsBehavior: Flickable.DragAndOvershootBounds
        flickableDirection: Flickable.VerticalFlick
        ScrollBar.vertical: ScrollBar {}

        TextEdit {
            id: edit
            objectName: "mobile.note.editor"
            width: flick.width
            height: Math.max(implicitHeight, flick.height)
            textFormat: TextEdit.PlainText
            wrapMode: TextEdit.Wrap
            selectByMouse: true
            persistentSelection: true
            leftPadding: 20
            rightPadding: 20
            topPadding: 16
            bottomPadding: 24
            font.family: root.sourceMode ? "DejaVu Sans Mono" : "DejaVu Sans"
            font.pixelSize: Math.min(Math.max(root.fontSize, 13), 30)
            color: root.colors.text
            selectionColor: root.colors.textSelection
            selectedTextColor: root.colors.text
            Accessible.role: Accessible.EditableText
            Accessible.name: "Note editor"
            Accessible.description: "Write and edit your note using Markdown."

            // Keeps the caret in view while typing moves it.
            onCursorRectangleChanged: {
                if (!activeFocus)
                    return
                const r = cursorRectangle
                if (r.y < flick.contentY)
                    flick.contentY = r.y
                else if (r.y + r.height > flick.contentY + flick.height)
                    flick.contentY = r.y + r.height - flick.height
            }
        }

        // Inline previews are placed here, over the text they belong to.
        Item {
            id: previews
            objectName: "mobile.note.editor.previews"
            anchors.fill: edit
        }
    }

    Rectangle {
        id: findBar
        objectName: "mobile.note.find"
        visible: view.findNavigatorVisible
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        height: visible ? 44 : 0
        color: root.colors.canvas
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 1
            color: root.colors.divider
        }
        Row {
            anchors.fill: parent
            anchors.leftMargin: 12
            anchors.rightMargin: 12
            spacing: 4
            TextField {
                id: findField
                objectName: "mobile.note.find.field"
                anchors.verticalCenter: parent.verticalCenter
                width: Math.max(120, findBar.width - 24 - 3 * 4 - 3 * 84)
                placeholderText: "Find in Note"
                placeholderTextColor: root.colors.secondary
                color: root.colors.text
                selectionColor: root.colors.textSelection
                selectedTextColor: root.colors.text
                Accessible.name: "Find in Note"
                background: Rectangle {
                    radius: 6
                    color: root.colors.editorBackground
                    border.width: findField.activeFocus ? 2 : 1
                    border.color: findField.activeFocus ? root.colors.accent : root.colors.divider
                }
                onAccepted: view.findNext(text, false)
                Keys.onEscapePressed: root.findCommand("done")
            }
            Repeater {
                model: [
                    { name: "previous", title: "Previous" },
                    { name: "next", title: "Next" },
                    { name: "done", title: "Done" }
                ]
                delegate: Button {
                    required property var modelData
                    width: 84
                    objectName: "mobile.note.find." + modelData.name
                    anchors.verticalCenter: parent ? parent.verticalCenter : undefined
                    flat: true
                    focusPolicy: Qt.NoFocus
                    text: modelData.title
                    enabled: modelData.name === "done" || findField.text.length > 0
                    contentItem: Text {
                        textFormat: Text.PlainText
                        text: parent.text
                        font.bold: modelData.name === "done"
                        color: parent.enabled ? root.colors.accent : root.colors.secondary
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                    background: Rectangle {
                        radius: 6
                        color: parent.down ? root.colors.selected : "transparent"
                    }
                    onClicked: root.findCommand(modelData.name)
                }
            }
        }
        onVisibleChanged: if (visible) findField.forceActiveFocus()
    }

    MobileTextView {
        id: view
        item: edit
        flickable: flick
        previewLayer: previews
    }

    MobileMarkdownEditorHost {
        id: host
        textView: view
        noteID: root.noteID
        sourceMode: root.sourceMode
        fontSize: root.fontSize
        controller: root.controller
        previewRevision: root.previewRevision
        router: root.router
        onOpenLink: link => root.openLink(link)
    }
}
