import QtQuick
import QtQuick.Controls
import YelkMobile

// The app's menu bar: "File" with the new-item group and "Quit", "Edit",
// "Navigate" and "Note". Every item runs through the keyboard commands, which
// read the router, or the window's focused text for the Edit items.
MenuBar {
    id: bar

    required property MobileKeyboardCommands commands
    // Open menus count as presented over the window.
    property YelkPresentations presentations

    function joinPresentations() {
        if (!presentations)
            return
        for (let i = 0; i < menus.length; ++i)
            presentations.track(menus[i])
    }
    onPresentationsChanged: joinPresentations()
    Component.onCompleted: joinPresentations()

    component CommandMenu: Menu {
        width: 320
        // What the items allow may have changed since the menu was last open.
        onAboutToShow: bar.commands.refresh()
    }
    component Command: YelkCommandMenuItem {
        commands: bar.commands
    }

    CommandMenu {
        objectName: "fileMenu"
        title: "File"
        Command { command: MobileKeyboardCommands.NewNote }
        Command { command: MobileKeyboardCommands.NewFromTemplate }
        Command { command: MobileKeyboardCommands.QuickCapture }
        Command { command: MobileKeyboardCommands.ImportNotes }
        MenuSeparator {}
        Command { command: MobileKeyboardCommands.Quit }
    }
    CommandMenu {
        objectName: "editMenu"
        title: "Edit"
        Command { command: MobileKeyboardCommands.Undo }
        Command { command: MobileKeyboardCommands.Redo }
        Command { command: MobileKeyboardCommands.Cut }
        Command { command: MobileKeyboardCommands.Copy }
        Command { command: MobileKeyboardCommands.Paste }
        Command { command: MobileKeyboardCommands.SelectAll }
    }
    CommandMenu {
        objectName: "navigateMenu"
        title: "Navigate"
        Command { command: MobileKeyboardCommands.SearchNotes }
        Command { command: MobileKeyboardCommands.FocusEditor }
        Command { command: MobileKeyboardCommands.ShowNotes }
        Command { command: MobileKeyboardCommands.ShowBrowse }
        Command { command: MobileKeyboardCommands.ShowSettings }
        Command { command: MobileKeyboardCommands.BackToNotes }
    }
    CommandMenu {
        objectName: "noteMenu"
        title: "Note"
        // Every title here begins where the toggle's does, after its check box.
        Command { command: MobileKeyboardCommands.ShowInformation; checkRoom: true }
        Command { command: MobileKeyboardCommands.ShowHistory; checkRoom: true }
        Command {
            id: sourceItem
            command: MobileKeyboardCommands.ToggleSource
            checkable: true
            checked: bar.commands.sourceMode
            // A click flips `checked` and so drops the binding: put it back,
            // since only the note's republished bundle says the real state.
            onTriggered: sourceItem.checked = Qt.binding(() => bar.commands.sourceMode)
        }
    }
}
