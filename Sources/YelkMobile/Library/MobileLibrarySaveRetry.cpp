// A save of the draft that failed: the statuses say that the open note's
// latest text is not saved and why, the alert says it once, and the save is
// tried again off the GUI thread every `saveRetryDelay` seconds and on the
// next edit until it succeeds.

#include <QPointer>

#include "Library/MobileLibrary.hpp"
#include "Library/MobileSaveFailure.hpp"
#include "Platform/StorageFailure.hpp"

namespace yelk {

void MobileLibrary::draftNotSaved(std::exception_ptr error, SaveTelling telling) {
    saveFailure_ = error;
    QString status;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        status = MobileSaveFailure::status(failure);
        if (platform::storageFailure(failure) == platform::StorageFailure::damaged) {
            // Never tried again into a damaged file: the store tells the
            // damage (watchDamage), and the draft is kept or saved from there.
            setUnsavedStatus(status);
            return;
        }
        // A command is told why every time; the app's own tries say a cause
        // once and leave it to the statuses while it lasts.
        if (telling == SaveTelling::alert || (telling == SaveTelling::alertOnce && status != toldUnsavedStatus_)) {
            report(failure);
        }
        toldUnsavedStatus_ = status;
    }
    setUnsavedStatus(status);
    scheduleRetry();
}

void MobileLibrary::scheduleRetry() {
    if (retryTask_ || (saveAttempt_ && !saveAttempt_->over())) {
        return;
    }
    // The task holds the controller weakly, as the autosave does.
    retryTask_ = environment_.scheduler->schedule(saveRetryDelay, [library = QPointer<MobileLibrary>(this)] {
        if (library) {
            library->retryTask_.reset();
            library->retrySave();
        }
    });
}

void MobileLibrary::setUnsavedStatus(const QString& status) {
    if (unsavedStatus_ != status) {
        unsavedStatus_ = status;
        emit saveLabelChanged();
        emit syncLabelChanged();
    }
}

void MobileLibrary::retrySave() {
    if (retryTask_) {
        retryTask_->cancel();
        retryTask_.reset();
    }
    if ((saveAttempt_ && !saveAttempt_->over()) || !dirty_ || !repository_ || !selectedNote_) {
        // A try that runs goes on from its own outcome.
        return;
    }
    Note next;
    try {
        next = noteWithDraft();
    } catch (const std::exception&) {
        draftNotSaved(std::current_exception(), SaveTelling::alertOnce);
        return;
    }
    auto attempt = MobileSaveAttempt::start(
        this, environment_.runInBackground, [store = repository_, next] { return writeDraft(*store, next); },
        [this, next, edits = edits_, store = storeMark()](MobileSaveAttempt::Outcome outcome) {
            landRetry(std::move(outcome), next, edits, store);
        });
    if (!attempt->over()) saveAttempt_ = std::move(attempt);
}

void MobileLibrary::landRetry(MobileSaveAttempt::Outcome outcome, const Note& next, quint64 edits,
                              const StoreMark& store) {
    // Every save on this thread settles a running try first, so the open
    // note is still the one it saved. Should it have moved on all the same,
    // the outcome is left alone: a draft still unsaved is tried again as it
    // is now (and becomes a conflict copy if this try saved).
    if (!stillOpen(store, next.id) || selectedNote_->revision != next.revision) {
        if (dirty_ && saveFailure_) scheduleRetry();
        return;
    }
    if (outcome.error) {
        draftNotSaved(outcome.error, SaveTelling::alertOnce);
        return;
    }
    if (!outcome.saved) {
        // The stored note moved on: the save on this thread makes the conflict copy.
        autosave();
        return;
    }
    setSelectedNote(std::move(outcome.saved));
    if (edits == edits_) {
        draftSaved();
        return;
    }
    // Edited while it was saved: the newer text is saved as any edit is.
    endSaveFailure();
    scheduleAutosave();
}

void MobileLibrary::endSaveFailure() {
    saveFailure_ = nullptr;
    toldUnsavedStatus_.clear();
    if (retryTask_) {
        retryTask_->cancel();
        retryTask_.reset();
    }
    setUnsavedStatus(QString());
}

void MobileLibrary::settleRetry() {
    if (saveAttempt_) {
        const auto attempt = saveAttempt_;
        attempt->settle();
    }
}

}  // namespace yelk
