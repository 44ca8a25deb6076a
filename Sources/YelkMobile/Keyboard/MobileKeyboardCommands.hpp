#pragma once
// The app's keyboard commands as the menu bar offers them: "New Note" in the
// File menu's new-item group, then the "Navigate" and "Note" menus. Each one
// reads the router, is enabled by the bundles' flags and runs one published
// action; the keyboard host registers the same chords.

#include <QKeySequence>
#include <QObject>
#include <QPointer>
#include <QtQmlIntegration>
#include <span>

#include "Keyboard/MobileKeyboardRouter.hpp"

namespace yelk {

class MobileKeyboardCommands : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(yelk::MobileKeyboardRouter* router READ router WRITE setRouter NOTIFY routerChanged)
    Q_PROPERTY(bool canNavigate READ canNavigate NOTIFY stateChanged)
    Q_PROPERTY(bool canEditNote READ canEditNote NOTIFY stateChanged)
    Q_PROPERTY(bool canGoBack READ canGoBack NOTIFY stateChanged)
    Q_PROPERTY(bool sourceMode READ sourceMode NOTIFY stateChanged)
public:
    enum Command {
        NewNote,
        SearchNotes,
        FocusEditor,
        ShowNotes,
        ShowBrowse,
        ShowSettings,
        BackToNotes,
        ToggleSource,
    };
    Q_ENUM(Command)

    /// Whether a command runs a library action, a note action, or "back".
    enum class Scope { library, note, back };

    /// One command: its menu title, its chord (empty for none) and what it runs.
    struct Entry {
        Command command;
        const char* title;
        QKeySequence chord;
        Scope scope;
        MobileKeyboardAction MobileLibraryActions::*libraryAction;
        MobileKeyboardAction MobileNoteActions::*noteAction;
    };

    /// Every command in menu order: the new-item group, "Navigate", then "Note".
    static std::span<const Entry> entries();
    /// The entry of `command`.
    static const Entry& entry(Command command);

    explicit MobileKeyboardCommands(QObject* parent = nullptr);

    MobileKeyboardRouter* router() const { return router_; }
    /// Reads `router` from now on.
    void setRouter(MobileKeyboardRouter* router);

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

    /// Runs `entry`'s action on the router's bundles when their flags allow it;
    /// false when they do not. Window and focus checks are the caller's.
    static bool runOn(const MobileKeyboardRouter& router, const Entry& entry);
    /// Whether the router's bundles allow `entry` to run.
    static bool allows(const MobileKeyboardRouter& router, const Entry& entry);

signals:
    void routerChanged();
    void stateChanged();

private:
    QPointer<MobileKeyboardRouter> router_;
    QMetaObject::Connection libraryConnection_;
    QMetaObject::Connection noteConnection_;
};

}  // namespace yelk
