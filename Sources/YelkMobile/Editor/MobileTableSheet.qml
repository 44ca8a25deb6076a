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

    /// The header or cell at `position` in Tab order (the headers, then the
    /// rows' cells, row by row); null outside the grid.
    function fieldAt(position) {
        const columns = table ? table.columnCount : 0
        if (position < 0 || columns === 0) return null
        if (position < columns) return headerFields.itemAt(position)
        const row = bodyRows.itemAt(Math.floor(position / columns) - 1)
        return row ? row.cells.itemAt(position % columns) : null
    }
    /// Tab (`forward`) or Shift+Tab in `field` at `position`: the next or the
    /// previous field takes the keyboard, its text selected, and comes into
    /// view; past the grid's ends the sheet's next or previous control does.
    function tab(field, position, forward) {
        const reason = forward ? Qt.TabFocusReason : Qt.BacktabFocusReason
        const next = fieldAt(position + (forward ? 1 : -1))
        if (!next) {
            const control = field.nextItemInFocusChain(forward)
            if (control) control.forceActiveFocus(reason)
            return
        }
        next.forceActiveFocus(reason)
        next.selectAll()
        reveal(next)
    }
    /// Scrolls the grid just enough to show `item` whole (its top left when it is larger).
    function reveal(item) {
        const at = item.mapToItem(scroller.contentItem, 0, 0)
        scroller.contentX = scrollTo(scroller.contentX, at.x, item.width, scroller.width, scroller.contentWidth)
        scroller.contentY = scrollTo(scroller.contentY, at.y, item.height, scroller.height, scroller.contentHeight)
    }
    // The least scroll from `offset` that shows `start` to `start` + `size` in `view` of `content`.
    function scrollTo(offset, start, size, view, content) {
        let next = Math.max(offset, start + size + 8 - view)
        next = Math.min(next, start - 8)
        return Math.max(0, Math.min(next, content - view))
    }
    /// Opens a new menu of `menu` under `button`, made with `properties`; it goes once closed.
    function openMenu(menu, button, properties) {
        const opened = menu.createObject(sheet, properties)
        opened.closed.connect(() => opened.destroy())
        opened.popup(button, 0, button.height)
    }

    // A column's menu: its alignment and "Remove column". The grid's menus
    // are made as they open, for the grid and in the theme of that moment: a
    // menu kept in a repeated row would keep the palette it was made with.
    Component {
        id: columnMenu
        Menu {
            id: menu
            required property int column
            objectName: "mobile.table.columnMenu." + (column + 1)
            MenuItem {
                text: "Alignment"
                enabled: false
            }
            Repeater {
                model: sheet.table ? sheet.table.allAlignmentTitles : []
                delegate: MenuItem {
                    required property string modelData
                    required property int index
                    objectName: "mobile.table.align." + (menu.column + 1) + "." + modelData
                    text: modelData
                    checkable: true
                    checked: sheet.table.alignment(menu.column) === index
                    onTriggered: sheet.table.setAlignment(menu.column, index)
                }
            }
            MenuSeparator {}
            MenuItem {
                objectName: "mobile.table.removeColumn." + (menu.column + 1)
                text: "Remove column"
                enabled: sheet.table.columnCount > 1
                onTriggered: sheet.table.removeColumn(menu.column)
            }
        }
    }
    // A row's menu: "Remove row".
    Component {
        id: rowMenu
        Menu {
            id: menu
            required property int row
            MenuItem {
                objectName: "mobile.table.removeRow." + (menu.row + 1)
                text: "Remove row " + (menu.row + 1)
                enabled: sheet.table.rowCount > 1
                onTriggered: sheet.table.removeRow(menu.row)
            }
        }
    }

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

    // Saves as "Insert" or "Save" does; Return breaks a field's line.
    Shortcut {
        sequence: "Ctrl+S"
        enabled: sheet.isOpen && sheet.hasDraft
        onActivated: sheet.table.save()
    }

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
            objectName: "mobile.table.hint"
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            text: "Edit cells directly. Scroll sideways for more columns. Inline Markdown stays in your note."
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
                        id: headerFields
                        model: sheet.table ? sheet.table.headers : []
                        delegate: MobileTableField {
                            id: headerField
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
                            onTabbed: forward => sheet.tab(headerField, index, forward)
                            // The first header has the keyboard as the sheet opens; Tab goes on through the grid.
                            Component.onCompleted: if (index === 0) sheet.keyboardField = headerField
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
                            onClicked: sheet.openMenu(columnMenu, columnButton, {column: index})
                        }
                    }
                }

                // Body rows, each with its menu.
                Repeater {
                    id: bodyRows
                    model: sheet.table ? sheet.table.rows : []
                    delegate: Row {
                        id: bodyRow
                        required property var modelData
                        required property int index
                        readonly property alias cells: cellFields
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
                            onClicked: sheet.openMenu(rowMenu, rowButton, {row: bodyRow.index})
                        }

                        Repeater {
                            id: cellFields
                            model: bodyRow.modelData
                            delegate: MobileTableField {
                                id: cellField
                                required property string modelData
                                required property int index
                                objectName: "mobile.table.cell." + (bodyRow.index + 1) + "." + (index + 1)
                                colors: sheet.colors
                                width: sheet.cellWidth
                                text: modelData
                                placeholderText: "Cell"
                                Accessible.name: "Row " + (bodyRow.index + 1) + ", column " + (index + 1)
                                onTextChanged: sheet.table.setCell(bodyRow.index, index, text)
                                onTabbed: forward => sheet.tab(cellField, (bodyRow.index + 1) * sheet.table.columnCount + index,
                                                               forward)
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
