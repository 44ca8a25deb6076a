import QtQuick
import QtQuick.Controls
import YelkMobile

// The browse sidebar: the notebook filters and the Inbox, saved searches,
// recent notes, pinned tags, the tag outline with its counts and the offline
// status row, with the tags' rename alert. The rows come from one model; this
// view only draws them and passes taps on.
Item {
    id: view

    required property var library
    required property MobileRootNavigation navigation
    property var colors: library ? library.colors : undefined
    // The window's presentations, which the rename alert joins.
    property YelkPresentations presentations
    /// The list's bottom padding: 88 in compact width, 64 otherwise.
    property real bottomPadding: navigation && navigation.regular ? 64 : 88
    readonly property alias model: browseModel

    /// A filter, the Inbox or a tag was chosen.
    signal filterChosen()

    objectName: "mobile.sidebar"

    MobileBrowseModel {
        id: browseModel
        library: view.library
        navigation: view.navigation
        onFilterChosen: view.filterChosen()
    }

    // A row that runs on a left click (or Space, Return or Enter once Tab
    // gave it the keyboard, with the keyboard's frame round it) and opens its
    // `menu`, when it has one, on a right click, a long press or the Menu
    // key. A right click never runs the row.
    component SidebarRow: ItemDelegate {
        id: sidebarRow
        focusPolicy: Qt.StrongFocus
        // The row as the list model gives it (the loader the row is made in).
        property var entry
        // The row's context menu, shared by every row of its kind; null for none.
        property Menu menu: null

        /// Opens the menu for this row at `x`, `y` in the row, or at the pointer without them.
        function openMenu(x, y) {
            if (!menu) return
            menu.key = entry.key
            if (x === undefined) menu.popup(sidebarRow)
            else menu.popup(sidebarRow, x, y)
        }

        objectName: "mobile.sidebar." + entry.kind + "." + entry.key
        padding: 0
        background: Rectangle {
            color: sidebarRow.down ? view.colors.selected : "transparent"
            radius: 8
            anchors.fill: parent
            anchors.leftMargin: 6
            anchors.rightMargin: 6
            YelkFocusFrame {
                control: sidebarRow
                gap: -2
                controlRadius: 8
                border.color: view.colors ? view.colors.accent : "transparent"
            }
        }
        contentItem: Item {}
        Accessible.role: Accessible.Button
        Accessible.name: entry.accessibleName
        Accessible.description: entry.accessibleValue
        Accessible.selected: entry.selected
        onClicked: browseModel.activate(entry.index)
        onPressAndHold: openMenu()
        Keys.onPressed: event => {
            if (event.key === Qt.Key_Menu && menu) {
                openMenu(0, height)
                event.accepted = true
            }
        }
        // The right button stops here, before the row. (A pointer handler on
        // the row would make it take every button, a right press as a click.)
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.RightButton
            onClicked: mouse => sidebarRow.openMenu(mouse.x, mouse.y)
        }
    }

    Rectangle {
        anchors.fill: parent
        color: view.colors ? view.colors.sidebar : "transparent"
    }

    ListView {
        id: list
        objectName: "mobile.sidebar.list"
        anchors.fill: parent
        clip: true
        model: browseModel
        bottomMargin: view.bottomPadding
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        delegate: Loader {
            id: rowLoader
            required property int index
            required property string kind
            required property string title
            required property string symbol
            required property string key
            required property int count
            required property int depth
            required property bool hasChildren
            required property bool expanded
            required property bool selected
            required property string accessibleName
            required property string accessibleValue
            width: ListView.view.width
            sourceComponent: kind === "header" ? headerRow
                             : kind === "hint" ? hintRow
                             : kind === "status" ? statusRow
                             : kind === "tag" || kind === "pinnedTag" ? tagRow
                             : plainRow
        }
    }

    // Tab keeps the row that has the keyboard in view.
    YelkFocusReveal {
        flickable: list
        bottomInset: view.bottomPadding
    }

    // A section title, exactly as written.
    Component {
        id: headerRow
        Label {
            objectName: "mobile.sidebar.header." + parent.title
            text: parent.title
            color: view.colors.ink
            font.pixelSize: 15
            font.bold: true
            wrapMode: Text.Wrap
            topPadding: parent.index === 0 ? 14 : 22
            bottomPadding: 6
            leftPadding: 16
            rightPadding: 16
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
    }

    // A notebook filter, the Inbox, a saved search or a recent note.
    Component {
        id: plainRow
        SidebarRow {
            id: row
            entry: parent
            height: Math.max(40, content.implicitHeight + 10)
            menu: entry.kind === "search" ? searchMenu : null
            Row {
                id: content
                anchors { left: parent.left; right: parent.right; leftMargin: 16; rightMargin: 16;
                          verticalCenter: parent.verticalCenter }
                spacing: 12
                YelkSymbol {
                    width: 28
                    size: 18
                    name: row.entry.symbol
                    color: row.entry.kind === "search" ? view.colors.accent : view.colors.ink
                    anchors.verticalCenter: parent.verticalCenter
                }
                // Two lines at most, as a note row; a note that came back
                // shows its words whole, on a third line when the column is narrow.
                Label {
                    objectName: row.objectName + ".title"
                    width: content.width - 40
                    text: MobileNoteText.titleText(row.entry.title)
                    textFormat: Text.PlainText
                    Accessible.name: row.entry.title
                    color: view.colors.ink
                    wrapMode: Text.Wrap
                    maximumLineCount: text.indexOf("\u009C") >= 0 ? 3 : 2
                    elide: Text.ElideRight
                    font.pixelSize: 16
                    anchors.verticalCenter: parent.verticalCenter
                }
            }
        }
    }

    // A tag: its name, its note count, a disclosure control in the outline
    // and the rename and pin actions in its context menu.
    Component {
        id: tagRow
        SidebarRow {
            id: row
            entry: parent
            height: 38
            menu: tagMenu
            // Right opens a tag's outline and Left closes it, as its disclosure control does.
            Keys.onRightPressed: event => {
                event.accepted = row.entry.hasChildren && !row.entry.expanded
                if (event.accepted) browseModel.toggleExpanded(row.entry.key)
            }
            Keys.onLeftPressed: event => {
                event.accepted = row.entry.hasChildren && row.entry.expanded
                if (event.accepted) browseModel.toggleExpanded(row.entry.key)
            }
            Item {
                id: disclosure
                objectName: "mobile.sidebar.disclosure." + row.entry.key
                visible: row.entry.hasChildren
                x: 4 + row.entry.depth * 18
                width: 22
                height: parent.height
                YelkSymbol {
                    anchors.centerIn: parent
                    size: 13
                    name: row.entry.expanded ? "chevron.down" : "chevron.right"
                    color: view.colors.secondary
                }
                TapHandler { onTapped: browseModel.toggleExpanded(row.entry.key) }
                Accessible.role: Accessible.Button
                Accessible.name: row.entry.expanded ? "Collapse" : "Expand"
                Accessible.onPressAction: browseModel.toggleExpanded(row.entry.key)
            }
            YelkSymbol {
                id: mark
                x: 26 + row.entry.depth * 18
                anchors.verticalCenter: parent.verticalCenter
                size: 17
                name: "number"
                color: view.colors.accent
            }
            Label {
                anchors { left: mark.right; leftMargin: 8; right: countLabel.left; rightMargin: 8;
                          verticalCenter: parent.verticalCenter }
                text: MobileNoteText.titleText(row.entry.title)
                Accessible.name: row.entry.title
                color: view.colors.ink
                elide: Text.ElideRight
                font.pixelSize: 16
            }
            Label {
                id: countLabel
                anchors { right: parent.right; rightMargin: 18; verticalCenter: parent.verticalCenter }
                text: row.entry.count
                color: view.colors.secondary
                font.pixelSize: 15
            }
        }
    }

    Component {
        id: hintRow
        Label {
            objectName: "mobile.sidebar.hint"
            text: parent.title
            color: view.colors.secondary
            font.pixelSize: 14
            wrapMode: Text.Wrap
            leftPadding: 16
            rightPadding: 16
            topPadding: 4
            bottomPadding: 8
        }
    }

    Component {
        id: statusRow
        Item {
            id: status
            objectName: "mobile.sidebar.offline-status"
            implicitHeight: Math.max(44, statusText.implicitHeight + 20)
            Accessible.role: Accessible.StaticText
            Accessible.name: parent.accessibleName
            YelkSymbol {
                id: cloud
                x: 16
                anchors.verticalCenter: parent.verticalCenter
                size: 18
                name: status.parent.symbol
                color: view.colors.secondary
            }
            Label {
                id: statusText
                anchors { left: cloud.right; leftMargin: 12; right: parent.right; rightMargin: 16;
                          verticalCenter: parent.verticalCenter }
                text: status.parent.title
                color: view.colors.secondary
                font.pixelSize: 14
                wrapMode: Text.Wrap
            }
        }
    }

    // The context menus of the saved searches and of the tags, one of each
    // for all rows: they live here rather than in the rows, where a palette
    // change of the window would not reach them. `key` names the row's
    // saved search or tag while the menu is open. Counted as presented, an
    // open menu keeps the keyboard, so Escape closes it.
    Menu {
        id: searchMenu
        objectName: "mobile.sidebar.searchMenu"
        property string key
        Component.onCompleted: if (view.presentations) view.presentations.track(searchMenu)
        MenuItem {
            objectName: "mobile.sidebar.editSearch"
            text: "Edit saved search"
            onTriggered: browseModel.editSearch(searchMenu.key)
        }
        MenuItem {
            objectName: "mobile.sidebar.deleteSearch"
            text: "Delete saved search"
            onTriggered: browseModel.deleteSearch(searchMenu.key)
        }
    }
    Menu {
        id: tagMenu
        objectName: "mobile.sidebar.tagMenu"
        property string key
        Component.onCompleted: if (view.presentations) view.presentations.track(tagMenu)
        MobileSymbolMenuItem {
            objectName: "mobile.sidebar.renameTag"
            text: "Rename tag"
            symbol: "pencil"
            onTriggered: view.beginRename(tagMenu.key)
        }
        MobileSymbolMenuItem {
            objectName: "mobile.sidebar.togglePin"
            text: "Toggle pinned tag"
            symbol: "pin"
            onTriggered: browseModel.togglePin(tagMenu.key)
        }
    }

    /// "Rename tag" on a row: the alert opens with the field holding `path`.
    function beginRename(path) {
        renameField.text = path
        renameAlert.path = path
        browseModel.beginRename(path)
        renameAlert.open()
    }

    YelkAlert {
        id: renameAlert
        objectName: "mobile.sidebar.renameAlert"
        title: "Rename tag"
        colors: view.colors
        presentations: view.presentations
        windowWidth: parent ? parent.width : 468
        // The tag being renamed, kept while the alert closes.
        property string path
        onClosed: browseModel.cancelRename()
        onOpened: renameField.forceActiveFocus()

        Column {
            width: renameAlert.availableWidth
            spacing: 12
            Label {
                width: parent.width
                text: "This updates matching tags in your notes and their nested tags."
                wrapMode: Text.Wrap
            }
            TextField {
                id: renameField
                objectName: "mobile.sidebar.renameField"
                width: parent.width
                placeholderText: "Tag name"
                onAccepted: renameAlert.accept()
            }
        }
        buttons: [
            Button {
                objectName: "mobile.sidebar.renameButton"
                text: "Rename"
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            },
            Button {
                objectName: "mobile.sidebar.renameCancel"
                text: "Cancel"
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            }
        ]
        onAccepted: browseModel.renameTag(path, renameField.text)
    }
}
