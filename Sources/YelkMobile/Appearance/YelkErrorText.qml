import QtQuick
import QtQuick.Controls

// A failure shown in a sheet: the system's red, lighter on dark themes so
// that it stays readable; present only while there is a message.
Label {
    required property var colors

    visible: text !== ""
    wrapMode: Text.Wrap
    color: colors.dark ? "#ff6961" : "#d70015"
    font.pixelSize: 14
}
