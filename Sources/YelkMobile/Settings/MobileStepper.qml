import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import YelkMobile

// A labelled stepper row: the label, wrapping, then a compact pair of "−"
// and "+" segments joined in one rounded frame. Each segment is disabled
// where its step would leave the stepper's range; what a step does is the
// owner's.
RowLayout {
    id: stepper

    property var colors
    property alias label: label.text
    /// The object name of the label; the segments are named by the owner.
    property alias labelName: label.objectName
    property alias decrementName: decrement.objectName
    property alias incrementName: increment.objectName
    /// What a screen reader says for each segment.
    property string decrementLabel
    property string incrementLabel
    property bool canDecrement: true
    property bool canIncrement: true

    signal decremented()
    signal incremented()

    spacing: 12

    component Segment: AbstractButton {
        id: segment
        implicitWidth: 46
        implicitHeight: 34
        focusPolicy: Qt.TabFocus
        Accessible.role: Accessible.Button
        background: Rectangle {
            color: segment.pressed ? stepper.colors.selected : "transparent"
            YelkFocusFrame {
                control: segment
                gap: -2
                controlRadius: 8
                border.color: stepper.colors.accent
            }
        }
        contentItem: Label {
            text: segment.text
            color: stepper.colors.ink
            opacity: segment.enabled ? 1 : 0.3
            font.pixelSize: 20
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
    }

    Label {
        id: label
        Layout.fillWidth: true
        Layout.fillHeight: true
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.Wrap
        color: stepper.colors.ink
    }
    Rectangle {
        Layout.alignment: Qt.AlignVCenter
        implicitWidth: segments.implicitWidth + 2
        implicitHeight: segments.implicitHeight + 2
        radius: 9
        color: stepper.colors.canvas
        border.color: stepper.colors.divider
        clip: true

        Row {
            id: segments
            x: 1
            y: 1
            Segment {
                id: decrement
                text: "−"
                Accessible.name: stepper.decrementLabel
                enabled: stepper.canDecrement
                onClicked: stepper.decremented()
            }
            Rectangle {
                width: 1
                height: 18
                anchors.verticalCenter: parent.verticalCenter
                color: stepper.colors.divider
            }
            Segment {
                id: increment
                text: "+"
                Accessible.name: stepper.incrementLabel
                enabled: stepper.canIncrement
                onClicked: stepper.incremented()
            }
        }
    }
}
