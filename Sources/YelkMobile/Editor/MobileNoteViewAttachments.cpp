// The note screen's attachments: files and photos added to the note, and the
// inline previews of its images with the revision that renews them.

#include <QCoreApplication>
#include <QThreadPool>
#include <algorithm>

#include "Editor/MobileInlineImage.hpp"
#include "Editor/MobileNoteView.hpp"
#include "Editor/MobilePhotoImport.hpp"
#include "Library/MobileOperations.hpp"
#include "Platform/Files.hpp"
#include "Workflow/MobileFiles.hpp"
#include "YelkCore/Store/AttachmentService.hpp"

namespace yelk {

// Turns each URL into a local path and attaches them one after another: the file at index i is
// attached only once the one at i - 1 has called back. The shared function holds itself only
// weakly, so it lives as long as a pending continuation holds it.
void MobileNoteView::attachFiles(const QList<QUrl>& urls) {
    auto paths = std::make_shared<std::vector<std::filesystem::path>>();
    for (const QUrl& url : urls) paths->push_back(url.toLocalFile().toStdString());
    // Each file after the one before has been added.
    auto next = std::make_shared<std::function<void(std::size_t)>>();
    *next = [self = QPointer<MobileNoteView>(this), paths, weak = std::weak_ptr(next)](std::size_t index) {
        // While an attach is pending, its continuation holds the only strong reference, so a
        // failed lock means the chain has already ended.
        const auto more = weak.lock();
        // Ends the chain when the view is gone or every path has been tried; for two URLs the
        // calls run 0, 1, then 2 stops here.
        if (!self || !more || index >= paths->size()) return;
        // The continuation keeps `more` alive until this attach calls back, and then moves on to
        // the next index.
        self->attach((*paths)[index], [more, index] { (*more)(index + 1); });
    };
    (*next)(0);
}

// Adds one file to the note this view shows, and only while it is the library's selected note and
// has a text view. `then` runs on every path, including refusal and failure, so a chain of
// attaches always moves on.
void MobileNoteView::attach(const std::filesystem::path& url, std::function<void()> then) {
    const auto finished = [then] {
        if (then) then();
    };
    const auto id = ownID();
    if (!library_ || !id || library_->selectedID() != id || !editor_->textView()) {
        // A refused file is not attached silently; the library shows the dropped message.
        if (library_) library_->setErrorMessage(QString::fromUtf8(MobileLibrary::attachmentDroppedMessage));
        return finished();
    }
    // The insert completes through a callback, so the view may be gone by then; `self` is checked
    // before it is used.
    library_->insertAttachment(url, [self = QPointer<MobileNoteView>(this), finished](
                                        std::exception_ptr error, std::optional<Attachment> attachment) {
        if (!self || !self->library_) return finished();
        try {
            if (error) std::rethrow_exception(error);
            // The attachment's Markdown goes on a line of its own, and the note is flushed only
            // after the editor holds it.
            self->editor_->insert(QStringLiteral("\n") + QString::fromStdString(AttachmentService::markdown(*attachment)) +
                                  QStringLiteral("\n"));
            self->library_->flush();
        } catch (const std::exception& failure) {
            // A failed insert or edit is reported, and the chain still continues below.
            self->library_->report(failure);
        }
        finished();
    });
}


// Copies the picked photo on the thread pool so file reading and writing stay off the GUI thread.
// The rest runs on the GUI thread through a queued call on the application object, which outlives
// the view. `finished` removes the staged copy in every case, including when the view is gone.
void MobileNoteView::attachPhoto(const QUrl& url, std::function<void()> then) {
    const std::filesystem::path picked = MobileFiles::path(url);
    const QPointer<MobileNoteView> self(this);
    QThreadPool::globalInstance()->start([self, picked, then] {
        std::optional<std::filesystem::path> copy;
        std::exception_ptr error;
        try {
            copy = MobilePhotoImport::stage(picked);
        } catch (...) {
            error = std::current_exception();
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, copy, error, then] {
                const auto finished = [copy, then] {
                    if (copy) MobilePhotoImport::discard(*copy);
                    if (then) then();
                };
                if (!self) return finished();
                if (error) {
                    if (self->library_) self->library_->setErrorMessage(MobileOperations::messageOf(error));
                    return finished();
                }
                // `copy` is set here because `stage` either returns a path or throws. The copy is
                // discarded only after `attach` has called back, so it is never removed while the
                // insert still reads it.
                self->attach(*copy, finished);
            },
            Qt::QueuedConnection);
    });
}

// Gives no preview while the library is locked or this view's note is not the selected one, and
// none for an attachment that belongs to another note.
std::shared_ptr<const MobileInlineImage> MobileNoteView::inlineImage(const QString& source) const {
    const auto id = ownID();
    if (!library_ || library_->isLocked() || !id || library_->selectedID() != id) return nullptr;
    const auto attachmentID = assetID(source);
    if (!attachmentID || !library_->repository()) return nullptr;
    try {
        const auto attachment = library_->repository()->attachment(*attachmentID);
        if (!attachment || attachment->noteID != *id) return nullptr;
        // A null result means the attachment gives no image preview, and the reference stays as
        // text.
        auto preview = MobileInlineImage::fromAttachment(*attachment, library_->attachmentData(*attachment));
        if (!preview) return nullptr;
        return std::make_shared<const MobileInlineImage>(std::move(*preview));
    } catch (const std::exception&) {
        // No preview, no message: the reference stays as text.
        return nullptr;
    }
}

// Builds a fingerprint of the note id, its lock state and each attachment's id, name, path, crop,
// width, sealing and file size and mtime. Any change there gives a new revision, which previews
// can use to renew themselves.
void MobileNoteView::updatePreviewRevision() {
    QByteArray inputs = noteID_.toUpper().toUtf8();
    inputs += isLocked() ? "|locked" : "|open";
    const auto id = ownID();
    if (library_ && library_->repository() && id) {
        const NoteRepository& repository = *library_->repository();
        try {
            auto attachments = repository.attachments(*id);
            // Sorting by id keeps the hash independent of the order in which the repository lists
            // the attachments.
            std::sort(attachments.begin(), attachments.end(),
                      [](const Attachment& a, const Attachment& b) { return a.id.string() < b.id.string(); });
            for (const Attachment& attachment : attachments) {
                inputs += "|" + QByteArray::fromStdString(attachment.id.string() + "/" + attachment.name + "/" +
                                                          attachment.relativePath);
                if (attachment.crop) {
                    // Seventeen significant digits keep a double's full precision, so even a tiny
                    // change in crop, width or mtime changes the inputs.
                    for (double value : *attachment.crop) inputs += "/" + QByteArray::number(value, 'g', 17);
                } else {
                    inputs += "/-";
                }
                inputs += "/" + (attachment.displayWidth ? QByteArray::number(*attachment.displayWidth, 'g', 17)
                                                         : QByteArray("-"));
                inputs += attachment.isEncrypted ? "/sealed" : "/plain";
                // A file whose properties cannot be read adds no size or time, so the other fields
                // still count.
                if (const auto file = files::properties(repository.assetURL(attachment))) {
                    inputs += "/" + QByteArray::number(file->size) + "/" + QByteArray::number(file->modified, 'g', 17);
                }
            }
        } catch (const std::exception&) {
            // The list cannot be read: the id alone.
        }
    }
    // Kept to 31 bits: the editor's screen holds it as a QML int.
    const qint64 revision = static_cast<qint64>(qHash(inputs, 0) & 0x7fffffff);
    // The signal is emitted only when the hashed value actually changes.
    if (revision == previewRevision_) return;
    previewRevision_ = revision;
    emit previewRevisionChanged();
}

}  // namespace yelk
