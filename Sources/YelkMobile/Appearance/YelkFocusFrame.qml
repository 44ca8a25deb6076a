import QtQuick

// The keyboard's frame round a control: a ring `gap` outside its edge (inside
// it, where `gap` is negative, for a control in a clipped group), shown while
// the control has the keyboard from Tab or other keys, never after a click.
// Put it in the control, or in the control's background.
Rectangle {
    required property Item control
    property real gap: 3
    /// The rounding of the control's own edge; the ring follows it.
    property real controlRadius: 0

    visible: control.visualFocus
    x: -gap
    y: -gap
    z: 1
    width: parent.width + 2 * gap
    height: parent.height + 2 * gap
    radius: Math.max(0, controlRadius + gap)
    color: "transparent"
    border.width: 2
}
