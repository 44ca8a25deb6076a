/*
 * Installs an event filter on the search field and turns an Escape press into one cancelSearch
 * signal when canCancelSearch allows it. Losing focus drops a press in progress. ShortcutOverride
 * claims Escape before window shortcuts see it. Key presses and releases go through presses_,
 * which decides whether each one passes on, is consumed, or is consumed and cancels the search.
 */
#include "Shell/MobileSearchInput.hpp"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QQuickWindow>

namespace yelk {

MobileSearchInput::MobileSearchInput(QObject* parent) : QObject(parent) {}

void MobileSearchInput::setField(QQuickItem* field) {
    if (field_ == field) {
        return;
    }
    // The filter moves from the old field to the new one, so only one field is watched at a time.
    if (field_) {
        field_->removeEventFilter(this);
    }
    field_ = field;
    if (field_) {
        field_->installEventFilter(this);
    }
    emit fieldChanged();
}

bool MobileSearchInput::canCancelSearch() const {
    // Text still being composed by an input method (a non-empty preeditText) leaves Escape to the
    // composition.
    if (!field_ || !field_->hasActiveFocus() || !field_->property("preeditText").toString().isEmpty()) {
        return false;
    }
    const QQuickWindow* window = field_->window();
    return window != nullptr && window->isActive() && QGuiApplication::applicationState() == Qt::ApplicationActive;
}

bool MobileSearchInput::eventFilter(QObject* watched, QEvent* event) {
    if (watched != field_) {
        return false;
    }
    if (event->type() == QEvent::FocusOut) {
        // Leaving the field (Escape's own doing, or the window losing its
        // activation) sends the rest of a consumed press elsewhere.
        presses_.cancel();
        return false;
    }
    auto* key = dynamic_cast<QKeyEvent*>(event);
    if (key == nullptr) {
        return false;
    }
    if (event->type() == QEvent::ShortcutOverride) {
        // Claim the press before any window shortcut on Escape can take it.
        if (YelkKeyboardEscape::isEscapePress(*key) && canCancelSearch()) {
            event->accept();
            return true;
        }
        return false;
    }
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) {
        return false;
    }
    // The check is passed as a callback, so presses_ asks for it only when it needs it.
    switch (presses_.sort(*key, [this] { return canCancelSearch(); })) {
        case YelkKeyboardEscape::Outcome::forward: return false;
        case YelkKeyboardEscape::Outcome::swallow: event->accept(); return true;
        case YelkKeyboardEscape::Outcome::handle:
            event->accept();
            emit cancelSearch();
            return true;
    }
    return false;
}

}  // namespace yelk
