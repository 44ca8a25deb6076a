import QtQuick
import QtQuick.Controls.Basic as Basic

Basic.MenuBarItem {
    id: control

    contentItem: YelkControlText {
        text: control.text
        font: control.font
        color: control.palette.buttonText
    }
}
