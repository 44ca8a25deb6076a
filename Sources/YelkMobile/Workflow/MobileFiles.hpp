#pragma once
// The files the app takes in and hands out: which ones the note importer
// offers and how a picked file names what is imported; the names of the
// export formats; and the ways a written file leaves the app: a copy saved
// where the user chooses, or a copy handed to the desktop's default
// application, never the file itself.

#include <QFileInfo>
#include <QList>
#include <QStringList>
#include <QUrl>
#include <QUuid>
#include <QVariantList>
#include <QVariantMap>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "YelkCore/Services/ImportExportService.hpp"

namespace yelk {

/// One file offered to the share sheet: its URL, with a fresh id as its
/// identity, so two items for the same URL are two presentations.
struct MobileShareItem {
    explicit MobileShareItem(QUrl url) : id(QUuid::createUuid()), url(std::move(url)) {}

    QUuid id;
    QUrl url;

    /// {"id", "url"} for screens.
    QVariantMap value() const;
};

class MobileFiles {
public:
    MobileFiles() = delete;

    /// The file suffixes the note importer offers: plain text and Markdown.
    static QStringList importSuffixes();
    /// The folder suffixes it offers as one file each: TextBundle.
    static QStringList importPackageSuffixes();
    /// Where the app's file pickers start: the user's documents folder, or
    /// the home folder when there is none.
    static QUrl importFolder();
    /// The local paths of the picked `urls`, in the order picked.
    static std::vector<std::filesystem::path> importPaths(const QList<QUrl>& urls);
    /// The local path of a file URL (or of a bare path).
    static std::filesystem::path path(const QUrl& url);

    /// A file name made of a note's title: its first 70 characters without
    /// control characters and with "/" and ":" made "-", or "Untitled". At most `maxBytes` bytes (200 leaves
    /// room for an extension and a staging name beside it within the 255
    /// bytes a file name may take), however long the title's characters are
    /// in UTF-8.
    static std::string fileName(const std::string& title, std::size_t maxBytes = 200);

    /// When the backup package (or any other file) `item` was made: the time
    /// of the run an automatic backup's name carries, else when it was last
    /// written.
    static Date madeAt(const QFileInfo& item);

    /// The display name of an export format: "Markdown", "Plain text",
    /// "TextBundle with attachments", "HTML" or "PDF".
    static QString name(ImportExportService::Format format);
    /// Every export format in order, as {"format": its raw value, "name"}.
    static QVariantList exportFormats();

    /// Deletes the app's export folder ("YelkExports" in its private
    /// temporary folder) with everything in it. Never fails: an error,
    /// including a folder that is not there, is ignored.
    static void cleanExports();

    /// Copies the file or package folder `item` to `destination`: under a
    /// staging name in the destination's folder, flushed, then renamed into
    /// place in one step. An existing `destination` is replaced only with
    /// `replace` (otherwise the copy fails and the existing item stays); on
    /// any failure the staging copy is removed. Links inside are refused.
    static void saveCopy(const std::filesystem::path& item, const std::filesystem::path& destination, bool replace);

    /// The folder copies handed to other applications go into: "YelkHandOff"
    /// in the app's private temporary folder.
    static std::filesystem::path handOffFolder();
    /// Copies `item` into a fresh folder of the hand-off folder, named
    /// `name` (the item's own name when empty), and returns the copy.
    static std::filesystem::path handOff(const std::filesystem::path& item, const std::string& name = {});
    /// Hands a copy of `item` (`handOff`, named `name`) to the desktop's
    /// default application; throws unavailable when no application opens it.
    static void openCopy(const std::filesystem::path& item, const std::string& name = {});
    /// Deletes the hand-off folder with everything in it, at quitting and at
    /// the next start; errors are ignored.
    static void removeHandOffs();

    /// Hands a file URL to the desktop's default application for it.
    using Opener = std::function<bool(const QUrl&)>;
    /// The opener of the run (the desktop's, unless a test set another).
    static bool open(const QUrl& url);
    /// Sets the opener; empty puts the desktop's back.
    static void setOpener(Opener opener);
};

}  // namespace yelk
