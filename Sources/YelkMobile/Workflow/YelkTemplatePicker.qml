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
    // The first row has the keyboard, highlighted, so that Up, Down, Tab and
    // Return work at once; after the list has appeared, the screen reader
    // moves to the first row too.
    onOpened: {
        picker.focusRow(0)
        Qt.callLater(picker.focusFirstRowForScreenReaders)
    }
    /// Gives the keyboard to the row at `index`, when there is one, and
    /// scrolls it into view.
    function focusRow(index) {
        const entry = index >= 0 && index < rows.count ? rows.itemAt(index) : null
        if (!entry)
            return
        entry.forceActiveFocus(Qt.TabFocusReason)
        if (entry.y < scroller.contentY)
            scroller.contentY = entry.y
        else if (entry.y + entry.height > scroller.contentY + scroller.height)
            scroller.contentY = entry.y + entry.height - scroller.height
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
            id: scroller
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredHeight: list.implicitHeight
            contentHeight: list.implicitHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds

            Column {
                id: list
                width: parent.width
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
                        Keys.onUpPressed: picker.focusRow(index - 1)
                        Keys.onDownPressed: picker.focusRow(index + 1)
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
