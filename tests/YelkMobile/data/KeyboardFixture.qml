import QtQuick
import QtQuick.Controls
import YelkMobile

// A window as the app's entry builds it for the keyboard: the menu bar, the
// keyboard host over a small root screen with a search field, a password
// field and a text area, two sheets (one can be shown over the other; the
// first with a drop-down and a menu of its own) and an alert.
ApplicationWindow {
    id: window

    required property MobileKeyboardRouter router
    required property YelkScenePhase scenePhase
    property alias host: host
    property alias commands: commands
    property alias menus: menus
    property alias sheet: sheet
    property alias innerSheet: innerSheet
    property alias alert: alert

    title: "Keyboard"
    width: 720
    height: 480
    visible: true

    menuBar: YelkKeyboardMenus {
        id: menus
        objectName: "menuBar"
        commands: MobileKeyboardCommands {
            id: commands
            router: window.router
            text: host.text
        }
        presentations: host.presentations
    }

    MobileKeyboardHost {
        id: host
        window: window
        router: window.router
        scenePhase: window.scenePhase
        focusItem: screen
    }

    FocusScope {
        id: screen
        objectName: "rootScreen"
        anchors.fill: parent

        Column {
            anchors.centerIn: parent
            spacing: 10
            TextField {
                objectName: "searchField"
                width: 260
                placeholderText: "Search"
            }
            TextField {
                objectName: "passwordField"
                width: 260
                echoMode: TextInput.Password
            }
            TextArea {
                objectName: "notesArea"
                width: 260
                placeholderText: "Notes"
            }
            Label {
                text: "Notes"
            }
        }
    }

    YelkSheet {
        id: sheet
        objectName: "sheet"
        presentations: host.presentations
        width: 380
        height: 240

        Column {
            spacing: 10
            Label {
                text: "Settings"
                font.bold: true
            }
            TextField {
                objectName: "sheetField"
                width: 300
                placeholderText: "Name"
            }
            Row {
                spacing: 10
                ComboBox {
                    objectName: "sheetPicker"
                    width: 140
                    model: ["Daily", "Weekly", "Monthly"]
                }
                Button {
                    id: sheetMenuButton
                    objectName: "sheetMenuButton"
                    text: "Options"
                    onClicked: sheetMenu.popup(sheetMenuButton, 0, sheetMenuButton.height)
                    Menu {
                        id: sheetMenu
                        objectName: "sheetMenu"
                        MenuItem { text: "Remove" }
                    }
                }
            }
        }
    }

    YelkSheet {
        id: innerSheet
        objectName: "innerSheet"
        presentations: host.presentations
        width: 260
        height: 120

        Label {
            text: "Template picker"
        }
    }

    Dialog {
        id: alert
        title: "Could not save"
        standardButtons: Dialog.Ok
        anchors.centerIn: Overlay.overlay
        modal: true
        Component.onCompleted: host.presentations.track(alert)
    }
}
