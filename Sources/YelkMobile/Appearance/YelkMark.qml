import QtQuick

// The brand mark, drawn in a square of `size` by `size` in fixed colours: two
// round ears behind a rounded face with two upright eyes and a small nose.
Item {
    id: mark

    property real size: 36

    readonly property color foreground: "#62694F"
    readonly property color feature: "#EEEDE6"

    width: size
    height: size
    Accessible.ignored: true

    Rectangle {  // left ear
        x: mark.size * 0.055
        y: mark.size * 0.085
        width: mark.size * 0.35
        height: width
        radius: width / 2
        color: mark.foreground
    }
    Rectangle {  // right ear
        x: mark.size * 0.595
        y: mark.size * 0.085
        width: mark.size * 0.35
        height: width
        radius: width / 2
        color: mark.foreground
    }
    Rectangle {  // face
        x: mark.size * 0.075
        y: mark.size * 0.1
        width: mark.size * 0.85
        height: mark.size * 0.8
        radius: mark.size * 0.3
        color: mark.foreground
    }
    Repeater {  // eyes: 0.2 apart, the pair raised a little above the centre
        model: 2
        Rectangle {
            required property int index
            x: mark.size * (0.345 + index * 0.255)
            y: mark.size * 0.435
            width: mark.size * 0.055
            height: mark.size * 0.08
            radius: width / 2
            color: mark.feature
        }
    }
    Rectangle {  // nose: a circle squeezed to an ellipse 0.1 wide and 0.065 high
        x: mark.size * 0.45
        y: mark.size * 0.57
        width: mark.size * 0.1
        height: width
        radius: width / 2
        color: mark.feature
        transform: Scale {
            origin.y: mark.size * 0.05
            yScale: 0.65
        }
    }
}
