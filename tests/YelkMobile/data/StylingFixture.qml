import QtQuick

// A plain text edit over the editor's background, as the note editor shows
// a note: the styling and the preview views are put on it from C++.
Rectangle {
    id: root

    property alias editor: editor

    color: "white"

    TextEdit {
        id: editor
        objectName: "editor"
        anchors.fill: parent
        leftPadding: 22
        rightPadding: 22
        topPadding: 24
        bottomPadding: 64
        wrapMode: TextEdit.Wrap
        textFormat: TextEdit.PlainText
        selectByMouse: true
        focus: true
    }
}
