import QtQuick
import QtQuick.Controls

// Whether the popup `target` is open: from its opened() until it begins to
// close. A popup's own `opened` and `visible` follow what the window shows:
// one opened while the window's layer of popups is hidden (under the privacy
// cover, as at a start) reads false then, and nothing tells again once the
// layer shows, so whatever follows them (its Return key) would stay off.
Connections {
    property bool isOpen: false

    function onOpened() { isOpen = true }
    function onAboutToHide() { isOpen = false }
}
