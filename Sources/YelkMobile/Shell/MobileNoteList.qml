import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import YelkMobile

// The note list: a top bar (library actions, the list's title, a new-note
// button), one scrolling list holding the search row, the header with the
// count line and a row per listed note (or the no-results view), and a
// bottom bar with quick capture and a second new-note button.
//
// It keeps no state of its own: it shows `library`, reads and writes the
// root screen's navigation state `rootState` and asks the root to open notes
// and Settings through its signals.
Page {
    id: list

    /// The library controller.
    required property QtObject library
    /// A regular-width window (three columns) rather than a compact one.
    property bool regularWidth: false
    /// The compact row layout (the "compactNoteRows" preference).
    property bool compactRows: false
    /// The root screen's navigation state, an object with the properties
    /// `selection` (string: the id of the note shown beside the list in
    /// regular width, "" for none), `showSearch` (a pending request to focus
    /// the search field), `searchFocused` (the field's focus, both ways),
    /// `showCapture`, `showTemplates`, `showImport`, `showSettings` (bool) and
    /// `searchToEdit` (var: the saved search to edit, {id, name, query,
    /// filter}, or null).
    required property QtObject rootState
    /// What is presented over the window: the search field takes no keyboard
    /// from an alert or a sheet, and takes it once they have gone.
    property QtObject presentations: null

    /// Opens the note `noteID` (a new note, or a row tapped in regular width).
    signal openNote(string noteID)
    /// Puts the note `noteID` on the Notes stack (a row tapped in compact width).
    signal pushNote(string noteID)
    /// Shows Settings.
    signal openSettings()

    readonly property var colors: library.colors

    objectName: "mobile.note-list"
    title: library.filter.title
    background: Rectangle { color: list.colors.canvas }

    /// The new-note action of both new-note buttons and the new-note command.
    function newNote() {
        rootState.searchFocused = false
        rootState.showSearch = false
        resignKeyboard()
        const id = library.createNote()
        if (id !== "")
            openNote(id)
    }
    /// Answers a pending search request once the list has settled, unless a
    /// sheet that the request must not cover is showing.
    function focusSearch() {
        Qt.callLater(function () {
            const state = list.rootState
            if (!state.showSearch || state.showTemplates || state.showSettings || state.showCapture)
                return
            if (list.presentations && list.presentations.presenting)
                return
            list.rootState.searchFocused = true
            list.rootState.showSearch = false
        })
    }
    /// A row's pin, archive or Trash toggle; a note put back from the Trash
    /// then opens, as a click on its row opens it.
    function toggleFlag(noteID, flag, trashed) {
        if (library.toggleNoteFlag(noteID, flag) && flag === "trashed" && trashed) {
            if (regularWidth)
                openNote(noteID)
            else
                pushNote(noteID)
        }
    }
    function resignKeyboard() {
        Qt.inputMethod.commit()
        const focused = list.Window.activeFocusItem
        if (focused && focused !== list.Window.contentItem) {
            focused.focus = false
            if (focused.activeFocus)
                list.Window.contentItem.forceActiveFocus()
        }
    }
    /// "Save this search": the form opens for a new search of the query and
    /// filter as they are, also when the query is empty.
    function saveThisSearch() {
        rootState.searchToEdit = {
            "id": MobileNoteText.freshID(),
            "name": "",
            "query": library.query,
            "filter": library.filter
        }
    }
    function appeared() {
        library.refresh()
        if (rootState.showSearch)
            focusSearch()
    }

    Connections {
        target: list.rootState
        function onShowSearchChanged() {
            if (list.rootState.showSearch)
                list.focusSearch()
        }
    }
    Connections {
        target: list.presentations
        function onPresentingChanged() {
            if (list.visible && !list.presentations.presenting && list.rootState.showSearch)
                list.focusSearch()
        }
    }
    onVisibleChanged: if (visible) appeared()
    Component.onCompleted: appeared()

    Connections {
        target: list.library
        function onQueryChanged() { list.library.searchChanged() }
    }

    header: ToolBar {
        objectName: "topBar"
        background: Rectangle { color: list.colors.canvas }
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 6
            anchors.rightMargin: 6
            MobileSymbolButton {
                id: actionsButton
                objectName: "mobile.library-actions"
                symbol: "ellipsis.circle"
                color: list.colors.accent
                Accessible.name: "Library actions"
                onClicked: libraryMenu.popup(actionsButton, 0, actionsButton.height)
            }
            Label {
                objectName: "navigationTitle"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: list.title
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: 15
                font.weight: Font.DemiBold
                color: list.colors.ink
            }
            MobileSymbolButton {
                objectName: "mobile.new-note"
                symbol: "square.and.pencil"
                color: list.colors.accent
                Accessible.name: "New note"
                onClicked: list.newNote()
            }
        }
    }

    footer: ToolBar {
        objectName: "bottomBar"
        background: Rectangle {
            color: list.colors.canvas
            Rectangle { width: parent.width; height: 1; color: list.colors.divider }
        }
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 6
            anchors.rightMargin: 6
            MobileSymbolButton {
                objectName: "mobile.quick-capture"
                symbol: "tray.and.arrow.down"
                color: list.colors.ink
                Accessible.name: "Quick Capture"
                onClicked: list.rootState.showCapture = true
            }
            Item { Layout.fillWidth: true }
            MobileSymbolButton {
                objectName: "mobile.new-note"
                symbol: "square.and.pencil"
                color: list.colors.accent
                Accessible.name: "New note"
                onClicked: list.newNote()
            }
        }
    }

    Menu {
        id: libraryMenu
        objectName: "libraryActionsMenu"
        MobileSymbolMenuItem {
            objectName: "menu.quick-capture"
            text: "Quick Capture"
            symbol: "tray.and.arrow.down"
            onTriggered: list.rootState.showCapture = true
        }
        MobileSymbolMenuItem {
            objectName: "menu.new-from-template"
            text: "New from template"
            symbol: "doc.badge.plus"
            onTriggered: list.rootState.showTemplates = true
        }
        MobileSymbolMenuItem {
            objectName: "menu.save-search"
            text: "Save this search"
            symbol: "bookmark"
            onTriggered: list.saveThisSearch()
        }
        MobileSymbolMenuItem {
            objectName: "menu.import-notes"
            text: "Import notes"
            symbol: "square.and.arrow.down"
            onTriggered: list.rootState.showImport = true
        }
        MobileSymbolMenuItem {
            objectName: "menu.sync-now"
            text: "Sync now"
            symbol: "arrow.triangle.2.circlepath"
            enabled: list.library.cloudEnabled
            onTriggered: Qt.callLater(list.library.syncNow)
        }
        MobileSymbolMenuItem {
            objectName: "mobile.settings"
            text: "Settings"
            symbol: "slider.horizontal.3"
            onTriggered: list.openSettings()
        }
    }

    ListView {
        id: view
        objectName: "mobile.note.list"
        anchors.fill: parent
        clip: true
        model: list.library.notes
        reuseItems: true
        // No current row: a current item would take the focus of the list's
        // focus scope away from the search field whenever rows change.
        currentIndex: -1
        keyNavigationEnabled: false
        highlightFollowsCurrentItem: false
        cacheBuffer: 600
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        /// The row whose swipe actions are open.
        property Item openSwipeRow: null

        // The list opens at its beginning (search row, header, then the
        // notes) and stays there when rows come and go or the header settles
        // while it shows its beginning; a new filter starts a new list at its
        // beginning. Whether it shows its beginning is read before each change,
        // while the layout is settled, and the view is put back after it.
        property bool keepsBeginning: false
        property bool settling: false
        property real settledOriginY: 0
        function showsBeginning(origin) { return contentY <= origin + 0.5 }
        function willChange(atBeginning) {
            if (!settling) {
                settling = true
                keepsBeginning = atBeginning
                Qt.callLater(settle)
            }
        }
        function settle() {
            settling = false
            settledOriginY = originY
            if (keepsBeginning && !showsBeginning(originY))
                positionViewAtBeginning()
        }
        onOriginYChanged: willChange(showsBeginning(settledOriginY))
        Component.onCompleted: willChange(true)
        Connections {
            target: view.model
            function onRowsAboutToBeInserted() { view.willChange(view.showsBeginning(view.originY)) }
            function onRowsAboutToBeRemoved() { view.willChange(view.showsBeginning(view.originY)) }
            function onRowsAboutToBeMoved() { view.willChange(view.showsBeginning(view.originY)) }
            function onModelAboutToBeReset() { view.willChange(view.showsBeginning(view.originY)) }
        }
        Connections {
            target: list.library
            function onFilterChanged() {
                view.willChange(true)
                view.keepsBeginning = true
            }
        }

        header: Column {
            width: view.width

            Rectangle {  // the search row
                objectName: "searchRow"
                width: parent.width
                height: Math.max(44, searchLine.implicitHeight)
                color: list.colors.list
                RowLayout {
                    id: searchLine
                    anchors.fill: parent
                    anchors.leftMargin: 16
                    anchors.rightMargin: 8
                    spacing: 10
                    YelkSymbol {
                        name: "magnifyingglass"
                        size: 17
                        color: list.colors.ink
                    }
                    MobileSearchField {
                        id: searchField
                        Layout.fillWidth: true
                        colors: list.colors
                        boundText: list.library.query
                        isFocused: list.rootState.searchFocused
                        onEdited: text => list.library.query = text
                        onFocusReported: focused => list.rootState.searchFocused = focused
                    }
                    MobileSymbolButton {
                        objectName: "mobile.note.search.clear"
                        visible: list.library.query !== ""
                        symbol: "xmark.circle.fill"
                        color: list.colors.secondary
                        cutout: list.colors.list
                        size: 18
                        Accessible.name: "Clear search"
                        onClicked: {
                            list.library.query = ""
                            list.rootState.searchFocused = true
                        }
                    }
                }
            }

            Rectangle {  // the header
                objectName: "listHeader"
                width: parent.width
                height: headerLine.implicitHeight + 26
                color: list.colors.list
                RowLayout {
                    id: headerLine
                    anchors.fill: parent
                    anchors.leftMargin: 16
                    anchors.rightMargin: 16
                    spacing: 13
                    YelkMark { size: 39 }
                    Column {
                        Layout.fillWidth: true
                        spacing: 3
                        Label {
                            objectName: "tagline"
                            text: "A little room to think."
                            font.family: "DejaVu Serif"
                            font.pixelSize: 16
                            font.weight: Font.DemiBold
                            color: list.colors.ink
                        }
                        Label {  // a long sync status goes on to further lines, never cut
                            objectName: "countLine"
                            width: parent.width
                            text: MobileNoteText.countText(view.count, list.library.syncLabel)
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            font.pixelSize: 12
                            color: list.colors.secondary
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                        }
                    }
                }
            }
        }

        delegate: MobileNoteListRow {
            id: rowItem
            width: view.width
            colors: list.colors
            compact: list.compactRows
            highlighted: list.regularWidth && list.rootState.selection === noteID
            openSwipeRow: view.openSwipeRow
            onSwipeOpened: view.openSwipeRow = rowItem
            onActivated: list.regularWidth ? list.openNote(noteID) : list.pushNote(noteID)
            onToggle: flag => list.toggleFlag(noteID, flag, isTrashed)
        }

        footer: Item {  // the no-results view, shown only when no note is listed
            id: emptyView
            objectName: "mobile.note.list.empty"
            // An empty Trash, nothing being searched, says it is empty.
            readonly property bool emptyTrash: list.library.query === "" && list.library.filter.kind === "trash"
            width: view.width
            visible: view.count === 0
            height: visible ? Math.max(240, view.height - (view.headerItem ? view.headerItem.height : 0)) : 0
            Column {
                anchors.centerIn: parent
                width: parent.width - 48
                spacing: 8
                YelkSymbol {
                    anchors.horizontalCenter: parent.horizontalCenter
                    name: emptyView.emptyTrash ? "trash" : "magnifyingglass"
                    size: 44
                    color: list.colors.secondary
                }
                Label {
                    objectName: "emptyTitle"
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    textFormat: Text.PlainText
                    text: emptyView.emptyTrash ? "Trash Is Empty"
                        : list.library.query === "" ? "No Results"
                        : "No Results for \u201C" + list.library.query + "\u201D"
                    font.pixelSize: 18
                    font.weight: Font.DemiBold
                    color: list.colors.ink
                }
                Label {
                    objectName: "emptyHint"
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: emptyView.emptyTrash ? "Notes you move to the Trash are kept here."
                                               : "Check the spelling or try a new search."
                    font.pixelSize: 13
                    color: list.colors.secondary
                }
            }
        }
    }
}
