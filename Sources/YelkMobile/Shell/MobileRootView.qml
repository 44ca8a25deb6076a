import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import YelkMobile

// What the whole window shows: a notice when the library could not be opened,
// three columns (sidebar, note list, note) from 700 pixels of width, and three
// tabs with their own stacks below that; plus the Settings cover. The browse
// sidebar and the note screen stand here as placeholders.
Item {
    id: root

    required property YelkMobileApp app
    // The window's presentations, which the Settings cover joins.
    property YelkPresentations presentations
    readonly property MobileRootNavigation navigation: navigation
    readonly property var colors: app.colors
    readonly property var library: app.library
    // The window waits for a running library operation before it closes.
    property bool closing: false
    /// The controller's message shows in the window's banner, not in an alert.
    property bool messageInBanner: false

    MobileRootNavigation {
        id: navigation
        library: root.library
        scenePhase: root.app.scenePhase
    }

    Component.onCompleted: {
        followWidth()
        takeOpenFailure()
        navigation.appeared()
        keyboardToSearchWithoutANote()
    }
    // With no note open the keyboard waits in the search field, so that the
    // first words typed are not dropped: when the window shows, and when a
    // library opens in it (after a restore or Recover Notes, say).
    function keyboardToSearchWithoutANote() {
        if (!!root.library && root.library.hasLibrary && navigation.selection === "")
            navigation.showSearch = true
    }
    Connections {
        target: root.library
        // Once the navigation has let go of a note of the library before.
        function onRepositoryChanged() { Qt.callLater(root.keyboardToSearchWithoutANote) }
    }

    // The width chooses the layout. The navigation hands the open note over
    // to the other layout, and the note's screen goes with it: the note keeps
    // its text with its undo history, its caret and any sheet open on it, and
    // when it had the keyboard it takes it again, so that typing goes on.
    onWidthChanged: followWidth()
    function followWidth() {
        if (navigation.regularAt(root.width) === navigation.regular) {
            navigation.windowWidth = root.width
            return
        }
        const noteHadKeyboard = root.holdsKeyboard("noteScreen")
        root.changingLayout = true
        let moved = root.keepOpenNoteScreen()
        navigation.windowWidth = root.width
        if (moved && root.keptNoteScreen === moved) {
            // The new layout shows no note in its place.
            root.keptNoteScreen = null
            moved.destroy()
            moved = null
        }
        root.changingLayout = false
        if (moved && noteHadKeyboard)
            moved.takeKeyboard()
    }
    // Whether the window's keyboard is inside the item named `name`.
    function holdsKeyboard(name) {
        for (let item = Window.activeFocusItem; item; item = item.parent) {
            if (item.objectName === name)
                return true
        }
        return false
    }

    // --- The note screens ------------------------------------------------------------
    // Every note screen is made here and lent to a place in the layout (the
    // detail column, an entry of the Notes stack), which gives it back when it
    // goes. While the layout changes, the open note's screen waits here, and
    // the new layout's place for that note takes it.

    Item {
        id: noteScreens
        objectName: "noteScreens"
    }
    // The open note's screen while the layout changes.
    property Item keptNoteScreen: null
    // While the layout changes, no note screen appears or disappears: the
    // open note stays open, and the notes below it on the Notes stack wait
    // until they come on top.
    property bool changingLayout: false

    // The screen for `place`: the kept one when it shows the place's note and
    // the place is the open note's, else a new one; it fills the place and
    // follows its note and its being current.
    function noteScreenFor(place) {
        let screen = root.keptNoteScreen
        if (screen && place.open && screen.noteID === place.noteID)
            root.keptNoteScreen = null
        else
            screen = noteScreen.createObject(noteScreens, {
                noteID: place.noteID, stacked: place.stacked, current: place.current
            })
        screen.parent = place
        screen.anchors.fill = place
        screen.noteID = Qt.binding(() => place.noteID)
        screen.stacked = Qt.binding(() => place.stacked)
        screen.current = Qt.binding(() => place.current)
        return screen
    }
    // Takes the open note's screen out of the layout about to go, and returns it.
    function keepOpenNoteScreen() {
        const place = layout.item && layout.item.openNotePlace ? layout.item.openNotePlace() : null
        const screen = place ? place.screen : null
        if (!screen)
            return null
        place.screen = null
        // Its state as it is, until a place takes it.
        screen.noteID = screen.noteID
        screen.stacked = screen.stacked
        screen.current = screen.current
        screen.anchors.fill = undefined
        screen.parent = noteScreens
        root.keptNoteScreen = screen
        return screen
    }

    // The open library's automatic-backup check, while the scene is active.
    YelkBackupDriver {
        library: root.library
        scenePhase: root.app.scenePhase
    }

    // The library's keyboard actions and the intake of opened files and URLs.
    MobileRootActions {
        id: rootActions
        objectName: "rootActions"
        messageInBanner: root.messageInBanner
        navigation: root.navigation
        keyboard: root.app.keyboard
        incoming: root.app.incoming
    }
    MobileRestoreConfirmation {
        actions: rootActions
        colors: root.colors
        presentations: root.presentations
        windowWidth: root.width
        // A damaged library has a confirmation of its own, below.
        waiting: rootActions.incomingBackup !== "" && !root.damaged
    }

    // --- A damaged library: a backup in its place ---------------------------------
    // The notice offers the newest automatic backup and the file picker; a
    // package handed over is asked about the same way.

    readonly property bool damaged: !!library && library.damaged
    property bool showBackupPicker: false
    readonly property alias backupPicker: backupPicker
    MobileRestoreAlert {
        name: "mobile.damagedRestoreConfirmation"
        title: "Restore this backup?"
        message: "Yelk tests the backup, then sets the damaged library aside in its folder, where it stays, "
                 + "and opens the restored library in its place."
        colors: root.colors
        presentations: root.presentations
        windowWidth: root.width
        waiting: rootActions.incomingBackup !== "" && root.damaged
        backup: rootActions.incomingBackup
        onRestoreChosen: rootActions.restoreBackup()
        onClosed: rootActions.dismissBackup()
    }
    MobileRecoverNotesAlert {
        id: recoverNotesQuestion
        library: root.library
        colors: root.colors
        presentations: root.presentations
        windowWidth: root.width
    }
    // Asked of the damaged library only: a library restored meanwhile takes the question back.
    onDamagedChanged: if (!damaged) recoverNotesQuestion.close()
    YelkFilePicker {
        id: backupPicker
        objectName: "damagedLibrary.backupPicker"
        purpose: "restore"
        backupsOf: root.library ? root.library.folder : ""
        presentations: root.presentations
        colors: root.colors
        title: "Restore Backup"
        acceptLabel: "Choose"
        multiple: false
        suffixes: ["yelkbackup"]
        packageSuffixes: ["yelkbackup"]
        startFolder: navigation.importFolder
        onAccepted: urls => {
            root.showBackupPicker = false
            rootActions.offerBackup(urls[0].toString())
        }
        onRejected: root.showBackupPicker = false
    }
    onShowBackupPickerChanged: showBackupPicker ? backupPicker.open() : backupPicker.close()

    // The note-file importer: several Markdown, text or TextBundle files at
    // once. Every way out of it (Import, Cancel, Escape) clears its flag.
    readonly property alias importer: importPicker
    YelkFilePicker {
        id: importPicker
        objectName: "noteImporter"
        purpose: "import"
        presentations: root.presentations
        colors: root.colors
        title: "Import Notes"
        acceptLabel: "Import"
        suffixes: navigation.importSuffixes
        packageSuffixes: navigation.importPackageSuffixes
        startFolder: navigation.importFolder
        onAccepted: urls => {
            navigation.showImport = false
            navigation.importFiles(urls)
        }
        onRejected: navigation.showImport = false
    }
    Connections {
        target: navigation
        function onShowImportChanged() {
            if (navigation.showImport)
                importPicker.open()
            else
                importPicker.close()
        }
    }

    // Quick Capture, the template picker and the saved-search form, each
    // shown while its flag is raised; every way out of them clears it.
    MobileQuickCaptureSheet {
        presentations: root.presentations
        capture: root.app.quickCapture
        colors: root.colors
        presented: navigation.showCapture
        onDismissed: navigation.showCapture = false
        onOpenNote: noteID => navigation.openNoteAlone(noteID)
    }
    YelkTemplatePicker {
        presentations: root.presentations
        colors: root.colors
        presented: navigation.showTemplates
        onChosen: templateID => navigation.createFromTemplate(templateID)
        onDismissed: navigation.showTemplates = false
    }
    YelkSavedSearchForm {
        presentations: root.presentations
        navigation: root.navigation
        colors: root.colors
        presented: navigation.searchToEdit !== undefined && navigation.searchToEdit !== null
        onDismissed: navigation.searchToEdit = undefined
    }

    Rectangle {
        anchors.fill: parent
        color: root.colors.canvas
    }

    Loader {
        id: layout
        objectName: "rootLayout"
        anchors.fill: parent
        sourceComponent: !root.library || !root.library.hasLibrary ? noLibrary
                         : navigation.regular ? columns : tabs
    }

    // --- A running library operation ------------------------------------------------
    // Work on the whole library shows here: a card at the foot of the window
    // while the window stays in use, or over a scrim that takes every input
    // while the work replaces what the window shows (a restore), and while the
    // window waits for the work to end before it closes.

    readonly property bool busyHere: !!library && library.busy && library.busyNoteID === ""
    readonly property bool blocked: !!library && library.busy && (library.busyBlocksWindow || closing)

    Rectangle {
        objectName: "busyScrim"
        anchors.fill: parent
        z: 10
        visible: root.blocked
        color: root.colors.dark ? Qt.rgba(0, 0, 0, 0.55) : Qt.rgba(0, 0, 0, 0.25)
        // The scrim takes every press and wheel turn meant for what it covers.
        MouseArea {
            anchors.fill: parent
            hoverEnabled: true
            acceptedButtons: Qt.AllButtons
            onWheel: wheel => wheel.accepted = true
        }
    }
    MobileBusyBanner {
        objectName: "busyBanner"
        z: 11
        visible: root.blocked || root.busyHere
        colors: root.colors
        label: root.library ? root.library.busyLabel : ""
        progress: root.library ? root.library.progress : -1
        detail: root.closing ? "Yelk closes when this is done." : ""
        width: Math.min(root.width - 32, 420)
        radius: 12
        border.width: 1
        border.color: root.colors.divider
        anchors.horizontalCenter: parent.horizontalCenter
        // Centred over the scrim; otherwise at the foot, above the bars there
        // (the note list's, and in compact width the tab bar).
        y: root.blocked ? (root.height - height) / 2 : root.height - height - (navigation.regular ? 60 : 116)
    }

    // --- No library ------------------------------------------------------------------
    // The notice in place of the notes says why the library is not open: the
    // controller's message of it is told there, with no alert saying it again
    // over the notice's buttons, and nothing waits for such an alert to close.

    readonly property bool showsOpenFailure: !!library && !library.hasLibrary && library.openFailure !== ""
    onShowsOpenFailureChanged: takeOpenFailure()
    Connections {
        target: root.library
        function onErrorMessageChanged() { root.takeOpenFailure() }
    }
    function takeOpenFailure() {
        if (showsOpenFailure && library.errorMessage === library.openFailure)
            library.errorMessage = ""
    }

    Component {
        id: noLibrary
        YelkUnavailableNotice {
            objectName: "noLibraryNotice"
            colors: root.colors
            title: root.damaged && root.library.damageFoundWhileOpen ? "Your library\u2019s file is damaged"
                                                                      : "Your library couldn\u2019t open"
            systemImage: "externaldrive.badge.exclamationmark"
            description: !root.library ? ""
                         : root.damaged ? root.library.openFailureReason + "\n\nRestoring a backup brings back its notes "
                                          + "and every newer note, earlier version and tag setting the damaged file "
                                          + "still holds. Recover Notes brings back only the notes, earlier versions "
                                          + "and tag settings the damaged file still holds, into a new library. "
                                          + "Either way the damaged library stays in its folder, set aside under a "
                                          + "name that says so."
                         : root.library.openFailure !== "" ? root.library.openFailureReason
                         : "Your existing files have been left in place."

            Label {
                objectName: "noLibraryNotice.newestBackup"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                visible: root.damaged && root.library.newestBackup !== ""
                text: !root.damaged ? ""
                      : (root.library.backupRefused ? "An older automatic backup of it is from "
                                                    : "Its newest automatic backup is from ")
                        + root.library.newestBackupDate + "."
                color: root.colors.ink
                font.pixelSize: 15
            }
            YelkProminentButton {
                objectName: "noLibraryNotice.restoreNewest"
                anchors.horizontalCenter: parent.horizontalCenter
                visible: root.damaged && root.library.newestBackup !== ""
                colors: root.colors
                leftPadding: 16
                rightPadding: 16
                text: "Restore This Backup"
                onClicked: rootActions.offerBackup(root.library.newestBackup)
            }
            Label {
                objectName: "noLibraryNotice.noBackup"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                visible: root.damaged && root.library.newestBackup === ""
                text: root.damaged && root.library.backupRefused
                      ? "No other automatic backup of this library was found."
                      : "No automatic backup of this library was found."
                color: root.colors.secondary
                font.pixelSize: 15
            }
            // Without a backup the way on; beside one, the way that keeps
            // what was written since.
            YelkProminentButton {
                objectName: "noLibraryNotice.recoverNotes"
                anchors.horizontalCenter: parent.horizontalCenter
                visible: root.damaged && root.library.newestBackup === ""
                colors: root.colors
                leftPadding: 16
                rightPadding: 16
                text: "Recover Notes"
                onClicked: root.library.recoverNotes()
            }
            // It leaves behind what only the backup holds, so it asks first.
            YelkTextButton {
                objectName: "noLibraryNotice.recoverNotesBeside"
                anchors.horizontalCenter: parent.horizontalCenter
                visible: root.damaged && root.library.newestBackup !== ""
                colors: root.colors
                text: "Recover Notes"
                onClicked: recoverNotesQuestion.open()
            }
            YelkTextButton {
                objectName: "noLibraryNotice.chooseBackup"
                anchors.horizontalCenter: parent.horizontalCenter
                visible: root.damaged
                colors: root.colors
                text: "Choose a Backup\u2026"
                onClicked: root.showBackupPicker = true
            }
            Label {
                objectName: "noLibraryNotice.waitingFiles"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                readonly property int waiting: root.app.incoming ? root.app.incoming.urls.length : 0
                visible: root.damaged && waiting > 0
                text: waiting === 1 ? "A file handed to Yelk waits until your library opens again."
                                    : waiting + " files handed to Yelk wait until your library opens again."
                color: root.colors.secondary
                font.pixelSize: 15
            }
            // Text an earlier end kept outside the library, waiting for it.
            Label {
                objectName: "noLibraryNotice.keptChanges"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                visible: text !== ""
                text: root.library ? root.library.keptChangesWaiting : ""
                color: root.colors.secondary
                font.pixelSize: 15
            }
        }
    }

    // --- Regular width: three columns ------------------------------------------

    Component {
        id: columns
        SplitView {
            objectName: "splitView"
            orientation: Qt.Horizontal

            function openNotePlace() {
                return navigation.selection !== "" ? detail.item : null
            }

            handle: Rectangle {
                implicitWidth: navigation.dividerWidth
                color: root.colors.divider
            }

            Rectangle {
                objectName: "sidebarColumn"
                color: root.colors.sidebar
                SplitView.minimumWidth: navigation.sidebarMinimumWidth
                SplitView.preferredWidth: navigation.sidebarColumnWidth
                SplitView.maximumWidth: navigation.sidebarMaximumWidth
                onWidthChanged: navigation.reportSidebarWidth(width)

                Loader {
                    anchors { left: parent.left; right: parent.right; top: parent.top; bottom: sidebarBar.top }
                    sourceComponent: browsePlaceholder
                }
                Rectangle {
                    id: sidebarBar
                    objectName: "sidebarToolbar"
                    anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
                    height: 52
                    color: root.colors.sidebar
                    Rectangle {
                        anchors { left: parent.left; right: parent.right; top: parent.top }
                        height: 1
                        color: root.colors.divider
                    }
                    Loader {
                        anchors { left: parent.left; leftMargin: 12; verticalCenter: parent.verticalCenter }
                        sourceComponent: settingsButton
                    }
                }
            }

            Rectangle {
                objectName: "noteListColumn"
                color: root.colors.canvas
                SplitView.minimumWidth: navigation.listMinimumWidth
                SplitView.preferredWidth: navigation.listColumnWidth
                SplitView.maximumWidth: navigation.listMaximumWidth
                onWidthChanged: navigation.reportListWidth(width)

                Loader {
                    anchors.fill: parent
                    sourceComponent: noteList
                }
            }

            Rectangle {
                objectName: "detailColumn"
                color: root.colors.canvas
                SplitView.fillWidth: true
                SplitView.minimumWidth: navigation.noteMinimumWidth

                Loader {
                    id: detail
                    anchors.fill: parent
                    sourceComponent: navigation.selection !== "" ? detailNote : emptyDetail
                }
            }
        }
    }

    Component {
        id: emptyDetail
        YelkUnavailableNotice {
            objectName: "emptyDetail"
            colors: root.colors
            title: "A little room to think"
            systemImage: "square.and.pencil"
            description: "Pick a note, or begin a new one."
        }
    }

    // --- Compact width: three tabs ---------------------------------------------------

    Component {
        id: tabs
        ColumnLayout {
            id: tabView
            objectName: "tabView"
            spacing: 0

            function openNotePlace() {
                return notesStack.depth > 1 ? notesStack.currentItem : null
            }

            // The keyboard follows the tab shown. The Browse and Settings tabs
            // take it, so that nothing typed there reaches the note the Notes
            // tab keeps open out of sight; the Notes tab gives it to the open
            // note again (at its caret), or else to the search field.
            Connections {
                target: navigation
                // Once the tab is shown: a hidden item takes no keyboard.
                function onTabChanged() { Qt.callLater(tabView.keyboardFollowsTab) }
            }
            function keyboardFollowsTab() {
                const page = tabStacks.children[navigation.tab]
                if (page === notesStack) {
                    const place = openNotePlace()
                    if (place && place.screen)
                        place.screen.takeKeyboard()
                    else
                        navigation.showSearch = true
                    return
                }
                const first = page.nextItemInFocusChain(true)
                let inside = false
                for (let item = first; item && !inside; item = item.parent)
                    inside = item === page
                if (inside)
                    first.forceActiveFocus(Qt.TabFocusReason)
                else
                    page.forceActiveFocus()
            }

            StackLayout {
                id: tabStacks
                Layout.fillWidth: true
                Layout.fillHeight: true
                currentIndex: navigation.tab

                StackView {
                    id: notesStack
                    objectName: "notesStack"
                    initialItem: noteList

                    // The stack shows the list and then one note per id of `path`.
                    function follow() {
                        const want = navigation.path
                        while (depth > 1) {
                            const pushed = depth - 1
                            let same = pushed <= want.length
                            for (let i = 0; same && i < pushed; ++i)
                                same = get(i + 1).noteID === want[i]
                            if (same)
                                break
                            pop(StackView.Immediate)
                        }
                        for (let i = depth - 1; i < want.length; ++i)
                            push(notePlace, { noteID: want[i], stacked: true, open: i === want.length - 1 },
                                 StackView.Immediate)
                    }
                    Component.onCompleted: follow()
                    Connections {
                        target: navigation
                        function onPathChanged() { notesStack.follow() }
                    }
                }
                StackView {
                    objectName: "browseStack"
                    initialItem: browsePlaceholder
                }
                StackView {
                    objectName: "settingsStack"
                    initialItem: settingsPage
                }
            }

            TabBar {
                id: tabBar
                objectName: "tabBar"
                Layout.fillWidth: true
                currentIndex: navigation.tab
                onCurrentIndexChanged: navigation.tab = currentIndex
                background: Rectangle {
                    color: root.colors.list
                    Rectangle {
                        anchors { left: parent.left; right: parent.right; top: parent.top }
                        height: 1
                        color: root.colors.divider
                    }
                }

                Repeater {
                    model: [
                        { label: "Notes", image: "square.stack", name: "tab.notes" },
                        { label: "Browse", image: "number", name: "tab.browse" },
                        { label: "Settings", image: "slider.horizontal.3", name: "tab.settings" }
                    ]
                    TabButton {
                        id: tabButton
                        required property var modelData
                        required property int index
                        objectName: modelData.name
                        text: modelData.label
                        Accessible.name: modelData.label
                        implicitHeight: 56
                        readonly property color tint: tabBar.currentIndex === index ? root.colors.accent
                                                                                   : root.colors.secondary
                        background: Item {
                            YelkFocusFrame {
                                control: tabButton
                                gap: -2
                                controlRadius: 8
                                border.color: root.colors.accent
                            }
                        }
                        contentItem: Column {
                            spacing: 2
                            YelkSymbol {
                                anchors.horizontalCenter: parent.horizontalCenter
                                name: tabButton.modelData.image
                                size: 24
                                color: tabButton.tint
                            }
                            Label {
                                anchors.horizontalCenter: parent.horizontalCenter
                                text: tabButton.text
                                color: tabButton.tint
                                font.pixelSize: 11
                            }
                        }
                    }
                }
            }
        }
    }

    // --- Shared pieces -------------------------------------------------------------------

    Component {
        id: settingsButton
        ToolButton {
            id: settingsToolButton
            objectName: "mobile.settings"
            text: "Settings"
            Accessible.name: "Settings"
            // Tab reaches it; a click leaves the keyboard in the note, where
            // the Settings cover gives it back once it closes.
            focusPolicy: Qt.TabFocus
            onClicked: {
                root.endEditing()
                navigation.openSettings()
            }
            background: Rectangle {
                radius: 6
                color: parent.down ? root.colors.selected : "transparent"
                YelkFocusFrame {
                    control: settingsToolButton
                    controlRadius: 6
                    border.color: root.colors.accent
                }
            }
            contentItem: Row {
                spacing: 6
                YelkSymbol {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "slider.horizontal.3"
                    size: 20
                    color: root.colors.accent
                }
                Label {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Settings"
                    color: root.colors.accent
                    font.pixelSize: 15
                }
            }
        }
    }

    // Ends text editing in the window, which also closes an on-screen keyboard.
    function endEditing() {
        const editing = Window.activeFocusItem
        if (editing && editing.cursorPosition !== undefined)
            editing.focus = false
    }

    // The browse sidebar; in the Browse tab a chosen filter returns to the
    // notes' list, with no note pushed over it.
    Component {
        id: browsePlaceholder
        MobileBrowseView {
            library: root.library
            navigation: root.navigation
            presentations: root.presentations
            onFilterChosen: if (!navigation.regular) navigation.showNotesList()
        }
    }

    // The note list, reading and writing the navigation state itself: a row
    // opens its note beside the list in regular width and on the Notes stack
    // otherwise, both through the navigation's opening.
    Component {
        id: noteList
        MobileNoteList {
            library: root.library
            rootState: navigation
            presentations: root.presentations
            regularWidth: navigation.regular
            compactRows: navigation.compactRows
            onOpenNote: noteID => navigation.openNote(noteID)
            onPushNote: noteID => navigation.openNote(noteID)
            onOpenSettings: {
                root.endEditing()
                navigation.openSettings()
            }
        }
    }

    // A note's place, on the Notes stack and beside the list; and the note screen shown there.
    Component {
        id: notePlace
        MobileNoteScreenPlace {
            screens: root
        }
    }
    Component {
        id: detailNote
        MobileNoteScreenPlace {
            screens: root
            noteID: navigation.selection
            open: true
        }
    }
    Component {
        id: noteScreen
        MobileNoteScreen {
            objectName: "noteScreen"
            moving: root.changingLayout
            library: root.library
            keyboard: root.app.keyboard
            scenePhase: root.app.scenePhase
            presentations: root.presentations
            onBack: navigation.closeNote()
            onDismiss: navigation.dismissNote(noteID)
            onOpenNote: noteID => navigation.openNote(noteID)
        }
    }

    // The Settings page, in the cover in regular width and in its tab in compact width.
    Component {
        id: settingsPage
        MobileSettingsView {
            library: root.library
            appearance: root.app.appearance
            navigation: root.navigation
            buildLabel: root.app.buildLabel
            presentations: root.presentations
            compact: !root.navigation.regular
        }
    }

    // --- The Settings cover ----------------------------------------------------------------

    YelkSheet {
        id: settingsCover
        objectName: "settingsCover"
        presentations: root.presentations
        parent: Overlay.overlay
        width: parent ? parent.width : 0
        height: parent ? parent.height : 0
        padding: 0
        visible: navigation.showSettings
        // Opening Settings left the search field; with no note to go back to,
        // the keyboard goes back there once the cover has gone, so that what
        // is typed next is not dropped.
        onClosed: {
            navigation.showSettings = false
            if (navigation.selection === "")
                navigation.showSearch = true
        }
        escapeAction: function () { navigation.showSettings = false }
        enter: null
        exit: null
        background: Rectangle { color: root.colors.canvas }

        contentItem: Item {
            // The header first, so that Tab reaches "Done" before the page, as it reads.
            Rectangle {
                id: header
                anchors { left: parent.left; right: parent.right; top: parent.top }
                height: headerRow.implicitHeight + 24
                color: root.colors.canvas

                RowLayout {
                    id: headerRow
                    anchors { fill: parent; leftMargin: 24; rightMargin: 24; topMargin: 12; bottomMargin: 12 }
                    spacing: 16

                    Label {
                        objectName: "mobile.settings.title"
                        text: "Settings"
                        color: root.colors.ink
                        font.pixelSize: 22
                        font.bold: true
                        Accessible.role: Accessible.Heading
                        Accessible.name: "Settings"
                    }
                    Item { Layout.fillWidth: true }
                    Button {
                        id: settingsDone
                        objectName: "mobile.settings.done"
                        text: "Done"
                        Accessible.name: "Done"
                        leftPadding: 22
                        rightPadding: 22
                        implicitHeight: Math.max(44, implicitContentHeight + topPadding + bottomPadding)
                        onClicked: navigation.showSettings = false
                        contentItem: Label {
                            text: "Done"
                            color: root.colors.dark ? "black" : "white"
                            font.pixelSize: 17
                            font.weight: Font.DemiBold
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                        }
                        background: Rectangle {
                            radius: height / 2
                            color: root.colors.accent
                            YelkFocusFrame {
                                control: settingsDone
                                controlRadius: settingsDone.height / 2
                                border.color: root.colors.accent
                            }
                        }
                    }
                }
            }

            Loader {
                anchors { left: parent.left; right: parent.right; top: header.bottom; bottom: parent.bottom }
                active: navigation.showSettings
                sourceComponent: settingsPage
            }
        }
    }
}
