// What the note list does to notes: flag toggles.

#include "Library/MobileLibrary.hpp"

namespace yelk {

QString MobileLibrary::syncLabel() const {
    const QString& unsaved = saveRetry_.status();
    return unsaved.isEmpty() ? QString::fromStdString(syncStatus_.label()) : unsaved;
}

void MobileLibrary::toggleNoteFlag(const Uuid& id, NoteFlag flag) {
    Note target;
    target.id = id;
    // The stored copy is changed, never the row's older value.
    update(target, [flag](Note& note) {
        switch (flag) {
            case NoteFlag::pinned: note.isPinned = !note.isPinned; break;
            case NoteFlag::archived: note.isArchived = !note.isArchived; break;
            case NoteFlag::trashed: note.isTrashed = !note.isTrashed; break;
        }
    });
}

void MobileLibrary::toggleNoteFlag(const QString& id, const QString& flag) {
    static const std::pair<const char*, NoteFlag> flags[] = {
        {"pinned", NoteFlag::pinned}, {"archived", NoteFlag::archived}, {"trashed", NoteFlag::trashed}};
    const auto uuid = Uuid::parse(id.toStdString());
    if (!uuid) {
        return;
    }
    for (const auto& [name, value] : flags) {
        if (flag == QLatin1String(name)) {
            toggleNoteFlag(*uuid, value);
            return;
        }
    }
}

}  // namespace yelk
