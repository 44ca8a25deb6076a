import QtQuick
import QtQuick.Controls.Basic as Basic

Basic.TabButton {
    id: control

    contentItem: YelkControlText {
        text: control.text
        font: control.font
        horizontalAlignment: Text.AlignHCenter
        color: control.checked ? control.palette.windowText : control.palette.brightText
    }
}
