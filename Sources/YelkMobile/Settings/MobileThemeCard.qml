import QtQuick
import QtQuick.Controls
import YelkMobile

// One theme card of the Settings grid: a miniature in the card's own theme,
// its name and a selection mark, framed in the colours of the theme in use.
AbstractButton {
    id: card

    property var theme
    property bool selected: false
    /// The colours of the theme in use: the frame, label and mark.
    property var activeColors
    property bool compact: false

    readonly property var own: MobileSettings.colorsOf(theme)

    objectName: "mobile.theme." + theme.rawValue
    padding: 10
    Accessible.role: Accessible.Button
    Accessible.name: theme.name
    Accessible.description: selected ? "Selected" : "Not selected"
    Accessible.checkable: true
    Accessible.checked: selected
    /// What a screen reader reads as the value.
    readonly property string accessibleValue: selected ? "Selected" : "Not selected"

    background: Rectangle {
        radius: 12
        color: card.selected ? card.activeColors.selected : card.activeColors.list
        border.width: card.selected ? 2 : 1
        border.color: card.selected ? card.activeColors.accent : card.activeColors.divider
        YelkFocusFrame {
            control: card
            controlRadius: 12
            border.color: card.activeColors.accent
        }
    }

    contentItem: Column {
        spacing: 10

        Rectangle {
            id: miniature
            objectName: card.objectName + ".miniature"
            width: parent.width
            height: card.compact ? 56 : 64
            radius: 9
            color: card.own.canvas
            border.width: 1
            border.color: card.own.divider
            clip: true

            Rectangle {
                x: 1; y: 1
                width: 23; height: parent.height - 2
                radius: 8
                color: card.own.sidebar
                Rectangle { anchors.right: parent.right; width: 9; height: parent.height; color: parent.color }
            }
            Column {
                x: 24 + 13; y: 13
                width: parent.width - x - 13
                spacing: 5
                Rectangle { width: Math.min(56, parent.width); height: 4; radius: 2; color: card.own.ink; opacity: 0.7 }
                Rectangle { width: parent.width; height: 3; radius: 1.5; color: card.own.secondary; opacity: 0.35 }
                Rectangle { width: Math.min(67, parent.width); height: 3; radius: 1.5; color: card.own.secondary; opacity: 0.25 }
            }
        }

        Item {
            width: parent.width
            height: Math.max(nameLabel.implicitHeight, 16)
            Label {
                id: nameLabel
                width: parent.width - 16 - 3
                text: card.theme.name
                wrapMode: Text.Wrap
                font.pixelSize: 12
                font.weight: Font.DemiBold
                color: card.activeColors.ink
            }
            YelkSymbol {
                objectName: card.objectName + ".mark"
                anchors.right: parent.right
                visible: card.selected
                name: "checkmark.circle"
                size: 16
                color: card.activeColors.accent
            }
            Rectangle {
                anchors.right: parent.right
                visible: !card.selected
                width: 16; height: 16
                radius: 8
                color: "transparent"
                border.width: 1.5
                border.color: card.activeColors.secondary
            }
        }
    }
}
