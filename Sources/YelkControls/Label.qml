import QtQuick
import QtQuick.Controls.Basic as Basic

Basic.Label {
    textFormat: Text.PlainText
}
