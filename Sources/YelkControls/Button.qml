import QtQuick
import QtQuick.Controls.Basic as Basic

Basic.Button {
    id: control

    contentItem: YelkControlText {
        text: control.text
        font: control.font
        horizontalAlignment: Text.AlignHCenter
        color: control.checked || control.highlighted ? control.palette.brightText
             : control.flat && !control.down ? (control.visualFocus ? control.palette.highlight : control.palette.windowText)
             : control.palette.buttonText
    }
}
