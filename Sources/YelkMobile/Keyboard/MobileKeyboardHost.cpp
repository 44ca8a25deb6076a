#include "Keyboard/MobileKeyboardHost.hpp"

#include <QGuiApplication>
#include <QTimer>

namespace yelk {

namespace {

using Commands = MobileKeyboardCommands;

}  // namespace

MobileKeyboardHost::MobileKeyboardHost(QObject* parent)
    : QObject(parent),
      presentations_(std::make_unique<YelkPresentations>()),
      text_(std::make_unique<YelkTextCommands>(*presentations_)) {
    // A chord is looked up only after the focused item was offered the key as
    // a ShortcutOverride: that is the moment to bring the chords' state up to date.
    QCoreApplication::instance()->installEventFilter(this);
    connect(presentations_.get(), &YelkPresentations::presentingChanged, this, [this] {
        if (!presentations_->presenting()) {
            recoverKeyboardFocus();
        }
    });
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) {
            recoverKeyboardFocus();
        }
    });
}

MobileKeyboardHost::~MobileKeyboardHost() {
    QCoreApplication::instance()->removeEventFilter(this);
    dropChords();
}

void MobileKeyboardHost::dropChords() {
    // The shortcuts are the window's children; the window may be gone already.
    for (auto& [command, shortcut] : chords_) {
        delete shortcut.data();
    }
    chords_.clear();
    for (auto& shortcut : screenCommands_) {
        delete shortcut.data();
    }
    screenCommands_.clear();
}

void MobileKeyboardHost::setRouter(MobileKeyboardRouter* router) {
    if (router_ == router) {
        return;
    }
    router_ = router;
    if (router) {
        // The root view republishes its bundle whenever its state changes: an update of the host.
        connect(router, &MobileKeyboardRouter::libraryChanged, this, &MobileKeyboardHost::recoverKeyboardFocus);
    }
    emit routerChanged();
    recoverKeyboardFocus();
}

void MobileKeyboardHost::setScenePhase(YelkScenePhase* scenePhase) {
    if (scenePhase_ == scenePhase) {
        return;
    }
    scenePhase_ = scenePhase;
    presentations_->setScenePhase(scenePhase);
    if (scenePhase) {
        connect(scenePhase, &YelkScenePhase::phaseChanged, this, [this] {
            if (scenePhase_ && scenePhase_->phase() == YelkScenePhase::active) {
                recoverKeyboardFocus();
            }
        });
    }
    emit scenePhaseChanged();
}

void MobileKeyboardHost::setFocusItem(QQuickItem* item) {
    if (focusItem_ == item) {
        return;
    }
    focusItem_ = item;
    emit focusItemChanged();
    recoverKeyboardFocus();
}

void MobileKeyboardHost::setWindow(QQuickWindow* window) {
    if (window_ == window) {
        return;
    }
    window_ = window;
    presentations_->setWindow(window);
    text_->setWindow(window);
    watchWindow();
    registerChords();
    emit windowChanged();
    activateKeyboardFocusIfAppropriate();
    recoverKeyboardFocus();
}

void MobileKeyboardHost::watchWindow() {
    for (const auto& connection : windowConnections_) {
        disconnect(connection);
    }
    windowConnections_.clear();
    if (!window_) {
        return;
    }
    windowConnections_.push_back(connect(window_, &QWindow::visibleChanged, this, [this](bool visible) {
        if (visible) {
            activateKeyboardFocusIfAppropriate();
            recoverKeyboardFocus();
        }
    }));
    windowConnections_.push_back(connect(window_, &QWindow::activeChanged, this, [this] {
        if (window_ && window_->isActive()) {
            recoverKeyboardFocus();
        }
    }));
    // A text input of this window that stops editing hands the keyboard back.
    windowConnections_.push_back(connect(window_, &QQuickWindow::activeFocusItemChanged, this, [this] {
        if (window_ && !YelkPresentations::isTextInput(window_->activeFocusItem())) {
            recoverKeyboardFocus();
        }
    }));
}

void MobileKeyboardHost::registerChords() {
    dropChords();
    if (!window_ || !hosting_) {
        return;
    }
    for (const Commands::Entry& entry : Commands::entries()) {
        for (const QKeySequence& chord : {entry.chord, entry.alternateChord}) {
            if (chord.isEmpty()) {
                continue;
            }
            auto* shortcut = new QShortcut(chord, window_);
            shortcut->setContext(Qt::WindowShortcut);
            // Edit commands repeat as their keys do in any text input.
            shortcut->setAutoRepeat(entry.scope == Commands::Scope::text);
            const Commands::Command command = entry.command;
            connect(shortcut, &QShortcut::activated, this, [this, command] { perform(command); });
            chords_.emplace_back(command, shortcut);
        }
    }
    refreshChords();
}

void MobileKeyboardHost::refreshChords() {
    for (auto& [command, shortcut] : chords_) {
        if (shortcut) {
            shortcut->setEnabled(canPerform(command));
        }
    }
}

bool MobileKeyboardHost::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::ShortcutOverride || !window_) {
        return false;
    }
    const auto* item = qobject_cast<QQuickItem*>(watched);
    if (watched == window_ || (item != nullptr && item->window() == window_)) {
        refreshChords();
    }
    return false;
}

bool MobileKeyboardHost::windowIsUsable() const {
    return hosting_ && presentations_->windowIsActive() && !presentations_->presenting();
}

bool MobileKeyboardHost::canNavigate() const {
    // A focused text input alone does not block; a composition anywhere does.
    return windowIsUsable() && !presentations_->hasMarkedText() && router_ && router_->allowsLibraryCommands();
}

bool MobileKeyboardHost::canEdit() const { return canNavigate() && router_->allowsNoteCommands(); }

bool MobileKeyboardHost::canPerform(Commands::Command command) const {
    const Commands::Entry& entry = Commands::entry(command);
    switch (entry.scope) {
    case Commands::Scope::application:
        return hosting_;
    case Commands::Scope::text:
        // Text in a sheet is edited as any other.
        return hosting_ && presentations_->windowIsActive() && Commands::allows(router_, text_.get(), entry);
    default:
        return canNavigate() && Commands::allows(router_, text_.get(), entry);
    }
}

void MobileKeyboardHost::perform(Commands::Command command) {
    const Commands::Entry& entry = Commands::entry(command);
    if (!canPerform(command)) {
        return;
    }
    if (entry.scope != Commands::Scope::library && entry.scope != Commands::Scope::back) {
        // A note action that puts the keyboard into the editor keeps it there;
        // an Edit command acts on the text that has the keyboard.
        Commands::runOn(router_, text_.get(), entry);
        return;
    }
    // Refused for the draft: said while the keyboard stays in the text, caret and all.
    const auto& library = router_->library();
    if (Commands::needsSavedDraft(command) && library && library->saveDraft && !library->saveDraft()) return;
    endEditing();
    Commands::runOn(router_, text_.get(), entry);
    recoverKeyboardFocus();
}

void MobileKeyboardHost::endEditing() {
    QQuickItem* focused = window_ ? window_->activeFocusItem() : nullptr;
    if (!YelkPresentations::isTextInput(focused)) {
        return;
    }
    QGuiApplication::inputMethod()->commit();
    // Inside a focus scope the input would take the focus straight back.
    focused->setFocus(false);
    if (focusItem_) {
        focusItem_->forceActiveFocus();
    }
}

bool MobileKeyboardHost::addScreenCommand(const QString& sequence, const QJSValue& action) {
    const QKeySequence chord(sequence);
    if (!window_ || !hosting_ || chord.isEmpty() || !action.isCallable()) {
        return false;
    }
    // Chords compare as key combinations, so "Ctrl+N" and "ctrl+n" collide.
    if (Commands::hasChord(chord)) {
        return false;
    }
    auto* shortcut = new QShortcut(chord, window_);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, [action]() mutable { action.call(); });
    screenCommands_.emplace_back(shortcut);
    return true;
}

void MobileKeyboardHost::recoverKeyboardFocus() {
    QTimer::singleShot(0, this, &MobileKeyboardHost::activateKeyboardFocusIfAppropriate);
}

void MobileKeyboardHost::activateKeyboardFocusIfAppropriate() {
    if (!windowIsUsable() || !focusItem_ || focusItem_->window() != window_) {
        return;
    }
    QQuickItem* focused = window_->activeFocusItem();
    if (YelkPresentations::isTextInput(focused) || focused == focusItem_) {
        return;
    }
    focusItem_->forceActiveFocus();
}

void MobileKeyboardHost::stopKeyboardHosting() {
    hosting_ = false;
    dropChords();
    for (const auto& connection : windowConnections_) {
        disconnect(connection);
    }
    windowConnections_.clear();
    if (focusItem_ && focusItem_->hasActiveFocus()) {
        focusItem_->setFocus(false);
    }
}

}  // namespace yelk
