import QtQuick
import QtQuick.Controls.Basic as Basic

// A dialog of either program. Return and Enter press its default button
// while no button has the keyboard (one that has it takes them itself, see
// YelkButtonKeys); Escape closes it, as its closePolicy says.
Basic.Dialog {
    id: control

    /// What Return and Enter press when no button has the keyboard; none
    /// when unset.
    property Item defaultButton: null
    /// Whether Return and Enter press the default button: while it is open.
    property bool keysEnabled: control.opened

    /// Presses the default button, when it can be pressed.
    function pressDefault() {
        const button = control.defaultButton
        if (button && button.enabled && button.visible)
            button.clicked()
    }

    // A button that had the keyboard when the dialog was last up (a click
    // gives it) would have it again at the next opening, and Return with it:
    // each opening starts with the keyboard in no button.
    onClosed: forgetFocusedButtons(control.contentItem ? control.contentItem.parent : null)
    function forgetFocusedButtons(item) {
        if (!item)
            return
        for (let i = 0; i < item.children.length; ++i) {
            const child = item.children[i]
            if (child.focus && typeof child.toggle === "function" && child.pressed !== undefined)
                child.focus = false
            forgetFocusedButtons(child)
        }
    }

    // The keyboard is the dialog's while it is up, also when a text field under it had it.
    focus: true
    closePolicy: Basic.Popup.CloseOnEscape

    // Return and Enter, also in a field of the dialog; the content below has
    // no part in the keys while the dialog is on top.
    Shortcut {
        sequences: ["Return", "Enter"]
        enabled: control.keysEnabled
        onActivated: control.pressDefault()
    }

    header: Label {
        text: control.title
        visible: control.title
        elide: Label.ElideRight
        font.bold: true
        padding: 12
        background: Rectangle {
            x: 1
            y: 1
            width: parent.width - 2
            height: parent.height - 1
            color: control.palette.window
        }
    }
}
