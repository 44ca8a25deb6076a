import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// One section of the Settings form: an optional title exactly as written,
// then its rows on the list colour.
ColumnLayout {
    id: section

    property string title
    property var colors
    default property alias rows: body.data

    spacing: 6

    Label {
        visible: section.title.length > 0
        Layout.fillWidth: true
        Layout.leftMargin: 4
        text: section.title
        wrapMode: Text.Wrap
        color: section.colors.ink
        font.pixelSize: 13
        font.weight: Font.DemiBold
        Accessible.role: Accessible.Heading
    }
    Rectangle {
        Layout.fillWidth: true
        implicitHeight: body.implicitHeight + 24
        radius: 10
        color: section.colors.list
        ColumnLayout {
            id: body
            anchors { left: parent.left; right: parent.right; top: parent.top; margins: 12 }
            spacing: 10
        }
    }
}
