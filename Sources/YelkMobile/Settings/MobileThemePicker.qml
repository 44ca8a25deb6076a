import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A labelled choice of one theme among `themes`, each shown by its name.
RowLayout {
    id: picker

    property string label
    property var colors
    property var themes: []
    property alias currentIndex: box.currentIndex

    signal chosen(var theme)

    Layout.fillWidth: true
    spacing: 8

    Label {
        Layout.fillWidth: true
        text: picker.label
        wrapMode: Text.Wrap
        color: picker.colors.ink
    }
    ComboBox {
        id: box
        objectName: picker.objectName + ".box"
        Accessible.name: picker.label
        palette.button: picker.colors.canvas
        palette.buttonText: picker.colors.ink
        palette.window: picker.colors.list
        palette.windowText: picker.colors.ink
        palette.text: picker.colors.ink
        palette.base: picker.colors.list
        model: picker.themes.map(theme => theme.name)
        onActivated: (index) => picker.chosen(picker.themes[index])
    }
}
