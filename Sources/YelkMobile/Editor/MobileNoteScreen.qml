import QtQuick
import QtQuick.Controls
import YelkMobile

// The screen that shows and edits one note: its bar with the title and the
// note's buttons, and below it the editor, the lock screen of a locked note,
// or "Opening your note…" while another note is selected.
Item {
    id: screen

    property var library
    property MobileKeyboardRouter keyboard
    property var scenePhase: null
    property YelkPresentations presentations
    property string noteID
    // Shown on the Notes stack, with a back button.
    property bool stacked: false
    readonly property var colors: library ? library.colors : null
    readonly property MobileNoteView view: view
    readonly property MobilePasswordForm passwordForm: passwordSheet.form
    readonly property YelkHistoryView history: historySheet.history
    readonly property MobileAttachmentView attachment: attachmentSheet.viewer
    readonly property MobileInspector inspector: inspectorSheet.inspector
    readonly property var shareSheet: shareSheet
    readonly property alias filePicker: filePicker
    readonly property alias photoPicker: photoPicker
    readonly property alias linkPicker: linkPicker
    readonly property alias noteChooser: noteChooser
    // Its container shows it as its current item (on a stack: the top one).
    property bool current: true
    // On screen: shown and its container's current item.
    readonly property bool shown: visible && current
    // Moved from one place in the window to another: the note stays open
    // meanwhile, and the screen neither disappears nor appears again.
    property bool moving: false

    // Asks the container to close this screen.
    signal dismiss()
    // Asks the container to show another note.
    signal openNote(string noteID)
    // The back button of the stacked screen.
    signal back()
    // "Link a note": opens the link picker.
    signal linkNoteRequested()
    // "Add to note": `source` "files" opens the file picker, "photos" the photo picker.
    signal attachRequested(string source)

    onLinkNoteRequested: view.links.showLinks = true
    onAttachRequested: source => view.requestAttach(source)

    Connections {
        target: view.links
        function onOpenNote(noteID) { screen.openNote(noteID) }
        function onDismiss() { screen.dismiss() }
    }

    MobileNoteView {
        id: view
        library: screen.library
        keyboard: screen.keyboard
        noteID: screen.noteID
        onDismissRequested: screen.dismiss()
        onKeyboardWanted: screen.takeKeyboard()
    }

    // Whether the view was last told that the screen appeared.
    property bool appeared: false
    function followShown() {
        if (moving || shown === appeared)
            return
        appeared = shown
        if (shown) {
            view.appeared()
        } else {
            view.disappeared()
            keyboardWanted = false
            letKeysGo()
        }
    }
    onShownChanged: followShown()
    onMovingChanged: followShown()
    Component.onCompleted: {
        settleContent()
        followShown()
    }
    Component.onDestruction: {
        if (appeared)
            view.disappeared()
        keyboardWanted = false
        letKeysGo()
    }

    Connections {
        target: screen.scenePhase
        ignoreUnknownSignals: true
        function onPhaseChanged() { if (!screen.scenePhase.isActive) view.sceneLeftActive() }
    }

    Rectangle {
        anchors.fill: parent
        color: screen.colors ? screen.colors.canvas : "white"
    }

    // --- Bar ------------------------------------------------------------------------

    Rectangle {
        id: bar
        objectName: "mobile.note.bar"
        anchors { left: parent.left; right: parent.right; top: parent.top }
        // The height of the row of buttons; the bar is taller while the title
        // shows under them.
        readonly property real buttonsHeight: 52
        height: noteTitle.below ? noteTitle.y + noteTitle.height + 8 : buttonsHeight
        color: screen.colors.canvas

        ToolButton {
            id: backButton
            objectName: "notesBack"
            visible: screen.stacked
            anchors { left: parent.left; leftMargin: 6; verticalCenter: parent.top
                      verticalCenterOffset: bar.buttonsHeight / 2 }
            text: "Notes"
            Accessible.name: "Notes"
            onClicked: screen.back()
            background: Rectangle {
                radius: 6
                color: backButton.down ? screen.colors.selected : "transparent"
            }
            contentItem: Row {
                spacing: 2
                YelkSymbol {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "chevron.left"
                    size: 20
                    color: screen.colors.accent
                }
                Label {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Notes"
                    color: screen.colors.accent
                    font.pixelSize: 15
                }
            }
        }

        // The title: centred on the bar when it fits there, else in the room
        // between the back button and the buttons at the right when it fits
        // on one line there, else on up to two lines of the bar's whole width
        // under the buttons; a note that came back keeps its words in view.
        Label {
            id: noteTitle
            objectName: "mobile.note.title"
            readonly property real leftEdge: (backButton.visible ? backButton.x + backButton.width : 0) + 12
            readonly property real rightEdge: trailing.x - 12
            readonly property real centredWidth: Math.max(0, 2 * Math.min(bar.width / 2 - leftEdge,
                                                                          rightEdge - bar.width / 2))
            readonly property real rowWidth: Math.max(0, rightEdge - leftEdge)
            readonly property bool below: implicitWidth > rowWidth
            x: below ? 16 : implicitWidth <= centredWidth ? (bar.width - width) / 2 : leftEdge
            y: below ? bar.buttonsHeight - 4 : (bar.buttonsHeight - height) / 2
            width: below ? Math.max(0, bar.width - 32) : implicitWidth <= centredWidth ? centredWidth : rowWidth
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            textFormat: Text.PlainText
            text: MobileNoteText.titleText(view.title)
            Accessible.name: view.title
            color: screen.colors.ink
            font.pixelSize: 16
            font.weight: Font.DemiBold
            Accessible.role: Accessible.Heading
        }

        Row {
            id: trailing
            anchors { right: parent.right; rightMargin: 8; verticalCenter: parent.top
                      verticalCenterOffset: bar.buttonsHeight / 2 }
            spacing: 2

            MobileSymbolButton {
                objectName: "mobile.note.info"
                visible: view.hasCurrent && !view.isLocked
                symbol: "sidebar.right"
                color: screen.colors.accent
                cutout: screen.colors.canvas
                Accessible.name: "Outline, tasks, and attachments"
                onClicked: view.showInfo = true
            }

            MobileSymbolButton {
                id: moreButton
                objectName: "mobile.note.more"
                // Its commands wait while an operation runs on the note.
                visible: view.hasCurrent
                enabled: !view.busy
                opacity: enabled ? 1 : 0.4
                symbol: "ellipsis.circle"
                color: screen.colors.accent
                cutout: screen.colors.canvas
                Accessible.name: "Note actions"
                onClicked: moreMenu.popup(moreButton, 0, moreButton.height)

                Menu {
                    id: moreMenu
                    objectName: "mobile.note.moreMenu"
                    width: 290
                    // Counted as presented, the open menu keeps the keyboard, so Escape closes it.
                    Component.onCompleted: if (screen.presentations) screen.presentations.track(moreMenu)
                    // The items of submenus: their symbol, then the arrow at the
                    // edge; hidden with their submenu.
                    delegate: MobileSymbolMenuItem {
                        id: submenuItem
                        symbol: subMenu ? subMenu.symbol : ""
                        shown: !subMenu || subMenu.shown
                        rightPadding: 36
                        arrow: YelkSymbol {
                            x: submenuItem.width - width - 12
                            y: (submenuItem.height - height) / 2
                            visible: !!submenuItem.subMenu
                            name: "chevron.right"
                            size: 14
                            color: submenuItem.palette.windowText
                        }
                    }
                    MobileNoteMenuEntry {
                        objectName: "mobile.note.pin"
                        view: view
                        colors: screen.colors
                        entryID: "pin"
                        onTriggered: view.toggleFlag("pinned")
                    }
                    MobileNoteMenuEntry {
                        objectName: "mobile.note.history"
                        view: view
                        colors: screen.colors
                        entryID: "history"
                        onTriggered: view.openHistory()
                    }
                    MobileNoteMenuEntry {
                        objectName: "mobile.source"
                        view: view
                        colors: screen.colors
                        entryID: "source"
                        onTriggered: view.toggleSource()
                    }
                    MobileNoteMenuEntry {
                        objectName: "mobile.note.findInNote"
                        view: view
                        colors: screen.colors
                        entryID: "find"
                        onTriggered: view.editor.find()
                    }
                    Menu {
                        objectName: "mobile.note.addMenu"
                        readonly property bool shown: !!view.menu.add
                        property string symbol: "paperclip"
                        title: "Add to note"
                        width: 240
                        MobileSymbolMenuItem {
                            objectName: "mobile.note.addFiles"
                            text: "From Files"
                            symbol: "folder"
                            onTriggered: screen.attachRequested("files")
                        }
                        MobileSymbolMenuItem {
                            objectName: "mobile.note.addPhotos"
                            text: "From Photos"
                            symbol: "photo"
                            onTriggered: screen.attachRequested("photos")
                        }
                        MobileSymbolMenuItem {
                            objectName: "mobile.note.linkNote"
                            text: "Link another note"
                            symbol: "link"
                            onTriggered: screen.linkNoteRequested()
                        }
                        MobileSymbolMenuItem {
                            objectName: "mobile.note.table"
                            text: "Edit or insert table"
                            symbol: "tablecells"
                            onTriggered: view.openTable()
                        }
                    }
                    Menu {
                        id: exportMenu
                        objectName: "mobile.note.exportMenu"
                        readonly property bool shown: !!view.menu.export
                        property string symbol: "square.and.arrow.up"
                        title: "Export note"
                        Instantiator {
                            model: view.exportFormats
                            delegate: MenuItem {
                                required property var modelData
                                objectName: "mobile.note.export." + modelData.format
                                text: modelData.name
                                onTriggered: view.exportNote(modelData.format)
                            }
                            onObjectAdded: (index, item) => exportMenu.insertItem(index, item)
                            onObjectRemoved: (index, item) => exportMenu.removeItem(item)
                        }
                    }
                    MobileNoteMenuEntry {
                        objectName: "mobile.note.lock"
                        view: view
                        colors: screen.colors
                        entryID: "lock"
                        onTriggered: view.lockNote()
                    }
                    MobileNoteMenuEntry {
                        objectName: "mobile.note.removeProtection"
                        view: view
                        colors: screen.colors
                        entryID: "removeProtection"
                        onTriggered: screen.library.removeNoteProtection()
                    }
                    MobileNoteMenuEntry {
                        objectName: "mobile.note.protect"
                        view: view
                        colors: screen.colors
                        entryID: "protect"
                        onTriggered: view.protectNote()
                    }
                    MobileNoteMenuEntry {
                        objectName: "mobile.note.archive"
                        view: view
                        colors: screen.colors
                        entryID: "archive"
                        onTriggered: view.toggleFlag("archived")
                    }
                    MobileNoteMenuEntry {
                        objectName: "mobile.note.trash"
                        view: view
                        colors: screen.colors
                        entryID: "trash"
                        onTriggered: view.toggleFlag("trashed")
                    }
                }
            }

            ToolButton {
                id: doneButton
                objectName: "mobile.note.done"
                visible: !view.isLocked
                height: 44
                text: "Done"
                Accessible.name: "Done"
                focusPolicy: Qt.NoFocus
                onClicked: view.done()
                background: Rectangle {
                    radius: 6
                    color: doneButton.down ? screen.colors.selected : "transparent"
                }
                contentItem: Label {
                    text: doneButton.text
                    color: screen.colors.ink
                    font.pixelSize: 15
                    font.weight: Font.DemiBold
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
            }
        }

        Rectangle {
            anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
            height: 1
            color: screen.colors.divider
        }
    }

    // --- A running operation on this note -------------------------------------------

    MobileBusyBanner {
        id: busyBanner
        objectName: "mobile.note.busy"
        anchors { left: parent.left; right: parent.right; top: bar.bottom }
        visible: view.busy
        height: visible ? implicitHeight : 0
        colors: screen.colors
        label: screen.library ? screen.library.busyLabel : ""
        progress: screen.library ? screen.library.progress : -1
    }

    // --- Content --------------------------------------------------------------------

    Loader {
        id: content
        objectName: "mobile.note.content"
        anchors {
            left: parent.left
            right: parent.right
            top: busyBanner.bottom
            bottom: formattingBar.visible ? formattingBar.top : parent.bottom
        }
        sourceComponent: screen.settledContent
        onLoaded: if (screen.keyboardWanted) Qt.callLater(screen.giveKeyboard)
    }

    MobileFormattingBar {
        id: formattingBar
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
        visible: screen.settledContent === editor
        view: view
        library: screen.library
        colors: screen.colors
        onLinkNoteRequested: screen.linkNoteRequested()
        onAttachRequested: source => screen.attachRequested(source)
    }

    // What the content shows, settled once a turn: opening another note in
    // this place selects it before the screen's note follows, and in between
    // the editor must stay, to see one change of notes.
    readonly property Component wantedContent: !view.hasCurrent ? opening : view.isLocked ? locked : editor
    property Component settledContent: null
    function settleContent() {
        settledContent = wantedContent
        if (keyboardWanted)
            Qt.callLater(giveKeyboard)
    }
    onWantedContentChanged: Qt.callLater(settleContent)

    /// Gives the note's text the keyboard once the editor shows the note,
    /// after the turn in which the editor puts the caret back where the
    /// reader left it; nothing when the note opens locked. What is typed
    /// meanwhile waits, and goes into the text once it has the keyboard.
    function takeKeyboard() {
        if (!keyboardWanted && presentations)
            presentations.holdKeys(screen)
        keyboardWanted = true
        Qt.callLater(giveKeyboard)
    }
    property bool keyboardWanted: false
    function giveKeyboard() {
        if (!keyboardWanted || settledContent !== wantedContent || settledContent === opening
                || settledContent === null)
            return
        keyboardWanted = false
        if (settledContent === editor)
            view.editor.focus()
        letKeysGoWhereTheUserGoesOn()
    }
    // The turns the keys wait for the editor to show the note's text and
    // caret, at most: each is one pass of the work queued before it.
    property int settleTurns: 0
    /// The keys held for the note's text go into it once it shows the note
    /// with its caret placed (or to whatever has the keyboard, should that not come).
    function letKeysGoWhereTheUserGoesOn() {
        if (settledContent === editor && !view.editorSettled() && presentations && presentations.holdingKeys()
                && ++settleTurns < 100) {
            Qt.callLater(letKeysGoWhereTheUserGoesOn)
            return
        }
        letKeysGo()
    }
    function letKeysGo() {
        settleTurns = 0
        if (presentations)
            presentations.releaseKeys(screen)
    }

    Component {
        id: opening
        Item {
            objectName: "mobile.note.opening"
            Column {
                anchors.centerIn: parent
                spacing: 12
                BusyIndicator {
                    anchors.horizontalCenter: parent.horizontalCenter
                    running: true
                }
                Label {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "Opening your note\u2026"
                    color: screen.colors.secondary
                    font.pixelSize: 15
                }
            }
        }
    }

    Component {
        id: locked
        MobileLockedNoteView {
            colors: screen.colors
            onUnlockWithPassword: view.passwordAction = "unlock"
            onUnlockWithKey: screen.library.unlockWithBiometrics()
        }
    }

    Component {
        id: editor
        MobileMarkdownEditorView {
            source: view
            noteID: view.noteID
            theme: screen.library.theme
            sourceMode: screen.library.sourceMode
            fontSize: screen.library.fontSize
            controller: view.editor
            router: view.hasModal ? null : screen.keyboard
            previewRevision: view.previewRevision
            onOpenLink: link => view.links.route(link)
        }
    }

    // The text takes no input while an operation works on the note, or on
    // the whole library in place of what the window shows; the caret and the
    // selection stay where they were, so what the operation inserts goes there.
    Binding {
        target: content.item && content.item.textView ? content.item.textView : null
        property: "editable"
        value: false
        when: view.busy || (!!screen.library && screen.library.busyBlocksWindow)
        restoreMode: Binding.RestoreBindingOrValue
    }

    // --- Sheets ---------------------------------------------------------------------

    MobileInspectorSheet {
        id: inspectorSheet
        library: screen.library
        editor: view.editor
        colors: screen.colors
        presentations: screen.presentations
        shown: view.showInfo
        onDismissed: view.infoClosed()
        onOpenAsset: attachment => view.keepAsset(attachment)
        onOpenNote: noteID => screen.openNote(noteID)
    }

    MobileTableSheet {
        id: tableSheet
        table: view.table
        colors: screen.colors
        presentations: screen.presentations
    }

    YelkHistorySheet {
        id: historySheet
        library: screen.library
        noteID: screen.noteID
        colors: screen.colors
        presentations: screen.presentations
        shown: view.showHistory
        onClosed: view.showHistory = false
    }

    MobileAttachmentSheet {
        id: attachmentSheet
        library: screen.library
        colors: screen.colors
        presentations: screen.presentations
        scenePhase: screen.scenePhase
        asset: view.asset
        onClosed: view.assetClosed()
    }

    MobileShareSheet {
        id: shareSheet
        colors: screen.colors
        presentations: screen.presentations
        item: view.share
        onClosed: view.shareClosed()
    }

    // Files to add to the note, any kind, several at once.
    YelkFilePicker {
        id: filePicker
        objectName: "mobile.note.filePicker"
        purpose: "attachFile"
        presentations: screen.presentations
        colors: screen.colors
        title: "Add Files"
        acceptLabel: "Add"
        startFolder: view.filesFolder
        onAccepted: urls => {
            view.showFiles = false
            view.attachFiles(urls)
        }
        onRejected: view.showFiles = false
    }
    // A photo to add: one image file, from the pictures folder.
    YelkFilePicker {
        id: photoPicker
        objectName: "mobile.note.photoPicker"
        purpose: "attachPhoto"
        presentations: screen.presentations
        colors: screen.colors
        title: "Add a Photo"
        acceptLabel: "Add"
        startFolder: view.photosFolder
        suffixes: view.photoSuffixes
        multiple: false
        onAccepted: urls => {
            view.showPhotos = false
            if (urls.length > 0)
                view.attachPhoto(urls[0])
        }
        onRejected: view.showPhotos = false
    }
    Connections {
        target: view
        function onPresentationsChanged() {
            for (const [shown, picker] of [[view.showFiles, filePicker], [view.showPhotos, photoPicker]]) {
                if (shown && !picker.opened)
                    picker.open()
                else if (!shown && picker.opened)
                    picker.close()
            }
        }
    }

    MobileLinkPicker {
        id: linkPicker
        links: view.links
        colors: screen.colors
        presentations: screen.presentations
    }

    MobileNoteChooser {
        id: noteChooser
        links: view.links
        colors: screen.colors
        presentations: screen.presentations
        windowWidth: screen.width
    }

    MobilePasswordSheet {
        id: passwordSheet
        library: screen.library
        colors: screen.colors
        presentations: screen.presentations
        action: view.passwordAction
        onClosed: view.passwordAction = ""
    }
}
