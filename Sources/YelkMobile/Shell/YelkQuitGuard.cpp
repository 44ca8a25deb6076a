#include "Shell/YelkQuitGuard.hpp"

namespace yelk {

void YelkQuitGuard::attach(MobileLibrary& library) {
    disconnect(dirtyConnection_);
    library_ = &library;
    // Taken up once the save that cleaned the draft is over.
    dirtyConnection_ = connect(&library, &MobileLibrary::dirtyChanged, this, &YelkQuitGuard::draftSettled,
                               Qt::QueuedConnection);
}

void YelkQuitGuard::draftSettled() {
    // Saved by the retry while the question waits: nothing is lost by
    // quitting now, which is what the user asked for.
    if (asking_ && library_ && !library_->dirty()) tryAgain();
}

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
