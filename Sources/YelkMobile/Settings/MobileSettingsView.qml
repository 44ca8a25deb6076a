import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import YelkMobile

// The Settings page: one scrolling form over the controller and the
// appearance store; the only setting it keeps itself is the compact note
// list, which the navigation stores.
Flickable {
    id: page

    required property var library
    required property var appearance
    required property var navigation
    property string buildLabel
    property var presentations
    /// A phone-sized window: smaller miniatures and room for the tab bar.
    property bool compact: false

    readonly property var colors: library.colors
    readonly property bool captureAvailable: library.shareCaptureAvailable
    readonly property var lightThemes: MobileSettings.themes(false)
    readonly property var darkThemes: MobileSettings.themes(true)

    objectName: "mobile.settings.page"
    clip: true
    contentWidth: width
    contentHeight: form.implicitHeight + 2 * 20 + bottomPadding
    boundsBehavior: Flickable.StopAtBounds
    readonly property real bottomPadding: compact ? 88 : 0
    ScrollBar.vertical: ScrollBar {}

    /// The protection-change sheet is shown.
    property bool showSyncResolution: false
    // "Visit Yelk" was chosen: "asked" when the desktop took the address,
    // "refused" when nothing could open it; empty before.
    property string websiteOpened: ""
    readonly property MobileProtectionResolution protectionResolution: protectionSheet.resolution

    // A sheet that belonged to the previous library closes.
    Connections {
        target: page.library
        function onRepositoryChanged() { page.showSyncResolution = false }
    }

    MobileProtectionSheet {
        id: protectionSheet
        library: page.library
        colors: page.colors
        presentations: page.presentations
        presented: page.showSyncResolution
        onDismissed: page.showSyncResolution = false
    }

    function chooseCard(theme) {
        appearance.followsSystem = false
        library.theme = theme
    }
    function indexOf(themes, theme) {
        for (let i = 0; i < themes.length; ++i)
            if (themes[i].rawValue === theme.rawValue) return i
        return -1
    }

    YelkFocusReveal {
        flickable: page
        bottomInset: page.bottomPadding
    }

    Rectangle {
        parent: page
        z: -1
        anchors.fill: parent
        color: page.colors.canvas
    }

    ColumnLayout {
        id: form
        x: Math.max(20, (page.width - width) / 2)
        y: 20
        width: Math.min(page.width - 40, 720)
        spacing: 22

        // Brand header.
        MobileSettingsSection {
            colors: page.colors
            RowLayout {
                Layout.fillWidth: true
                Layout.topMargin: 10
                Layout.bottomMargin: 10
                spacing: 15
                YelkMark { objectName: "brandMark"; size: 46 }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 3
                    Label {
                        Layout.fillWidth: true
                        text: "Your little notebook."
                        wrapMode: Text.Wrap
                        font.family: "serif"
                        font.pixelSize: 20
                        color: page.colors.ink
                    }
                    Label {
                        Layout.fillWidth: true
                        text: "Make yourself at home."
                        wrapMode: Text.Wrap
                        font.pixelSize: 15
                        color: page.colors.secondary
                    }
                }
            }
        }

        MobileSettingsSection {
            title: "Appearance"
            colors: page.colors
            YelkSwitch {
                colors: page.colors
                objectName: "mobile.follow-system-theme"
                Layout.fillWidth: true
                text: "Follow system appearance"
                checked: page.appearance.followsSystem
                onToggled: { page.appearance.followsSystem = checked; checked = Qt.binding(() => page.appearance.followsSystem) }
            }
            MobileThemePicker {
                objectName: "mobile.light-theme"
                visible: page.appearance.followsSystem
                label: "Light theme"
                colors: page.colors
                themes: page.lightThemes
                currentIndex: page.indexOf(page.lightThemes, page.appearance.lightTheme)
                onChosen: (theme) => page.appearance.lightTheme = theme
            }
            MobileThemePicker {
                objectName: "mobile.dark-theme"
                visible: page.appearance.followsSystem
                label: "Dark theme"
                colors: page.colors
                themes: page.darkThemes
                currentIndex: page.indexOf(page.darkThemes, page.appearance.darkTheme)
                onChosen: (theme) => page.appearance.darkTheme = theme
            }
            GridLayout {
                objectName: "mobile.theme-grid"
                Layout.fillWidth: true
                Layout.topMargin: 6
                Layout.bottomMargin: 6
                columns: Math.max(1, Math.floor((width + 12) / (137 + 12)))
                columnSpacing: 12
                rowSpacing: 13
                Repeater {
                    model: MobileSettings.allThemes()
                    MobileThemeCard {
                        required property var modelData
                        Layout.fillWidth: true
                        Layout.preferredWidth: 137
                        theme: modelData
                        selected: page.library.theme.rawValue === modelData.rawValue
                        activeColors: page.colors
                        compact: page.compact
                        onClicked: page.chooseCard(modelData)
                    }
                }
            }
        }

        MobileSettingsSection {
            title: "Writing"
            colors: page.colors
            YelkSwitch {
                colors: page.colors
                objectName: "mobile.compact-note-rows"
                Layout.fillWidth: true
                text: "Compact note list"
                checked: page.navigation.compactRows
                onToggled: { page.navigation.compactRows = checked; checked = Qt.binding(() => page.navigation.compactRows) }
            }
            MobileTextStepper {
                objectName: "mobile.text-size"
                Layout.fillWidth: true
                colors: page.colors
                value: page.library.fontSize
                onStepped: (size) => page.library.fontSize = size
            }
            Label {
                Layout.fillWidth: true
                text: "Yelk also follows your desktop’s display scaling. Select words to format them, or use the formatting bar."
                wrapMode: Text.Wrap
                font.pixelSize: 15
                color: page.colors.secondary
            }
        }

        MobileLibraryToolsSections {
            objectName: "mobile.library-tools"
            Layout.fillWidth: true
            library: page.library
            navigation: page.navigation
            colors: page.colors
            presentations: page.presentations
            windowWidth: page.width
        }

        MobileSettingsSection {
            title: "Sync"
            colors: page.colors
            YelkSwitch {
                colors: page.colors
                objectName: "mobile.icloud-enabled"
                Layout.fillWidth: true
                text: "Sync between devices"
                checked: page.library.cloudEnabled
                onToggled: { page.library.setCloudEnabled(checked); checked = Qt.binding(() => page.library.cloudEnabled) }
            }
            Label {
                objectName: "mobile.sync-status"
                Layout.fillWidth: true
                text: page.library.syncLabel
                wrapMode: Text.Wrap
                font.pixelSize: 15
                color: page.colors.secondary
            }
            YelkTextButton {
                objectName: "mobile.sync-now"
                colors: page.colors
                text: "Sync now"
                enabled: page.library.cloudEnabled
                onClicked: page.library.syncNow()
            }
            YelkTextButton {
                readonly property int count: protectionSheet.resolution.issues.length
                objectName: "mobile.resolve-protection"
                visible: count > 0
                colors: page.colors
                text: "Resolve " + count + " protection changes"
                onClicked: page.showSyncResolution = true
            }
            Label {
                readonly property bool configured: MobileSettings.containerConfigured(page.library.cloudContainer)
                objectName: configured ? "mobile.sync-note.configured" : "mobile.sync-note.local"
                Layout.fillWidth: true
                text: configured
                      ? "Sync keeps this account’s Yelk library together across your devices. Changing sync accounts opens a separate library; existing notes are kept on this device."
                      : "This build saves locally. Sync needs a sync server named by the build setting YELK_CLOUD_CONTAINER (or YELK_INFO). Your library stays available offline."
                wrapMode: Text.Wrap
                font.pixelSize: configured ? 12 : 15
                color: page.colors.secondary
            }
        }

        MobileSettingsSection {
            title: "Capture from other apps"
            colors: page.colors
            Label {
                visible: page.captureAvailable
                Layout.fillWidth: true
                objectName: "mobile.capture-how"
                text: "Save to Yelk from a file\u2019s Open With menu, or with yelk-share"
                wrapMode: Text.Wrap
                color: page.colors.ink
            }
            Label {
                visible: page.captureAvailable
                Layout.fillWidth: true
                objectName: "mobile.capture-when"
                text: "Shared text, links, photos, and files arrive in Inbox within a moment while Yelk is open, or the next time you open it."
                wrapMode: Text.Wrap
                font.pixelSize: 14
                color: page.colors.secondary
            }
            YelkTextButton {
                objectName: "mobile.retry-shared-items"
                visible: page.captureAvailable
                colors: page.colors
                text: "Retry shared items"
                onClicked: page.library.captureSharedItems()
            }
            Label {
                objectName: "mobile.waiting-shared-items"
                visible: page.captureAvailable && page.library.waitingSharedItems >= 1
                Layout.fillWidth: true
                text: page.library.waitingSharedItems + " items are waiting for a different sync account’s library."
                wrapMode: Text.Wrap
                font.pixelSize: 12
                color: page.colors.secondary
            }
            Label {
                objectName: "mobile.share-import-message"
                visible: page.captureAvailable && page.library.shareImportMessage.length > 0
                Layout.fillWidth: true
                text: page.library.shareImportMessage
                wrapMode: Text.Wrap
                font.pixelSize: 14
                color: page.colors.secondary
            }
            Label {
                objectName: "mobile.capture-unavailable"
                visible: !page.captureAvailable
                Layout.fillWidth: true
                text: "Quick Capture is available in Library Actions. Capturing from other apps with yelk-share needs a build with the shared capture folder (YELK_APP_GROUP) configured."
                wrapMode: Text.Wrap
                font.pixelSize: 14
                color: page.colors.secondary
            }
        }

        MobileSettingsSection {
            title: "Privacy & protection"
            colors: page.colors
            Label {
                Layout.fillWidth: true
                text: "No Yelk account needed"
                wrapMode: Text.Wrap
                color: page.colors.ink
            }
            Label {
                Layout.fillWidth: true
                text: "Protected notes use password encryption. They lock when Yelk leaves the foreground or after five minutes without activity. Note titles and tags stay visible."
                wrapMode: Text.Wrap
                font.pixelSize: 15
                color: page.colors.secondary
            }
        }

        MobileSettingsSection {
            colors: page.colors
            // A labelled value: the label leading, the value trailing on the
            // same line, wrapping leftwards only when the line is too short.
            // The value's width is set here rather than by a row layout, whose
            // wrapped text settles its height only after the form placed the
            // rows below it.
            Item {
                Layout.fillWidth: true
                implicitHeight: Math.max(versionLabel.implicitHeight, versionValue.implicitHeight)
                Label {
                    id: versionLabel
                    objectName: "mobile.version.label"
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Version"
                    color: page.colors.ink
                }
                Label {
                    id: versionValue
                    objectName: "mobile.version"
                    anchors { right: parent.right; verticalCenter: parent.verticalCenter }
                    width: parent.width - versionLabel.width - 12
                    horizontalAlignment: Text.AlignRight
                    text: MobileSettings.versionText(page.buildLabel)
                    wrapMode: Text.Wrap
                    color: page.colors.secondary
                }
            }
            YelkTextButton {
                objectName: "mobile.visit-website"
                colors: page.colors
                text: "Visit Yelk"
                onClicked: page.websiteOpened = MobileSettings.visitWebsite() ? "asked" : "refused"
            }
            // Once asked for, the address itself, to copy: the desktop may
            // have no web browser to open it with, which it may not say.
            Label {
                objectName: "mobile.visit-website.told"
                visible: page.websiteOpened !== ""
                Layout.fillWidth: true
                text: page.websiteOpened === "refused"
                      ? "No web browser could open the address. Copy it and open it where you can:"
                      : "Yelk asked your desktop to open the address in a web browser. If none opened, copy it:"
                wrapMode: Text.Wrap
                font.pixelSize: 13
                color: page.colors.secondary
            }
            RowLayout {
                visible: page.websiteOpened !== ""
                Layout.fillWidth: true
                spacing: 8
                TextField {
                    objectName: "mobile.visit-website.address"
                    Layout.fillWidth: true
                    readOnly: true
                    selectByMouse: true
                    text: MobileSettings.website.toString()
                }
                YelkTextButton {
                    objectName: "mobile.visit-website.copy"
                    colors: page.colors
                    text: "Copy Address"
                    onClicked: MobileSettings.copyWebsite()
                }
            }
            Label {
                Layout.fillWidth: true
                text: "Debian 12 or later with Qt 6.4. This early build is for development and testing; keep a library backup. Packaged releases are not available yet."
                wrapMode: Text.Wrap
                font.pixelSize: 13
                color: page.colors.secondary
            }
        }
    }
}
