import QtQuick
import QtQuick.Controls
import YelkMobile

// One note of the note list as the user meets it: a tap opens the note, a
// swipe reveals its actions (a release past 60% of the width runs the
// first), a right-click or long press opens its context menu, and assistive
// tools read its title, details and actions.
Item {
    id: wrapper

    // The note, as the list model gives it.
    required property string noteID
    required property string title
    required property string excerpt
    required property var tags
    required property real modifiedAt
    required property bool isPinned
    required property bool isArchived
    required property bool isTrashed
    required property bool isProtected

    property var colors
    property bool highlighted
    property bool compact
    /// The row whose swipe is open in this list; opening one closes the others.
    property Item openSwipeRow

    /// The note was tapped.
    signal activated()
    /// One of the row's actions asks to toggle `flag` ("pinned", "archived", "trashed").
    signal toggle(string flag)
    /// This row opened its swipe actions.
    signal swipeOpened()

    readonly property var leadingActions: MobileNoteRowActions.leadingActions(isPinned, isArchived, isTrashed)
    readonly property var trailingActions: MobileNoteRowActions.trailingActions(isPinned, isArchived, isTrashed)
    readonly property var menuActions: MobileNoteRowActions.menuActions(isPinned, isArchived, isTrashed)
    readonly property var accessibilityActions: MobileNoteRowActions.accessibilityActions(isPinned, isArchived, isTrashed)
    readonly property string accessibleValue: MobileNoteText.accessibilityValue(isPinned, isProtected, excerpt, isArchived,
                                                                               isTrashed, modifiedAt, tags)
    readonly property real actionWidth: 76
    /// How far the note is pushed aside: positive shows the leading actions.
    property real offset: 0
    property real dragStart: 0

    objectName: "mobile.note.row." + noteID
    height: row.implicitHeight
    clip: offset !== 0

    Accessible.role: Accessible.Button
    Accessible.name: title
    Accessible.description: "Open note. More actions are available in the Actions rotor."
    Accessible.selected: highlighted
    Accessible.onPressAction: activate()

    /// Runs the accessibility action named `name`; false when the row has none by that name.
    function performAccessibilityAction(name) {
        for (const action of accessibilityActions) {
            if (action.title === name) {
                toggle(action.flag)
                return true
            }
        }
        return false
    }

    function activate() {
        if (offset !== 0) {
            closeSwipe()
            return
        }
        activated()
    }
    function closeSwipe() { offset = 0 }
    function runAction(action) {
        closeSwipe()
        toggle(action.flag)
    }
    /// Ends a swipe released at the current offset.
    function releaseSwipe() {
        const side = offset > 0 ? leadingActions : trailingActions
        switch (MobileNoteRowActions.releaseSwipe(offset, width, side.length * actionWidth)) {
        case "leading": runAction(leadingActions[0]); break
        case "trailing": runAction(trailingActions[0]); break
        case "open":
            offset = (offset > 0 ? 1 : -1) * side.length * actionWidth
            swipeOpened()
            break
        default: closeSwipe()
        }
    }
    function actionColor(action) {
        if (action.role === "destructive") return "#D83B2D"
        if (action.role === "archive") return "#A2845E"
        return colors.accent
    }
    onOpenSwipeRowChanged: if (openSwipeRow !== wrapper && !drag.active) closeSwipe()

    ListView.onPooled: closeSwipe()
    ListView.onReused: closeSwipe()

    // The actions behind the note, made only while it is pushed aside: the
    // leading ones at the left edge, the trailing ones with the first at the right.
    Loader {
        objectName: "swipeActions"
        active: wrapper.offset !== 0
        anchors.fill: parent
        sourceComponent: Item {
            Row {
                visible: wrapper.offset > 0
                height: parent.height
                Repeater {
                    model: wrapper.leadingActions
                    delegate: swipeButton
                }
            }
            Row {
                visible: wrapper.offset < 0
                height: parent.height
                anchors.right: parent.right
                layoutDirection: Qt.RightToLeft
                Repeater {
                    model: wrapper.trailingActions
                    delegate: swipeButton
                }
            }
        }
    }
    Component {
        id: swipeButton
        AbstractButton {
            required property var modelData
            required property int index
            readonly property var side: modelData.flag === "pinned" ? wrapper.leadingActions : wrapper.trailingActions
            // The first action grows with the swipe until it fills the row.
            width: index === 0 ? Math.max(wrapper.actionWidth, Math.abs(wrapper.offset) - (side.length - 1) * wrapper.actionWidth)
                               : wrapper.actionWidth
            height: wrapper.height
            objectName: "swipe." + modelData.title
            Accessible.name: modelData.title
            onClicked: wrapper.runAction(modelData)
            background: Rectangle { color: wrapper.actionColor(modelData) }
            contentItem: Column {
                spacing: 4
                topPadding: (parent.height - 40) / 2
                YelkSymbol {
                    anchors.horizontalCenter: parent.horizontalCenter
                    name: modelData.symbol
                    size: 20
                    color: "white"
                }
                Label {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: modelData.title
                    color: "white"
                    font.pixelSize: 12
                }
            }
        }
    }

    MobileNoteRow {
        id: row
        x: wrapper.offset
        width: wrapper.width
        title: wrapper.title
        excerpt: wrapper.excerpt
        tags: wrapper.tags
        modifiedAt: wrapper.modifiedAt
        isPinned: wrapper.isPinned
        isProtected: wrapper.isProtected
        selected: wrapper.highlighted
        colors: wrapper.colors
        compact: wrapper.compact

        Rectangle {  // the separator
            x: 16
            width: parent.width - 16
            anchors.bottom: parent.bottom
            height: 1
            color: wrapper.colors.divider
            opacity: 0.6
        }
    }

    DragHandler {
        id: drag
        target: null
        yAxis.enabled: false
        onActiveChanged: {
            if (active) {
                wrapper.dragStart = wrapper.offset
                wrapper.swipeOpened()
            } else {
                wrapper.releaseSwipe()
            }
        }
        onTranslationChanged: {
            if (active)
                wrapper.offset = Math.max(-wrapper.width, Math.min(wrapper.width, wrapper.dragStart + translation.x))
        }
    }
    TapHandler {
        // A press held long enough for the menu is not also a tap.
        property bool heldForMenu: false
        onPressedChanged: if (pressed) heldForMenu = false
        onTapped: if (!heldForMenu) wrapper.activate()
        onLongPressed: {
            heldForMenu = true
            wrapper.openContextMenu(point.position)
        }
    }
    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: wrapper.openContextMenu(point.position)
    }

    /// Opens the context menu at `position` in the row (made on demand:
    /// most rows never show one).
    function openContextMenu(position) {
        const menu = contextMenu.createObject(wrapper)
        menu.closed.connect(() => menu.destroy())
        menu.popup(wrapper, position.x, position.y)
    }
    Component {
        id: contextMenu
        Menu {
            objectName: "contextMenu"
            MobileSymbolMenuItem {
                objectName: "menu.first"
                text: wrapper.menuActions[0].title
                symbol: wrapper.menuActions[0].symbol
                onTriggered: wrapper.toggle(wrapper.menuActions[0].flag)
            }
            MobileSymbolMenuItem {
                objectName: "menu.second"
                text: wrapper.menuActions[1].title
                symbol: wrapper.menuActions[1].symbol
                onTriggered: wrapper.toggle(wrapper.menuActions[1].flag)
            }
        }
    }
}
