import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import YelkMobile

// The template picker: the fixed note templates as a list; choosing one hands
// its id to the owner (`chosen`, once) and closes the sheet. The screen
// reader starts on the first template. Shown while `presented`; every way
// out asks the owner through `dismissed`.
YelkSheet {
    id: picker
    objectName: "templatePicker"

    property var colors
    property bool presented
    /// The id of the template row holding the keyboard focus; "" for none.
    property string templateFocus
    /// The id of the template row holding the screen reader's focus; "" for none.
    property string accessibilityTemplateFocus
    property bool choosing: false

    /// The template `templateID` was chosen.
    signal chosen(string templateID)
    /// The sheet should close.
    signal dismissed()

    parent: Overlay.overlay
    width: Math.min(parent ? parent.width - 32 : 480, 480)
    height: Math.min(parent ? parent.height - 64 : implicitHeight, implicitHeight)
    padding: 0
    visible: presented
    escapeAction: function () { picker.dismissed() }
    background: Rectangle {
        radius: 12
        color: picker.colors.canvas
        border.color: picker.colors.divider
    }

    onAboutToShow: {
        choosing = false
        accessibilityTemplateFocus = ""
    }
    // The keyboard is the list's, so that Tab moves through the rows, while
    // no row holds it yet; after the list has appeared, the screen reader
    // (not the keyboard) moves to the first row.
    onOpened: {
        list.forceActiveFocus()
        Qt.callLater(picker.focusFirstRowForScreenReaders)
    }
    function focusFirstRowForScreenReaders() {
        picker.accessibilityTemplateFocus = templates.firstID()
        YelkAccessibilityFocus.announce(picker.row(picker.accessibilityTemplateFocus))
    }
    onClosed: picker.dismissed()

    function row(templateID) {
        for (let i = 0; i < rows.count; ++i) {
            if (rows.itemAt(i).templateID === templateID)
                return rows.itemAt(i)
        }
        return null
    }
    function choose(templateID) {
        if (choosing)
            return
        choosing = true
        chosen(templateID)
        dismissed()
    }

    YelkTemplatePickerModel {
        id: templates
    }

    contentItem: ColumnLayout {
        spacing: 0

        YelkSheetBar {
            Layout.fillWidth: true
            Layout.margins: 8
            colors: picker.colors
            title: "Start with a little structure"
            cancelName: "templatePicker.cancel"
            onCancel: picker.dismissed()
        }

        Flickable {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredHeight: list.implicitHeight
            contentHeight: list.implicitHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds

            Column {
                id: list
                width: parent.width
                // Holds the keyboard until Tab moves it to the rows.
                activeFocusOnTab: true
                bottomPadding: 8

                Repeater {
                    id: rows
                    model: templates
                    YelkChoiceRow {
                        id: entry
                        required property string templateID
                        required property string name
                        required property string symbol
                        required property string detail
                        required property int index
                        objectName: "template-" + templateID
                        width: list.width
                        padding: 0
                        leftPadding: 20
                        rightPadding: 20
                        topPadding: 8
                        bottomPadding: 8
                        onClicked: picker.choose(templateID)
                        onActiveFocusChanged: {
                            if (activeFocus)
                                picker.templateFocus = templateID
                            else if (picker.templateFocus === templateID)
                                picker.templateFocus = ""
                        }
                        Accessible.role: Accessible.Button
                        Accessible.name: name
                        Accessible.description: detail
                        Accessible.onPressAction: picker.choose(templateID)
                        background: Rectangle {
                            color: entry.down ? picker.colors.selected
                                              : entry.visualFocus ? picker.colors.list : "transparent"
                        }
                        contentItem: RowLayout {
                            spacing: 14
                            YelkSymbol {
                                Layout.preferredWidth: 32
                                Layout.alignment: Qt.AlignVCenter
                                name: entry.symbol
                                size: 26
                                color: picker.colors.accent
                                Accessible.ignored: true
                            }
                            Column {
                                Layout.fillWidth: true
                                Layout.alignment: Qt.AlignVCenter
                                spacing: 4
                                Label {
                                    width: parent.width
                                    text: entry.name
                                    color: picker.colors.ink
                                    font.pixelSize: 17
                                    font.weight: Font.DemiBold
                                    elide: Text.ElideRight
                                }
                                Label {
                                    width: parent.width
                                    text: entry.detail
                                    color: picker.colors.secondary
                                    font.pixelSize: 15
                                    wrapMode: Text.Wrap
                                }
                            }
                            YelkSymbol {
                                Layout.alignment: Qt.AlignVCenter
                                name: "plus.circle"
                                size: 22
                                color: picker.colors.accent
                                Accessible.ignored: true
                            }
                        }
                    }
                }
            }
        }
    }
}
