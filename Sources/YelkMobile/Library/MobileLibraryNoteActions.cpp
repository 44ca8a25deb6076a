// What the note list does to notes: flag toggles.

#include "Library/MobileLibrary.hpp"

namespace yelk {

// The retry's status, when there is one, takes the place of the sync label, so an unsaved draft is
// shown ahead of the sync state.
QString MobileLibrary::syncLabel() const {
    const QString& unsaved = saveRetry_.status();
    return unsaved.isEmpty() ? QString::fromStdString(syncStatus_.label()) : unsaved;
}

// Only the id is set on `target`, so `update` has to find the note by that id; the result is
// whatever `update` gives back, and each call flips the flag, so two calls restore it.
std::optional<Note> MobileLibrary::toggleNoteFlag(const Uuid& id, NoteFlag flag) {
    Note target;
    target.id = id;
    // The stored copy is changed, never the row's older value.
    return update(target, [flag](Note& note) {
        switch (flag) {
            case NoteFlag::pinned: note.isPinned = !note.isPinned; break;
            case NoteFlag::archived: note.isArchived = !note.isArchived; break;
            case NoteFlag::trashed: note.isTrashed = !note.isTrashed; break;
        }
    });
}

// An id that does not parse, or a flag name other than the three listed, gives false and changes
// nothing. Names match case-sensitively, so "Pinned" is refused.
bool MobileLibrary::toggleNoteFlag(const QString& id, const QString& flag) {
    static const std::pair<const char*, NoteFlag> flags[] = {
        {"pinned", NoteFlag::pinned}, {"archived", NoteFlag::archived}, {"trashed", NoteFlag::trashed}};
    const auto uuid = Uuid::parse(id.toStdString());
    if (!uuid) {
        return false;
    }
    for (const auto& [name, value] : flags) {
        if (flag == QLatin1String(name)) {
            return toggleNoteFlag(*uuid, value).has_value();
        }
    }
    return false;
}

}  // namespace yelk
