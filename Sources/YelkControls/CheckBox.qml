import QtQuick
import QtQuick.Controls.Basic as Basic

Basic.CheckBox {
    id: control

    contentItem: YelkControlText {
        leftPadding: control.indicator && !control.mirrored ? control.indicator.width + control.spacing : 0
        rightPadding: control.indicator && control.mirrored ? control.indicator.width + control.spacing : 0

        text: control.text
        font: control.font
        color: control.palette.windowText
    }
}
