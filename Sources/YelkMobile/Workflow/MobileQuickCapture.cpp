#include "Workflow/MobileQuickCapture.hpp"

#include "Library/MobileOperations.hpp"
#include "Library/MobileSaveFailure.hpp"
#include "Platform/Files.hpp"
#include "Platform/Log.hpp"
#include "Platform/StorageFailure.hpp"
#include "Platform/Text.hpp"
#include "YelkCore/Services/LibraryWorkflow.hpp"
#include "YelkCore/Store/NoteRepository.hpp"

namespace yelk {

MobileQuickCapture::MobileQuickCapture(QObject* parent) : QObject(parent) {}

void MobileQuickCapture::setLibrary(MobileLibrary* library) {
    if (library_ == library) return;
    library_ = library;
    emit libraryChanged();
}

void MobileQuickCapture::setText(const QString& text) {
    if (text_ == text) return;
    text_ = text;
    emit textChanged();
}

bool MobileQuickCapture::canSave() const {
    return !text::trimmingWhiteSpaceAndLineBreaks(text_.toStdString()).empty();
}

void MobileQuickCapture::setErrorMessage(const QString& message) {
    if (errorMessage_ == message) return;
    errorMessage_ = message;
    emit errorMessageChanged();
}

void MobileQuickCapture::appeared() {
    if (capturedRoot_ || !library_ || !library_->repository()) return;
    capturedRoot_ = library_->repository()->root();
}

void MobileQuickCapture::reset() {
    setText(QString());
    setErrorMessage(QString());
    capturedRoot_.reset();
    kept_.reset();
}

void MobileQuickCapture::discard() {
    dropKept();
    reset();
}

void MobileQuickCapture::save() {
    if (!canSave() || !library_) return;
    NoteRepository* store = library_->repository();
    if (!store) return refuse(QString::fromUtf8(noLibraryMessage));
    if (!capturedRoot_ || *capturedRoot_ != store->root()) {
        setErrorMessage(QString::fromUtf8(libraryChangedMessage));
        return;
    }
    // The note's draft is saved first; a draft that cannot be saved is told here, once.
    if (const auto failed = library_->saveForCompletion(notSavedWords)) {
        return refuse(MobileOperations::messageOf(failed));
    }
    Note stored;
    try {
        stored = store->save(Note(Uuid::random(), markdown(), library_->clock()->now()), true);
    } catch (const std::exception& error) {
        // The storage's failures name its file: told as what was not saved and
        // what to do. The app's own refusals (a restore running) say it themselves.
        return refuse(platform::storageFailure(error)
                          ? QString::fromUtf8(notSavedWords) + MobileSaveFailure::reason(error)
                          : QString::fromUtf8(error.what()));
    }
    dropKept();
    // The note opens where the user goes on: after the words, before the tag line.
    const auto words = QString::fromStdString(text::trimmingWhiteSpaceAndLineBreaks(text_.toStdString()));
    LibraryWorkflow::open(store->root())->rememberPosition(NoteReadingPosition(words.size(), 0), stored.id);
    library_->refresh();
    setText(QString());
    emit saved(QString::fromStdString(stored.id.string()));
}

void MobileQuickCapture::refuse(const QString& why) {
    // Kept as an ending keeps them: should the app end before they are
    // saved, the next start brings them back.
    setErrorMessage(keep() ? why + QLatin1Char(' ') + QString::fromUtf8(keptWords) : why);
}

void MobileQuickCapture::dropKept() {
    if (!kept_) return;
    try {
        files::removeItem(kept_->second);
    } catch (const std::exception& error) {
        platform::log::detail("quick capture", error.what());
    }
    kept_.reset();
}

std::string MobileQuickCapture::markdown() const {
    return text::trimmingWhiteSpaceAndLineBreaks(text_.toStdString()) + inboxSuffix;
}

std::optional<std::filesystem::path> MobileQuickCapture::keep() {
    if (!canSave() || !library_) return std::nullopt;
    if (kept()) return kept_->second;
    // The words kept before are these words' earlier state: one file holds them.
    dropKept();
    // Back into the library the words were typed for; without one, into the
    // library the app opens, once it does.
    const auto file = library_->keepNewNote(markdown(), capturedRoot_);
    if (file) kept_.emplace(text_, *file);
    return file;
}

bool MobileQuickCapture::kept() const {
    return kept_ && kept_->first == text_ && canSave() && files::itemExists(kept_->second);
}

}  // namespace yelk
