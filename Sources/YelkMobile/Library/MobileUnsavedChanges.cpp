/*
 * Keeps note text that could not be saved as owner-only files outside the library, and words the
 * notices about such files. places lists the candidate folders in order. keep tries them one by
 * one and names each file through fileName, raising the number until the name is free. keptFile,
 * bringBack and untold work on the files that UnsavedChanges::found lists for a library's places.
 * The record of files already told lives in preferences under announcedKey as a sorted list of
 * path texts, which untold filters against and markTold rewrites. The notices share naming, which
 * quotes each name and picks the one-file or many-file wording.
 */
#include "Library/MobileUnsavedChanges.hpp"

#include <algorithm>
#include <unistd.h>

#include "Platform/AppFolders.hpp"
#include "Platform/DateFormatting.hpp"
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

std::vector<fs::path> MobileUnsavedChanges::places(const YelkLaunchArguments& arguments) {
    std::vector<fs::path> places;
    if (arguments.uiTesting) {
        // In a UI test run, a failure here is logged and the list stays empty, so keep returns
        // nothing and the user's own places are never touched.
        try {
            places.push_back(platform::AppFolders::privateTemporary() / "Unsaved Changes");
        } catch (const std::exception& error) {
            platform::log::detail("unsaved changes", error.what());
        }
        return places;
    }
    // The state folder is a candidate only when AppFolders::state yields one; the /var/tmp folder
    // is always the last candidate.
    if (const auto state = platform::AppFolders::state()) places.push_back(*state / "Yelk" / "Unsaved Changes");
    // Every user may write to /var/tmp: only a folder of this user's keeps the
    // names and files from the others.
    places.emplace_back("/var/tmp/yelk-unsaved-" + std::to_string(::geteuid()));
    return places;
}

std::string MobileUnsavedChanges::fileName(const std::string& title, Date time, const std::string& extension,
                                           int number, bool capture) {
    const std::string_view word = capture ? UnsavedChanges::captureWord : UnsavedChanges::draftWord;
    std::string name =
        MobileFiles::fileName(title, titleBytes) + " (" + std::string(word) + " " + platform::fileNameTime(time);
    // Number 1 adds nothing, so the first file reads "Title (<word> <time>).md" and the third
    // "Title (<word> <time>, 3).md".
    if (number > 1) name += ", " + std::to_string(number);
    return name + ")." + extension;
}

bool MobileUnsavedChanges::isKeptName(const std::string& name) { return UnsavedChanges::keptName(name).has_value(); }

std::optional<fs::path> MobileUnsavedChanges::keep(const UnsavedChanges::LibraryPlaces& places,
                                                   const std::string& title, Date time, std::string_view bytes,
                                                   const std::string& extension, bool capture) {
    const std::string library = UnsavedChanges::libraryFolderName(places.library);
    for (const fs::path& place : places.places) {
        try {
            // The place's parents are made first, so that ownFolder only has to make the place
            // itself.
            files::createFolders(place.parent_path(), 0700);
            // Both the place and the library's folder inside it go through ownFolder with mode
            // 0700.
            const fs::path folder = files::ownFolder(files::ownFolder(place, 0700) / library, 0700);
            fs::path file;
            // file starts empty so the first name is always built; if the names with no number and
            // with 2 are both taken, number 3 is used.
            for (int number = 1; file.empty() || files::itemExists(file); ++number) {
                file = folder / fileName(title, time, extension, number, capture);
            }
            // Anything thrown while making folders or writing sends the loop on to the next place,
            // with the reason logged.
            files::writeAtomically(file, bytes, 0600);
            return file;
        } catch (const std::exception& error) {
            platform::log::detail("unsaved changes", error.what());
        }
    }
    // Reached when every place threw or there were no places.
    return std::nullopt;
}

std::optional<fs::path> MobileUnsavedChanges::keptFile(const fs::path& file,
                                                       const UnsavedChanges::LibraryPlaces& places) {
    try {
        // Resolved paths are compared, so a link to a kept text finds it, yet the path returned is
        // the one found lists; a FileError from either side ends the search with nothing.
        const fs::path handed = files::followLinks(file);
        for (const fs::path& candidate : UnsavedChanges::found(places)) {
            if (files::followLinks(candidate) == handed) return candidate;
        }
    } catch (const files::FileError&) {
        // A path that leads nowhere is no kept text.
    }
    return std::nullopt;
}

UnsavedChanges::BroughtBack MobileUnsavedChanges::bringBack(const fs::path& file, NoteRepository& repository, Date now,
                                                          bool remove) {
    // If bringBack throws, the exception passes on and nothing is removed; removal runs only after
    // it returned.
    UnsavedChanges::BroughtBack back = UnsavedChanges::bringBack(file, repository, now);
    if (remove) {
        try {
            UnsavedChanges::remove(file);
        } catch (const std::exception& error) {
            platform::log::detail("unsaved changes", error.what());
        }
    }
    return back;
}

namespace {

/// The kept texts `preferences` records as told.
QStringList toldFiles(const YelkPreferences& preferences) {
    return preferences.value(QString::fromLatin1(MobileUnsavedChanges::announcedKey)).toStringList();
}

QString pathText(const fs::path& file) { return QString::fromStdString(file.string()); }

}  // namespace

std::vector<fs::path> MobileUnsavedChanges::untold(const UnsavedChanges::LibraryPlaces& places,
                                                   const YelkPreferences& preferences) {
    const QStringList told = toldFiles(preferences);
    std::vector<fs::path> files = UnsavedChanges::found(places);
    // Matching is by exact path text, so a file recorded under another spelling of its path counts
    // as untold.
    std::erase_if(files, [&](const fs::path& file) { return told.contains(pathText(file)); });
    return files;
}

void MobileUnsavedChanges::markTold(YelkPreferences& preferences, const std::vector<fs::path>& seen) {
    // The old list is kept to compare against, so the preference is written only when the record
    // really changes.
    const QStringList before = toldFiles(preferences);
    QStringList told;
    for (const QString& file : before) {
        // Kept texts of other libraries too, until they are gone.
        if (files::itemExists(fs::path(file.toStdString()))) told << file;
    }
    for (const fs::path& file : seen) {
        // Each seen file is added once, and only while it still exists.
        if (!told.contains(pathText(file)) && files::itemExists(file)) told << pathText(file);
    }
    // Sorting makes the result independent of the order of seen, so the same set of files causes
    // no write.
    told.sort();
    if (told != before) preferences.setValue(QString::fromLatin1(announcedKey), told);
}

namespace {

// The name goes between curly double quotes.
QString quoted(const QString& text) { return QStringLiteral("\u201C%1\u201D").arg(text); }

/// `one` naming the one of `names`, else `many` naming them all; empty for none.
QString naming(const QStringList& names, const QString& one, const QString& many) {
    QStringList named;
    for (const QString& name : names) named << quoted(name);
    if (named.isEmpty()) return {};
    // For names a and b this gives many with "“a”, “b”"; for a alone, one with "“a”".
    return named.size() == 1 ? one.arg(named.front()) : many.arg(named.join(QStringLiteral(", ")));
}

QStringList pathTexts(const std::vector<fs::path>& files) {
    QStringList texts;
    for (const fs::path& file : files) texts << pathText(file);
    return texts;
}

}  // namespace

// Files are named by their full path text.
QString MobileUnsavedChanges::notice(const std::vector<fs::path>& files) {
    return naming(pathTexts(files),
                  QStringLiteral("Yelk couldn\u2019t save your latest changes into your library, so it kept them in %1."),
                  QStringLiteral("Yelk couldn\u2019t save some of your latest changes into your library, so it kept "
                                 "them in these files: %1."));
}

QString MobileUnsavedChanges::waitingNotice(const std::vector<fs::path>& files) {
    return naming(pathTexts(files),
                  QStringLiteral("Your latest changes, kept outside the library in %1, wait until your library opens "
                                 "again."),
                  QStringLiteral("Your latest changes, kept outside the library in these files, wait until your "
                                 "library opens again: %1."));
}

QString MobileUnsavedChanges::broughtBackNotice(const QStringList& titles) {
    return naming(titles,
                  QStringLiteral("Yelk brought back the changes it couldn\u2019t save into your library earlier, as "
                                 "the new note %1 beside the original."),
                  QStringLiteral("Yelk brought back the changes it couldn\u2019t save into your library earlier, as "
                                 "new notes beside the originals: %1."));
}

QString MobileUnsavedChanges::capturesBackNotice(const QStringList& titles) {
    return naming(titles,
                  QStringLiteral("Yelk saved the words left in Quick Capture earlier into your Inbox, as the note %1."),
                  QStringLiteral("Yelk saved the words left in Quick Capture earlier into your Inbox, as the notes %1."));
}

QString MobileUnsavedChanges::stayedNotice(const std::vector<Stayed>& stayed) {
    if (stayed.empty()) return {};
    // A single file gets one sentence with its reason appended after it.
    if (stayed.size() == 1) {
        return QStringLiteral("Yelk couldn\u2019t bring back the changes kept in %1, so the file stays where it is "
                              "and Yelk tries again at the next start. %2")
            .arg(quoted(pathText(stayed.front().file)), stayed.front().reason);
    }
    QString notice = QStringLiteral("Yelk couldn\u2019t bring back the changes kept in these files, so they stay where "
                                    "they are and Yelk tries again at the next start:");
    for (const Stayed& file : stayed) {
        // With several files, each goes on its own bulleted line followed by its reason.
        notice += QStringLiteral("\n\u2022 %1: %2").arg(quoted(pathText(file.file)), file.reason);
    }
    return notice;
}

}  // namespace yelk
