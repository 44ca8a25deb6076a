#include "Workflow/MobileFiles.hpp"

#include <QDir>
#include <QStandardPaths>
#include <algorithm>

namespace yelk {

namespace {

bool isBundle(const std::filesystem::path& path) {
    return QString::fromStdString(path.extension().string()).compare(QLatin1String(".textbundle"),
                                                                     Qt::CaseInsensitive) == 0;
}

}  // namespace

QStringList MobileFiles::importNameFilters() {
    return {QStringLiteral("Notes (*.md *.markdown *.txt *.textbundle)")};
}

QUrl MobileFiles::importFolder() {
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return QUrl::fromLocalFile(QDir(documents).exists() ? documents : QDir::homePath());
}

std::vector<std::filesystem::path> MobileFiles::importPaths(const QList<QUrl>& urls) {
    std::vector<std::filesystem::path> paths;
    for (const QUrl& url : urls) {
        std::filesystem::path path = (url.isLocalFile() ? url.toLocalFile() : url.path()).toStdString();
        if (isBundle(path.parent_path())) path = path.parent_path();
        if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(std::move(path));
    }
    return paths;
}

}  // namespace yelk
