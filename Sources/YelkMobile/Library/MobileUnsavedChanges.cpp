#include "Library/MobileUnsavedChanges.hpp"

#include <QDateTime>
#include <QRegularExpression>
#include <QStringList>
#include <algorithm>
#include <unistd.h>

#include "Platform/AppFolders.hpp"
#include "Platform/Files.hpp"
#include "Platform/Log.hpp"
#include "Workflow/MobileFiles.hpp"

namespace yelk {

namespace fs = std::filesystem;

namespace {

/// At most this many bytes of the title: with the rest of the name and the
/// name of the temporary an atomic write puts beside it, the name stays
/// within the 255 bytes a file name may take.
constexpr std::size_t titleBytes = 150;

}  // namespace

std::vector<fs::path> MobileUnsavedChanges::places() {
    std::vector<fs::path> places;
    if (const auto state = platform::AppFolders::state()) places.push_back(*state / "Yelk" / "Unsaved Changes");
    places.emplace_back("/var/tmp");
    return places;
}

std::string MobileUnsavedChanges::fileName(const std::string& title, Date time, const std::string& extension,
                                           int number) {
    const QString when = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(time.unixSeconds() * 1000))
                             .toLocalTime()
                             .toString(QStringLiteral("yyyy-MM-dd HH.mm.ss"));
    std::string name = MobileFiles::fileName(title, titleBytes) + " (unsaved " + when.toStdString();
    if (number > 1) name += ", " + std::to_string(number);
    return name + ")." + extension;
}

bool MobileUnsavedChanges::isKeptName(const std::string& name) {
    static const QRegularExpression pattern(QStringLiteral(
        R"(^.+ \(unsaved \d{4}-\d{2}-\d{2} \d{2}\.\d{2}\.\d{2}(, \d+)?\)\.(md|json)$)"));
    return pattern.match(QString::fromStdString(name)).hasMatch();
}

std::optional<fs::path> MobileUnsavedChanges::keep(const std::vector<fs::path>& places, const std::string& title,
                                                   Date time, std::string_view bytes, const std::string& extension) {
    for (const fs::path& place : places) {
        try {
            files::createFolders(place, 0700);
            fs::path file;
            for (int number = 1; file.empty() || files::itemExists(file); ++number) {
                file = place / fileName(title, time, extension, number);
            }
            files::writeAtomically(file, bytes, 0600);
            return file;
        } catch (const std::exception& error) {
            platform::log::detail("unsaved changes", error.what());
        }
    }
    return std::nullopt;
}

std::vector<fs::path> MobileUnsavedChanges::found(const std::vector<fs::path>& places) {
    std::vector<fs::path> kept;
    for (const fs::path& place : places) {
        try {
            if (!files::isFolder(place)) continue;
            for (const std::string& name : files::contents(place)) {
                if (!isKeptName(name)) continue;
                const auto properties = files::properties(place / name);
                if (properties && properties->kind == files::Kind::regular && properties->owner == ::geteuid()) {
                    kept.push_back(place / name);
                }
            }
        } catch (const std::exception&) {
            // Unreadable: nothing known to be there.
        }
    }
    std::sort(kept.begin(), kept.end());
    return kept;
}

namespace {

/// The kept texts `preferences` records as told.
QStringList toldFiles(const YelkPreferences& preferences) {
    return preferences.value(QString::fromLatin1(MobileUnsavedChanges::announcedKey)).toStringList();
}

QString pathText(const fs::path& file) { return QString::fromStdString(file.string()); }

}  // namespace

std::vector<fs::path> MobileUnsavedChanges::untold(const std::vector<fs::path>& places,
                                                   const YelkPreferences& preferences) {
    const QStringList told = toldFiles(preferences);
    std::vector<fs::path> files = found(places);
    std::erase_if(files, [&](const fs::path& file) { return told.contains(pathText(file)); });
    return files;
}

void MobileUnsavedChanges::markTold(const std::vector<fs::path>& places, YelkPreferences& preferences,
                                    const std::vector<fs::path>& seen) {
    const QStringList before = toldFiles(preferences);
    QStringList told;
    for (const fs::path& file : found(places)) {
        if (before.contains(pathText(file)) || std::find(seen.begin(), seen.end(), file) != seen.end()) {
            told << pathText(file);
        }
    }
    if (told != before) preferences.setValue(QString::fromLatin1(announcedKey), told);
}

QString MobileUnsavedChanges::notice(const std::vector<fs::path>& files) {
    QStringList named;
    for (const fs::path& file : files) named << QStringLiteral("\u201C%1\u201D").arg(pathText(file));
    if (named.isEmpty()) return {};
    return named.size() == 1
               ? QStringLiteral("Yelk couldn\u2019t save your latest changes before it ended, so it kept them in %1.")
                     .arg(named.front())
               : QStringLiteral("Yelk couldn\u2019t save some of your latest changes before it ended, so it kept "
                                "them in these files: %1.")
                     .arg(named.join(QStringLiteral(", ")));
}

}  // namespace yelk
