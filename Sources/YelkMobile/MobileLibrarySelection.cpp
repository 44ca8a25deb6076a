// Opening a note into the draft, the readable text of a note, and the unlock
// sessions' keys as the library operations use them.

#include "MobileLibrary.hpp"
#include "YelkCore/Store/EncryptionService.hpp"

namespace yelk {

void MobileLibrary::setSelectedID(std::optional<Uuid> id) {
    if (selectedID_ != id) {
        selectedID_ = std::move(id);
        emit selectedIDChanged();
    }
}

void MobileLibrary::setDraft(const QString& draft) {
    if (draft_ != draft) {
        draft_ = draft;
        emit draftChanged();
    }
}

// Opens a note into the draft; returns true when that note is open afterwards.
bool MobileLibrary::select(const Uuid& id) {
    // Selecting the note that is already open keeps its draft untouched, unsaved edits included.
    if (selectedID_ == id && selectedNote_ && selectedNote_->id == id) {
        return true;
    }
    // Switching notes saves the current draft first; if that fails the old note stays open.
    if (!flush() || !repository_) {
        return false;
    }
    try {
        const auto note = repository_->note(id);
        if (!note || note->isDeleted) {
            return false;
        }
        // The text is computed before any state changes, so a throw while reading it leaves the
        // previous selection intact.
        const QString text = QString::fromStdString(source(*note));
        setSelectedID(id);
        setSelectedNote(*note);
        setDraft(text);
        setDirty(false);
        setSourceMode(false);
        return true;
    } catch (const std::exception& error) {
        report(error);
        return false;
    }
}

// A protected note with no unlock session gives an empty text rather than an error.
std::string MobileLibrary::source(const Note& note) const {
    if (!note.isProtected()) {
        return note.resolvedAssetReferences(note.markdown);
    }
    const auto key = sessionKey(note.id);
    if (!key) {
        return {};
    }
    // Decrypts with the session key, then resolves asset references in the plain text.
    return note.resolvedAssetReferences(EncryptionService::keyless().markdown(*note.encryption, *key));
}

// Returns a copy of the stored key; no id or no session for that id gives nothing.
std::optional<SymmetricKey> MobileLibrary::sessionKey(const std::optional<Uuid>& id) const {
    if (!id) return std::nullopt;
    const auto session = sessions_.find(*id);
    return session == sessions_.end() ? std::nullopt : std::optional<SymmetricKey>(session->second);
}

void MobileLibrary::endAllSessions() {
    if (!sessions_.empty()) {
        sessions_.clear();
        emit selectedNoteChanged();  // isLocked may have changed
    }
}

}  // namespace yelk
