/*
 * Connects the Settings page's library tools to a MobileLibrary and the automatic-backup
 * controller of its current store. Backup and restore run through the library, and their callbacks
 * hold a QPointer so they do nothing once this object is gone; any failure becomes the library's
 * error message. A restore takes two steps: pickRestore stores the URL, then restore takes and
 * clears it before running. Each change of library or of its repository clears a pending restore
 * and fetches the controller again.
 */
#include "Settings/MobileLibraryTools.hpp"

#include "Library/MobileOperations.hpp"
#include "Platform/Bookmarks.hpp"

namespace yelk {

void MobileLibraryTools::setLibrary(MobileLibrary* library) {
    if (library_ == library) return;
    // The old library's repositoryChanged must stop reaching this object before the pointer moves
    // on; otherwise it would keep replacing the controller.
    disconnect(storeConnection_);
    library_ = library;
    if (library_) {
        storeConnection_ =
            connect(library_, &MobileLibrary::repositoryChanged, this, &MobileLibraryTools::followStore);
    }
    emit libraryChanged();
    // Called even when the new library is null, so the controller becomes null and any pending
    // restore is cleared at once.
    followStore();
}

void MobileLibraryTools::followStore() {
    // open returns null for a null store and releases the controllers of every other folder, so
    // only this library's controller keeps a service.
    YelkBackupController* controller = library_ ? YelkBackupController::open(*library_) : nullptr;
    // A restore picked in another library is not confirmed in this one.
    setRestoreURL(QUrl());
    // The restore URL is cleared above even when the controller stays the same.
    if (controller_ == controller) return;
    controller_ = controller;
    emit controllerChanged();
}

void MobileLibraryTools::setShowRestore(bool show) {
    if (showRestore_ == show) return;
    showRestore_ = show;
    emit showRestoreChanged();
}

void MobileLibraryTools::setShowBackupFolder(bool show) {
    if (showBackupFolder_ == show) return;
    showBackupFolder_ = show;
    emit showBackupFolderChanged();
}

QStringList MobileLibraryTools::backupSuffixes() { return {QStringLiteral("yelkbackup")}; }

void MobileLibraryTools::setShare(std::optional<MobileShareItem> share) {
    share_ = std::move(share);
    emit shareChanged();
}

void MobileLibraryTools::setRestoreURL(const QUrl& url) {
    if (restoreURL_ == url) return;
    restoreURL_ = url;
    emit restoreURLChanged();
}

void MobileLibraryTools::report(const std::exception_ptr& error) {
    if (library_ && error) library_->setErrorMessage(MobileOperations::messageOf(error));
}

void MobileLibraryTools::createBackup() {
    if (!library_) return;
    library_->backup([self = QPointer<MobileLibraryTools>(this)](std::exception_ptr error,
                                                                 std::optional<std::filesystem::path> package) {
        // The library may answer after this object was destroyed; the QPointer then reads null and
        // the answer is dropped.
        if (!self) return;
        if (error) return self->report(error);
        // A success without a package offers nothing.
        if (package) self->setShare(MobileShareItem(QUrl::fromLocalFile(QString::fromStdString(package->string()))));
    });
}

void MobileLibraryTools::shareClosed() {
    // The sheet has emptied the export folder, and the backup with it.
    setShare(std::nullopt);
}

void MobileLibraryTools::pickRestore(const QUrl& url) { setRestoreURL(url); }

void MobileLibraryTools::restore() {
    const QUrl picked = restoreURL_;
    // Taken and cleared first, so the confirmation closes and a repeated call finds an empty URL
    // and returns without restoring twice.
    setRestoreURL(QUrl());
    if (!library_ || picked.isEmpty()) return;
    library_->restore(MobileFiles::path(picked), [self = QPointer<MobileLibraryTools>(this)](std::exception_ptr error) {
        if (self) self->report(error);
    });
}

void MobileLibraryTools::chooseFolder(const QUrl& folder) {
    const std::filesystem::path path = MobileFiles::path(folder);
    Data bookmark;
    try {
        bookmark = platform::makeBookmark(path);
    } catch (...) {
        return report(std::current_exception());
    }
    // Without a store nothing is stored, and nothing is said.
    if (controller_) controller_->useFolder(path, bookmark);
}

}  // namespace yelk
