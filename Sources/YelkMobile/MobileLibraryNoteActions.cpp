// What the note list does to notes: flag toggles, a new note, syncing now.

#include "MobileLibrary.hpp"

namespace yelk {

QString MobileLibrary::syncLabel() const { return QString::fromStdString(syncStatus_.label()); }

void MobileLibrary::toggleNoteFlag(const Uuid& id, NoteFlag flag) {
    // A dirty draft is saved first; if that save fails, nothing is toggled.
    if (!flush() || !repository_) {
        return;
    }
    try {
        // The stored copy is changed, never the row's older value.
        auto note = repository_->note(id);
        // A missing or deleted note is left alone, with no error message.
        if (!note || note->isDeleted) {
            return;
        }
        switch (flag) {
            case NoteFlag::pinned: note->isPinned = !note->isPinned; break;
            case NoteFlag::archived: note->isArchived = !note->isArchived; break;
            case NoteFlag::trashed: note->isTrashed = !note->isTrashed; break;
        }
        Note saved = repository_->save(*note, true);
        // When the toggled note is the open one, its copy is replaced by the saved one so the open
        // note shows the new flag.
        if (selectedID_ == id) {
            setSelectedNote(std::move(saved));
        }
    } catch (const std::exception& error) {
        report(error);
        return;
    }
    // Reached only after a successful save; a failure returns before the lists are reread.
    refresh();
}

// Screens pass the id and the flag name as text; an id that does not parse or an unknown flag name
// does nothing.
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

QString MobileLibrary::createNote() {
    if (!flush() || !repository_) {
        return {};
    }
    std::string markdown = "# Untitled\n\n";
    // Under a tag filter the new note gets that tag on its third line: "work" gives "#work", while
    // "my work" contains a space and gets a closing hash, "#my work#".
    if (filter_.kind() == LibraryFilter::Kind::tag) {
        const std::string& tag = filter_.tagPath();
        markdown += "#" + tag + (tag.find(' ') != std::string::npos ? "#" : "") + "\n";
    }
    Note saved;
    try {
        saved = repository_->save(Note(Uuid::random(), markdown, environment_.clock->now()), true);
    } catch (const std::exception& error) {
        report(error);
        return {};
    }
    // The filter and the search text are reset so the new note, which may match neither, shows in
    // the list that refresh reads.
    if (!(filter_ == LibraryFilter::all())) {
        filter_ = LibraryFilter::all();
        emit filterChanged();
    }
    setQuery(QString());
    refresh();
    // The new note becomes the open one, with a clean draft in rich mode.
    if (selectedID_ != saved.id) {
        selectedID_ = saved.id;
        emit selectedIDChanged();
    }
    const QString draft = QString::fromStdString(saved.markdown);
    setSelectedNote(std::move(saved));
    if (draft_ != draft) {
        draft_ = draft;
        emit draftChanged();
    }
    setDirty(false);
    setSourceMode(false);
    // Returns the new note's id as text; an empty text means nothing was created.
    return QString::fromStdString(selectedID_->string());
}

void MobileLibrary::syncNow() {
    // Pending edits are saved before syncing; a failed save cancels the sync, and without a sync
    // coordinator nothing happens.
    if (!flush()) {
        return;
    }
    if (sync_) {
        sync_->syncNow();
    }
}

}  // namespace yelk
