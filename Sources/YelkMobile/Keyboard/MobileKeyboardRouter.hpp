#pragma once
// What a hardware keyboard may do right now: the screens publish two bundles
// of actions and flags here, and the menu commands and the keyboard host only
// read them and run their actions; they never reach into a screen.

#include <QObject>
#include <QUuid>
#include <QtQmlIntegration>
#include <functional>
#include <optional>

namespace yelk {

/// A callable run on the main thread that takes and returns nothing.
using MobileKeyboardAction = std::function<void()>;

/// The library-level bundle the root view builds; every field is given.
struct MobileLibraryActions {
    bool isAvailable;
    MobileKeyboardAction newNote;
    MobileKeyboardAction capture;
    MobileKeyboardAction templates;
    MobileKeyboardAction search;
    MobileKeyboardAction notes;
    MobileKeyboardAction browse;
    MobileKeyboardAction settings;
    MobileKeyboardAction back;
    bool canGoBack;
    /// The File menu's "Import Notes…": presents the note-file importer.
    MobileKeyboardAction importNotes;
    /// Saves the open note's draft before a command that needs it saved
    /// (MobileKeyboardCommands::needsSavedDraft); false when it could not
    /// be, and then the refusal is said. None: nothing needs saving.
    std::function<bool()> saveDraft = {};
};

/// The note-level bundle the open note's screen builds for its own note.
struct MobileNoteActions {
    bool hasModal;
    bool canEdit;
    bool sourceMode;
    MobileKeyboardAction focus;
    MobileKeyboardAction information;
    MobileKeyboardAction toggleSource;
    MobileKeyboardAction history;
};

class MobileKeyboardRouter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The router belongs to the app")
public:
    /// A router with no library bundle and no note bundle.
    explicit MobileKeyboardRouter(QObject* parent = nullptr);

    const std::optional<MobileLibraryActions>& library() const { return library_; }
    const std::optional<MobileNoteActions>& note() const { return note_; }
    const std::optional<QUuid>& noteID() const { return noteID_; }

    /// Replaces the library bundle; always notifies, since bundles cannot be compared.
    void setLibrary(MobileLibraryActions actions);
    /// Makes the note screen of `id` the owner: first the id, then the bundle.
    void setNote(MobileNoteActions actions, const QUuid& id);
    /// Removes the note bundle, but only while the screen of `ownerID` owns it.
    void clearNote(const QUuid& ownerID);

    /// Library commands may run as far as the bundles tell: a library bundle
    /// that is available, and no note bundle presenting a sheet of its own.
    bool allowsLibraryCommands() const;
    /// Note commands may run: library commands may, and a note bundle can edit.
    bool allowsNoteCommands() const;
    /// "Back to Notes" may run: library commands may, and the path can go back.
    bool allowsBack() const;

signals:
    void libraryChanged();
    void noteChanged();
    void noteIDChanged();

private:
    std::optional<MobileLibraryActions> library_;
    std::optional<MobileNoteActions> note_;
    std::optional<QUuid> noteID_;
};

}  // namespace yelk
