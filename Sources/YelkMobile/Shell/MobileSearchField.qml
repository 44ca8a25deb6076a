import QtQuick
import QtQuick.Controls
import YelkMobile

// The note search field. Its host gives it the search text (`boundText`)
// and whether it should hold the keyboard focus (`isFocused`); the field
// reports every keystroke, the open composition included, through `edited`
// and its own focus changes, a moment after they happen, through
// `focusReported`. Escape (without modifiers) clears the search and leaves
// the field, once per press.
TextField {
    id: field

    property string boundText
    property bool isFocused
    property var colors

    /// Nothing typed in it yet: a message may take the keyboard from it in
    /// an alert, which gives it back when it closes.
    readonly property bool untouched: displayText === ""

    /// The text as typed, the open composition included.
    signal edited(string text)
    /// The field gained (true) or lost (false) the keyboard focus.
    signal focusReported(bool focused)

    objectName: "mobile.note.search"
    placeholderText: "Search"
    placeholderTextColor: colors ? colors.muted : "gray"
    color: colors ? colors.text : "black"
    selectionColor: colors ? colors.textSelection : "lightblue"
    selectedTextColor: colors ? colors.ink : "black"
    inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
    EnterKey.type: Qt.EnterKeySearch
    font.pixelSize: 15
    leftPadding: 0
    rightPadding: 0
    implicitHeight: Math.max(44, fontMetrics.height + 20)
    background: null

    Accessible.role: Accessible.EditableText
    Accessible.name: "Search notes"
    Accessible.description: "Search titles, tags, and note text."

    FontMetrics {
        id: fontMetrics
        font: field.font
    }

    // Every keystroke and every change of the composition reaches the host.
    onDisplayTextChanged: edited(displayText)

    // Text from outside replaces the field's own only when no composition
    // is open and it differs.
    onBoundTextChanged: takeBoundText()
    function takeBoundText() {
        if (preeditText === "" && text !== boundText)
            text = boundText
    }

    onIsFocusedChanged: takeFocusRequest()
    Window.onWindowChanged: takeFocusRequest()
    function takeFocusRequest() {
        if (isFocused) {
            if (Window.window && !activeFocus)
                forceActiveFocus()
        } else if (activeFocus) {
            resign()
        }
    }
    function resign() {
        focus = false
        if (activeFocus && Window.window)
            Window.window.contentItem.forceActiveFocus()
    }

    // The host learns of a focus change after the event that caused it.
    onActiveFocusChanged: Qt.callLater(reportFocus)
    function reportFocus() {
        if (isFocused !== activeFocus)
            focusReported(activeFocus)
    }

    // Return only hides the keyboard: the text already follows every key.
    onAccepted: resign()

    MobileSearchInput {
        field: field
        onCancelSearch: {
            field.text = ""
            field.edited("")
            field.focusReported(false)
            field.resign()
        }
    }

    Component.onCompleted: {
        text = boundText
        takeFocusRequest()
    }
}
