import QtQuick
import YelkMobile

// The note list over a library, with a stand-in for the root screen's
// navigation state and a record of what the list asked the root to do.
Item {
    id: fixture

    required property QtObject library
    property bool regularWidth: true
    property bool compactRows: false
    property var opened: []
    property var pushed: []
    property int settingsRequests: 0

    QtObject {
        id: navigation
        objectName: "rootState"
        property string selection: ""
        property bool showSearch: false
        property bool searchFocused: false
        property bool showCapture: false
        property bool showTemplates: false
        property bool showImport: false
        property bool showSettings: false
        property var searchToEdit: null
    }

    MobileNoteList {
        objectName: "noteList"
        anchors.fill: parent
        library: fixture.library
        rootState: navigation
        regularWidth: fixture.regularWidth
        compactRows: fixture.compactRows
        onOpenNote: noteID => {
            fixture.opened = fixture.opened.concat([noteID])
            navigation.selection = noteID
        }
        onPushNote: noteID => fixture.pushed = fixture.pushed.concat([noteID])
        onOpenSettings: fixture.settingsRequests += 1
    }
}
