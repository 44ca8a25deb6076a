/*
 * Keeps the two published bundles and the id of the note screen that owns the note bundle, and
 * derives from their flags which commands may run: note and back checks each build on the library
 * check, and clearNote acts only for the current owner.
 */
#include "Keyboard/MobileKeyboardRouter.hpp"

namespace yelk {

MobileKeyboardRouter::MobileKeyboardRouter(QObject* parent) : QObject(parent) {}

void MobileKeyboardRouter::setLibrary(MobileLibraryActions actions) {
    library_ = std::move(actions);
    emit libraryChanged();
}

void MobileKeyboardRouter::setNote(MobileNoteActions actions, const QUuid& id) {
    // The id signal fires only when the owner changes, while the bundle signal always fires, so
    // listeners of noteIDChanged see the new owner before noteChanged.
    if (noteID_ != id) {
        noteID_ = id;
        emit noteIDChanged();
    }
    note_ = std::move(actions);
    emit noteChanged();
}

void MobileKeyboardRouter::clearNote(const QUuid& ownerID) {
    // Another screen may have taken the bundle over before this one left.
    if (noteID_ != ownerID) {
        return;
    }
    note_.reset();
    emit noteChanged();
    noteID_.reset();
    emit noteIDChanged();
}

bool MobileKeyboardRouter::allowsLibraryCommands() const {
    // A note bundle with a modal up blocks library commands too.
    return library_ && library_->isAvailable && !(note_ && note_->hasModal);
}

bool MobileKeyboardRouter::allowsNoteCommands() const { return allowsLibraryCommands() && note_ && note_->canEdit; }

bool MobileKeyboardRouter::allowsBack() const { return allowsLibraryCommands() && library_->canGoBack; }

}  // namespace yelk
