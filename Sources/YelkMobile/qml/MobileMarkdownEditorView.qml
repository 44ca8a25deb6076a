// The note editor's text view: a scrolling TextEdit whose text is kept by
// MobileTextView (never through TextEdit.text), tied to the note screen's
// state through MobileMarkdownEditorHost, with the find bar of Find in Note.
import QtQuick
import QtQuick.Controls.Basic
import YelkMobile

Item {
    id: root

    /// The note's Markdown; the editor reports every change with textEdited.
    property alias text: host.text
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

    signal textEdited(string text)
    signal openLink(string link)
    signal rememberPosition(string noteID, int position)

    readonly property var colors: host.colors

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
            spacing: 8
            TextField {
                id: findField
                objectName: "mobile.note.find.field"
                anchors.verticalCenter: parent.verticalCenter
                width: Math.max(120, findBar.width - 24 - 3 * 8 - previousButton.width - nextButton.width - doneButton.width)
                placeholderText: "Find in Note"
                Accessible.name: "Find in Note"
                onAccepted: view.findNext(text, false)
                Keys.onEscapePressed: doneButton.clicked()
            }
            Button {
                id: previousButton
                objectName: "mobile.note.find.previous"
                anchors.verticalCenter: parent.verticalCenter
                text: "Previous"
                enabled: findField.text.length > 0
                onClicked: view.findNext(findField.text, true)
            }
            Button {
                id: nextButton
                objectName: "mobile.note.find.next"
                anchors.verticalCenter: parent.verticalCenter
                text: "Next"
                enabled: findField.text.length > 0
                onClicked: view.findNext(findField.text, false)
            }
            Button {
                id: doneButton
                objectName: "mobile.note.find.done"
                anchors.verticalCenter: parent.verticalCenter
                text: "Done"
                onClicked: {
                    view.findNavigatorVisible = false
                    edit.forceActiveFocus()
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
        onTextEdited: edited => root.textEdited(edited)
        onOpenLink: link => root.openLink(link)
        onRememberPosition: (id, position) => root.rememberPosition(id, position)
    }
}
