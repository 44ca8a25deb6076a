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

    Button {
        id: cancelButton
        objectName: bar.cancelName
        anchors { left: parent.left; verticalCenter: parent.verticalCenter }
        text: "Cancel"
        focusPolicy: Qt.NoFocus
        // As wide as its label: the style's minimum width would push the label aside.
        implicitWidth: implicitContentWidth + leftPadding + rightPadding
        implicitHeight: Math.max(44, implicitContentHeight + topPadding + bottomPadding)
        background: Item {}
        onClicked: bar.cancel()
        contentItem: Label {
            text: cancelButton.text
            color: bar.colors.accent
            opacity: cancelButton.pressed ? 0.5 : 1
            font.pixelSize: 15
            verticalAlignment: Text.AlignVCenter
        }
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
    Button {
        id: confirmButton
        objectName: bar.confirmName
        anchors { right: parent.right; verticalCenter: parent.verticalCenter }
        visible: bar.confirmText !== ""
        text: bar.confirmText
        focusPolicy: Qt.NoFocus
        // As wide as its label: the style's minimum width would push the label aside.
        implicitWidth: implicitContentWidth + leftPadding + rightPadding
        implicitHeight: Math.max(44, implicitContentHeight + topPadding + bottomPadding)
        background: Item {}
        enabled: bar.confirmEnabled
        onClicked: bar.confirm()
        contentItem: Label {
            text: confirmButton.text
            color: bar.colors.accent
            opacity: !confirmButton.enabled ? 0.4 : confirmButton.pressed ? 0.5 : 1
            font.pixelSize: 15
            font.weight: Font.DemiBold
            verticalAlignment: Text.AlignVCenter
        }
    }
}
