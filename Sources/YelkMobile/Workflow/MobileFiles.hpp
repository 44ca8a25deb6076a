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

    /// The file-picker filters of the note importer: plain text, Markdown and
    /// TextBundle.
    static QStringList importNameFilters();
    /// Where the note importer starts: the user's documents folder, or the
    /// home folder when there is none.
    static QUrl importFolder();
    /// What importing the picked `urls` reads, in the order picked. A
    /// TextBundle is a folder the picker opens rather than picks, so a file
    /// picked inside one (its "text.md") stands for the whole bundle, which
    /// is taken once however many of its files were picked.
    static std::vector<std::filesystem::path> importPaths(const QList<QUrl>& urls);
};

}  // namespace yelk
