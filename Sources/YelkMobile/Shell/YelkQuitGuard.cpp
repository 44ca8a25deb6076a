#include "Shell/YelkQuitGuard.hpp"

#include "Platform/Log.hpp"

namespace yelk {

void YelkQuitGuard::attach(MobileLibrary& library, MobileQuickCapture& capture) {
    disconnect(dirtyConnection_);
    library_ = &library;
    capture_ = &capture;
    // Taken up once the save that cleaned the draft is over.
    dirtyConnection_ = connect(&library, &MobileLibrary::dirtyChanged, this, &YelkQuitGuard::draftSettled,
                               Qt::QueuedConnection);
}

void YelkQuitGuard::draftSettled() {
    // Saved by the retry while the question waits: nothing is lost by
    // quitting now, which is what the user asked for.
    if (question_ == Draft && library_ && !library_->dirty()) tryAgain();
}

bool YelkQuitGuard::save() {
    if (!library_) return true;
    if (library_->saveBeforeQuitting() || library_->unsavedChangesKept()) return true;
    setMessage(library_->unsavedChangesMessage());
    return false;
}

bool YelkQuitGuard::mayClose() {
    if (!save()) {
        setQuestion(Draft);
        return false;
    }
    // Words an ending that could not wait kept come back at the next start.
    if (capture_ && capture_->canSave() && !capture_->kept()) {
        setMessage(QString::fromUtf8(captureMessage));
        setQuestion(Capture);
        return false;
    }
    setQuestion(NoQuestion);
    return true;
}

void YelkQuitGuard::tryAgain() {
    if (mayClose()) emit closeAllowed();
}

void YelkQuitGuard::quitWithoutSaving() {
    if (library_) library_->discardUnsavedChanges();
    setQuestion(NoQuestion);
    emit closeAllowed();
}

void YelkQuitGuard::saveToInbox() {
    setQuestion(NoQuestion);
    if (!capture_) return;
    capture_->save();
    // Stored, or kept in a file that the next start brings into the Inbox
    // (no library is open, the disk is full): the app ends as asked.
    // Otherwise the sheet says why, and the app stays open.
    if (!capture_->canSave() || capture_->kept()) emit closeAllowed();
}

void YelkQuitGuard::discardCapture() {
    if (capture_) capture_->discard();
    setQuestion(NoQuestion);
    emit closeAllowed();
}

void YelkQuitGuard::saveOrKeepBeforeEnding() {
    if (library_) library_->saveOrKeepBeforeEnding();
    if (capture_ && capture_->canSave() && !capture_->keep()) {
        platform::log::detail("quitting", "the words of Quick Capture could not be kept in a file");
    }
}

void YelkQuitGuard::setQuestion(Question question) {
    if (question_ != question) {
        question_ = question;
        emit askingChanged();
    }
}

void YelkQuitGuard::setMessage(const QString& message) {
    if (message_ != message) {
        message_ = message;
        emit messageChanged();
    }
}

}  // namespace yelk
