#include "Workflow/MobileFiles.hpp"

#include <QDir>
#include <QStandardPaths>

namespace yelk {

QStringList MobileFiles::importSuffixes() {
    return {QStringLiteral("md"), QStringLiteral("markdown"), QStringLiteral("txt")};
}

QStringList MobileFiles::importPackageSuffixes() { return {QStringLiteral("textbundle")}; }

QUrl MobileFiles::importFolder() {
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return QUrl::fromLocalFile(QDir(documents).exists() ? documents : QDir::homePath());
}

std::vector<std::filesystem::path> MobileFiles::importPaths(const QList<QUrl>& urls) {
    std::vector<std::filesystem::path> paths;
    for (const QUrl& url : urls) {
        paths.emplace_back((url.isLocalFile() ? url.toLocalFile() : url.path()).toStdString());
    }
    return paths;
}

}  // namespace yelk
