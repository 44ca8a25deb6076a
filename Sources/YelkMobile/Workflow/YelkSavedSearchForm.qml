import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import YelkMobile

// The "Save a search" sheet: a name, search words and a collection to look
// in, stored among the library's saved searches on "Save" (or Return) and
// then applied; Cancel and Escape store nothing. Shown while `presented`;
// every way out asks the owner through `dismissed`.
YelkSheet {
    id: sheet
    objectName: "savedSearchForm"

    required property MobileRootNavigation navigation
    property var colors
    property bool presented
    readonly property YelkSavedSearchFormModel form: form

    /// The sheet should close.
    signal dismissed()

    parent: Overlay.overlay
    width: Math.min(parent ? parent.width - 32 : 520, 520)
    height: Math.min(parent ? parent.height - 64 : implicitHeight, implicitHeight)
    padding: 0
    visible: presented
    escapeAction: function () { sheet.dismissed() }
    background: Rectangle {
        radius: 12
        color: sheet.colors.canvas
        border.color: sheet.colors.divider
    }

    onAboutToShow: form.begin()
    keyboardField: nameField
    onClosed: {
        form.end()
        sheet.dismissed()
    }

    YelkSavedSearchFormModel {
        id: form
        navigation: sheet.navigation
        onSaved: sheet.dismissed()
    }

    // The default action; the text fields would otherwise take Return.
    Shortcut {
        sequences: ["Return", "Enter"]
        enabled: sheet.isOpen && form.canSave
        onActivated: form.save()
    }

    component SectionTitle: Label {
        color: sheet.colors.secondary
        font.pixelSize: 13
        font.capitalization: Font.AllUppercase
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }

    contentItem: ColumnLayout {
        spacing: 0

        YelkSheetBar {
            Layout.fillWidth: true
            Layout.margins: 8
            colors: sheet.colors
            title: "Save a search"
            cancelName: "saved-search-cancel"
            confirmName: "saved-search-save"
            confirmText: "Save"
            confirmEnabled: form.canSave
            onCancel: sheet.dismissed()
            onConfirm: form.save()
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.margins: 16
            Layout.topMargin: 4
            spacing: 10
            visible: form.ready

            SectionTitle { text: "Saved search" }
            TextField {
                id: nameField
                objectName: "saved-search-name"
                Layout.fillWidth: true
                placeholderText: "Name"
                Accessible.name: "Name"
                text: form.name
                onTextEdited: form.name = text
            }
            TextField {
                objectName: "saved-search-query"
                Layout.fillWidth: true
                placeholderText: "Search words"
                Accessible.name: "Search words"
                text: form.query
                onTextEdited: form.query = text
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 12
                Label {
                    text: "Look in"
                    color: sheet.colors.ink
                    font.pixelSize: 15
                }
                ComboBox {
                    id: lookIn
                    objectName: "saved-search-look-in"
                    Layout.fillWidth: true
                    model: form.lookIn
                    currentIndex: form.lookInIndex
                    onActivated: index => {
                        form.lookInIndex = index
                        // Picking a row set the index by hand; the form's index rules again.
                        lookIn.currentIndex = Qt.binding(() => form.lookInIndex)
                    }
                    Accessible.name: "Look in"
                }
            }

            Label {
                objectName: "saved-search-explanation"
                Layout.fillWidth: true
                Layout.topMargin: 8
                text: "Save a combination of words and a collection. Matching notes update as your notebook grows."
                wrapMode: Text.Wrap
                color: sheet.colors.secondary
                font.pixelSize: 15
            }
            YelkErrorText {
                objectName: "saved-search-error"
                Layout.fillWidth: true
                colors: sheet.colors
                text: form.errorMessage
            }
        }
    }
}
