#include "Workflow/YelkFilePickerModel.hpp"

#include <QCollator>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <algorithm>

#include "Platform/Files.hpp"

namespace yelk {

namespace {

bool hasSuffix(const QFileInfo& info, const QStringList& suffixes) {
    return suffixes.contains(info.suffix(), Qt::CaseInsensitive);
}

}  // namespace

YelkFilePickerModel::YelkFilePickerModel(QObject* parent) : QAbstractListModel(parent) {}

QString YelkFilePickerModel::folderName() const {
    const QString name = QFileInfo(folder_).fileName();
    return name.isEmpty() ? folder_ : name;
}

bool YelkFilePickerModel::canGoUp() const { return !folder_.isEmpty() && !QDir(folder_).isRoot(); }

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

bool YelkFilePickerModel::canSave() const {
    return !folder_.isEmpty() && error_.isEmpty() && files::isSingleFileName(saveName_.toStdString());
}

QUrl YelkFilePickerModel::saveUrl() const { return QUrl::fromLocalFile(QDir(folder_).filePath(saveName_)); }

int YelkFilePickerModel::pickedCount() const {
    return static_cast<int>(std::count_if(entries_.begin(), entries_.end(), [](const Entry& e) { return e.picked; }));
}

void YelkFilePickerModel::show(const QString& path) {
    const QUrl url(path);
    folder_ = QDir::cleanPath(url.isLocalFile() ? url.toLocalFile() : path);
    reload();
}

void YelkFilePickerModel::goUp() {
    if (!canGoUp()) return;
    QDir parent(folder_);
    parent.cdUp();
    show(parent.absolutePath());
}

void YelkFilePickerModel::choose(int index) {
    if (index < 0 || index >= rowCount()) return;
    Entry& entry = entries_[static_cast<std::size_t>(index)];
    if (entry.isFolder) {
        show(entry.path);
        return;
    }
    if (saving_) {
        setSaveName(entry.name);
        return;
    }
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

int YelkFilePickerModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(entries_.size());
}

QVariant YelkFilePickerModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const Entry& entry = entries_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case NameRole:
    case Qt::DisplayRole:
        return entry.name;
    case IsFolderRole:
        return entry.isFolder;
    case DetailRole:
        return entry.detail;
    case PickedRole:
        return entry.picked;
    default:
        return {};
    }
}

QHash<int, QByteArray> YelkFilePickerModel::roleNames() const {
    return {{NameRole, "name"}, {IsFolderRole, "isFolder"}, {DetailRole, "detail"}, {PickedRole, "picked"}};
}

void YelkFilePickerModel::setFoldersOnly(bool foldersOnly) {
    if (foldersOnly_ == foldersOnly) return;
    foldersOnly_ = foldersOnly;
    emit filterChanged();
    reload();
}

QUrl YelkFilePickerModel::folderUrl() const { return QUrl::fromLocalFile(folder_); }

void YelkFilePickerModel::reload() {
    beginResetModel();
    entries_.clear();
    error_.clear();
    if (!folder_.isEmpty()) {
        const QDir dir(folder_);
        if (!dir.exists() || !dir.isReadable()) {
            error_ = QStringLiteral("This folder can\u2019t be read.");
        } else {
            std::vector<Entry> folders;
            std::vector<Entry> files;
            for (const QFileInfo& info :
                 dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::NoSort)) {
                const bool package = info.isDir() && hasSuffix(info, packageSuffixes_);
                if (info.isDir() && !package) {
                    folders.push_back({info.fileName(), info.absoluteFilePath(), true, {}, false});
                } else if (foldersOnly_) {
                    continue;
                } else if (package ||
                           (info.isFile() && (suffixes_.isEmpty() || hasSuffix(info, suffixes_ + packageSuffixes_)))) {
                    files.push_back({info.fileName(), info.absoluteFilePath(), false,
                                     package ? QString() : QLocale().formattedDataSize(info.size()), false});
                }
            }
            QCollator collator;
            collator.setNumericMode(true);
            collator.setCaseSensitivity(Qt::CaseInsensitive);
            const auto byName = [&](const Entry& a, const Entry& b) { return collator.compare(a.name, b.name) < 0; };
            std::sort(folders.begin(), folders.end(), byName);
            std::sort(files.begin(), files.end(), byName);
            entries_ = std::move(folders);
            entries_.insert(entries_.end(), std::make_move_iterator(files.begin()), std::make_move_iterator(files.end()));
        }
    }
    endResetModel();
    emit folderChanged();
    emit pickedChanged();
    emit saveNameChanged();
}

}  // namespace yelk
