/*
 * A list model for an in-app file picker. show sets the folder and reload lists it, plain folders
 * first and then matching files, each group sorted by name with numbers compared by value and case
 * ignored. choose opens folders, fills the save name while saving, or toggles a file's picked
 * mark, keeping a single pick unless multiple is set. places gathers shortcuts: home, standard
 * folders, backup folders and the last folder remembered per purpose in preferences. Package sizes
 * are measured after listing, and each listing bumps a counter so sizes from an older listing are
 * ignored.
 */
#include "Workflow/YelkFilePickerModel.hpp"

#include <QCollator>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QStandardPaths>
#include <algorithm>

#include "Appearance/YelkTheme.hpp"
#include "Library/MobileOperations.hpp"
#include "YelkCore/Services/AutomaticBackupService.hpp"
#include "Platform/DateFormatting.hpp"
#include "Platform/Files.hpp"
#include "Workflow/MobileFiles.hpp"

namespace yelk {

namespace {

// Compares the text after the last dot, ignoring case: "a.tar.gz" matches "GZ" but not "tar.gz".
bool hasSuffix(const QFileInfo& info, const QStringList& suffixes) {
    return suffixes.contains(info.suffix(), Qt::CaseInsensitive);
}

// `path` as a local folder path: a file URL's path, or the path itself.
QString localPath(const QString& path) {
    const QUrl url(path);
    return url.isLocalFile() ? url.toLocalFile() : path;
}

// An empty path is never taken as a folder here.
bool isFolder(const QString& path) { return !path.isEmpty() && QFileInfo(path).isDir(); }

QVariantMap place(const QString& name, const QString& path, const QString& symbol) {
    return {{QStringLiteral("name"), name}, {QStringLiteral("path"), path}, {QStringLiteral("symbol"), symbol}};
}

}  // namespace

// Uses the theme's preferences, which lastFolder reads and rememberFolder writes.
YelkFilePickerModel::YelkFilePickerModel(QObject* parent)
    : YelkFilePickerModel(YelkTheme::preferences(), parent) {}

YelkFilePickerModel::YelkFilePickerModel(YelkPreferences preferences, QObject* parent)
    : QAbstractListModel(parent), preferences_(std::move(preferences)) {}

// A root such as / has no file name, so the whole path stands in for it.
QString YelkFilePickerModel::folderName() const {
    const QString name = QFileInfo(folder_).fileName();
    return name.isEmpty() ? folder_ : name;
}

// False when no folder is shown and at a filesystem root, where there is no parent to go to.
bool YelkFilePickerModel::canGoUp() const { return !folder_.isEmpty() && !QDir(folder_).isRoot(); }

// A changed filter re-lists the folder at once, which also drops every pick.
void YelkFilePickerModel::setSuffixes(const QStringList& suffixes) {
    if (suffixes_ == suffixes) return;
    suffixes_ = suffixes;
    emit filterChanged();
    reload();
}

void YelkFilePickerModel::setPackageSuffixes(const QStringList& suffixes) {
    if (packageSuffixes_ == suffixes) return;
    packageSuffixes_ = suffixes;
    emit filterChanged();
    reload();
}

void YelkFilePickerModel::setMultiple(bool multiple) {
    if (multiple_ == multiple) return;
    multiple_ = multiple;
    emit multipleChanged();
}

void YelkFilePickerModel::setSaving(bool saving) {
    if (saving_ == saving) return;
    saving_ = saving;
    emit savingChanged();
}

void YelkFilePickerModel::setSaveName(const QString& name) {
    if (saveName_ == name) return;
    saveName_ = name;
    emit saveNameChanged();
}

// Needs a shown folder that listed without error and a name files::isSingleFileName accepts;
// whether a file of that name exists is not checked.
bool YelkFilePickerModel::canSave() const {
    return !folder_.isEmpty() && error_.isEmpty() && files::isSingleFileName(saveName_.toStdString());
}

QUrl YelkFilePickerModel::saveUrl() const { return QUrl::fromLocalFile(QDir(folder_).filePath(saveName_)); }

int YelkFilePickerModel::pickedCount() const {
    return static_cast<int>(std::count_if(entries_.begin(), entries_.end(), [](const Entry& e) { return e.picked; }));
}

// Normalizes the path, clears an earlier path error and re-lists; a folder that is missing or
// unreadable is reported by reload through error_, not here.
void YelkFilePickerModel::show(const QString& path) {
    folder_ = QDir::cleanPath(localPath(path));
    setPathError({});
    reload();
}

// places depends on the purpose, because the Last Used entry is stored per purpose.
void YelkFilePickerModel::setPurpose(const QString& purpose) {
    if (purpose_ == purpose) return;
    purpose_ = purpose;
    emit purposeChanged();
    emit placesChanged();
}

void YelkFilePickerModel::setBackupsOf(const QString& library) {
    if (backupsOf_ == library) return;
    backupsOf_ = library;
    emit placesChanged();
}

// For a purpose "import" the key is "filePickerLastFolder/import".
QString YelkFilePickerModel::lastFolderKey(const QString& purpose) {
    return QStringLiteral("filePickerLastFolder/") + purpose;
}

// A remembered folder that no longer exists gives an empty string, so start falls back and places
// leaves Last Used out.
QString YelkFilePickerModel::lastFolder() const {
    if (purpose_.isEmpty()) return {};
    const QString folder = preferences_.text(lastFolderKey(purpose_)).value_or(QString());
    return isFolder(folder) ? QDir::cleanPath(folder) : QString();
}

// Home always comes first; the other places are added only when they exist as folders.
QVariantList YelkFilePickerModel::places() const {
    const QString home = QDir::homePath();
    QVariantList places{place(QStringLiteral("Home"), home, QStringLiteral("folder"))};
    const struct {
        QStandardPaths::StandardLocation location;
        const char* name;
        const char* symbol;
    } standard[] = {
        {QStandardPaths::DesktopLocation, "Desktop", "folder"},
        {QStandardPaths::DocumentsLocation, "Documents", "doc"},
        {QStandardPaths::DownloadLocation, "Downloads", "tray.and.arrow.down"},
        {QStandardPaths::PicturesLocation, "Pictures", "photo"},
    };
    for (const auto& each : standard) {
        const QString path = QDir::cleanPath(QStandardPaths::writableLocation(each.location));
        // Without a folder of its own a place is the home folder, offered already.
        if (isFolder(path) && path != QDir::cleanPath(home)) {
            places << place(QString::fromLatin1(each.name), path, QString::fromLatin1(each.symbol));
        }
    }
    if (!backupsOf_.isEmpty()) {
        // Read afresh each time the picker starts: the chosen folder may have changed.
        const auto folders = AutomaticBackupService::backupFolders(backupsOf_.toStdString());
        // The first backup folder is named Automatic Backups and later ones Backup Folder; a
        // missing folder is skipped but keeps its index, so when the first is missing none is
        // named Automatic Backups.
        for (std::size_t i = 0; i < folders.size(); ++i) {
            const QString path = QDir::cleanPath(QString::fromStdString(folders[i].string()));
            if (!isFolder(path)) continue;
            places << place(i == 0 ? QStringLiteral("Automatic Backups") : QStringLiteral("Backup Folder"), path,
                            QStringLiteral("clock.arrow.circlepath"));
        }
    }
    if (const QString last = lastFolder(); !last.isEmpty()) {
        places << place(QStringLiteral("Last Used"), last, QStringLiteral("clock"));
    }
    return places;
}

// Opens the purpose's last folder when there is one, else fallback, then tells the view that
// places may have changed.
void YelkFilePickerModel::start(const QString& fallback) {
    const QString last = lastFolder();
    show(last.isEmpty() ? fallback : last);
    emit placesChanged();
}

// Returns false with pathError set for a blank, missing or non-folder path; on success show clears
// the error.
bool YelkFilePickerModel::goTo(const QString& typed) {
    QString path = localPath(typed.trimmed());
    if (path.isEmpty()) {
        setPathError(QStringLiteral("Type the path of a folder."));
        return false;
    }
    // Only "~" and "~/..." are expanded: "~/Notes" becomes the home path plus "/Notes"; "~user" is
    // treated as a relative name.
    if (path == QLatin1String("~") || path.startsWith(QLatin1String("~/"))) {
        path = QDir::homePath() + path.mid(1);
    } else if (QDir::isRelativePath(path) && !folder_.isEmpty()) {
        path = QDir(folder_).filePath(path);
    }
    path = QDir::cleanPath(path);
    const QFileInfo info(path);
    if (!info.exists()) {
        setPathError(QStringLiteral("There is no folder at \u201c%1\u201d.").arg(path));
        return false;
    }
    if (!info.isDir()) {
        setPathError(QStringLiteral("\u201c%1\u201d is a file, not a folder.").arg(path));
        return false;
    }
    show(path);
    return true;
}

void YelkFilePickerModel::rememberFolder() {
    // Stores nothing without a purpose, without a folder, or when the folder could not be read.
    if (purpose_.isEmpty() || folder_.isEmpty() || !error_.isEmpty()) return;
    preferences_.setValue(lastFolderKey(purpose_), folder_);
    emit placesChanged();
}

void YelkFilePickerModel::setPathError(const QString& error) {
    if (pathError_ == error) return;
    pathError_ = error;
    emit pathErrorChanged();
}

void YelkFilePickerModel::goUp() {
    if (!canGoUp()) return;
    // Goes one level up from the shown path, so /home/u shows /home.
    QDir parent(folder_);
    parent.cdUp();
    show(parent.absolutePath());
}

void YelkFilePickerModel::choose(int index) {
    if (index < 0 || index >= rowCount()) return;
    Entry& entry = entries_[static_cast<std::size_t>(index)];
    // A folder row opens that folder, and its reload drops all picks; while saving, a file row
    // only fills the save name.
    if (entry.isFolder) {
        show(entry.path);
        return;
    }
    if (saving_) {
        setSaveName(entry.name);
        return;
    }
    // Without multiple, picking a new row first clears any other pick with its own dataChanged;
    // choosing the picked row again unpicks it and leaves none picked.
    if (!multiple_ && !entry.picked) {
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            if (entries_[i].picked) {
                entries_[i].picked = false;
                emit dataChanged(this->index(static_cast<int>(i)), this->index(static_cast<int>(i)), {PickedRole});
            }
        }
    }
    entry.picked = !entry.picked;
    emit dataChanged(this->index(index), this->index(index), {PickedRole});
    emit pickedChanged();
}

QList<QUrl> YelkFilePickerModel::pickedUrls() const {
    QList<QUrl> urls;
    for (const Entry& entry : entries_) {
        if (entry.picked) urls << QUrl::fromLocalFile(entry.path);
    }
    return urls;
}

// A flat list: only the invisible root has rows.
int YelkFilePickerModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(entries_.size());
}

QVariant YelkFilePickerModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const Entry& entry = entries_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case NameRole:
    // DisplayRole gives the name too, for views that use no named role.
    case Qt::DisplayRole:
        return entry.name;
    case IsFolderRole:
        return entry.isFolder;
    case DetailRole:
        return entry.detail;
    case PickedRole:
        return entry.picked;
    case MadeRole:
        return entry.made;
    default:
        return {};
    }
}

// The names QML delegates use to read each role.
QHash<int, QByteArray> YelkFilePickerModel::roleNames() const {
    return {{NameRole, "name"},
            {IsFolderRole, "isFolder"},
            {DetailRole, "detail"},
            {PickedRole, "picked"},
            {MadeRole, "made"}};
}

void YelkFilePickerModel::setFoldersOnly(bool foldersOnly) {
    if (foldersOnly_ == foldersOnly) return;
    foldersOnly_ = foldersOnly;
    emit filterChanged();
    reload();
}

QUrl YelkFilePickerModel::folderUrl() const { return QUrl::fromLocalFile(folder_); }

void YelkFilePickerModel::reload() {
    // Everything is rebuilt inside a model reset, so picks go with the old rows; listing_ is
    // bumped first so sizes still being measured for the previous listing are thrown away.
    beginResetModel();
    ++listing_;
    entries_.clear();
    error_.clear();
    QStringList packages;
    if (!folder_.isEmpty()) {
        const QDir dir(folder_);
        // A missing or unreadable folder leaves the list empty with error_ set, which canSave and
        // rememberFolder check.
        if (!dir.exists() || !dir.isReadable()) {
            error_ = QStringLiteral("This folder can\u2019t be read.");
        } else {
            std::vector<Entry> folders;
            std::vector<Entry> files;
            for (const QFileInfo& info :
                 dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::NoSort)) {
                // A folder whose suffix is in packageSuffixes becomes a file row that can be
                // picked, not a folder to open.
                const bool package = info.isDir() && hasSuffix(info, packageSuffixes_);
                if (info.isDir() && !package) {
                    folders.push_back({info.fileName(), info.absoluteFilePath(), true, {}, false, {}});
                } else if (foldersOnly_) {
                    continue;
                } else if (package ||
                           (info.isFile() && (suffixes_.isEmpty() || hasSuffix(info, suffixes_ + packageSuffixes_)))) {
                    // A package's detail starts empty and measurePackages fills it in later; a
                    // file's detail is its size in the locale's format.
                    files.push_back({info.fileName(), info.absoluteFilePath(), false,
                                     package ? QString() : QLocale().formattedDataSize(info.size()), false,
                                     QString::fromStdString(platform::dateTimeWithSeconds(MobileFiles::madeAt(info)))});
                    if (package) packages << info.absoluteFilePath();
                }
            }
            QCollator collator;
            // Numeric mode puts "file2" before "file10".
            collator.setNumericMode(true);
            collator.setCaseSensitivity(Qt::CaseInsensitive);
            const auto byName = [&](const Entry& a, const Entry& b) { return collator.compare(a.name, b.name) < 0; };
            std::sort(folders.begin(), folders.end(), byName);
            std::sort(files.begin(), files.end(), byName);
            // Folders come before files, so indexes passed to choose count folders first.
            entries_ = std::move(folders);
            entries_.insert(entries_.end(), std::make_move_iterator(files.begin()), std::make_move_iterator(files.end()));
        }
    }
    endResetModel();
    emit folderChanged();
    emit pickedChanged();
    emit saveNameChanged();
    // Measured after the reset, so the sizes are matched against the rows just listed.
    if (!packages.isEmpty()) measurePackages(packages);
}

// The measuring closure captures only the paths, never the model; the model is touched only in the
// closure that takes the sizes back.
void YelkFilePickerModel::measurePackages(const QStringList& packages) {
    const quint64 listing = listing_;
    worker_.run<std::vector<std::uint64_t>>(
        this,
        [packages] {
            std::vector<std::uint64_t> sizes;
            for (const QString& package : packages) sizes.push_back(MobileProgress::bytesIn(package.toStdString()));
            return sizes;
        },
        [this, packages, listing](std::vector<std::uint64_t>&& sizes) {
            // A reload since the request has changed listing_, so these sizes belong to rows that
            // are gone.
            if (listing != listing_) return;
            QHash<QString, std::uint64_t> measured;
            // Sizes come back in the order of packages, so the same index pairs each path with its
            // size.
            for (qsizetype at = 0; at < packages.size(); ++at) measured.insert(packages[at], sizes[static_cast<std::size_t>(at)]);
            // Rows are matched by path, and only the rows whose detail changed get dataChanged.
            for (std::size_t row = 0; row < entries_.size(); ++row) {
                const auto size = measured.constFind(entries_[row].path);
                if (size == measured.constEnd()) continue;
                entries_[row].detail = QLocale().formattedDataSize(static_cast<qint64>(*size));
                const QModelIndex changed = index(static_cast<int>(row));
                emit dataChanged(changed, changed, {DetailRole});
            }
        },
        [](std::exception_ptr) {});
}

}  // namespace yelk
