// Attachments of the open note: adding a file (copied or sealed by a library
// operation on the worker), its searchable text worked out on another
// worker, and reading attachment bytes.

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

#include "Library/MobileLibrary.hpp"
#include "Platform/StorageFailure.hpp"
#include "YelkCore/Store/AttachmentService.hpp"
#include "YelkCore/Store/YelkError.hpp"

namespace yelk {

void MobileLibrary::insertAttachment(const std::filesystem::path& url, Returning<Attachment> done) {
    if (const auto failed = saveForCompletion("The file wasn\u2019t attached")) return done(failed, std::nullopt);
    if (!selectedNote_ || !repository_ || isLocked()) {
        return done(std::make_exception_ptr(YelkError::lockedNote()), std::nullopt);
    }
    const Uuid noteID = selectedNote_->id;
    if (!operations_.begin({QString::fromUtf8(attachingLabel), noteID})) {
        return done(std::make_exception_ptr(YelkError::unavailable(MobileOperations::busyMessage)), std::nullopt);
    }
    const StoreMark store = storeMark();
    const quint64 locks = lockGeneration_;
    operations_.step<Attachment>(
        [url, noteID, repository = repository_, key = sessionKey(noteID)](MobileProgress& progress) {
            progress.measureBytes(MobileProgress::bytesOf(url));
            return AttachmentService().insert(url, noteID, *repository, key);
        },
        [this, noteID, store, locks, repository = repository_, done](Attachment&& attachment) {
            // The file is in the library it was added to, whatever happened
            // meanwhile; its reference goes into the text only of the note
            // still open (and, when sealed, still unlocked).
            if (!stillOpen(store, noteID) || (attachment.isEncrypted && lockGeneration_ != locks)) {
                extractText(repository, {attachment});
                throw YelkError::unavailable(attachmentDroppedMessage);
            }
            refresh();
            // A protected note's attachments get no searchable text.
            extractText(repository, {attachment});
            operations_.finish([done, attachment](std::exception_ptr error) { done(error, attachment); });
        },
        [this, done](std::exception_ptr error) {
            // A write that met damage says what is damaged and what to do,
            // not only that the file is.
            done(tellingDamage(error, StoppedByDamage::attaching), std::nullopt);
        });
}

bool MobileLibrary::canRead(const Attachment& attachment) const {
    return !attachment.isEncrypted || sessions_.contains(attachment.noteID);
}

Data MobileLibrary::attachmentData(const Attachment& attachment) const {
    if (!repository_) {
        throw YelkError::invalidAttachment();
    }
    return AttachmentService::data(attachment, *repository_, sessionKey(attachment.noteID));
}

std::function<Data()> MobileLibrary::attachmentReader(const Attachment& attachment) const {
    if (!repository_) {
        return []() -> Data { throw YelkError::invalidAttachment(); };
    }
    return [store = repository_, attachment, key = sessionKey(attachment.noteID)] {
        return AttachmentService::data(attachment, *store, key);
    };
}

void MobileLibrary::extractText(const std::shared_ptr<NoteRepository>& store,
                                const std::vector<Attachment>& attachments) {
    for (const Attachment& attachment : attachments) {
        if (attachment.isEncrypted) continue;
        QThreadPool::globalInstance()->start(
            [library = QPointer<MobileLibrary>(this), store, attachment] { extractTextOf(library, store, attachment); });
    }
}

void MobileLibrary::extractMissingText(const std::shared_ptr<NoteRepository>& store) {
    // Records made again by a mend hold no text read from their files where
    // no backup kept it: it is read again, off the window's thread.
    QThreadPool::globalInstance()->start([library = QPointer<MobileLibrary>(this), store] {
        std::vector<Attachment> lacking;
        try {
            for (auto& attachment : store->attachments(std::nullopt)) {
                if (!attachment.isEncrypted && attachment.extractedText.empty()) lacking.push_back(std::move(attachment));
            }
        } catch (const std::exception&) {
            return;  // the records a check finds damaged get their text after their mend
        }
        for (const auto& attachment : lacking) extractTextOf(library, store, attachment);
    });
}

void MobileLibrary::extractTextOf(const QPointer<MobileLibrary>& library, const std::shared_ptr<NoteRepository>& store,
                                  const Attachment& attachment) {
    // The worker keeps the store it was started for, so the text lands in
    // that library even when another one is open by the time it is ready.
    std::optional<std::string> text;
    std::optional<std::string> failure;
    try {
        text = AttachmentService().extractText(attachment, *store);
    } catch (const std::exception& error) {
        failure = error.what();
    }
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [library, store, attachment, text = std::move(text), failure = std::move(failure)] {
            const auto current = [&] { return library && library->repository_ == store; };
            try {
                if (failure) throw std::runtime_error(*failure);
                // Whatever changed while the text was worked out wins:
                // a removed or newly sealed attachment or note keeps no text.
                auto stored = store->attachment(attachment.id);
                if (!stored || stored->isEncrypted) return;
                const auto note = store->note(stored->noteID);
                if (!note || note->isDeleted || note->isProtected()) return;
                if (stored->extractedText == *text) return;
                stored->extractedText = *text;
                store->saveAttachment(*stored, true);
                if (current()) library->refresh();
            } catch (const std::exception& error) {
                if (current()) library->report(error);
            }
        },
        Qt::QueuedConnection);
}

}  // namespace yelk
