import QtQuick

// A sheet's background in the theme's colours: the canvas, rounded, outlined.
Rectangle {
    property var colors

    radius: 12
    color: colors.canvas
    border.color: colors.divider
}
