import QtQuick
import QtQuick.Controls.Basic as Basic

Basic.TextArea {
    textFormat: TextEdit.PlainText
}
