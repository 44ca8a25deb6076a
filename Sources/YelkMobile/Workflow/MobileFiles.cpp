/*
 * Carries out the file helpers: import defaults, export format names, and the two ways a file
 * leaves the app. `saveCopy` builds the copy under a hidden staging name beside the destination.
 * It flushes the files, then the folders deepest first, then renames or replaces in one step,
 * removing the staging copy on any failure. `handOff` and `openCopy` reuse it to copy into a fresh
 * folder under the hand-off folder. `open` goes through an opener that tests may replace, guarded
 * by a mutex.
 */
#include "Workflow/MobileFiles.hpp"

#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QStandardPaths>
#include <algorithm>
#include <mutex>

#include "Library/MobileLibrary.hpp"
#include "Platform/AppFolders.hpp"
#include "Platform/Files.hpp"
#include "Platform/Text.hpp"
#include "YelkCore/Services/AutomaticBackupService.hpp"
#include "YelkCore/Store/YelkError.hpp"

namespace yelk {

namespace fs = std::filesystem;

namespace {

// Copies the file or folder tree `from` to the new item `to`, never through a
// link; files are flushed together through `later`, and every folder made is
// added to `folders` so that its entries can be flushed after them.
void copyItem(const fs::path& from, const fs::path& to, files::PendingFlushes& later, std::vector<fs::path>& folders) {
    // `from`'s own properties, so a link is neither folder nor regular file and is refused below.
    const files::Properties properties = files::existingProperties(from);
    if (properties.kind == files::Kind::folder) {
        files::createFolderUnflushed(to, 0700);
        // Folders are added parents first; `saveCopy` walks them backwards so each child's entries
        // are flushed before its parent's.
        folders.push_back(to);
        for (const std::string& name : files::contents(from)) copyItem(from / name, to / name, later, folders);
    } else if (properties.kind == files::Kind::regular) {
        files::copyFile(from, to, {}, &later);
    } else {
        throw files::FileError("Couldn't copy " + from.string() + ": it is neither a file nor a folder.");
    }
}

// Guards the process-wide opener that `setOpener` replaces and `open` reads.
std::mutex openerMutex;
MobileFiles::Opener& opener() {
    static MobileFiles::Opener current;
    return current;
}

}  // namespace

std::string MobileFiles::fileName(const std::string& title, std::size_t maxBytes) {
    // A title that leaves nothing usable becomes "Untitled".
    std::string name = text::fileNameFromTitle(title, 70, maxBytes);
    return name.empty() ? "Untitled" : name;
}

QVariantMap MobileShareItem::value() const {
    return {{QStringLiteral("id"), id.toString(QUuid::WithoutBraces)}, {QStringLiteral("url"), url}};
}

QStringList MobileFiles::importSuffixes() {
    return {QStringLiteral("md"), QStringLiteral("markdown"), QStringLiteral("txt")};
}

QStringList MobileFiles::importPackageSuffixes() { return {QStringLiteral("textbundle")}; }

QUrl MobileFiles::importFolder() {
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return QUrl::fromLocalFile(QDir(documents).exists() ? documents : QDir::homePath());
}

std::vector<fs::path> MobileFiles::importPaths(const QList<QUrl>& urls) {
    std::vector<fs::path> paths;
    for (const QUrl& url : urls) paths.push_back(path(url));
    return paths;
}

fs::path MobileFiles::path(const QUrl& url) {
    // A URL that is not a file URL gives its path component unchanged.
    return (url.isLocalFile() ? url.toLocalFile() : url.path()).toStdString();
}

Date MobileFiles::madeAt(const QFileInfo& item) {
    // A name carrying a backup run's time wins; otherwise the modification time in milliseconds is
    // made seconds, 1500 becoming 1.5.
    if (const auto run = AutomaticBackupService::packageTime(item.fileName().toStdString())) return *run;
    return Date::fromUnix(static_cast<double>(item.lastModified().toMSecsSinceEpoch()) / 1000);
}

QString MobileFiles::name(ImportExportService::Format format) {
    switch (format) {
    case ImportExportService::Format::markdown: return QStringLiteral("Markdown");
    case ImportExportService::Format::text: return QStringLiteral("Plain text");
    case ImportExportService::Format::textBundle: return QStringLiteral("TextBundle with attachments");
    case ImportExportService::Format::html: return QStringLiteral("HTML");
    case ImportExportService::Format::pdf: return QStringLiteral("PDF");
    }
    // Reached only for a value outside the enum's cases.
    return {};
}

QVariantList MobileFiles::exportFormats() {
    QVariantList formats;
    for (const auto format : ImportExportService::allCases) {
        const QString raw = QString::fromStdString(ImportExportService::rawValue(format));
        formats.append(QVariantMap{{QStringLiteral("format"), raw}, {QStringLiteral("name"), name(format)}});
    }
    return formats;
}

void MobileFiles::cleanExports() { MobileLibrary::clearExports(); }

void MobileFiles::saveCopy(const fs::path& item, const fs::path& destination, bool replace) {
    // A dot-prefixed name in the destination's own folder, so the final rename stays on one file
    // system: "/d/Note.md" stages as "/d/.Note.md.yelk-copy-" followed by a random UUID.
    const fs::path staging =
        destination.parent_path() / ("." + destination.filename().string() + ".yelk-copy-" + Uuid::random().string());
    try {
        // Failures tell of the chosen file: the staging copy is none the user knows.
        files::namingAs(staging, destination, [&] {
            files::PendingFlushes later;
            std::vector<fs::path> folders;
            copyItem(item, staging, later, folders);
            later.flush();
            for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder) files::syncFolder(*folder);
            if (replace) {
                // With `replace`, an existing destination is swapped out; otherwise the move fails
                // if something is there.
                files::replaceItem(destination, staging);
            } else {
                files::moveItem(staging, destination);
            }
        });
    } catch (...) {
        // A failing cleanup is swallowed so the copy's own error is rethrown.
        try {
            files::removeRecursively(staging);
        } catch (...) {
            // The copy's own failure is the one to report.
        }
        throw;
    }
}

fs::path MobileFiles::handOffFolder() { return platform::AppFolders::privateTemporary() / "YelkHandOff"; }

fs::path MobileFiles::handOff(const fs::path& item, const std::string& name) {
    // A fresh random folder per hand-off, so two copies with the same name never meet.
    const fs::path folder = handOffFolder() / Uuid::random().string();
    files::createFolders(folder, 0700);
    // A name that is no single file name (an attachment's, say) gives way to the item's own.
    const fs::path copy = folder / (files::isSingleFileName(name) ? fs::path(name) : item.filename());
    saveCopy(item, copy, false);
    return copy;
}

void MobileFiles::openCopy(const fs::path& item, const std::string& name) {
    const fs::path copy = handOff(item, name);
    // When nothing opens it, the copy stays in the hand-off folder until `removeHandOffs`.
    if (!open(QUrl::fromLocalFile(QString::fromStdString(copy.string())))) {
        throw YelkError::unavailable("No application on this computer opens \u201C" + copy.filename().string() +
                                     "\u201D.");
    }
}

void MobileFiles::removeHandOffs() {
    try {
        files::removeRecursively(handOffFolder());
    } catch (const std::exception&) {
        // Left for the next start.
    }
}

bool MobileFiles::open(const QUrl& url) {
    // The opener is copied under the lock and called outside it, so a slow desktop hand-off holds
    // no lock.
    Opener current;
    {
        const std::lock_guard lock(openerMutex);
        current = opener();
    }
    return current ? current(url) : QDesktopServices::openUrl(url);
}

void MobileFiles::setOpener(Opener replacement) {
    const std::lock_guard lock(openerMutex);
    opener() = std::move(replacement);
}

}  // namespace yelk
