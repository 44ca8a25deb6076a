import QtQuick
import QtQuick.Controls

// Where a note's screen shows: the detail column beside the list, or one
// entry of the Notes stack. The screens themselves are the root view's: a
// place takes its note's screen from there when it is made and gives it back
// when it goes, so that a change of layout moves the open note's screen, with
// its text, undo history, caret and open sheets, from the old place to the new.
Item {
    id: place

    // Lends the note screens out (the root view, through its noteScreenFor(place)).
    required property Item screens
    property string noteID
    // On the Notes stack, where the screen has a back button.
    property bool stacked: false
    // The open note's place as it is made (the detail column, the top of the
    // Notes stack): it takes the screen the last layout showed, when that
    // screen shows the same note.
    property bool open: false
    // The screen shown here; none once it has moved on.
    property Item screen: null
    // Its stack's top item, or the detail column. An entry popped off the
    // stack is in no stack as it goes, and is no longer current: its screen
    // must not open its note again over the one the stack goes back to.
    readonly property bool current: !stacked || StackView.status === StackView.Active

    Component.onCompleted: screen = screens.noteScreenFor(place)
    Component.onDestruction: if (screen) screen.destroy()
}
