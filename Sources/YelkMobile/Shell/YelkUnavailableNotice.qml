import QtQuick
import QtQuick.Controls
import YelkMobile

// A notice in place of content that is not there: a symbol, a title and a
// description, centred in the space it is given, and below them whatever
// actions it is given (the way on, when there is one).
Item {
    id: notice

    property string title
    property string systemImage
    property string description
    property var colors
    default property alias actions: actionColumn.data

    Accessible.role: Accessible.StaticText
    Accessible.name: notice.title

    // Centred while it fits; else it scrolls, so every action stays in reach.
    Flickable {
        objectName: notice.objectName + ".scroller"
        anchors.fill: parent
        contentWidth: width
        contentHeight: Math.max(height, content.height + 48)
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: ScrollBar {
            policy: content.height + 48 > notice.height ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff
        }

        Column {
            id: content
            x: (parent.width - width) / 2
            y: Math.max(24, (notice.height - height) / 2)
            width: Math.min(notice.width - 48, 420)
            spacing: 10

            YelkSymbol {
                objectName: notice.objectName + ".image"
                anchors.horizontalCenter: parent.horizontalCenter
                name: notice.systemImage
                size: 44
                color: notice.colors.secondary
                Accessible.ignored: true
            }
            Label {
                objectName: notice.objectName + ".title"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: notice.title
                color: notice.colors.ink
                font.pixelSize: 22
                font.bold: true
            }
            Label {
                objectName: notice.objectName + ".description"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: notice.description
                color: notice.colors.secondary
                font.pixelSize: 15
            }
            Column {
                id: actionColumn
                width: parent.width
                topPadding: children.length > 0 ? 8 : 0
                spacing: 8
            }
        }
    }
}
