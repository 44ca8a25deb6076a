#pragma once
// The App Group container: the one folder the app and the share program both
// reach, $XDG_DATA_HOME (or ~/.local/share) + "yelk-app-groups/" + the group
// identifier. Its shared preferences live in "SharedPreferences.ini" there.

#include <filesystem>
#include <optional>
#include <string>

namespace yelk::platform {

class AppGroup {
public:
    /// The file in the container that holds the shared preferences.
    static constexpr const char* sharedPreferencesFileName = "SharedPreferences.ini";

    /// The container folder of `group`, created owner-only (0700) when missing.
    /// Nothing when `group` is not a single safe file name, no data folder is
    /// known (neither XDG_DATA_HOME nor HOME is an absolute path), or the folder
    /// cannot be made, is a link, or belongs to another user.
    static std::optional<std::filesystem::path> containerURL(const std::string& group);

    /// Why `containerURL(group)` gives nothing although `group` is a safe name
    /// and a data folder is known, in words for the user naming the folder and
    /// what to do ("a file lies where the folder "…" should be; …"); asked
    /// after it gave nothing. Empty when the name or the data folder is what
    /// is missing.
    static std::string unusableReason(const std::string& group);
};

}  // namespace yelk::platform
