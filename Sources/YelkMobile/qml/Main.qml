import QtQuick
import QtQuick.Controls
import YelkMobile

// The app's one window, drawn in the theme in force.
ApplicationWindow {
    id: window

    required property YelkMobileApp app

    objectName: "mainWindow"
    title: "Yelk"
    width: 1100
    height: 760
    minimumWidth: 360
    minimumHeight: 480
    visible: true
    color: app.colors.canvas

    palette {
        window: app.colors.canvas
        windowText: app.colors.ink
        base: app.colors.canvas
        alternateBase: app.colors.list
        text: app.colors.ink
        button: app.colors.list
        buttonText: app.colors.ink
        brightText: app.colors.canvas
        highlight: app.colors.accent
        highlightedText: app.colors.canvas
        link: app.colors.link
        mid: app.colors.divider
        placeholderText: app.colors.secondary
        toolTipBase: app.colors.sidebar
        toolTipText: app.colors.ink
    }

    menuBar: YelkKeyboardMenus {
        objectName: "menuBar"
        commands: MobileKeyboardCommands { router: window.app.keyboard }
        presentations: keyboardHost.presentations
        background: Rectangle { color: window.app.colors.canvas }
    }

    // The one owner of the window's key chords.
    MobileKeyboardHost {
        id: keyboardHost
        window: window
        router: window.app.keyboard
        scenePhase: window.app.scenePhase
        focusItem: rootScreen
    }

    // The hosted root screen: it holds the keyboard whenever no text input does.
    FocusScope {
        id: rootScreen
        objectName: "rootScreen"
        anchors.fill: parent
    }

    Column {
        anchors.centerIn: parent
        spacing: 14

        YelkMark {
            objectName: "brandMark"
            size: 96
            anchors.horizontalCenter: parent.horizontalCenter
        }

        Label {
            objectName: "buildLabel"
            anchors.horizontalCenter: parent.horizontalCenter
            text: window.app.buildLabel
            color: window.app.colors.secondary
            font.pixelSize: 13
        }
    }
}
