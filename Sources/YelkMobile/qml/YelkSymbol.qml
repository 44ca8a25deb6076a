import QtQuick
import QtQuick.Shapes

// A symbol of the app drawn by name in our own line artwork, fitted into the
// item's square and centred; decorative, so assistive tools skip it.
Item {
    id: symbol

    property string name
    property color color: "black"
    property real size: 24

    // Line and filled parts of each symbol on a 24 by 24 grid.
    readonly property var artwork: ({
        "lock.fill": {
            stroke: "M7.5 11 V7.5 A4.5 4.5 0 0 1 16.5 7.5 V11",
            fill: "M5 11 H19 A1.5 1.5 0 0 1 20.5 12.5 V20.5 A1.5 1.5 0 0 1 19 22 H5 A1.5 1.5 0 0 1 3.5 20.5 V12.5 A1.5 1.5 0 0 1 5 11 Z"
        },
        "square.and.pencil": {
            stroke: "M11 4.5 H6 A2 2 0 0 0 4 6.5 V18 A2 2 0 0 0 6 20 H17.5 A2 2 0 0 0 19.5 18 V13 M17.5 3.5 L20.5 6.5 L12 15 L8.5 15.5 L9 12 Z",
            fill: ""
        },
        "externaldrive.badge.exclamationmark": {
            stroke: "M2.5 13 H15 M2.5 13 L5 7 H11 M2.5 13 V18 A1.5 1.5 0 0 0 4 19.5 H15.5 A1.5 1.5 0 0 0 17 18 V15 M6 16.3 H6.1 M18.5 5.2 V8.2 M18.5 10.3 V10.4",
            fill: "",
            ring: "M18.5 2.8 A4.7 4.7 0 1 1 18.49 2.8 Z"
        },
        "square.stack": {
            stroke: "M6.5 4.5 H17.5 A2.5 2.5 0 0 1 20 7 V17 M5.5 8.5 H14.5 A2 2 0 0 1 16.5 10.5 V19.5 A2 2 0 0 1 14.5 21.5 H5.5 A2 2 0 0 1 3.5 19.5 V10.5 A2 2 0 0 1 5.5 8.5 Z",
            fill: ""
        },
        "number": {
            stroke: "M9.5 3.5 L7.5 20.5 M16.5 3.5 L14.5 20.5 M4.5 8.5 H20 M4 15.5 H19.5",
            fill: ""
        },
        "slider.horizontal.3": {
            stroke: "M3 6 H21 M3 12 H21 M3 18 H21",
            fill: "M10.3 6 A2.3 2.3 0 1 1 5.7 6 A2.3 2.3 0 1 1 10.3 6 Z M18.3 12 A2.3 2.3 0 1 1 13.7 12 A2.3 2.3 0 1 1 18.3 12 Z M12.3 18 A2.3 2.3 0 1 1 7.7 18 A2.3 2.3 0 1 1 12.3 18 Z"
        },
        "chevron.left": {
            stroke: "M15 4.5 L7.5 12 L15 19.5",
            fill: ""
        }
    })
    readonly property var parts: artwork[name] || { stroke: "", fill: "" }
    readonly property real scaleFactor: Math.min(width, height) / 24

    width: size
    height: size
    Accessible.ignored: true

    Shape {
        x: (symbol.width - 24 * symbol.scaleFactor) / 2
        y: (symbol.height - 24 * symbol.scaleFactor) / 2
        width: 24
        height: 24
        scale: symbol.scaleFactor
        transformOrigin: Item.TopLeft
        antialiasing: true

        ShapePath {
            strokeColor: symbol.color
            strokeWidth: 1.8
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            joinStyle: ShapePath.RoundJoin
            PathSvg { path: symbol.parts.stroke + (symbol.parts.ring ? " " + symbol.parts.ring : "") }
        }
        ShapePath {
            strokeColor: "transparent"
            strokeWidth: 0
            fillColor: symbol.color
            PathSvg { path: symbol.parts.fill || "M0 0" }
        }
    }
}
