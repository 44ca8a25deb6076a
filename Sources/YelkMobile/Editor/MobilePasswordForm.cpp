/*
 * Backs the password sheet. The setters wipe the old value, store the new one and call
 * `fieldsMayHaveChanged`, which recomputes `mismatch` and `canSubmit` and emits only when they
 * change. `submit` connects once to the library's protect or unlock completion and starts that
 * operation; `finish` receives its message and whether it took effect. `reset` drops a pending
 * completion and clears every field.
 */
#include "Editor/MobilePasswordForm.hpp"

#include <QTextBoundaryFinder>

namespace yelk {

namespace {

/// Overwrites the characters of `text` before it is emptied.
void wipe(QString& text) {
    text.fill(QChar(u'\0'));
    text.clear();
}

}  // namespace

MobilePasswordForm::MobilePasswordForm(QObject* parent) : QObject(parent) {}

MobilePasswordForm::~MobilePasswordForm() {
    // Both passwords are overwritten before the object's memory is released.
    wipe(password_);
    wipe(confirm_);
}

void MobilePasswordForm::setLibrary(MobileLibrary* library) {
    if (library_ == library) return;
    library_ = library;
    emit libraryChanged();
}

void MobilePasswordForm::setProtect(bool protect) {
    if (protect_ == protect) return;
    protect_ = protect;
    emit protectChanged();
    fieldsMayHaveChanged();
}

void MobilePasswordForm::setPassword(const QString& password) {
    if (password_ == password) return;
    // The previous password is overwritten before the new one replaces it.
    wipe(password_);
    password_ = password;
    // Typed on: what differs is told again once it differs.
    askedWithMismatch_ = false;
    emit fieldsChanged();
    fieldsMayHaveChanged();
}

void MobilePasswordForm::setConfirm(const QString& confirm) {
    if (confirm_ == confirm) return;
    wipe(confirm_);
    confirm_ = confirm;
    // Typed on: what differs is told again once it differs.
    askedWithMismatch_ = false;
    emit fieldsChanged();
    fieldsMayHaveChanged();
}

void MobilePasswordForm::setRemember(bool remember) {
    if (remember_ == remember) return;
    remember_ = remember;
    emit rememberChanged();
}

// Counts grapheme boundaries after position 0. For example, "ab" has boundaries at 1 and 2, giving
// 2; an "e" followed by a combining accent gives 1; an empty text gives 0.
int MobilePasswordForm::visibleLength(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() > 0) ++count;
    return count;
}

// The checks run in order: working blocks everything, and applied only allows closing. Unlocking
// needs a non-empty password, while protecting needs at least eight graphemes and an exact
// confirmation.
bool MobilePasswordForm::canSubmit() const {
    if (working_) return false;
    if (applied_) return true;
    if (password_.isEmpty()) return false;
    if (!protect_) return true;
    return visibleLength(password_) >= minimumLength && password_ == confirm_;
}

bool MobilePasswordForm::mismatch() const {
    if (!protect_ || applied_ || confirm_.isEmpty() || confirm_ == password_) return false;
    // With password "secret12", the confirmation "sec" is a prefix and is no mismatch yet, but
    // "sex" is. After Return with "sec", `askedWithMismatch_` makes "sec" a mismatch until either
    // field changes.
    return askedWithMismatch_ || !password_.startsWith(confirm_);
}

void MobilePasswordForm::fieldsMayHaveChanged() {
    // Both flags are compared with their last emitted values, so QML sees a signal only on a real
    // change.
    if (const bool differs = mismatch(); differs != lastMismatch_) {
        lastMismatch_ = differs;
        emit mismatchChanged();
    }
    const bool can = canSubmit();
    if (can == lastCanSubmit_) return;
    lastCanSubmit_ = can;
    emit canSubmitChanged();
}

void MobilePasswordForm::setWorking(bool working) {
    if (working_ == working) return;
    working_ = working;
    emit workingChanged();
    fieldsMayHaveChanged();
}

void MobilePasswordForm::setApplied(bool applied) {
    if (applied_ == applied) return;
    applied_ = applied;
    emit appliedChanged();
    fieldsMayHaveChanged();
}

void MobilePasswordForm::submit() {
    if (applied_) {
        emit succeeded();
        return;
    }
    if (!canSubmit() || !library_) {
        // Only a protect with a differing confirmation marks the mismatch; pressing with a short
        // or empty password does nothing visible.
        if (protect_ && !confirm_.isEmpty() && confirm_ != password_) {
            askedWithMismatch_ = true;
            fieldsMayHaveChanged();
        }
        return;
    }
    setWorking(true);
    const auto signal = protect_ ? &MobileLibrary::protectFinished : &MobileLibrary::unlockFinished;
    // The single-shot connection runs `finish` once per submit, and it is kept so `reset` can
    // disconnect it.
    finished_ = connect(library_, signal, this, &MobilePasswordForm::finish, Qt::SingleShotConnection);
    if (protect_)
        library_->protectNote(password_, remember_);
    else
        library_->unlockNote(password_, remember_);
}

void MobilePasswordForm::finish(const QString& message, bool applied) {
    // Clearing `working` first lets `canSubmit` be computed again.
    setWorking(false);
    if (applied) {
        // Once the operation took effect, the passwords are wiped even if a message follows; when
        // it did not, they are kept so the user can retry.
        setPassword(QString());
        setConfirm(QString());
    }
    if (message.isEmpty()) {
        emit succeeded();
        return;
    }
    failure_ = message;
    emit failureChanged();
    // With a message and `applied` true, the sheet stays open showing the failure, and the next
    // submit only emits `succeeded`.
    setApplied(applied);
}

void MobilePasswordForm::reset() {
    // Disconnecting first means a completion arriving after the sheet closed cannot call `finish`.
    if (finished_) disconnect(finished_);
    setPassword(QString());
    setConfirm(QString());
    setRemember(false);
    if (!failure_.isEmpty()) {
        failure_.clear();
        emit failureChanged();
    }
    setWorking(false);
    setApplied(false);
    askedWithMismatch_ = false;
    fieldsMayHaveChanged();
}

}  // namespace yelk
