import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import YelkMobile

// The table sheet: one table of the note, or a new one, as a grid of fields
// with a menu per column (alignment, "Remove column") and per row ("Remove
// row"). "Insert" or "Save" writes it into the note; "Cancel", Escape and
// closing drop it. It is open while `table` holds a draft.
YelkSheet {
    id: sheet
    objectName: "table.sheet"

    property MobileTableEditor table
    property var colors

    readonly property real cellWidth: 164
    readonly property real labelWidth: 40

    // `color` at opacity `opacity`.
    function faint(color, opacity) { return Qt.rgba(color.r, color.g, color.b, opacity) }

    parent: Overlay.overlay
    width: Math.min(parent ? parent.width - 32 : 900, 900)
    height: Math.min(parent ? parent.height - 48 : 700, 700)
    padding: 0

    readonly property bool hasDraft: table ? table.hasDraft : false
    onHasDraftChanged: {
        if (hasDraft && !opened) open()
        else if (!hasDraft && visible) close()
    }
    onClosed: if (table) table.cancel()

    background: YelkSheetBackground { colors: sheet.colors }

    contentItem: ColumnLayout {
        spacing: 12

        YelkSheetBar {
            Layout.fillWidth: true
            Layout.margins: 8
            Layout.bottomMargin: 4
            colors: sheet.colors
            title: sheet.table ? sheet.table.title : ""
            cancelName: "mobile.table.cancel"
            confirmName: "mobile.table.save"
            confirmText: sheet.table ? sheet.table.saveText : ""
            onCancel: sheet.table.cancel()
            onConfirm: sheet.table.save()
        }

        Label {
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            text: "Edit cells directly. Swipe across for more columns. Inline Markdown stays in your note."
            wrapMode: Text.Wrap
            color: sheet.colors.secondary
            font.pixelSize: 15
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            Button {
                objectName: "mobile.table.addRow"
                text: "Add row"
                Accessible.name: text
                contentItem: Row {
                    spacing: 6
                    YelkSymbol { name: "plus"; size: 18; color: sheet.colors.accent; anchors.verticalCenter: parent.verticalCenter }
                    Label { text: "Add row"; color: sheet.colors.accent; font.pixelSize: 15; anchors.verticalCenter: parent.verticalCenter }
                }
                onClicked: sheet.table.addRow()
            }
            Item { Layout.fillWidth: true }
            Button {
                objectName: "mobile.table.addColumn"
                text: "Add column"
                Accessible.name: text
                contentItem: Row {
                    spacing: 6
                    YelkSymbol { name: "plus.rectangle.on.rectangle"; size: 18; color: sheet.colors.accent; anchors.verticalCenter: parent.verticalCenter }
                    Label { text: "Add column"; color: sheet.colors.accent; font.pixelSize: 15; anchors.verticalCenter: parent.verticalCenter }
                }
                onClicked: sheet.table.addColumn()
            }
        }

        Flickable {
            id: scroller
            objectName: "mobile.table.grid"
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: grid.width + 40
            contentHeight: grid.height + 16
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}
            ScrollBar.horizontal: ScrollBar {}

            Column {
                id: grid
                x: 20
                spacing: 8

                // Headers.
                Row {
                    spacing: 8
                    Label {
                        width: sheet.labelWidth
                        anchors.verticalCenter: parent.verticalCenter
                        text: "Header"
                        color: sheet.colors.secondary
                        font.pixelSize: 12
                    }
                    Repeater {
                        model: sheet.table ? sheet.table.headers : []
                        delegate: MobileTableField {
                            required property string modelData
                            required property int index
                            objectName: "mobile.table.header." + (index + 1)
                            colors: sheet.colors
                            width: sheet.cellWidth
                            text: modelData
                            placeholderText: "Heading"
                            font.weight: Font.DemiBold
                            Accessible.name: "Column " + (index + 1) + " heading"
                            onTextChanged: sheet.table.setHeader(index, text)
                        }
                    }
                }

                // Alignments and column menus.
                Row {
                    spacing: 8
                    Label {
                        width: sheet.labelWidth
                        anchors.verticalCenter: parent.verticalCenter
                        text: "Align"
                        color: sheet.colors.secondary
                        font.pixelSize: 12
                    }
                    Repeater {
                        model: sheet.table ? sheet.table.alignmentTitles : []
                        delegate: Button {
                            id: columnButton
                            required property string modelData
                            required property int index
                            objectName: "mobile.table.column." + (index + 1)
                            width: sheet.cellWidth
                            height: Math.max(44, implicitHeight)
                            text: modelData
                            Accessible.name: "Column " + (index + 1) + " options"
                            contentItem: Row {
                                spacing: 6
                                YelkSymbol { name: "text.alignleft"; size: 18; color: sheet.colors.accent; anchors.verticalCenter: parent.verticalCenter }
                                Label { text: columnButton.text; color: sheet.colors.accent; font.pixelSize: 15; anchors.verticalCenter: parent.verticalCenter }
                            }
                            onClicked: columnMenu.popup(columnButton, 0, columnButton.height)

                            Menu {
                                id: columnMenu
                                objectName: "mobile.table.columnMenu." + (columnButton.index + 1)
                                MenuItem {
                                    text: "Alignment"
                                    enabled: false
                                }
                                Repeater {
                                    model: sheet.table ? sheet.table.allAlignmentTitles : []
                                    delegate: MenuItem {
                                        required property string modelData
                                        required property int index
                                        objectName: "mobile.table.align." + (columnButton.index + 1) + "." + modelData
                                        text: modelData
                                        checkable: true
                                        checked: sheet.table.alignment(columnButton.index) === index
                                        onTriggered: sheet.table.setAlignment(columnButton.index, index)
                                    }
                                }
                                MenuSeparator {}
                                MenuItem {
                                    objectName: "mobile.table.removeColumn." + (columnButton.index + 1)
                                    text: "Remove column"
                                    enabled: sheet.table.columnCount > 1
                                    onTriggered: sheet.table.removeColumn(columnButton.index)
                                }
                            }
                        }
                    }
                }

                // Body rows, each with its menu.
                Repeater {
                    model: sheet.table ? sheet.table.rows : []
                    delegate: Row {
                        id: bodyRow
                        required property var modelData
                        required property int index
                        spacing: 8

                        Button {
                            id: rowButton
                            objectName: "mobile.table.row." + (bodyRow.index + 1)
                            width: sheet.labelWidth
                            height: 44
                            anchors.verticalCenter: parent.verticalCenter
                            flat: true
                            text: String(bodyRow.index + 1)
                            Accessible.name: "Row " + (bodyRow.index + 1) + " options"
                            contentItem: Label {
                                text: rowButton.text
                                color: sheet.colors.secondary
                                font.pixelSize: 12
                                horizontalAlignment: Text.AlignHCenter
                                verticalAlignment: Text.AlignVCenter
                            }
                            onClicked: rowMenu.popup(rowButton, 0, rowButton.height)

                            Menu {
                                id: rowMenu
                                MenuItem {
                                    objectName: "mobile.table.removeRow." + (bodyRow.index + 1)
                                    text: "Remove row " + (bodyRow.index + 1)
                                    enabled: sheet.table.rowCount > 1
                                    onTriggered: sheet.table.removeRow(bodyRow.index)
                                }
                            }
                        }

                        Repeater {
                            model: bodyRow.modelData
                            delegate: MobileTableField {
                                required property string modelData
                                required property int index
                                objectName: "mobile.table.cell." + (bodyRow.index + 1) + "." + (index + 1)
                                colors: sheet.colors
                                width: sheet.cellWidth
                                text: modelData
                                placeholderText: "Cell"
                                Accessible.name: "Row " + (bodyRow.index + 1) + ", column " + (index + 1)
                                onTextChanged: sheet.table.setCell(bodyRow.index, index, text)
                            }
                        }
                    }
                }
            }
        }

        YelkErrorText {
            objectName: "mobile.table.error"
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            Layout.bottomMargin: 16
            colors: sheet.colors
            text: sheet.table ? sheet.table.error : ""
        }
    }
}
