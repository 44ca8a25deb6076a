import QtQuick

// Keeps the item that has the keyboard in view in `flickable`: when Tab (or
// anything else) gives the keyboard to an item in its content that lies
// outside what is shown, the content scrolls just far enough to show it.
Item {
    id: reveal

    required property Flickable flickable
    /// What covers the flickable's lower edge (a tab bar, say).
    property real bottomInset: 0
    property real margin: 16

    Connections {
        target: reveal.flickable.Window.window
        function onActiveFocusItemChanged() { reveal.show(reveal.flickable.Window.activeFocusItem) }
    }

    function show(item) {
        const content = flickable.contentItem
        let inside = false
        for (let up = item; up && !inside; up = up.parent)
            inside = up === content
        if (!inside || item === content)
            return
        const place = item.mapToItem(content, 0, 0, item.width, item.height)
        const shown = flickable.height - bottomInset
        const most = Math.max(0, flickable.contentHeight - flickable.height)
        if (place.y - margin < flickable.contentY)
            flickable.contentY = Math.max(0, place.y - margin)
        else if (place.y + place.height + margin > flickable.contentY + shown)
            flickable.contentY = Math.min(most, place.y + place.height + margin - shown)
    }
}
