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

    Column {
        anchors.centerIn: parent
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
