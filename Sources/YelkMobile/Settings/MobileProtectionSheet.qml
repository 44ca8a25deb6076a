import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import YelkMobile

// "Protection Changes": settles the pending protection changes one note at a
// time. Shown while `presented`; every way out asks the owner through
// `dismissed`, and none is open while a resolution runs.
YelkSheet {
    id: sheet
    objectName: "mobile.protection-changes"

    property var library
    property var colors
    property bool presented
    readonly property MobileProtectionResolution resolution: resolution
    readonly property var issue: resolution.issue
    readonly property bool hasIssue: issue.id !== undefined

    signal dismissed()

    parent: Overlay.overlay
    width: Math.min(parent ? parent.width - 32 : 560, 560)
    height: Math.min(parent ? parent.height - 64 : 560, 560)
    anchors.centerIn: parent
    padding: 0
    modal: true
    focus: true
    visible: presented
    escapeAction: function () { if (!resolution.working) sheet.dismissed() }
    background: Rectangle {
        radius: 12
        color: sheet.colors.canvas
        border.color: sheet.colors.divider
    }

    onAboutToShow: resolution.start()
    onClosed: {
        resolution.clear()
        sheet.dismissed()
    }

    MobileProtectionResolution {
        id: resolution
        library: sheet.library
        onAllResolved: sheet.dismissed()
        onSelectedIDChanged: {
            localField.clear()
            remoteField.clear()
        }
    }

    contentItem: ColumnLayout {
        spacing: 0

        YelkSheetHeader {
            objectName: "mobile.protection-changes.header"
            Layout.fillWidth: true
            title: "Protection Changes"
            colors: sheet.colors
            doneName: "mobile.protection-changes.done"
            doneEnabled: !resolution.working
            onDone: sheet.dismissed()
        }

        Label {
            objectName: "mobile.protection-changes.resolved"
            visible: !sheet.hasIssue
            Layout.fillWidth: true
            // Takes the room the form leaves, so the message sits under the header.
            Layout.fillHeight: true
            Layout.margins: 20
            verticalAlignment: Text.AlignTop
            text: "All protection changes have been resolved."
            wrapMode: Text.Wrap
            color: sheet.colors.ink
        }

        Flickable {
            visible: sheet.hasIssue
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            contentHeight: form.implicitHeight + 40

            ColumnLayout {
                id: form
                x: 20; y: 20
                width: parent.width - 40
                spacing: 16

                MobileSettingsSection {
                    Layout.fillWidth: true
                    colors: sheet.colors
                    enabled: !resolution.working
                    RowLayout {
                        Layout.fillWidth: true
                        Label { text: "Note"; color: sheet.colors.ink }
                        ComboBox {
                            id: notePicker
                            objectName: "mobile.protection-changes.note"
                            Layout.fillWidth: true
                            Accessible.name: "Note"
                            model: resolution.issues
                            textRole: "title"
                            valueRole: "id"
                            currentIndex: indexOfValue(resolution.issue.id === undefined ? "" : resolution.issue.id)
                            onActivated: resolution.selectedID = currentValue
                        }
                    }
                    Label {
                        Layout.fillWidth: true
                        text: "A note changed protection on another device. Keep the local version and its attachments in History while applying the remote version."
                        wrapMode: Text.Wrap
                        font.pixelSize: 12
                        color: sheet.colors.secondary
                    }
                }

                MobileSettingsSection {
                    Layout.fillWidth: true
                    title: "Confirm protection"
                    colors: sheet.colors
                    enabled: !resolution.working
                    TextField {
                        id: localField
                        objectName: "mobile.protection-changes.local-password"
                        visible: sheet.hasIssue && sheet.issue.localProtected
                        Layout.fillWidth: true
                        placeholderText: "Password for this device’s version"
                        Accessible.name: placeholderText
                        echoMode: TextInput.Password
                        inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhHiddenText
                        onTextChanged: resolution.localPassword = text
                        // Return does what "Keep Both and Apply" does, when that may run.
                        onAccepted: resolution.resolve()
                    }
                    TextField {
                        id: remoteField
                        objectName: "mobile.protection-changes.remote-password"
                        visible: sheet.hasIssue && sheet.issue.remoteProtected
                        Layout.fillWidth: true
                        placeholderText: "Password for the other device’s version"
                        Accessible.name: placeholderText
                        echoMode: TextInput.Password
                        inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhHiddenText
                        onTextChanged: resolution.remotePassword = text
                        // Return does what "Keep Both and Apply" does, when that may run.
                        onAccepted: resolution.resolve()
                    }
                    YelkSwitch {
                        objectName: "mobile.protection-changes.allow-removal"
                        visible: sheet.hasIssue && !sheet.issue.remoteProtected
                        Layout.fillWidth: true
                        text: "Remove protection from this note and its History"
                        colors: sheet.colors
                        checked: resolution.allowRemoval
                        onToggled: { resolution.allowRemoval = checked; checked = Qt.binding(() => resolution.allowRemoval) }
                    }
                    Label {
                        objectName: "mobile.protection-changes.footer"
                        Layout.fillWidth: true
                        text: sheet.hasIssue && sheet.issue.remoteProtected
                              ? "Both versions and all local History remain encrypted with the remote version’s protection."
                              : "The remote version is unprotected. Continuing makes this note and its local History unprotected."
                        wrapMode: Text.Wrap
                        font.pixelSize: 12
                        color: sheet.colors.secondary
                    }
                }

                YelkErrorText {
                    objectName: "mobile.protection-changes.error"
                    Layout.fillWidth: true
                    colors: sheet.colors
                    text: resolution.error
                    Accessible.name: "Could not resolve: " + resolution.error
                }

                YelkProminentButton {
                    objectName: "mobile.protection-changes.resolve"
                    Layout.fillWidth: true
                    colors: sheet.colors
                    text: resolution.working ? "Resolving…" : "Keep Both and Apply"
                    enabled: resolution.canResolve
                    onClicked: resolution.resolve()
                }
            }
        }
    }
}
