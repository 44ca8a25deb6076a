import QtQuick
import QtQuick.Controls.Basic as Basic

// A text box whose text is shown as written. Tab and Shift+Tab move the
// keyboard to the next or the previous control, as in a dialog's fields, so
// that every control after a text box is reached by keys; a tab is never
// typed. A field that walks its own fields with Tab turns this off and
// handles the keys itself.
Basic.TextArea {
    id: control

    /// Whether Tab and Shift+Tab move the keyboard on to another control.
    property bool tabMovesFocus: true

    textFormat: TextEdit.PlainText

    function moveFocus(forward) {
        const next = control.nextItemInFocusChain(forward)
        if (next && next !== control)
            next.forceActiveFocus(forward ? Qt.TabFocusReason : Qt.BacktabFocusReason)
    }
    Keys.onTabPressed: event => {
        if (control.tabMovesFocus)
            control.moveFocus(true)
    }
    Keys.onBacktabPressed: event => {
        if (control.tabMovesFocus)
            control.moveFocus(false)
    }
}
