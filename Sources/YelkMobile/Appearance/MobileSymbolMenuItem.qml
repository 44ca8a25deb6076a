import QtQuick
import QtQuick.Controls
import YelkMobile

// A menu item showing its title with a symbol after it. One the menu leaves
// out (`shown` false) takes no room and is passed over by the arrow keys.
MenuItem {
    id: item

    /// Whether the item is in the menu.
    property bool shown: true
    property string symbol
    // The colour of the title and the symbol.
    property color tint: item.palette.windowText

    visible: shown
    // The menu's arrow keys pass over disabled items only.
    enabled: shown
    height: shown ? implicitHeight : 0
    leftPadding: 12
    rightPadding: 12
    contentItem: Item {
        implicitWidth: label.implicitWidth + 40
        implicitHeight: Math.max(label.implicitHeight, 20)
        Label {
            id: label
            anchors.verticalCenter: parent.verticalCenter
            text: item.text
            color: item.tint
            opacity: item.enabled ? 1 : 0.4
        }
        YelkSymbol {
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            name: item.symbol
            size: 17
            color: item.tint
            opacity: item.enabled ? 1 : 0.4
        }
    }
}
