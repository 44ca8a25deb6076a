#include "Keyboard/MobileKeyboardCommands.hpp"

#include <array>

namespace yelk {

namespace {

using Commands = MobileKeyboardCommands;
using Scope = Commands::Scope;
using L = MobileLibraryActions;
using N = MobileNoteActions;

// Command is Ctrl, Option is Alt, Control is Meta. Quick Capture, new notes
// from a template, the note's information and its history are not offered
// until their sheets exist.
const std::array<Commands::Entry, 8>& table() {
    static const std::array<Commands::Entry, 8> entries{{
        {Commands::NewNote, "New Note", QKeySequence(Qt::CTRL | Qt::Key_N), Scope::library, &L::newNote, nullptr},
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
        {Commands::ToggleSource, "Markdown Source", QKeySequence(Qt::CTRL | Qt::META | Qt::Key_M), Scope::note,
         nullptr, &N::toggleSource},
    }};
    return entries;
}

}  // namespace

std::span<const Commands::Entry> Commands::entries() { return table(); }

const Commands::Entry& Commands::entry(Command command) {
    for (const Entry& entry : table()) {
        if (entry.command == command) {
            return entry;
        }
    }
    return table().front();
}

Commands::MobileKeyboardCommands(QObject* parent) : QObject(parent) {}

void Commands::setRouter(MobileKeyboardRouter* router) {
    if (router_ == router) {
        return;
    }
    disconnect(libraryConnection_);
    disconnect(noteConnection_);
    router_ = router;
    if (router != nullptr) {
        libraryConnection_ = connect(router, &MobileKeyboardRouter::libraryChanged, this, &Commands::stateChanged);
        noteConnection_ = connect(router, &MobileKeyboardRouter::noteChanged, this, &Commands::stateChanged);
    }
    emit routerChanged();
    emit stateChanged();
}

bool Commands::canNavigate() const { return router_ && router_->allowsLibraryCommands(); }
bool Commands::canEditNote() const { return router_ && router_->allowsNoteCommands(); }
bool Commands::canGoBack() const { return router_ && router_->allowsBack(); }
bool Commands::sourceMode() const { return router_ && router_->note() && router_->note()->sourceMode; }

bool Commands::allows(const MobileKeyboardRouter& router, const Entry& entry) {
    switch (entry.scope) {
    case Scope::library:
        return router.allowsLibraryCommands();
    case Scope::back:
        return router.allowsBack();
    case Scope::note:
        return router.allowsNoteCommands();
    }
    return false;
}

bool Commands::runOn(const MobileKeyboardRouter& router, const Entry& entry) {
    if (!allows(router, entry)) {
        return false;
    }
    // Copy the action first: running it may publish a new bundle over this one.
    const MobileKeyboardAction action =
        entry.scope == Scope::note ? (*router.note()).*entry.noteAction : (*router.library()).*entry.libraryAction;
    if (action) {
        action();
    }
    return true;
}

bool Commands::isEnabled(Command command) const { return router_ && allows(*router_, entry(command)); }

QString Commands::title(Command command) const { return QString::fromUtf8(entry(command).title); }

QString Commands::chordText(Command command) const { return entry(command).chord.toString(QKeySequence::NativeText); }

void Commands::run(Command command) const {
    if (router_) {
        runOn(*router_, entry(command));
    }
}

}  // namespace yelk
