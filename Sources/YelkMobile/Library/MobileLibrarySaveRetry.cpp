// A save of the draft that failed: `saveRetry_` keeps the failure, the
// statuses and the tries; here is what a try saves and what becomes of the
// open note when it lands.

#include "Library/MobileLibrary.hpp"
#include "Platform/StorageFailure.hpp"

namespace yelk {

MobileSaveRetry::Hooks MobileLibrary::saveRetryHooks() {
    return {
        [this](const std::exception& failure, SaveTelling telling) { tellUnsavedDraft(failure, telling); },
        [this] {
            emit saveLabelChanged();
            emit syncLabelChanged();
        },
        [this] { return nextRetry(); },
        [this] { return !repository_ || repository_->refusesWrites(); },
    };
}

void MobileLibrary::tellUnsavedDraft(const std::exception& failure, SaveTelling telling) {
    // The storage's failures name its file: told as what was not saved and
    // what to do, or for a command as what waits on it. The app's own
    // refusals say that in their own words.
    const bool refusal = telling == SaveTelling::alert;
    if (!platform::storageFailure(failure)) {
        unsavedDraftTold_ = QString::fromUtf8(failure.what());
    } else if (refusal) {
        unsavedDraftTold_ = waitsMessage(QString::fromUtf8(commandWaitsWords), failure);
    } else {
        unsavedDraftTold_ = unsavedDraftMessage(&failure);
    }
    // Said anew for each refused command, also when its words are up already.
    if (refusal) setErrorMessage(QString());
    setErrorMessage(unsavedDraftTold_);
}

std::optional<MobileSaveRetry::Try> MobileLibrary::nextRetry() {
    if (!dirty_ || !repository_ || !selectedNote_) return std::nullopt;
    const Note next = noteWithDraft();
    return MobileSaveRetry::Try{
        [store = repository_, next] { return writeDraft(*store, next); },
        [this, next, edits = edits_, store = storeMark()](MobileSaveAttempt::Outcome outcome) {
            landRetry(std::move(outcome), next, edits, store);
        },
    };
}

void MobileLibrary::landRetry(MobileSaveAttempt::Outcome outcome, const Note& next, quint64 edits,
                              const StoreMark& store) {
    // Every save on this thread settles a running try first, so the open
    // note is still the one it saved. Should it have moved on all the same,
    // the outcome is left alone: a draft still unsaved is tried again as it
    // is now (and becomes a conflict copy if this try saved).
    if (!stillOpen(store, next.id) || selectedNote_->revision != next.revision) {
        if (dirty_ && saveRetry_.failure()) saveRetry_.schedule();
        return;
    }
    if (outcome.error) {
        saveRetry_.failed(outcome.error, SaveTelling::alertOnce);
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
    saveRetry_.end();
    scheduleAutosave();
}

}  // namespace yelk
