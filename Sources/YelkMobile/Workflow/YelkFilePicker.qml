import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import YelkMobile

// The app's file picker: a sheet over the window listing one folder, where
// folders open and files (and packages such as TextBundles) are picked, one
// or several; or, while `saving`, where a new item is named in the folder
// shown; or, with `foldersOnly`, where the folder shown is the one chosen.
// A folder is reached through its items, the way up, a typed path or one of
// the places; the picker starts in the folder used last for its `purpose`.
// Tab reaches every control of it, "Cancel" and the confirmation first;
// Return on a row takes it (see the list). Cancel and Escape pick nothing.
YelkSheet {
    id: sheet

    property var colors
    property string title
    property string acceptLabel: "Open"
    property alias suffixes: listing.suffixes
    property alias packageSuffixes: listing.packageSuffixes
    property alias multiple: listing.multiple
    property alias saving: listing.saving
    property alias foldersOnly: listing.foldersOnly
    /// What the picker is for; the folder used last is remembered per purpose.
    property alias purpose: listing.purpose
    /// The folder of the library whose backup folders are offered among the places.
    property alias backupsOf: listing.backupsOf
    /// The name a save starts with.
    property string saveName
    /// The folder shown when the picker opens, unless one was used last for
    /// the purpose.
    property url startFolder
    readonly property YelkFilePickerModel folderModel: listing

    /// The picked files, as file URLs (while saving, the one item to save).
    signal accepted(var urls)
    signal rejected()

    parent: Overlay.overlay
    width: Math.min(parent ? parent.width - 32 : 560, 560)
    height: Math.min(parent ? parent.height - 64 : 520, 520)
    padding: 0
    // A new item's name while saving; else the list, its first row highlighted.
    keyboardField: saving ? nameField : entries

    property bool accepting: false
    onAboutToShow: {
        accepting = false
        listing.start(startFolder.toString())
        listing.saveName = saveName
    }
    onClosed: {
        if (!accepting)
            rejected()
        listing.show("")
    }
    readonly property bool canAccept: foldersOnly ? listing.folder !== "" && listing.error === ""
                                      : saving ? listing.canSave : listing.pickedCount > 0
    function accept() {
        if (!canAccept)
            return
        const urls = foldersOnly ? [listing.folderUrl()] : saving ? [listing.saveUrl()] : listing.pickedUrls()
        listing.rememberFolder()
        accepting = true
        close()
        accepted(urls)
    }

    YelkFilePickerModel {
        id: listing
    }

    contentItem: ColumnLayout {
        spacing: 0

        // "Cancel", the title and the confirmation on one line, centred on it.
        YelkSheetBar {
            Layout.fillWidth: true
            Layout.margins: 8
            colors: sheet.colors
            title: sheet.title
            cancelName: "filePicker.cancel"
            confirmName: "filePicker.accept"
            confirmText: listing.pickedCount > 1 ? sheet.acceptLabel + " " + listing.pickedCount : sheet.acceptLabel
            confirmEnabled: sheet.canAccept
            onCancel: sheet.close()
            onConfirm: sheet.accept()
        }

        // The name of the item to save.
        TextField {
            id: nameField
            objectName: "filePicker.name"
            visible: sheet.saving
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.bottomMargin: 8
            placeholderText: "Name"
            Accessible.name: "Save As"
            text: listing.saveName
            onTextEdited: listing.saveName = text
            onAccepted: sheet.accept()
        }

        // The folder shown, with the way up; a path typed here and
        // confirmed with Enter is shown instead.
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: pathRow.implicitHeight + 12
            color: sheet.colors.list
            RowLayout {
                id: pathRow
                anchors.fill: parent
                anchors.leftMargin: 8
                anchors.rightMargin: 16
                spacing: 6
                MobileSymbolButton {
                    objectName: "filePicker.up"
                    symbol: "chevron.left"
                    size: 18
                    color: sheet.colors.accent
                    enabled: listing.canGoUp
                    opacity: enabled ? 1 : 0.4
                    Accessible.name: "Enclosing folder"
                    onClicked: listing.goUp()
                }
                TextField {
                    id: pathField
                    objectName: "filePicker.path"
                    Layout.fillWidth: true
                    Accessible.name: "Folder path"
                    placeholderText: "Folder path"
                    text: listing.folder
                    selectByMouse: true
                    inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
                    font.pixelSize: 13
                    color: sheet.colors.ink
                    background: Rectangle {
                        radius: 6
                        color: sheet.colors.canvas
                        border.width: pathField.activeFocus ? 2 : 1
                        border.color: pathField.activeFocus ? sheet.colors.accent : sheet.colors.divider
                    }
                    onAccepted: {
                        if (listing.goTo(text))
                            entries.forceActiveFocus()
                    }
                    // Shown again after the folder changed, whatever was
                    // typed, scrolled to its end: the folder's own name.
                    Connections {
                        target: listing
                        function onFolderChanged() {
                            pathField.text = listing.folder
                            pathField.cursorPosition = pathField.length
                        }
                    }
                }
            }
        }
        Label {
            objectName: "filePicker.pathError"
            visible: listing.pathError !== ""
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.topMargin: 4
            text: listing.pathError
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 13
            color: sheet.colors.failure
        }

        // The usual places of the desktop, a library's backup folders and the folder used last.
        Flow {
            objectName: "filePicker.places"
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            Layout.topMargin: 8
            Layout.bottomMargin: 8
            spacing: 6
            Repeater {
                model: listing.places
                delegate: Button {
                    id: placeButton
                    required property var modelData
                    objectName: "filePicker.place." + modelData.name
                    text: modelData.name
                    Accessible.name: modelData.name
                    Accessible.description: modelData.path
                    flat: true
                    padding: 6
                    leftPadding: 10
                    rightPadding: 10
                    readonly property bool current: modelData.path === listing.folder
                    onClicked: listing.show(modelData.path)
                    background: Rectangle {
                        radius: height / 2
                        color: placeButton.current || placeButton.down ? sheet.colors.selected : sheet.colors.list
                        border.width: placeButton.visualFocus ? 2 : 1
                        border.color: placeButton.visualFocus ? sheet.colors.accent : sheet.colors.divider
                    }
                    contentItem: RowLayout {
                        spacing: 5
                        YelkSymbol {
                            name: placeButton.modelData.symbol
                            size: 14
                            color: sheet.colors.accent
                        }
                        Label {
                            text: placeButton.text
                            font.pixelSize: 13
                            color: sheet.colors.ink
                        }
                    }
                }
            }
        }

        ListView {
            id: entries
            objectName: "filePicker.entries"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: listing
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}
            // Up and Down move the highlight (the list's own keys); Space
            // on it does what a click on the row does (a file is marked or
            // unmarked, a folder opens). Return and Enter take the row: a
            // folder opens, a file is picked with those marked and the
            // picker is done, a file while saving names the item to save
            // and the keyboard goes to its name, where Return saves.
            activeFocusOnTab: true
            keyNavigationEnabled: true
            function chooseCurrent() {
                if (currentIndex >= 0)
                    listing.choose(currentIndex)
            }
            function takeCurrent() {
                if (!currentItem)
                    return
                if (currentItem.isFolder) {
                    listing.choose(currentIndex)
                } else if (sheet.saving) {
                    listing.choose(currentIndex)
                    nameField.forceActiveFocus(Qt.TabFocusReason)
                } else {
                    if (!currentItem.picked)
                        listing.choose(currentIndex)
                    sheet.accept()
                }
            }
            Keys.onReturnPressed: takeCurrent()
            Keys.onEnterPressed: takeCurrent()
            Keys.onSpacePressed: chooseCurrent()
            // Each folder shown starts highlighted on its first row.
            Connections {
                target: listing
                function onFolderChanged() {
                    entries.currentIndex = entries.count > 0 ? 0 : -1
                    entries.positionViewAtBeginning()
                }
            }
            onCountChanged: if (currentIndex < 0 && count > 0) currentIndex = 0

            delegate: ItemDelegate {
                id: entry
                required property int index
                required property string name
                required property bool isFolder
                required property string detail
                required property bool picked
                required property string made
                // When a file was made and its size: on a line of its own,
                // whole, however much of the name is cut.
                readonly property string about: [made, detail].filter(part => part !== "").join(" \u00b7 ")
                objectName: "filePicker.entry." + name
                width: ListView.view.width
                height: isFolder ? 44 : Math.max(44, implicitContentHeight + 14)
                topPadding: 7
                bottomPadding: 7
                Accessible.name: name
                Accessible.description: about
                Accessible.checkable: !isFolder && !sheet.saving
                Accessible.checked: picked
                // The list keeps the keyboard; a click moves its highlight here.
                focusPolicy: Qt.NoFocus
                highlighted: ListView.isCurrentItem && entries.activeFocus
                onClicked: {
                    entries.currentIndex = index
                    listing.choose(index)
                }
                background: Rectangle {
                    color: entry.picked ? sheet.colors.textSelection
                         : entry.down || entry.highlighted ? sheet.colors.list : "transparent"
                    border.width: entry.highlighted ? 2 : 0
                    border.color: sheet.colors.accent
                }
                contentItem: RowLayout {
                    spacing: 10
                    // A file's pick mark; folders leave the place empty.
                    Item {
                        implicitWidth: 20
                        implicitHeight: 20
                        YelkSymbol {
                            anchors.centerIn: parent
                            visible: entry.picked
                            name: "checkmark.circle"
                            size: 20
                            color: sheet.colors.accent
                        }
                        Rectangle {
                            anchors.centerIn: parent
                            visible: !entry.isFolder && !entry.picked && !sheet.saving
                            width: 18
                            height: 18
                            radius: 9
                            color: "transparent"
                            border.width: 1.5
                            border.color: sheet.colors.secondary
                        }
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        Label {
                            Layout.fillWidth: true
                            text: entry.name
                            textFormat: Text.PlainText
                            elide: Text.ElideMiddle
                            font.pixelSize: 15
                            color: sheet.colors.ink
                        }
                        Label {
                            objectName: "filePicker.about." + entry.name
                            Layout.fillWidth: true
                            visible: !entry.isFolder && entry.about !== ""
                            text: entry.about
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            font.pixelSize: 12
                            color: sheet.colors.secondary
                        }
                    }
                    YelkSymbol {
                        visible: entry.isFolder
                        name: "chevron.right"
                        size: 16
                        color: sheet.colors.secondary
                    }
                }
            }

            Label {
                objectName: "filePicker.empty"
                anchors.centerIn: parent
                width: parent.width - 48
                visible: entries.count === 0
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: listing.error !== "" ? listing.error : sheet.saving || sheet.foldersOnly ? "" : "No files to pick here."
                font.pixelSize: 14
                color: sheet.colors.secondary
            }
        }
    }
}
