#pragma once
// The files the app takes in: which ones the note importer offers, and how a
// picked file names what is imported.

#include <QList>
#include <QStringList>
#include <QUrl>
#include <filesystem>
#include <vector>

namespace yelk {

class MobileFiles {
public:
    MobileFiles() = delete;

    /// The file suffixes the note importer offers: plain text and Markdown.
    static QStringList importSuffixes();
    /// The folder suffixes it offers as one file each: TextBundle.
    static QStringList importPackageSuffixes();
    /// Where the note importer starts: the user's documents folder, or the
    /// home folder when there is none.
    static QUrl importFolder();
    /// The local paths of the picked `urls`, in the order picked.
    static std::vector<std::filesystem::path> importPaths(const QList<QUrl>& urls);
};

}  // namespace yelk
