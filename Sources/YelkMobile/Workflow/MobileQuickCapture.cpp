#include "Workflow/MobileQuickCapture.hpp"

#include "Platform/Files.hpp"
#include "Platform/Text.hpp"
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

void MobileQuickCapture::save() {
    if (!canSave() || !library_) return;
    // A draft that cannot be saved says why in the app's alert.
    if (!library_->flush()) return;
    NoteRepository* store = library_->repository();
    if (!store) return;
    if (!capturedRoot_ || *capturedRoot_ != store->root()) {
        setErrorMessage(QString::fromUtf8(libraryChangedMessage));
        return;
    }
    Note stored;
    try {
        stored = store->save(Note(Uuid::random(), markdown(), library_->clock()->now()), true);
    } catch (const std::exception& error) {
        setErrorMessage(QString::fromUtf8(error.what()));
        return;
    }
    library_->refresh();
    setText(QString());
    emit saved(QString::fromStdString(stored.id.string()));
}

std::string MobileQuickCapture::markdown() const {
    return text::trimmingWhiteSpaceAndLineBreaks(text_.toStdString()) + inboxSuffix;
}

std::optional<std::filesystem::path> MobileQuickCapture::keep() {
    if (!canSave() || !library_) return std::nullopt;
    if (kept()) return kept_->second;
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
