#pragma once
// The latest text of a note that could not be saved when the app had to end
// without asking (the desktop session's end, SIGTERM, SIGINT, SIGHUP): kept in
// a file of its own outside the library, which only its owner can read or
// write, in the first place that takes it, and named after the note and the
// time; and what the next start says about such files until the user saw it.

#include <QString>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Appearance/YelkPreferences.hpp"
#include "Platform/Types.hpp"

namespace yelk {

class MobileUnsavedChanges {
public:
    MobileUnsavedChanges() = delete;

    /// The preference that lists the kept files the user was told about.
    static constexpr const char* announcedKey = "announcedUnsavedChanges";

    /// Where this user's kept texts go, in the order tried: "Unsaved
    /// Changes" in the app's state folder ($XDG_STATE_HOME/Yelk, by default
    /// ~/.local/state/Yelk), then /var/tmp.
    static std::vector<std::filesystem::path> places();

    /// The name of a kept text: the note's title as a file name, then
    /// " (unsaved " and the local time `time` as "2024-05-01 09.30.00", then
    /// ", " + `number` from the second file of that name on, then ")." +
    /// `extension`.
    static std::string fileName(const std::string& title, Date time, const std::string& extension, int number = 1);
    /// Whether `name` is one that fileName makes (a Markdown or JSON file).
    static bool isKeptName(const std::string& name);

    /// Writes `bytes` as a new file (owner-only, in one step) named by
    /// fileName in the first of `places` that takes it, making a missing
    /// folder owner-only; the file, or nothing when no place took it. A
    /// place's failure goes to the log.
    static std::optional<std::filesystem::path> keep(const std::vector<std::filesystem::path>& places,
                                                     const std::string& title, Date time, std::string_view bytes,
                                                     const std::string& extension);
    /// The kept texts in `places`: regular files of this user with a kept
    /// name, sorted by path. A place that cannot be read counts as empty.
    static std::vector<std::filesystem::path> found(const std::vector<std::filesystem::path>& places);

    /// The kept texts in `places` that `preferences` does not record as
    /// told to the user, sorted by path.
    static std::vector<std::filesystem::path> untold(const std::vector<std::filesystem::path>& places,
                                                     const YelkPreferences& preferences);
    /// Records `seen` as told in `preferences`, with what it recorded before;
    /// files no longer in `places` drop out of the record.
    static void markTold(const std::vector<std::filesystem::path>& places, YelkPreferences& preferences,
                         const std::vector<std::filesystem::path>& seen);
    /// What to tell the user about the kept texts `files`; empty for none.
    static QString notice(const std::vector<std::filesystem::path>& files);
};

}  // namespace yelk
