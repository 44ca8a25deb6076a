import QtQuick
import QtQuick.Controls

// A sheet's top bar: "Cancel" at the leading end, the title in the middle and
// the sheet's confirmation button, when it has one, at the trailing end. The
// title is centred on the bar while it fits between the buttons that way;
// otherwise it takes the room between them, on two lines if need be.
Item {
    id: bar

    required property var colors
    property string title
    /// The object names of the two buttons.
    property string cancelName
    property string confirmName
    /// The confirmation button's label; none is shown while it is empty.
    property string confirmText
    property bool confirmEnabled: true

    signal cancel()
    signal confirm()

    readonly property real spacing: 8
    readonly property real side: Math.max(cancelButton.width, confirmButton.visible ? confirmButton.width : 0)
    readonly property bool centred: titleWidth.advanceWidth <= width - 2 * (side + spacing)

    implicitHeight: Math.max(cancelButton.implicitHeight, title.implicitHeight)

    TextMetrics {
        id: titleWidth
        font: title.font
        text: bar.title
    }

    // The bar's two buttons: as wide as their label (the style's minimum
    // width would push the label aside). Tab reaches them, in reading order,
    // and draws a frame round the one that has the keyboard; a click leaves
    // the keyboard where it was (in the sheet's field, say).
    component BarButton: Button {
        id: barButton
        property color accent
        property bool bold: false
        focusPolicy: Qt.TabFocus
        implicitWidth: implicitContentWidth + leftPadding + rightPadding
        implicitHeight: Math.max(44, implicitContentHeight + topPadding + bottomPadding)
        background: Item {
            YelkFocusFrame {
                control: barButton
                gap: -4
                controlRadius: 10
                border.color: barButton.accent
            }
        }
        contentItem: Label {
            text: barButton.text
            color: barButton.accent
            opacity: !barButton.enabled ? 0.4 : barButton.pressed ? 0.5 : 1
            font.pixelSize: 15
            font.weight: barButton.bold ? Font.DemiBold : Font.Normal
            verticalAlignment: Text.AlignVCenter
        }
    }

    BarButton {
        id: cancelButton
        objectName: bar.cancelName
        anchors { left: parent.left; verticalCenter: parent.verticalCenter }
        text: "Cancel"
        accent: bar.colors.accent
        onClicked: bar.cancel()
    }
    Label {
        id: title
        anchors.verticalCenter: parent.verticalCenter
        x: bar.centred ? (bar.width - width) / 2 : cancelButton.width + bar.spacing
        width: bar.centred ? Math.ceil(titleWidth.advanceWidth)
                           : bar.width - cancelButton.width - (confirmButton.visible ? confirmButton.width : 0)
                             - 2 * bar.spacing
        horizontalAlignment: Text.AlignHCenter
        text: bar.title
        wrapMode: Text.WordWrap
        maximumLineCount: 2
        elide: Text.ElideRight
        font.pixelSize: 17
        font.weight: Font.DemiBold
        color: bar.colors.ink
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }
    BarButton {
        id: confirmButton
        objectName: bar.confirmName
        anchors { right: parent.right; verticalCenter: parent.verticalCenter }
        visible: bar.confirmText !== ""
        text: bar.confirmText
        bold: true
        accent: bar.colors.accent
        enabled: bar.confirmEnabled
        onClicked: bar.confirm()
    }
}
