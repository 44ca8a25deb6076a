// Importing what the share program left in the capture inbox, on a worker.

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

#include "Library/MobileCaptureImport.hpp"
#include "Library/MobileLibrary.hpp"

namespace yelk {

// One import at a time: `consumingCaptures_` is set here and cleared only in the queued callback,
// so a call made meanwhile returns at once. Nothing runs under testing, without share capture,
// without an app group container or without an open store.
void MobileLibrary::captureSharedItems() {
    if (testing_ || !shareCaptureAvailable() || consumingCaptures_) {
        return;
    }
    const auto container = environment_.appGroupContainer(shareGroup().toStdString());
    if (!container || !repository_) {
        return;
    }
    setConsumingCaptures(true);
    // The run keeps the store it was started for; the GUI thread only sees
    // its outcome.
    QThreadPool::globalInstance()->start([library = QPointer<MobileLibrary>(this), store = repository_,
                                          inbox = CaptureInbox(*container), now = environment_.clock->now()] {
        // The import runs on a pool thread against the captured store. The outcome is held in a
        // shared pointer so the queued lambda can read it on the application's thread.
        auto outcome = std::make_shared<MobileCaptureImport::Outcome>(MobileCaptureImport::run(*store, inbox, now));
        // Queuing onto the QCoreApplication instance runs the rest on the GUI thread, and the
        // QPointer shows there whether the library still exists.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [library, store, outcome] {
                if (!library) return;
                const auto text = [](const std::optional<std::string>& message) {
                    return message ? std::optional<QString>(QString::fromStdString(*message)) : std::nullopt;
                };
                library->setShareImportMessage(text(outcome->message));
                // An inspection error takes the place of the counts: the failed and waiting counts
                // keep their earlier values and the list is not refreshed.
                if (outcome->inspectionError) {
                    library->setErrorMessage(QString::fromStdString(*outcome->inspectionError));
                } else {
                    library->setFailedSharedItems(outcome->failed);
                    library->setWaitingSharedItems(outcome->waiting);
                    // The list is refreshed only when that same store is still open, so a library
                    // opened meanwhile is not touched.
                    if (library->repository_ == store) library->refresh();
                }
                // Text extraction still runs for the store the import used, even after an
                // inspection error or a switch of library.
                library->extractText(store, outcome->attachments);
                library->setConsumingCaptures(false);
            },
            Qt::QueuedConnection);
    });
}

// These setters store the value and emit only on a real change, so a repeated import with the same
// results sends no signals.
void MobileLibrary::setShareImportMessage(std::optional<QString> message) {
    if (shareImportMessage_ != message) {
        shareImportMessage_ = std::move(message);
        emit shareImportMessageChanged();
    }
}

void MobileLibrary::setFailedSharedItems(qint64 count) {
    if (failedSharedItems_ != count) {
        failedSharedItems_ = count;
        emit failedSharedItemsChanged();
    }
}

void MobileLibrary::setWaitingSharedItems(qint64 count) {
    if (waitingSharedItems_ != count) {
        waitingSharedItems_ = count;
        emit waitingSharedItemsChanged();
    }
}

void MobileLibrary::setConsumingCaptures(bool running) {
    if (consumingCaptures_ != running) {
        consumingCaptures_ = running;
        emit consumingCapturesChanged();
    }
}

}  // namespace yelk
