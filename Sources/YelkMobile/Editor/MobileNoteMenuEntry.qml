import QtQuick
import QtQuick.Controls
import YelkMobile

// One entry of the note actions menu, titled as the note screen's menu rules
// give it for the note's state and hidden while they leave it out.
MobileSymbolMenuItem {
    id: item

    property MobileNoteView view
    property string entryID
    property var colors
    readonly property var entry: view ? view.menu[entryID] : undefined

    shown: !!entry
    text: entry ? entry.title : ""
    symbol: entry ? entry.symbol : ""
    tint: entry && entry.destructive && colors ? colors.failure : item.palette.windowText
}
