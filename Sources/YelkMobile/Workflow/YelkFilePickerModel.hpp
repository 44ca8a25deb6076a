#pragma once
// The state of the app's own file picker: the folder shown, its entries
// (folders first, then the files the picker accepts, hidden ones left out)
// and which files are picked. A folder whose name ends in one of the package
// suffixes (a TextBundle) is picked as one file rather than opened. Picking
// several files at once is what Qt's own dialog cannot do here. While
// saving, it names one new item in the folder shown instead: choosing a file
// takes its name, so that the copy replaces it. A path may be typed to go
// straight to a folder, the usual places of a desktop are offered, and the
// folder a pick was made in is remembered per purpose (importing, attaching,
// restoring, ...) in the app's preferences: the next picker of that purpose
// starts there. Each file tells when it was made and its size, so that files
// whose names are cut (automatic backups, named alike) are told apart; the
// size of a package is added up off the window's thread.

#include <QAbstractListModel>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QtQmlIntegration>
#include <optional>
#include <vector>

#include "Appearance/YelkPreferences.hpp"
#include "Library/MobileWorker.hpp"

namespace yelk {

class YelkFilePickerModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString folder READ folder NOTIFY folderChanged)
    Q_PROPERTY(QString folderName READ folderName NOTIFY folderChanged)
    Q_PROPERTY(bool canGoUp READ canGoUp NOTIFY folderChanged)
    Q_PROPERTY(QStringList suffixes READ suffixes WRITE setSuffixes NOTIFY filterChanged)
    Q_PROPERTY(QStringList packageSuffixes READ packageSuffixes WRITE setPackageSuffixes NOTIFY filterChanged)
    Q_PROPERTY(bool multiple READ multiple WRITE setMultiple NOTIFY multipleChanged)
    Q_PROPERTY(int pickedCount READ pickedCount NOTIFY pickedChanged)
    Q_PROPERTY(QString error READ error NOTIFY folderChanged)
    Q_PROPERTY(bool saving READ saving WRITE setSaving NOTIFY savingChanged)
    Q_PROPERTY(QString saveName READ saveName WRITE setSaveName NOTIFY saveNameChanged)
    Q_PROPERTY(bool canSave READ canSave NOTIFY saveNameChanged)
    Q_PROPERTY(bool foldersOnly READ foldersOnly WRITE setFoldersOnly NOTIFY filterChanged)
    Q_PROPERTY(QString purpose READ purpose WRITE setPurpose NOTIFY purposeChanged)
    Q_PROPERTY(QString backupsOf READ backupsOf WRITE setBackupsOf NOTIFY placesChanged)
    Q_PROPERTY(QVariantList places READ places NOTIFY placesChanged)
    Q_PROPERTY(QString pathError READ pathError NOTIFY pathErrorChanged)
public:
    /// A file's "made" is when it was made (MobileFiles::madeAt) in the
    /// user's locale, its "detail" its size (a package's once it is added up).
    enum Role { NameRole = Qt::UserRole + 1, IsFolderRole, DetailRole, PickedRole, MadeRole };

    /// A picker over the app's preference store (`YelkTheme::preferences()`).
    explicit YelkFilePickerModel(QObject* parent = nullptr);
    /// A picker that remembers its folders in `preferences`.
    explicit YelkFilePickerModel(YelkPreferences preferences, QObject* parent = nullptr);

    const QString& folder() const { return folder_; }
    /// The last part of the folder's path ("/" for the root).
    QString folderName() const;
    bool canGoUp() const;
    /// The file suffixes offered, without dots, compared without regard to
    /// case; none offers every file.
    const QStringList& suffixes() const { return suffixes_; }
    void setSuffixes(const QStringList& suffixes);
    /// Folder suffixes picked as one file (a package), not opened.
    const QStringList& packageSuffixes() const { return packageSuffixes_; }
    void setPackageSuffixes(const QStringList& suffixes);
    /// Several files may be picked; otherwise picking one drops the others.
    bool multiple() const { return multiple_; }
    void setMultiple(bool multiple);
    int pickedCount() const;
    /// Why the folder could not be read; empty when it could.
    const QString& error() const { return error_; }
    /// The picker names a new item to save rather than picking files.
    bool saving() const { return saving_; }
    void setSaving(bool saving);
    /// The name of the item to save, in the folder shown.
    const QString& saveName() const { return saveName_; }
    void setSaveName(const QString& name);
    /// The name is a single file name and the folder could be read.
    bool canSave() const;
    /// The item to save, as a file URL.
    Q_INVOKABLE QUrl saveUrl() const;
    /// Only folders are listed: the folder shown is the one chosen.
    bool foldersOnly() const { return foldersOnly_; }
    void setFoldersOnly(bool foldersOnly);
    /// The folder shown, as a file URL.
    Q_INVOKABLE QUrl folderUrl() const;
    /// What the picker is for ("import", "attachFile", ...): folders are
    /// remembered per purpose. Empty remembers nothing.
    const QString& purpose() const { return purpose_; }
    void setPurpose(const QString& purpose);
    /// The preference that holds the folder used last for `purpose`.
    static QString lastFolderKey(const QString& purpose);
    /// The folder a pick of this purpose was last made in, while it is
    /// still a folder; empty otherwise.
    QString lastFolder() const;
    /// The folder of a library (a local path) whose backup folders are
    /// offered among the places; empty for none.
    const QString& backupsOf() const { return backupsOf_; }
    void setBackupsOf(const QString& library);
    /// The places offered, each a map of "name", "path" and "symbol": Home,
    /// then Desktop, Documents, Downloads and Pictures where they exist, then
    /// the backup folders of `backupsOf` that exist ("Automatic Backups",
    /// hidden under the app's data folder, and "Backup Folder", the one
    /// chosen in Settings), then the folder used last for this purpose
    /// ("Last Used") where there is one.
    QVariantList places() const;
    /// Why the last typed path was not shown; empty after a folder was shown.
    const QString& pathError() const { return pathError_; }

    /// Shows `path` (a local folder path or a file URL) with nothing picked.
    Q_INVOKABLE void show(const QString& path);
    /// Shows the folder used last for this purpose, or `fallback` (a local
    /// folder path or a file URL) when there is none.
    Q_INVOKABLE void start(const QString& fallback);
    /// Shows the folder at `typed`, a path as typed or pasted: absolute, from
    /// the home folder ("~/..."), a file URL, or relative to the folder
    /// shown. A path that is no folder sets `pathError` and changes nothing;
    /// whether the folder is shown.
    Q_INVOKABLE bool goTo(const QString& typed);
    /// Remembers the folder shown as the one used last for this purpose.
    Q_INVOKABLE void rememberFolder();
    /// Shows the parent folder.
    Q_INVOKABLE void goUp();
    /// The row at `index` was chosen: a folder is opened, a file picked or
    /// left again (while saving, its name taken).
    Q_INVOKABLE void choose(int index);
    /// The picked files as file URLs, in the order shown.
    Q_INVOKABLE QList<QUrl> pickedUrls() const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void folderChanged();
    void filterChanged();
    void multipleChanged();
    void pickedChanged();
    void savingChanged();
    void saveNameChanged();
    void purposeChanged();
    void placesChanged();
    void pathErrorChanged();

private:
    struct Entry {
        QString name;
        QString path;
        bool isFolder = false;
        QString detail;
        bool picked = false;
        QString made;
    };

    void reload();
    /// Adds up the sizes of the packages listed, off the window's thread;
    /// each shows once known, while the same listing is shown.
    void measurePackages(const QStringList& packages);
    void setPathError(const QString& error);

    YelkPreferences preferences_;
    QString purpose_;
    QString backupsOf_;
    QString pathError_;

    QString folder_;
    QString error_;
    QStringList suffixes_;
    bool foldersOnly_ = false;
    QStringList packageSuffixes_;
    bool multiple_ = true;
    bool saving_ = false;
    QString saveName_;
    std::vector<Entry> entries_;
    /// Counts the listings shown: a size measured for an earlier one is dropped.
    quint64 listing_ = 0;
    // Last, so that its work has ended before the rest goes.
    MobileWorker worker_{1};
};

}  // namespace yelk
