import QtQuick
import QtQuick.Controls
import YelkMobile

// An alert in the theme's colours: a modal dialog centred on the window,
// its title wrapping rather than cut, on the sheets' rounded canvas; its
// buttons and fields take the theme's palette. It joins the window's
// presentations and, as the style's every dialog, closes on Escape; Return
// and Enter press the button that has the keyboard, else its default button.
// It lies above every sheet and popup, those open when it comes up and those
// that open after it (a share sheet offering what the alert reports on, say),
// so it opens none of its own.
Dialog {
    id: alert

    property var colors
    // The window's presentations, which the alert joins.
    property YelkPresentations presentations
    // The width of the window the alert sits in.
    property real windowWidth: 468
    // Content is laid out for this width, not for the alert's own geometry:
    // following that, wrapped text changes the alert's height while the alert
    // lays itself out, a binding loop. The floor holds while the window has
    // no size yet.
    readonly property real alertWidth: Math.max(240, Math.min(420, windowWidth - 48))
    /// The alert's buttons, each with its role in the button box.
    property alias buttons: buttonBox.contentData
    /// What Return and Enter press when no button has the keyboard (the
    /// style's Dialog presses it; a button that has the keyboard takes them
    /// itself): unset, the button box's accepting button, else its cancelling
    /// one, else its only one.
    defaultButton: boxDefault()
    keysEnabled: alert.isOpen
    /// Open, from opened() until it begins to close, also when it opened
    /// while the window's popups were hidden (`opened` then stays false).
    readonly property alias isOpen: opening.isOpen

    function boxDefault() {
        const roles = [[DialogButtonBox.AcceptRole, DialogButtonBox.YesRole, DialogButtonBox.ApplyRole],
                       [DialogButtonBox.RejectRole, DialogButtonBox.NoRole]]
        for (const wanted of roles) {
            for (let i = 0; i < buttonBox.count; ++i) {
                const button = buttonBox.itemAt(i)
                if (button && wanted.indexOf(button.DialogButtonBox.buttonRole) >= 0)
                    return button
            }
        }
        return buttonBox.count === 1 ? buttonBox.itemAt(0) : null
    }

    modal: true
    // The layer of alerts, over the sheets' and popups' own (0); among
    // alerts the one that came up last is on top.
    z: 1
    parent: Overlay.overlay
    anchors.centerIn: parent
    width: alertWidth
    padding: 16
    topPadding: 8

    palette {
        window: colors.canvas
        windowText: colors.ink
        base: colors.canvas
        text: colors.ink
        button: colors.list
        buttonText: colors.ink
        mid: colors.divider
        light: colors.list
        midlight: colors.divider
        dark: colors.divider
        highlight: colors.textSelection
        placeholderText: colors.secondary
    }

    background: YelkSheetBackground { colors: alert.colors }
    YelkPopupOpening {
        id: opening
        target: alert
    }
    header: Label {
        id: header
        objectName: alert.objectName + ".title"
        visible: alert.title !== ""
        text: alert.title
        wrapMode: Text.Wrap
        padding: 16
        bottomPadding: 8
        font.pixelSize: 15
        font.weight: Font.DemiBold
        color: alert.colors.ink
        Accessible.role: Accessible.Heading
    }
    // The buttons on the alert's own background, which rounds its corners.
    footer: DialogButtonBox {
        id: buttonBox
        visible: count > 0
        background: Item {}
    }

    Component.onCompleted: if (presentations) presentations.track(alert)
}
