import QtQuick
import QtQuick.Controls
import YelkMobile

// One of the controller's messages in an alert with "OK", open exactly while
// the message holds text (from the window's first frame on): a message taken
// back while its alert is up (a restore's end takes back what closing the
// damaged library said) closes the alert, which is never up without text.
// Its message and button are named after the alert.
YelkAlert {
    id: alert

    property string message

    title: "Something needs your attention"

    Label {
        objectName: alert.objectName + "Message"
        width: alert.alertWidth - alert.leftPadding - alert.rightPadding
        wrapMode: Text.Wrap
        text: alert.message
    }
    buttons: Button {
        objectName: alert.objectName + "OK"
        text: "OK"
        DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
    }
    onMessageChanged: message !== "" ? open() : close()
    Component.onCompleted: if (message !== "") open()
}
