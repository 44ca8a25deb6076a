import QtQuick
import QtQuick.Controls.Basic as Basic

Basic.ToolButton {
    id: control

    contentItem: YelkControlText {
        text: control.text
        font: control.font
        horizontalAlignment: Text.AlignHCenter
        color: control.visualFocus ? control.palette.highlight : control.palette.buttonText
    }
}
