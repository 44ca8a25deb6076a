import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import YelkMobile

// The "Note history" sheet: the note's stored versions in a strip, newest
// first, the chosen one compared with the present text (line counts and
// either text in full) and "Restore this version". It is open while `shown`;
// "Done", Escape, a restore and locking the note close it, and it keeps no
// text once closed.
YelkSheet {
    id: sheet
    objectName: "history.sheet"

    property var library
    property string noteID
    property var colors
    property bool shown: false
    readonly property YelkHistoryView history: history

    parent: Overlay.overlay
    width: Math.min(parent ? parent.width - 32 : 760, 760)
    height: Math.min(parent ? parent.height - 48 : 640, 640)
    padding: 0
    escapeAction: function () { history.done() }

    // `color` at opacity `opacity`.
    function faint(color, opacity) { return Qt.rgba(color.r, color.g, color.b, opacity) }

    onShownChanged: {
        if (shown && !opened) open()
        else if (!shown && visible) close()
    }
    onAboutToShow: history.appeared()
    onClosed: history.disappeared()

    YelkHistoryView {
        id: history
        library: sheet.library
        noteID: sheet.noteID
        locked: sheet.library ? sheet.library.isLocked : false
        onDismissRequested: sheet.close()
    }

    background: YelkSheetBackground { colors: sheet.colors }

    contentItem: ColumnLayout {
        spacing: 0

        YelkSheetHeader {
            objectName: "history.header"
            Layout.fillWidth: true
            title: "Note history"
            colors: sheet.colors
            doneName: "history.done"
            onDone: history.done()
        }

        YelkUnavailableNotice {
            objectName: "history.locked"
            visible: history.locked
            Layout.fillWidth: true
            Layout.fillHeight: true
            colors: sheet.colors
            title: "Unlock this note first"
            systemImage: "lock"
            description: "Version contents stay private until the note is unlocked."
        }
        YelkUnavailableNotice {
            objectName: "history.empty"
            visible: !history.locked && history.count === 0 && !history.historyUnreadable
            Layout.fillWidth: true
            Layout.fillHeight: true
            colors: sheet.colors
            title: "A fresh page"
            systemImage: "clock.arrow.circlepath"
            description: "Earlier versions appear here as you edit. Yelk groups nearby edits to keep history useful."
        }
        // No version listed because the history could not be read: never the
        // fresh page, which would say there is none. What could not be read
        // is said below.
        YelkUnavailableNotice {
            objectName: "history.cannotRead"
            visible: !history.locked && history.count === 0 && history.historyUnreadable
            Layout.fillWidth: true
            Layout.fillHeight: true
            colors: sheet.colors
            title: "Earlier versions can\u2019t be read"
            systemImage: "clock.arrow.circlepath"
            description: "This note\u2019s history is kept in a part of your library\u2019s file that Yelk "
                         + "couldn\u2019t read. The note itself is as you left it."
        }

        // The version strip: one button per version, newest at the leading end.
        ListView {
            id: strip
            objectName: "history.versions"
            visible: !history.locked && history.count > 0
            Layout.fillWidth: true
            Layout.margins: 16
            Layout.bottomMargin: 8
            implicitHeight: contentItem.childrenRect.height + 14
            orientation: ListView.Horizontal
            spacing: 12
            clip: true
            model: history
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.horizontal: ScrollBar { policy: ScrollBar.AlwaysOn }

            delegate: AbstractButton {
                id: version
                required property int index
                required property string identifier
                required property string date
                required property string reason
                required property string attachments
                required property bool selected
                required property string accessibleName
                required property string accessibleValue

                objectName: identifier
                focusPolicy: Qt.StrongFocus
                padding: 12
                onClicked: history.choose(index)
                Accessible.role: Accessible.Button
                Accessible.name: accessibleName
                Accessible.description: accessibleValue
                Accessible.selected: selected
                Accessible.onPressAction: history.choose(index)

                background: Rectangle {
                    radius: 10
                    color: version.selected ? sheet.faint(sheet.colors.accent, 0.15)
                                            : sheet.faint(sheet.colors.secondary, 0.06)
                    border.width: version.visualFocus ? 2 : 0
                    border.color: sheet.colors.accent
                }
                contentItem: Column {
                    spacing: 4
                    Label {
                        text: version.date
                        font.pixelSize: 16
                        font.bold: true
                        color: sheet.colors.ink
                    }
                    Label {
                        text: version.reason
                        font.pixelSize: 12
                        color: sheet.colors.secondary
                    }
                    Row {
                        visible: version.attachments !== ""
                        spacing: 4
                        YelkSymbol {
                            anchors.verticalCenter: parent.verticalCenter
                            name: "paperclip"
                            size: 13
                            color: sheet.colors.ink
                        }
                        Label {
                            text: version.attachments
                            font.pixelSize: 11
                            color: sheet.colors.ink
                        }
                    }
                }
            }
        }

        // Versions stored damaged, which the strip leaves out (under the
        // fresh page when none is left).
        Label {
            objectName: "history.unreadable"
            visible: !history.locked && history.unreadableNotice !== ""
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.bottomMargin: 8
            wrapMode: Text.Wrap
            text: history.unreadableNotice
            color: sheet.colors.secondary
            font.pixelSize: 12
        }

        // The comparison: the line counts and which text to read.
        RowLayout {
            objectName: "history.summaryRow"
            visible: !history.locked && history.count > 0 && history.hasComparison
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            spacing: 8
            Label {
                objectName: "history.summary"
                text: history.summary
                font.pixelSize: 12
                color: sheet.colors.secondary
                Accessible.name: history.spokenSummary
            }
            Item {
                Layout.fillWidth: true
                Layout.preferredWidth: 0
            }
            // The segmented "Show" picker, at most 300 wide, at the trailing end.
            RowLayout {
                objectName: "history.show"
                Layout.fillWidth: true
                Layout.preferredWidth: 300
                Layout.maximumWidth: 300
                spacing: 0
                Accessible.role: Accessible.PageTabList
                Accessible.name: "Show"
                Repeater {
                    model: [
                        { "name": "history.showEarlier", "title": "Earlier version", "current": false },
                        { "name": "history.showCurrent", "title": "Current note", "current": true }
                    ]
                    delegate: AbstractButton {
                        id: segment
                        required property var modelData
                        readonly property bool chosen: history.showCurrent === modelData.current
                        objectName: modelData.name
                        Layout.fillWidth: true
                        Layout.preferredWidth: 150
                        implicitHeight: 30
                        text: modelData.title
                        checkable: true
                        checked: chosen
                        Accessible.role: Accessible.PageTab
                        Accessible.name: text
                        Accessible.selected: chosen
                        onClicked: history.showCurrent = modelData.current
                        background: Rectangle {
                            radius: 7
                            color: segment.chosen ? sheet.colors.selected : sheet.faint(sheet.colors.secondary, 0.1)
                            border.width: segment.chosen ? 1 : 0
                            border.color: sheet.colors.divider
                        }
                        contentItem: Label {
                            text: segment.text
                            font.pixelSize: 13
                            font.weight: segment.chosen ? Font.DemiBold : Font.Normal
                            color: sheet.colors.ink
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                            elide: Text.ElideRight
                        }
                    }
                }
            }
        }

        // The chosen text in full, as plain Markdown.
        ScrollView {
            id: sourcePane
            visible: !history.locked && history.count > 0 && history.hasComparison
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.margins: 16
            Layout.bottomMargin: 0
            // The text wraps at the pane's width and scrolls up and down.
            contentWidth: availableWidth
            TextArea {
                objectName: "history-source"
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                textFormat: TextEdit.PlainText
                text: history.source
                font: history.sourceFont
                color: sheet.colors.ink
                selectionColor: sheet.colors.textSelection
                selectedTextColor: sheet.colors.ink
                Accessible.name: history.sourceLabel
                background: Rectangle {
                    radius: 8
                    color: sheet.faint(sheet.colors.secondary, 0.06)
                }
            }
        }
        // A spacer that keeps the strip at the top while nothing is compared.
        Item {
            visible: !history.locked && history.count > 0 && !history.hasComparison
            Layout.fillHeight: true
        }

        RowLayout {
            visible: !history.locked && history.count > 0 && history.hasComparison
            Layout.fillWidth: true
            Layout.margins: 16
            spacing: 8
            Label {
                Layout.fillWidth: true
                text: "Restoring keeps the current note in history."
                wrapMode: Text.Wrap
                font.pixelSize: 12
                color: sheet.colors.secondary
            }
            YelkProminentButton {
                objectName: "history-restore"
                colors: sheet.colors
                text: "Restore this version"
                onClicked: history.restore()
            }
        }

        Label {
            objectName: "history.error"
            visible: history.errorMessage !== ""
            Layout.fillWidth: true
            Layout.margins: 16
            wrapMode: Text.Wrap
            text: history.errorMessage
            color: sheet.colors.failure
            font.pixelSize: 14
        }
    }
}
