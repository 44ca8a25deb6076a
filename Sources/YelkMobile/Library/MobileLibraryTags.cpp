// Renaming and pinning tags, and the targets of wiki links.

#include "Library/MobileLibrary.hpp"
#include "Platform/Text.hpp"
#include "YelkCore/Store/YelkError.hpp"

namespace yelk {

// The draft is flushed first; if that fails or no store is open, the rename quietly does nothing.
void MobileLibrary::renameTag(const std::string& oldName, const std::string& newName) {
    if (!flush() || !repository_) {
        return;
    }
    // Surrounding blanks and line breaks are dropped, so "  work\n" becomes "work", and a name of
    // only blanks ends up empty and is refused.
    const std::string name = text::trimmingWhiteSpaceAndLineBreaks(newName);
    if (name.empty()) {
        throw YelkError::unavailable("Give this tag a name.");
    }
    // Protected notes carrying the tag are rewritten inside their envelopes
    // with the keys of their unlock sessions; the store refuses the whole
    // rename when one of them is locked.
    try {
        repository_->renameTag(oldName, name, sessions_);
    } catch (...) {
        // Any failure is passed through tellingDamage, marked as stopped while renaming a tag,
        // before it is rethrown.
        std::rethrow_exception(tellingDamage(std::current_exception(), StoppedByDamage::renamingTag));
    }
    refresh();
    // The open note is reloaded only when it has no unsaved edits, so typed text is never replaced
    // by the renamed copy.
    if (selectedID_ && !dirty_ && selectedNote_) {
        const Note previous = *selectedNote_;
        auto reloaded = repository_->note(*selectedID_);
        setSelectedNote(reloaded);
        // If the reload finds no note, the draft is rebuilt from the copy taken before the rename.
        setDraft(QString::fromStdString(source(reloaded ? *reloaded : previous)));
    }
}

void MobileLibrary::toggleTagPin(const std::string& name) {
    if (!repository_) {
        return;
    }
    const auto preferences = repository_->tagPreferences();
    const auto found = std::find_if(preferences.begin(), preferences.end(),
                                    [&](const TagPreference& preference) { return preference.name == name; });
    // A tag with no stored preference gets a new one under a random id, unpinned, so the first
    // toggle pins it.
    TagPreference preference = found != preferences.end() ? *found : TagPreference{Uuid::random(), name, "number", false};
    preference.isPinned = !preference.isPinned;
    repository_->saveTagPreference(preference, true);
    refresh();
}

std::vector<TagPreference> MobileLibrary::preferredTags() const {
    if (!repository_) {
        return {};
    }
    try {
        return repository_->tagPreferences();
    } catch (const std::exception&) {
        return {};
    }
}

std::vector<Note> MobileLibrary::linkTargets(const std::string& target) {
    if (const auto failed = saveForCompletion("The link wasn\u2019t followed")) std::rethrow_exception(failed);
    if (!repository_) {
        return {};
    }
    // Everything from the first '#' on is dropped: "Plan#Goals" looks up "Plan", and a target with
    // no '#' is used whole.
    const std::string title = target.substr(0, target.find('#'));
    const auto live = [](const Note& note) { return !note.isTrashed && !note.isDeleted; };
    // A link the open note already binds under this label wins, but only if its target is neither
    // trashed nor deleted; otherwise every live note with exactly this title is returned, which
    // may be none or several.
    if (selectedID_) {
        const auto links = repository_->links(*selectedID_);
        const auto bound = std::find_if(links.begin(), links.end(),
                                        [&](const NoteLink& link) { return link.label == title; });
        if (bound != links.end()) {
            if (const auto note = repository_->note(bound->targetID); note && live(*note)) {
                return {*note};
            }
        }
    }
    std::vector<Note> matches;
    for (const Note& note : allNotes()) {
        if (note.title == title && live(note)) matches.push_back(note);
    }
    return matches;
}

void MobileLibrary::bindLink(const Note& target) {
    // Nothing is bound unless the draft flushes and a note is open.
    if (!flush() || !repository_ || !selectedID_) {
        return;
    }
    repository_->bindLink(*selectedID_, target.id, target.title, std::nullopt);
}

}  // namespace yelk
