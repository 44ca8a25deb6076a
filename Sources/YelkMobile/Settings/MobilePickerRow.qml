import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import YelkMobile

// A labelled choice among `model`'s texts in the theme's colours: the label
// leading, the pop-up button trailing. Its colours are bound here, so that a
// theme chosen while the row is shown recolours it at once.
RowLayout {
    id: row

    property string label
    property var colors
    property alias model: box.model
    property alias currentIndex: box.currentIndex
    /// The object name and the spoken name of the pop-up button.
    property alias boxName: box.objectName
    property string boxLabel: label

    signal activated(int index)

    Layout.fillWidth: true
    spacing: 8

    Label {
        Layout.fillWidth: true
        Layout.fillHeight: true
        verticalAlignment: Text.AlignVCenter
        text: row.label
        wrapMode: Text.Wrap
        color: row.colors.ink
    }
    ComboBox {
        id: box
        Accessible.name: row.boxLabel
        palette.button: row.colors.canvas
        palette.buttonText: row.colors.ink
        palette.dark: row.colors.ink
        palette.mid: row.colors.selected
        palette.window: row.colors.list
        palette.windowText: row.colors.ink
        palette.text: row.colors.ink
        palette.base: row.colors.list
        palette.light: row.colors.list
        palette.midlight: row.colors.divider
        palette.highlight: row.colors.selected
        palette.highlightedText: row.colors.ink
        onActivated: (index) => row.activated(index)
        // The style's own frame takes the highlight, which here is the pale
        // colour of the chosen row: the accent's shows the keyboard instead.
        YelkFocusFrame {
            control: box
            controlRadius: 2
            border.color: row.colors.accent
        }
    }
}
