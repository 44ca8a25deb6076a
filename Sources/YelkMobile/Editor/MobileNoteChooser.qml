import QtQuick
import QtQuick.Controls
import YelkMobile

// "Choose the note to open": the notes a tapped wiki link may mean, one
// button each with its title and creation time. A choice binds the link and
// opens the note; closing otherwise opens nothing. Shown while the links'
// `ambiguous` holds notes.
Dialog {
    id: chooser
    objectName: "mobile.noteChooser"

    property MobileNoteLinks links
    property var colors
    property YelkPresentations presentations
    // The width of the window the dialog sits in.
    property real windowWidth: 468

    title: "Choose the note to open"
    modal: true
    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.max(240, Math.min(420, windowWidth - 48))
    closePolicy: Popup.CloseOnEscape

    readonly property var candidates: links ? links.ambiguous : []
    property bool choosing: false
    onCandidatesChanged: candidates.length > 0 ? open() : close()
    onAboutToShow: choosing = false
    onClosed: if (links && !choosing) links.chooserClosed()
    Component.onCompleted: if (presentations) presentations.track(chooser)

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
            }
        }
    }
    footer: DialogButtonBox {
        Button {
            objectName: "mobile.noteChooser.cancel"
            text: "Cancel"
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
        }
    }
}
