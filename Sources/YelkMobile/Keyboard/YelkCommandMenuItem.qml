import QtQuick
import QtQuick.Controls
import YelkMobile

// One keyboard command in the menu bar: its title, its chord beside it (the
// keyboard host owns the chord itself, so the item registers none) and the
// command's own rule for being enabled and for running.
MenuItem {
    id: item

    required property MobileKeyboardCommands commands
    required property int command
    readonly property string chord: commands.chordText(command)
    /// Whether the title keeps the room of a check box though the item has
    /// none: in a menu with a toggle every title begins in one line.
    property bool checkRoom: false
    // The room of the check mark, which the style draws 28 points wide.
    readonly property real checkColumn: 28 + spacing

    objectName: "command-" + command
    text: commands.title(command)
    // Reading the three flags ties the binding to every change of the bundles.
    enabled: commands.canNavigate, commands.canEditNote, commands.canGoBack, commands.isEnabled(command)
    onTriggered: commands.run(command)
    leftPadding: 12
    rightPadding: 14

    contentItem: Item {
        implicitWidth: title.implicitWidth + (chordLabel.text ? chordLabel.implicitWidth + 32 : 0)
        implicitHeight: title.implicitHeight

        Label {
            id: title
            anchors.left: parent.left
            anchors.leftMargin: item.checkable || item.checkRoom ? item.checkColumn : 0
            anchors.verticalCenter: parent.verticalCenter
            text: item.text
            color: item.palette.windowText
            opacity: item.enabled ? 1 : 0.4
        }
        Label {
            id: chordLabel
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            text: item.chord
            color: item.palette.placeholderText
            opacity: item.enabled ? 1 : 0.4
        }
    }
}
