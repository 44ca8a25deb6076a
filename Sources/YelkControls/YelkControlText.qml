import QtQuick

// The text inside a control, as the user or a file wrote it: never read as
// markup and never loading what a tag in it names; cut at its end when the
// control is too narrow.
Text {
    textFormat: Text.PlainText
    elide: Text.ElideRight
    verticalAlignment: Text.AlignVCenter
}
