#pragma once
// The latest text of a note that could not be saved when the app had to end
// without asking (the desktop session's end, SIGTERM, SIGINT, SIGHUP): kept in
// a file of its own outside the library, which only its owner can read or
// write, in the first place that takes it, in the folder there of the library
// it was kept from, and named after the note and the time; and what the app
// says about such files when it brings them back (UnsavedChanges) or cannot.

#include <QString>
#include <QStringList>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Appearance/YelkPreferences.hpp"
#include "Shell/YelkLaunchArguments.hpp"
#include "Platform/Types.hpp"
#include "YelkCore/Services/UnsavedChanges.hpp"

namespace yelk {

class MobileUnsavedChanges {
public:
    MobileUnsavedChanges() = delete;

    /// The preference that lists the kept files the user was told about.
    static constexpr const char* announcedKey = "announcedUnsavedChanges";

    /// Where this user's kept texts go, in the order tried: "Unsaved
    /// Changes" in the app's state folder ($XDG_STATE_HOME/Yelk, by default
    /// ~/.local/state/Yelk), then a folder of the user's own in /var/tmp. A
    /// place is a folder of the user's alone (files::ownFolder): when its
    /// name is taken by anything else, a fresh name beside it. A run with
    /// "--uitesting" leaves the user's kept texts alone: its only place is
    /// "Unsaved Changes" in the app's private temporary folder, and it has
    /// none when that folder cannot be had.
    static std::vector<std::filesystem::path> places(const YelkLaunchArguments& arguments);

    /// The name of a kept text: the note's title as a file name, then
    /// " (unsaved " (" (captured " for the words of a capture) and the local
    /// time `time` as "2024-05-01 09.30.00", then ", " + `number` from the
    /// second file of that name on, then ")." + `extension`.
    static std::string fileName(const std::string& title, Date time, const std::string& extension, int number = 1,
                                bool capture = false);
    /// Whether `name` is one that fileName makes (a Markdown or JSON file).
    static bool isKeptName(const std::string& name);

    /// Writes `bytes` as a new file (owner-only, in one step) named by
    /// fileName in the first of `places.places` that takes it, in the folder
    /// of `places.library` (UnsavedChanges::libraryFolderName) inside the
    /// user's own folder of that place (each made owner-only without
    /// following a link, the place's missing parents too); the file, or
    /// nothing when no place took it. A place's failure goes to the log.
    static std::optional<std::filesystem::path> keep(const UnsavedChanges::LibraryPlaces& places,
                                                     const std::string& title, Date time, std::string_view bytes,
                                                     const std::string& extension, bool capture = false);
    /// The kept text of `places` (as UnsavedChanges::found lists it) that
    /// `file` leads to: the very path once links are followed, never another
    /// name of the same file (a hard link elsewhere); nothing for any other file.
    static std::optional<std::filesystem::path> keptFile(const std::filesystem::path& file,
                                                         const UnsavedChanges::LibraryPlaces& places);
    /// Brings the kept text `file` back into `repository`
    /// (UnsavedChanges::bringBack); once its note is stored for good, removes
    /// the file when `remove`. A failure to remove it goes to the log: the
    /// next bring-back finds the note and removes the file then. Safe on any
    /// thread.
    static UnsavedChanges::BroughtBack bringBack(const std::filesystem::path& file, NoteRepository& repository,
                                                 Date now, bool remove);

    /// The kept texts of `places` that `preferences` does not record as
    /// told to the user, sorted by path.
    static std::vector<std::filesystem::path> untold(const UnsavedChanges::LibraryPlaces& places,
                                                     const YelkPreferences& preferences);
    /// Records `seen` as told in `preferences`, with what it recorded before;
    /// files that are gone drop out of the record.
    static void markTold(YelkPreferences& preferences, const std::vector<std::filesystem::path>& seen);
    /// What to tell the user about the kept texts `files` where they cannot
    /// be brought back at the start (another operation runs); empty for none.
    static QString notice(const std::vector<std::filesystem::path>& files);
    /// Where the kept texts `files` wait while no library is open to take
    /// them back; empty for none.
    static QString waitingNotice(const std::vector<std::filesystem::path>& files);
    /// What to tell the user about kept texts that came back as the notes
    /// `titles`; empty for none.
    static QString broughtBackNotice(const QStringList& titles);
    /// What to tell the user about captures kept unsaved that came back as
    /// the Inbox notes `titles`; empty for none.
    static QString capturesBackNotice(const QStringList& titles);
    /// A kept text that did not come back, and why.
    struct Stayed {
        std::filesystem::path file;
        QString reason;
    };
    /// What to tell the user about kept texts that stayed where they are; empty for none.
    static QString stayedNotice(const std::vector<Stayed>& stayed);
};

}  // namespace yelk
