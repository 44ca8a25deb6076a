#pragma once
// The app's keyboard commands as the menu bar offers them: "New Note" and its
// two siblings in the File menu's new-item group, "Import Notes…" and "Quit",
// the "Edit" menu, then the "Navigate" and "Note" menus. A library or note command reads
// the router, is enabled by the bundles' flags and runs one published action;
// an Edit command acts on the window's focused text (YelkTextCommands); "Quit"
// ends the app, which saves first and asks when it cannot. The keyboard host
// registers the same chords.

#include <QKeySequence>
#include <QObject>
#include <QPointer>
#include <QtQmlIntegration>
#include <span>

#include "Keyboard/MobileKeyboardRouter.hpp"
#include "Keyboard/YelkTextCommands.hpp"

namespace yelk {

class MobileKeyboardCommands : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(yelk::MobileKeyboardRouter* router READ router WRITE setRouter NOTIFY routerChanged)
    Q_PROPERTY(yelk::YelkTextCommands* text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(bool canNavigate READ canNavigate NOTIFY stateChanged)
    Q_PROPERTY(bool canEditNote READ canEditNote NOTIFY stateChanged)
    Q_PROPERTY(bool canGoBack READ canGoBack NOTIFY stateChanged)
    Q_PROPERTY(bool sourceMode READ sourceMode NOTIFY stateChanged)
public:
    enum Command {
        NewNote,
        NewFromTemplate,
        QuickCapture,
        ImportNotes,
        Quit,
        Undo,
        Redo,
        Cut,
        Copy,
        Paste,
        SelectAll,
        SearchNotes,
        FocusEditor,
        ShowNotes,
        ShowBrowse,
        ShowSettings,
        BackToNotes,
        ShowInformation,
        ShowHistory,
        ToggleSource,
    };
    Q_ENUM(Command)

    /// Whether a command runs a library action, a note action, "back", an
    /// action on the focused text, or quits the app.
    enum class Scope { library, note, back, text, application };

    /// One command: its menu title, its chord (empty for none) and what it runs.
    struct Entry {
        Command command;
        const char* title;
        QKeySequence chord;
        Scope scope;
        MobileKeyboardAction MobileLibraryActions::*libraryAction;
        MobileKeyboardAction MobileNoteActions::*noteAction;
        /// What a text command does.
        YelkTextAction textAction = YelkTextAction::undo;
        /// A second chord that runs the command too (the menu shows the first).
        QKeySequence alternateChord = {};
    };

    /// Every command in menu order: the File menu, "Edit", "Navigate", then "Note".
    static std::span<const Entry> entries();
    /// Whether `command` needs the open note's draft saved before it runs
    /// (a new note, the importer, the template picker, the search, the note
    /// list): one refused for it leaves the keyboard where the user writes.
    static bool needsSavedDraft(Command command);
    /// The entry of `command`.
    static const Entry& entry(Command command);
    /// Whether `chord` runs one of the commands (the keyboard host registers it).
    static bool hasChord(const QKeySequence& chord);

    explicit MobileKeyboardCommands(QObject* parent = nullptr);

    MobileKeyboardRouter* router() const { return router_; }
    /// Reads `router` from now on.
    void setRouter(MobileKeyboardRouter* router);
    YelkTextCommands* text() const { return text_; }
    /// Runs the Edit commands on `text`'s target from now on.
    void setText(YelkTextCommands* text);

    /// A library bundle is available and no note sheet is up.
    bool canNavigate() const;
    /// `canNavigate`, and the open note's bundle can edit.
    bool canEditNote() const;
    /// `canNavigate`, and the library bundle can go back.
    bool canGoBack() const;
    /// The note bundle's Markdown-source flag; off without a note bundle.
    bool sourceMode() const;

    /// Whether the menu offers `command` now.
    Q_INVOKABLE bool isEnabled(yelk::MobileKeyboardCommands::Command command) const;
    /// The menu title of `command`.
    Q_INVOKABLE QString title(yelk::MobileKeyboardCommands::Command command) const;
    /// The chord of `command` as the desktop writes it; "" for none.
    Q_INVOKABLE QString chordText(yelk::MobileKeyboardCommands::Command command) const;
    /// Checks the command's rule again (the menu may be stale) and runs its
    /// action when it holds; does nothing otherwise.
    Q_INVOKABLE void run(yelk::MobileKeyboardCommands::Command command) const;

    /// Tells the menus to read every command's state again (a menu about to open).
    Q_INVOKABLE void refresh() { emit stateChanged(); }

    /// Runs `entry` when `allows` it; false when it does not. Window and
    /// focus checks are the caller's.
    static bool runOn(MobileKeyboardRouter* router, YelkTextCommands* text, const Entry& entry);
    /// Whether `entry` can run now: a library or note command when the
    /// router's bundles allow it, a text command when `text`'s target can
    /// take it, "Quit" always.
    static bool allows(const MobileKeyboardRouter* router, const YelkTextCommands* text, const Entry& entry);

signals:
    void routerChanged();
    void textChanged();
    void stateChanged();

private:
    QPointer<MobileKeyboardRouter> router_;
    QPointer<YelkTextCommands> text_;
    QMetaObject::Connection libraryConnection_;
    QMetaObject::Connection noteConnection_;
    QMetaObject::Connection textConnection_;
};

}  // namespace yelk
