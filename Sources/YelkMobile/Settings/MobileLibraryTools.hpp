#pragma once
// The library tools of the Settings page: a library backup handed to the
// share sheet, a restore that waits for the user's confirmation, the folder
// automatic backups go to, and the automatic-backup controller of the open
// library. Backup and restore are operations of the library controller and
// run on its worker; every failure goes to its message.

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QVariantMap>
#include <QtQmlIntegration>
#include <optional>

#include "Library/MobileLibrary.hpp"
#include "Settings/YelkBackupController.hpp"
#include "Workflow/MobileFiles.hpp"

namespace yelk {

class MobileLibraryTools : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(yelk::MobileLibrary* library READ library WRITE setLibrary NOTIFY libraryChanged)
    Q_PROPERTY(yelk::YelkBackupController* controller READ controller NOTIFY controllerChanged)
    Q_PROPERTY(QVariantMap share READ shareValue NOTIFY shareChanged)
    Q_PROPERTY(bool showRestore READ showRestore WRITE setShowRestore NOTIFY showRestoreChanged)
    Q_PROPERTY(QUrl restoreURL READ restoreURL NOTIFY restoreURLChanged)
    Q_PROPERTY(bool showBackupFolder READ showBackupFolder WRITE setShowBackupFolder NOTIFY showBackupFolderChanged)
    Q_PROPERTY(QStringList backupSuffixes READ backupSuffixes CONSTANT)
    Q_PROPERTY(QUrl startFolder READ startFolder CONSTANT)
public:
    explicit MobileLibraryTools(QObject* parent = nullptr) : QObject(parent) {}

    MobileLibrary* library() const { return library_; }
    void setLibrary(MobileLibrary* library);
    /// The automatic-backup controller of the open library; null without a store.
    YelkBackupController* controller() const { return controller_; }

    /// The backup the share sheet offers; none closes it.
    QVariantMap shareValue() const { return share_ ? share_->value() : QVariantMap(); }
    /// The restore picker is shown.
    bool showRestore() const { return showRestore_; }
    void setShowRestore(bool show);
    /// The backup picked for a restore, waiting for the confirmation.
    const QUrl& restoreURL() const { return restoreURL_; }
    /// The backup-folder picker is shown.
    bool showBackupFolder() const { return showBackupFolder_; }
    void setShowBackupFolder(bool show);
    /// What the restore picker offers: backup packages.
    static QStringList backupSuffixes();
    static QUrl startFolder() { return MobileFiles::importFolder(); }

    /// Writes a backup of the library and offers it in the share sheet.
    Q_INVOKABLE void createBackup();
    /// The share sheet closed: the offered backup is gone with the export folder.
    Q_INVOKABLE void shareClosed();
    /// `url` was picked for a restore: asks for the confirmation.
    Q_INVOKABLE void pickRestore(const QUrl& url);
    /// The confirmation's "Restore backup": replaces the library with the picked backup.
    Q_INVOKABLE void restore();
    /// The confirmation closed any other way: nothing is restored.
    Q_INVOKABLE void cancelRestore() { setRestoreURL(QUrl()); }
    /// `folder` was chosen for automatic backups: stored with its bookmark.
    Q_INVOKABLE void chooseFolder(const QUrl& folder);

signals:
    void libraryChanged();
    void controllerChanged();
    void shareChanged();
    void showRestoreChanged();
    void restoreURLChanged();
    void showBackupFolderChanged();

private:
    void followStore();
    void setShare(std::optional<MobileShareItem> share);
    void setRestoreURL(const QUrl& url);
    void report(const std::exception_ptr& error);

    QPointer<MobileLibrary> library_;
    QMetaObject::Connection storeConnection_;
    QPointer<YelkBackupController> controller_;
    std::optional<MobileShareItem> share_;
    bool showRestore_ = false;
    QUrl restoreURL_;
    bool showBackupFolder_ = false;
};

}  // namespace yelk
