import QtQuick
import QtQuick.Controls

// A switch in the theme's colours: the accent track while on, the divider's
// while off, a knob of the canvas and the label in ink. The colours are bound
// here, so that a theme chosen while the switch is shown recolours it. A
// frame in the accent colour round the switch and its label shows that it has
// the keyboard.
Switch {
    id: toggle

    property var colors

    palette.windowText: colors.ink
    palette.window: colors.canvas
    palette.light: colors.canvas
    palette.dark: colors.accent
    palette.midlight: colors.divider
    palette.mid: colors.divider
    palette.highlight: colors.accent

    YelkFocusFrame {
        control: toggle
        controlRadius: 6
        border.color: toggle.colors.accent
    }
}
