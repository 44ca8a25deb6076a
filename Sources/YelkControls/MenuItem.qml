import QtQuick
import QtQuick.Controls.Basic as Basic

// A menu's item: its text beside the check mark of a checkable item and
// before the arrow of a submenu.
Basic.MenuItem {
    id: control

    contentItem: YelkControlText {
        readonly property real arrowPadding: control.subMenu && control.arrow ? control.arrow.width + control.spacing : 0
        readonly property real indicatorPadding: control.checkable && control.indicator ? control.indicator.width + control.spacing : 0
        leftPadding: !control.mirrored ? indicatorPadding : arrowPadding
        rightPadding: control.mirrored ? indicatorPadding : arrowPadding

        text: control.text
        font: control.font
        color: control.palette.windowText
    }
}
