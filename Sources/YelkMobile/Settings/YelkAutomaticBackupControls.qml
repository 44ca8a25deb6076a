import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import YelkMobile

// The "Automatic backups" section: the settings and status of the open
// library's backup controller, and its actions. It keeps nothing of its
// own: a change goes to the controller and shows once the controller has
// read the status back, so a refused change springs back.
MobileSettingsSection {
    id: section

    required property YelkBackupController controller

    /// "Choose backup folder…" was pressed.
    signal chooseFolder()

    title: "Automatic backups"

    // Each time the section comes on screen the status is read again.
    onVisibleChanged: if (visible) controller.reloadStatus()
    Component.onCompleted: controller.reloadStatus()

    RowLayout {
        objectName: "automatic-backups-loading"
        visible: !section.controller.loaded
        Layout.fillWidth: true
        spacing: 10
        BusyIndicator {
            Layout.preferredWidth: 24
            Layout.preferredHeight: 24
            Layout.alignment: Qt.AlignVCenter
            padding: 0
            running: parent.visible
        }
        Label {
            objectName: "automatic-backups-loading.label"
            Layout.fillWidth: true
            text: "Opening backup settings…"
            wrapMode: Text.Wrap
            color: section.colors.ink
        }
    }

    YelkSwitch {
        colors: section.colors
        objectName: "automatic-backups-enabled"
        visible: section.controller.loaded
        Layout.fillWidth: true
        text: "Back up automatically"
        checked: section.controller.isEnabled
        onToggled: {
            section.controller.setEnabled(checked)
            checked = Qt.binding(() => section.controller.isEnabled)
        }
    }
    MobilePickerRow {
        visible: section.controller.loaded
        colors: section.colors
        label: "Frequency"
        boxName: "automatic-backup-frequency"
        boxLabel: "Backup frequency"
        model: section.controller.frequencies
        currentIndex: section.controller.frequency
        onActivated: index => {
            section.controller.setFrequency(index)
            currentIndex = Qt.binding(() => section.controller.frequency)
        }
    }
    MobileStepper {
        objectName: "automatic-backup-retention"
        visible: section.controller.loaded
        Layout.fillWidth: true
        colors: section.colors
        Accessible.role: Accessible.SpinBox
        Accessible.name: "Automatic backups to keep"
        Accessible.description: String(section.controller.retentionCount)
        label: section.controller.retentionLabel
        labelName: "automatic-backup-retention.label"
        decrementName: "automatic-backup-retention.decrement"
        incrementName: "automatic-backup-retention.increment"
        decrementLabel: "Keep fewer backups"
        incrementLabel: "Keep more backups"
        canDecrement: section.controller.canStep(section.controller.retentionCount, -1)
        canIncrement: section.controller.canStep(section.controller.retentionCount, 1)
        onDecremented: section.controller.stepRetention(-1)
        onIncremented: section.controller.stepRetention(1)
    }
    Label {
        objectName: "automatic-backup-last"
        visible: section.controller.loaded
        Layout.fillWidth: true
        text: section.controller.lastBackupText
        wrapMode: Text.Wrap
        font.pixelSize: 12
        color: section.colors.secondary
    }
    TextEdit {
        objectName: "automatic-backup-destination"
        visible: section.controller.loaded
        Layout.fillWidth: true
        Layout.maximumHeight: font.pixelSize * 2.6
        clip: true
        readOnly: true
        selectByMouse: true
        textFormat: TextEdit.PlainText
        wrapMode: TextEdit.WrapAnywhere
        text: section.controller.destination
        font.pixelSize: 12
        color: section.colors.secondary
    }
    YelkTextButton {
        objectName: "automatic-backup-choose-folder"
        visible: section.controller.loaded
        colors: section.colors
        text: "Choose backup folder…"
        onClicked: section.chooseFolder()
    }
    YelkTextButton {
        objectName: "automatic-backup-default-folder"
        visible: section.controller.loaded && section.controller.folderChosen
        colors: section.colors
        text: "Use Yelk’s backup folder"
        onClicked: section.controller.useDefaultFolder()
    }
    YelkTextButton {
        objectName: "automatic-backup-now"
        visible: section.controller.loaded
        colors: section.colors
        text: section.controller.busy ? "Creating backup…" : "Back up now"
        enabled: !section.controller.busy
        onClicked: section.controller.backUpNow()
    }
    TextEdit {
        objectName: "automatic-backup-notice"
        visible: section.controller.noticeMessage !== ""
        Layout.fillWidth: true
        readOnly: true
        selectByMouse: true
        textFormat: TextEdit.PlainText
        wrapMode: TextEdit.Wrap
        text: section.controller.noticeMessage
        font.pixelSize: 15
        color: section.colors.ink
    }
    TextEdit {
        objectName: "automatic-backup-error"
        visible: section.controller.errorMessage !== ""
        Layout.fillWidth: true
        readOnly: true
        selectByMouse: true
        textFormat: TextEdit.PlainText
        wrapMode: TextEdit.Wrap
        text: section.controller.errorMessage
        font.pixelSize: 15
        color: section.colors.failure
    }
    Label {
        Layout.fillWidth: true
        text: "Backups run while Yelk is open. Choose a folder on another drive for protection if this device is lost. Protected notes and their history remain encrypted."
        wrapMode: Text.Wrap
        font.pixelSize: 12
        color: section.colors.secondary
    }
}
