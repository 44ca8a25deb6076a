import QtQuick
import QtQuick.Controls
import YelkMobile

// A sheet or cover: a modal popup that joins its window's presentations and
// closes on Escape (and the accessibility escape) by the app's one rule.
Popup {
    id: sheet

    // The registry of the window the sheet is shown in.
    property YelkPresentations presentations
    // What Escape does; closes the sheet unless a screen puts its own step here.
    property var escapeAction: function () { sheet.close() }
    readonly property alias keyboard: escapeHost
    /// Open, from opened() until it begins to close, also when it opened
    /// while the window's popups were hidden (`opened` then stays false).
    readonly property alias isOpen: opening.isOpen
    /// The field that has the keyboard once the sheet has opened, its text
    /// selected as Tab leaves it, so that what is typed at once lands there;
    /// or the list whose arrow keys work at once; none in a sheet without one.
    property Item keyboardField: null

    modal: true
    focus: true
    // Escape is the modal host's; a click outside keeps the sheet.
    closePolicy: Popup.NoAutoClose
    anchors.centerIn: Overlay.overlay
    padding: 20

    YelkPopupOpening {
        id: opening
        target: sheet
    }
    // Once the sheet has appeared.
    onOpened: Qt.callLater(sheet.giveKeyboardToField)
    function giveKeyboardToField() {
        // Already there (typing started, a click in it): nothing moves.
        if (!keyboardField || keyboardField.activeFocus)
            return
        keyboardField.forceActiveFocus(Qt.TabFocusReason)
        if (keyboardField.selectAll)
            keyboardField.selectAll()
    }

    background: Rectangle {
        radius: 12
        color: sheet.palette.window
        border.color: sheet.palette.mid
    }

    // Qt hands a palette change of the window to an open popup but not on
    // to the items inside it; through this binding they follow it too.
    Binding {
        target: sheet.contentItem
        property: "palette"
        value: sheet.palette
    }

    YelkModalKeyboardHost {
        id: escapeHost
        sheet: sheet
        presentations: sheet.presentations
        onEscape: sheet.escapeAction()
    }
}
