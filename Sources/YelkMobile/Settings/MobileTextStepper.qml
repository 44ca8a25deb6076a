import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import YelkMobile

// The text-size stepper: whole steps from the stored size, each button
// disabled where its step would leave 15 to 28; the label shows the stored
// size's whole points as it is, in range or not.
RowLayout {
    id: stepper

    property real value
    property var colors

    signal stepped(real value)

    spacing: 8

    Label {
        objectName: "mobile.text-size.label"
        Layout.fillWidth: true
        text: MobileSettings.textSizeLabel(stepper.value)
        wrapMode: Text.Wrap
        color: stepper.colors.ink
    }
    Button {
        palette.button: stepper.colors.canvas
        palette.buttonText: stepper.colors.ink
        objectName: "mobile.text-size.decrement"
        text: "−"
        Accessible.name: "Decrease text size"
        enabled: MobileSettings.canStep(stepper.value, -1)
        onClicked: stepper.stepped(MobileSettings.step(stepper.value, -1))
    }
    Button {
        palette.button: stepper.colors.canvas
        palette.buttonText: stepper.colors.ink
        objectName: "mobile.text-size.increment"
        text: "+"
        Accessible.name: "Increase text size"
        enabled: MobileSettings.canStep(stepper.value, 1)
        onClicked: stepper.stepped(MobileSettings.step(stepper.value, 1))
    }
}
