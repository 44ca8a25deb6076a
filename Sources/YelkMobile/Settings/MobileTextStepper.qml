import QtQuick
import YelkMobile

// The text-size stepper: whole steps from the stored size, each segment
// disabled where its step would leave 15 to 28; the label shows the stored
// size's whole points as it is, in range or not.
MobileStepper {
    id: stepper

    property real value

    signal stepped(real value)

    label: MobileSettings.textSizeLabel(value)
    labelName: "mobile.text-size.label"
    decrementName: "mobile.text-size.decrement"
    incrementName: "mobile.text-size.increment"
    decrementLabel: "Decrease text size"
    incrementLabel: "Increase text size"
    canDecrement: MobileSettings.canStep(value, -1)
    canIncrement: MobileSettings.canStep(value, 1)
    onDecremented: stepped(MobileSettings.step(value, -1))
    onIncremented: stepped(MobileSettings.step(value, 1))
}
