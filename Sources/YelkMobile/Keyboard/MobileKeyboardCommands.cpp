/*
 * Keeps one fixed table of the app's keyboard commands, each with a title, a chord, an optional
 * alternate chord, a scope and what it runs: a library or note action picked by member pointer, or
 * a text action. An instance holds a router and a text-commands object, forwarding their change
 * signals as its own stateChanged. Each query or run looks up the command's entry and passes it to
 * the static rules with those two objects: allows decides by scope, and runOn checks allows before
 * sending the entry to text, to quitting, or to the router's current action bundle.
 */
#include "Keyboard/MobileKeyboardCommands.hpp"

#include <QCoreApplication>
#include <algorithm>
#include <array>

namespace yelk {

namespace {

using Commands = MobileKeyboardCommands;
using Scope = Commands::Scope;
using L = MobileLibraryActions;
using N = MobileNoteActions;
using T = YelkTextAction;

// Command is Ctrl, Option is Alt, Control is Meta.
const std::array<Commands::Entry, 20>& table() {
    // Built once on first use; entries() returns them in this order. Import Notes and Note History
    // have an empty sequence, so they have no chord. Redo alone also answers Ctrl+Y through its
    // alternate chord.
    static const std::array<Commands::Entry, 20> entries{{
        {Commands::NewNote, "New Note", QKeySequence(Qt::CTRL | Qt::Key_N), Scope::library, &L::newNote, nullptr},
        {Commands::NewFromTemplate, "New Note from Template\u2026", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_N),
         Scope::library, &L::templates, nullptr},
        {Commands::QuickCapture, "Quick Capture\u2026", QKeySequence(Qt::CTRL | Qt::ALT | Qt::META | Qt::Key_N),
         Scope::library, &L::capture, nullptr},
        {Commands::ImportNotes, "Import Notes\u2026", QKeySequence(), Scope::library, &L::importNotes, nullptr},
        {Commands::Quit, "Quit", QKeySequence(Qt::CTRL | Qt::Key_Q), Scope::application, nullptr, nullptr},
        {Commands::Undo, "Undo", QKeySequence(Qt::CTRL | Qt::Key_Z), Scope::text, nullptr, nullptr, T::undo},
        {Commands::Redo, "Redo", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), Scope::text, nullptr, nullptr,
         T::redo, QKeySequence(Qt::CTRL | Qt::Key_Y)},
        {Commands::Cut, "Cut", QKeySequence(Qt::CTRL | Qt::Key_X), Scope::text, nullptr, nullptr, T::cut},
        {Commands::Copy, "Copy", QKeySequence(Qt::CTRL | Qt::Key_C), Scope::text, nullptr, nullptr, T::copy},
        {Commands::Paste, "Paste", QKeySequence(Qt::CTRL | Qt::Key_V), Scope::text, nullptr, nullptr, T::paste},
        {Commands::SelectAll, "Select All", QKeySequence(Qt::CTRL | Qt::Key_A), Scope::text, nullptr, nullptr,
         T::selectAll},
        {Commands::SearchNotes, "Search Notes", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F), Scope::library,
         &L::search, nullptr},
        {Commands::FocusEditor, "Focus Note Editor", QKeySequence(Qt::CTRL | Qt::META | Qt::Key_E), Scope::note,
         nullptr, &N::focus},
        {Commands::ShowNotes, "Notes", QKeySequence(Qt::CTRL | Qt::Key_1), Scope::library, &L::notes, nullptr},
        {Commands::ShowBrowse, "Browse", QKeySequence(Qt::CTRL | Qt::Key_2), Scope::library, &L::browse, nullptr},
        {Commands::ShowSettings, "Settings", QKeySequence(Qt::CTRL | Qt::Key_Comma), Scope::library, &L::settings,
         nullptr},
        {Commands::BackToNotes, "Back to Notes", QKeySequence(Qt::CTRL | Qt::Key_BracketLeft), Scope::back, &L::back,
         nullptr},
        {Commands::ShowInformation, "Note Information", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_I), Scope::note,
         nullptr, &N::information},
        {Commands::ShowHistory, "Note History\u2026", QKeySequence(), Scope::note, nullptr, &N::history},
        {Commands::ToggleSource, "Markdown Source", QKeySequence(Qt::CTRL | Qt::META | Qt::Key_M), Scope::note,
         nullptr, &N::toggleSource},
    }};
    return entries;
}

}  // namespace

// The span points into the static array, so it stays valid for the rest of the program.
std::span<const Commands::Entry> Commands::entries() { return table(); }

// Linear search over the twenty entries; the first match wins.
const Commands::Entry& Commands::entry(Command command) {
    for (const Entry& entry : table()) {
        if (entry.command == command) {
            return entry;
        }
    }
    // A command with no entry gets the first one, New Note, so callers always receive a real
    // entry.
    return table().front();
}

// True for the six listed commands and false for every other one, including the text commands,
// Quit and the note commands.
bool Commands::needsSavedDraft(Command command) {
    switch (command) {
    case NewNote:
    case NewFromTemplate:
    case ImportNotes:
    case SearchNotes:
    case ShowNotes:
    case BackToNotes:
        return true;
    default:
        return false;
    }
}

bool Commands::hasChord(const QKeySequence& chord) {
    // Chordless entries hold an empty sequence, so without this check an empty query would match
    // Import Notes.
    if (chord.isEmpty()) {
        return false;
    }
    return std::any_of(table().begin(), table().end(),
                       [&](const Entry& entry) { return entry.chord == chord || entry.alternateChord == chord; });
}

Commands::MobileKeyboardCommands(QObject* parent) : QObject(parent) {}

void Commands::setRouter(MobileKeyboardRouter* router) {
    // Setting the same router again changes nothing and emits nothing.
    if (router_ == router) {
        return;
    }
    // The old router's connections are dropped first, so a router that is set, cleared and set
    // again never fires stateChanged twice per change.
    disconnect(libraryConnection_);
    disconnect(noteConnection_);
    router_ = router;
    if (router != nullptr) {
        libraryConnection_ = connect(router, &MobileKeyboardRouter::libraryChanged, this, &Commands::stateChanged);
        noteConnection_ = connect(router, &MobileKeyboardRouter::noteChanged, this, &Commands::stateChanged);
    }
    emit routerChanged();
    // Every scope rule except text and application reads the router, so the enabled state is
    // announced again, also when the router is cleared to null.
    emit stateChanged();
}

void Commands::setText(YelkTextCommands* text) {
    if (text_ == text) {
        return;
    }
    disconnect(textConnection_);
    text_ = text;
    if (text != nullptr) {
        // Text commands report their own availability changes, and these are passed on as this
        // object's stateChanged.
        textConnection_ = connect(text, &YelkTextCommands::stateChanged, this, &Commands::stateChanged);
    }
    emit textChanged();
    emit stateChanged();
}

bool Commands::canNavigate() const { return router_ && router_->allowsLibraryCommands(); }
bool Commands::canEditNote() const { return router_ && router_->allowsNoteCommands(); }
bool Commands::canGoBack() const { return router_ && router_->allowsBack(); }
// False without a router or without a published note bundle.
bool Commands::sourceMode() const { return router_ && router_->note() && router_->note()->sourceMode; }

bool Commands::allows(const MobileKeyboardRouter* router, const YelkTextCommands* text, const Entry& entry) {
    switch (entry.scope) {
    case Scope::library:
        return router && router->allowsLibraryCommands();
    case Scope::back:
        return router && router->allowsBack();
    case Scope::note:
        return router && router->allowsNoteCommands();
    // Text commands ask the text object about the entry's own action, for example T::undo for
    // Undo.
    case Scope::text:
        return text && text->canPerform(entry.textAction);
    case Scope::application:
        return true;
    }
    // Reached only for a scope value outside the enum.
    return false;
}

bool Commands::runOn(MobileKeyboardRouter* router, YelkTextCommands* text, const Entry& entry) {
    // A command whose rule fails returns false, so the caller can leave the key unhandled.
    if (!allows(router, text, entry)) {
        return false;
    }
    if (entry.scope == Scope::text) {
        // Returns the text object's own result, which can be false even when the rule held.
        return text->perform(entry.textAction);
    }
    if (entry.scope == Scope::application) {
        // Quitting closes the window, which saves what is unsaved first and
        // asks when that fails.
        QCoreApplication::quit();
        return true;
    }
    // Copy the action first: running it may publish a new bundle over this one.
    const MobileKeyboardAction action =
        entry.scope == Scope::note ? (*router->note()).*entry.noteAction : (*router->library()).*entry.libraryAction;
    // An unset action is skipped, but the command still returns true, so its key counts as
    // handled.
    if (action) {
        action();
    }
    return true;
}

// The enabled state applies the same rule as running, so a menu item and its key can't disagree.
bool Commands::isEnabled(Command command) const { return allows(router_, text_, entry(command)); }

QString Commands::title(Command command) const { return QString::fromUtf8(entry(command).title); }

// Uses the platform's native notation; a chordless command yields an empty string.
QString Commands::chordText(Command command) const { return entry(command).chord.toString(QKeySequence::NativeText); }

// The result of runOn is dropped here; only key handling needs to know whether a command ran.
void Commands::run(Command command) const { runOn(router_, text_, entry(command)); }

}  // namespace yelk
