// The app's end: the last save of what is unsaved, the question quitting asks
// when the draft cannot be saved, and the file that keeps the draft when the
// end cannot wait for an answer.

#include "Library/MobileLibrary.hpp"
#include "Library/MobileSaveFailure.hpp"
#include "Library/MobileUnsavedChanges.hpp"
#include "Platform/Files.hpp"
#include "Platform/Json.hpp"
#include "Platform/Log.hpp"
#include "YelkCore/Services/LibraryWorkflow.hpp"

namespace yelk {

bool MobileLibrary::saveBeforeQuitting() {
    // Quitting says in its own words why the draft is not saved.
    const bool saved = saveDraft(SaveTelling::byCaller);
    if (repository_) {
        // Reading positions and recent notes wait a moment before they are written.
        LibraryWorkflow::open(repository_->root())->flush();
    }
    return saved;
}

void MobileLibrary::saveOrKeepBeforeEnding() {
    if (saveBeforeQuitting() || !dirty_) return;
    if (!keepUnsavedChanges()) {
        platform::log::detail("quitting", "the unsaved changes could be neither saved nor kept in a file");
    }
}

std::optional<std::filesystem::path> MobileLibrary::keepUnsavedChanges() {
    if (!dirty_ || !selectedNote_) return std::nullopt;
    if (unsavedChangesKept()) return kept_->second;
    Note note;
    std::string bytes;
    try {
        note = noteWithDraft();
        // A protected note's text leaves only sealed, as the store holds it.
        bytes = note.isProtected() ? json::dump(note.toJson()) : note.markdown;
    } catch (const std::exception& error) {
        platform::log::detail("unsaved changes", error.what());
        return std::nullopt;
    }
    const auto file = MobileUnsavedChanges::keep(keptPlaces(), note.title,
                                                 environment_.clock->now(), bytes,
                                                 note.isProtected() ? "json" : "md");
    if (file) kept_.emplace(edits_, *file);
    return file;
}

std::optional<std::filesystem::path> MobileLibrary::keepNewNote(
    const std::string& markdown, const std::optional<std::filesystem::path>& library) const {
    UnsavedChanges::LibraryPlaces places = keptPlaces();
    if (library) places.library = *library;
    const Note note(Uuid::random(), markdown, environment_.clock->now());
    return MobileUnsavedChanges::keep(places, note.title, note.createdAt, markdown, "md", true);
}

bool MobileLibrary::unsavedChangesKept() const {
    return dirty_ && kept_ && kept_->first == edits_ && files::itemExists(kept_->second);
}

void MobileLibrary::discardUnsavedChanges() {
    // A retry that is writing ends first; what it saved stays saved, and
    // the save it may have asked for is cancelled with the autosave.
    saveRetry_.settle();
    if (saveTask_) saveTask_->cancel();
    sealedDraft_.reset();
    setDirty(false);
}

QString MobileLibrary::unsavedChangesMessage() const {
    QString message;
    try {
        if (const auto& failure = saveRetry_.failure()) std::rethrow_exception(failure);
        message = unsavedDraftMessage(nullptr);
    } catch (const std::exception& error) {
        message = unsavedDraftMessage(&error);
    }
    return message + QStringLiteral(" If you quit without saving, these changes are lost.");
}

QString MobileLibrary::unsavedDraftMessage(const std::exception* error) const {
    const std::string title = selectedNote_ ? selectedNote_->title : std::string();
    const QString reason =
        error ? MobileSaveFailure::reason(*error) : QStringLiteral(". Try again, or copy your text to keep it.");
    return QStringLiteral("Yelk couldn\u2019t save your latest changes to \u201C%1\u201D%2")
        .arg(QString::fromStdString(title.empty() ? std::string("Untitled") : title), reason);
}

}  // namespace yelk
