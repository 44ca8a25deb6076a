import QtQuick

// A labelled choice of one theme among `themes`, each shown by its name.
MobilePickerRow {
    id: picker

    property var themes: []

    signal chosen(var theme)

    boxName: objectName + ".box"
    model: themes.map(theme => theme.name)
    onActivated: (index) => picker.chosen(picker.themes[index])
}
