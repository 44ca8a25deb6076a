import QtQuick
import QtQuick.Controls

// One row of a list of choices: it takes the keyboard in turn (Tab), and
// Return, Enter or Space on it chooses it, as a click does (Return and Enter
// press every focused control as Space does, see YelkButtonKeys).
ItemDelegate {
    id: row

    focusPolicy: Qt.StrongFocus
}
