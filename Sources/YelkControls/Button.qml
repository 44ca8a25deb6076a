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

    // The keyboard's frame round a filled button (a default or a checked
    // one), whose fill hides the style's own frame: just outside it.
    Rectangle {
        visible: control.visualFocus && (control.highlighted || control.checked) && !control.flat
        x: -3
        y: -3
        width: control.width + 6
        height: control.height + 6
        color: "transparent"
        border.width: 2
        border.color: control.palette.highlight
    }
}
