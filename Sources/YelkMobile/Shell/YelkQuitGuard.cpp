#include "Shell/YelkQuitGuard.hpp"

namespace yelk {

bool YelkQuitGuard::save() {
    if (!library_) return true;
    if (library_->saveBeforeQuitting() || library_->unsavedChangesKept()) return true;
    if (const QString message = library_->unsavedChangesMessage(); message != message_) {
        message_ = message;
        emit messageChanged();
    }
    return false;
}

bool YelkQuitGuard::mayClose() {
    const bool saved = save();
    setAsking(!saved);
    return saved;
}

void YelkQuitGuard::tryAgain() {
    if (mayClose()) emit closeAllowed();
}

void YelkQuitGuard::quitWithoutSaving() {
    if (library_) library_->discardUnsavedChanges();
    setAsking(false);
    emit closeAllowed();
}

void YelkQuitGuard::setAsking(bool asking) {
    if (asking_ != asking) {
        asking_ = asking;
        emit askingChanged();
    }
}

}  // namespace yelk
