import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import YelkMobile

// What a running library operation shows where it was started: what runs,
// and a bar of how far it has come, or a bar that keeps moving where the
// work has no measure.
Rectangle {
    id: banner

    property var colors
    // What runs ("Restoring backup…").
    property string label
    // How far it has come, 0 to 1; negative without a measure.
    property real progress: -1
    // A second line under the label; empty for none.
    property string detail

    implicitWidth: 320
    implicitHeight: content.implicitHeight + 20
    color: colors ? colors.list : "white"
    Accessible.role: Accessible.ProgressBar
    Accessible.name: label
    Accessible.description: progress >= 0 ? Math.round(progress * 100) + "%" : ""

    ColumnLayout {
        id: content
        anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter; margins: 14 }
        spacing: 8

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Label {
                objectName: "busy.label"
                Layout.fillWidth: true
                text: banner.label
                elide: Text.ElideRight
                color: banner.colors ? banner.colors.ink : "black"
                font.pixelSize: 14
                font.weight: Font.DemiBold
            }
            Label {
                objectName: "busy.percent"
                visible: banner.progress >= 0
                text: Math.round(banner.progress * 100) + "%"
                color: banner.colors ? banner.colors.secondary : "gray"
                font.pixelSize: 13
            }
        }

        ProgressBar {
            id: bar
            objectName: "busy.bar"
            Layout.fillWidth: true
            from: 0
            to: 1
            value: Math.max(0, banner.progress)
            indeterminate: banner.progress < 0
            background: Rectangle {
                implicitHeight: 6
                radius: 3
                color: banner.colors ? banner.colors.divider : "#dddddd"
            }
            contentItem: Item {
                implicitHeight: 6
                clip: true
                Rectangle {
                    objectName: "busy.fill"
                    visible: !bar.indeterminate
                    radius: 3
                    height: parent.height
                    width: bar.visualPosition * parent.width
                    color: banner.colors ? banner.colors.accent : "steelblue"
                }
                // Without a measure a segment keeps crossing the track.
                Rectangle {
                    id: segment
                    visible: bar.indeterminate
                    radius: 3
                    height: parent.height
                    width: parent.width / 3
                    color: banner.colors ? banner.colors.accent : "steelblue"
                    NumberAnimation on x {
                        running: segment.visible && banner.visible
                        loops: Animation.Infinite
                        from: -segment.width
                        to: bar.width
                        duration: 1200
                    }
                }
            }
        }

        Label {
            objectName: "busy.detail"
            visible: banner.detail !== ""
            Layout.fillWidth: true
            text: banner.detail
            wrapMode: Text.Wrap
            color: banner.colors ? banner.colors.secondary : "gray"
            font.pixelSize: 13
        }
    }
}
