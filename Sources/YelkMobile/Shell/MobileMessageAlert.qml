import QtQuick
import QtQuick.Controls
import YelkMobile

// One of the controller's messages in an alert with "OK", open exactly while
// the message holds text (from the window's first frame on): a message taken
// back while its alert is up (a restore's end takes back what closing the
// damaged library said) closes the alert, which is never up without text.
// A message that comes while the user writes in a text of the window or of a
// sheet (a save the app made by itself failing, a check finding something)
// takes no key from it: it shows in a banner in `bannerArea` instead, until
// "OK" there dismisses it. Its message and button are named after the alert, and the
// banner's parts after the banner ("<name>Banner").
YelkAlert {
    id: alert

    property string message
    /// Where the banner shows; none: the message always shows in the alert.
    property Item bannerArea: null
    /// The message shows in the banner rather than in the alert.
    property bool inBanner: false

    /// "OK" in the banner was pressed: the user has seen the message.
    signal bannerDismissed()

    title: "Something needs your attention"

    Label {
        objectName: alert.objectName + "Message"
        width: alert.alertWidth - alert.leftPadding - alert.rightPadding
        wrapMode: Text.Wrap
        text: alert.message
    }
    buttons: Button {
        id: okButton
        objectName: alert.objectName + "OK"
        text: "OK"
        DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
    }
    defaultButton: okButton

    readonly property MobileMessageBanner banner: MobileMessageBanner {
        parent: alert.bannerArea
        objectName: alert.objectName + "Banner"
        width: parent ? parent.width : 0
        visible: alert.inBanner && alert.message !== ""
        colors: alert.colors
        title: alert.title
        message: alert.message
        onDismissed: {
            alert.inBanner = false
            alert.bannerDismissed()
        }
    }

    /// Whether the keyboard is in a text the user may be typing into: the
    /// note's, a field of the window or of a sheet (not the search field
    /// while nothing is typed in it, where the window puts the keyboard when
    /// no note is open).
    function userWrites() {
        const focused = alert.bannerArea ? alert.bannerArea.Window.activeFocusItem : null
        return !!focused && focused.cursorPosition !== undefined && !focused.readOnly && focused.untouched !== true
    }
    function follow() {
        if (message === "") {
            inBanner = false
            close()
        } else if (!visible && !inBanner) {
            if (userWrites())
                inBanner = true
            else
                open()
        }
    }
    onMessageChanged: follow()
    Component.onCompleted: follow()
}
