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

    // The one palette every control, popup, menu and drop-down of the
    // window takes its colours from: popups are shown in the window's
    // overlay, so they inherit these roles rather than those of the control
    // that opened them. Every role the style draws with is given, so that no
    // colour of the style's own light palette shows through in a dark theme.
    palette {
        window: app.colors.canvas
        windowText: app.colors.ink
        base: app.colors.canvas
        alternateBase: app.colors.list
        text: app.colors.ink
        button: app.colors.list
        buttonText: app.colors.ink
        brightText: app.colors.canvas
        // Selections, as in the note text: a light tint under the ink.
        highlight: app.colors.textSelection
        highlightedText: app.colors.text
        link: app.colors.link
        // The row under the pointer or the keyboard in menus and drop-down
        // lists, and the row being pressed.
        light: app.colors.selected
        midlight: app.colors.selected
        // Outlines of menus and lists, and the face of a highlighted button
        // under `brightText`.
        dark: app.colors.secondary
        mid: app.colors.divider
        placeholderText: app.colors.secondary
        toolTipBase: app.colors.sidebar
        toolTipText: app.colors.ink
    }

    menuBar: YelkKeyboardMenus {
        objectName: "menuBar"
        visible: !window.covered
        commands: MobileKeyboardCommands {
            router: window.app.keyboard
            text: keyboardHost.text
        }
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
        anchors { left: parent.left; right: parent.right; top: bannerRoom.bottom; bottom: parent.bottom }
    }
    // The room the banners take at the top of the window, above the root screen.
    Item {
        id: bannerRoom
        anchors { left: parent.left; right: parent.right; top: parent.top }
        height: messageBanners.visible ? messageBanners.height : 0
    }
    // The messages that came while the user wrote, which they leave the
    // keyboard to, under the menu bar. Beside the layer of popups, above it
    // (and below the privacy cover): a banner is never under a sheet or its
    // dimming, and its "OK" is in reach while the sheet stays open. Only a
    // menu of the menu bar, which drops down over it, lies above it.
    Column {
        id: messageBanners
        objectName: "messageBanners"
        parent: Overlay.overlay.parent
        z: Overlay.overlay.z + (window.menuBarMenuOpen ? -0.5 : 0.5)
        anchors { left: parent.left; right: parent.right }
        y: window.contentItem.y
        visible: !window.covered
    }
    readonly property bool menuBarMenuOpen: {
        const bar = window.menuBar
        for (let i = 0; bar && i < bar.count; ++i) {
            if (bar.menuAt(i) && bar.menuAt(i).visible)
                return true
        }
        return false
    }

    // While the app is not active nothing of the notes is on screen or read
    // out: the content is hidden under the covers below.
    readonly property bool covered: privacyShield.shown
    // The alerts of the controller's message and of its notice, for whoever watches them.
    readonly property alias errorAlert: errorAlert
    readonly property alias noticeAlert: noticeAlert

    // The root view, the one view of the window, held by the keyboard host.
    MobileRootView {
        id: rootView
        objectName: "rootView"
        parent: rootScreen
        anchors.fill: parent
        app: window.app
        presentations: keyboardHost.presentations
        visible: !window.covered
        closing: window.closeWhenDone
        messageInBanner: errorAlert.inBanner
    }

    // Closing waits for a running library operation, which the root view
    // shows meanwhile; the window closes once it has ended. It then saves,
    // and asks (quitAlert) when the open note's text cannot be saved.
    property bool closeWhenDone: false
    onClosing: close => {
        if (window.app.library && window.app.library.busy) {
            close.accepted = false
            window.closeWhenDone = true
        } else if (!window.app.quitGuard.mayClose()) {
            close.accepted = false
        }
    }
    YelkQuitAlert {
        guard: window.app.quitGuard
        colors: window.app.colors
        presentations: keyboardHost.presentations
        windowWidth: window.width
    }
    Connections {
        target: window.app.quitGuard
        function onCloseAllowed() { window.close() }
    }
    // Damage would close the library while the open note's text could be kept nowhere.
    MobileUnkeptDraftAlert {
        library: window.app.library
        colors: window.app.colors
        presentations: keyboardHost.presentations
        windowWidth: window.width
    }
    Connections {
        target: window.app.library
        function onBusyChanged() {
            // Later, so that whatever follows the operation (the next of several files, say) starts first.
            if (window.closeWhenDone && !window.app.library.busy)
                Qt.callLater(window.closeIfDone)
        }
    }
    function closeIfDone() {
        if (!window.app.library.busy)
            window.close()
    }

    // The in-window cover: the canvas with the brand mark while the scene is not active.
    Rectangle {
        id: sceneCover
        objectName: "sceneCover"
        anchors.fill: parent
        z: 1000
        visible: !window.app.scenePhase.isActive
        color: window.app.colors.canvas
        Accessible.role: Accessible.Pane
        Accessible.name: "Yelk is locked while in the background"

        YelkMark {
            anchors.centerIn: parent
            size: 64
        }
    }

    // The controller's message, cleared when its alert closes; all but why
    // the library is not open, which the root view says in place of the notes.
    MobileMessageAlert {
        id: errorAlert
        objectName: "errorAlert"
        colors: window.app.colors
        presentations: keyboardHost.presentations
        windowWidth: window.width
        message: !window.app.library || rootView.showsOpenFailure
                 && window.app.library.errorMessage === window.app.library.openFailure
                 ? "" : window.app.library.errorMessage
        onClosed: if (window.app.library) window.app.library.errorMessage = ""
        bannerArea: messageBanners
        onBannerDismissed: if (window.app.library) window.app.library.errorMessage = ""
    }
    // What opening the library had to say, until the user dismisses it with
    // "OK" or Escape; until then every start says it again.
    MobileMessageAlert {
        id: noticeAlert
        objectName: "noticeAlert"
        colors: window.app.colors
        presentations: keyboardHost.presentations
        windowWidth: window.width
        message: window.app.library ? window.app.library.notice : ""
        onRejected: if (window.app.library) window.app.library.dismissNotice()
        bannerArea: messageBanners
        onBannerDismissed: if (window.app.library) window.app.library.dismissNotice()
    }

    // The privacy cover: above everything in the window, popups and alerts
    // included, whenever the app is not active. Sheets, covers and alerts
    // stay open under it but leave the screen and the accessibility tree with
    // the layer that holds them.
    YelkPrivacyShield {
        id: privacyShield
        color: window.app.colors.canvas
        isActive: window.app.scenePhase.isActive
        scenePhase: window.app.scenePhase
        popupLayer: rootView.Overlay.overlay
    }
    Rectangle {
        objectName: "mobile.privacy-shield"
        // Beside the layer of popups, above it.
        parent: Overlay.overlay.parent
        anchors.fill: parent
        z: Overlay.overlay.z + 1
        visible: privacyShield.shown
        color: privacyShield.background
        Accessible.role: Accessible.Pane

        // The cover takes every press and wheel turn meant for what it hides.
        MouseArea {
            anchors.fill: parent
            hoverEnabled: true
            acceptedButtons: Qt.AllButtons
            onWheel: (wheel) => wheel.accepted = true
        }

        Column {
            anchors.centerIn: parent
            spacing: 16

            YelkSymbol {
                objectName: "privacyLock"
                anchors.horizontalCenter: parent.horizontalCenter
                width: 24
                height: 28
                name: "lock.fill"
                color: privacyShield.lockTint
                Accessible.ignored: true
            }
            Label {
                objectName: "privacyWordmark"
                anchors.horizontalCenter: parent.horizontalCenter
                text: "yelk"
                color: privacyShield.foreground
                font.pixelSize: 34
                font.weight: Font.DemiBold
                Accessible.name: "Yelk private preview"
            }
        }
    }
}
