import QtQuick
import QtQuick.Controls
import YelkMobile

// "Choose the note to open": the notes a tapped wiki link may mean, one
// button each with its title and creation time. A choice binds the link and
// opens the note; closing otherwise opens nothing. Shown while the links'
// `ambiguous` holds notes.
YelkAlert {
    id: chooser
    objectName: "mobile.noteChooser"

    property MobileNoteLinks links

    title: "Choose the note to open"

    readonly property var candidates: links ? links.ambiguous : []
    property bool choosing: false
    onCandidatesChanged: candidates.length > 0 ? open() : close()
    onAboutToShow: choosing = false
    onClosed: if (links && !choosing) links.chooserClosed()

    function choose(noteID) {
        choosing = true
        links.choose(noteID)
    }

    contentItem: Column {
        spacing: 6
        Repeater {
            model: chooser.candidates
            Button {
                required property var modelData
                objectName: "mobile.noteChooser." + modelData.id
                width: chooser.availableWidth
                text: modelData.title
                onClicked: chooser.choose(modelData.id)
                // Two lines, as a note row: a note that came back shows its words whole.
                contentItem: Label {
                    text: MobileNoteText.titleText(modelData.title)
                    textFormat: Text.PlainText
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                }
            }
        }
    }
    buttons: Button {
        objectName: "mobile.noteChooser.cancel"
        text: "Cancel"
        DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
    }
}
