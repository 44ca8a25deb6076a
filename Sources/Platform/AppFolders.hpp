#pragma once
// Where the app keeps its data: the per-user data folder that stands for
// Application Support, and the App Group containers shared with the share
// program.

#include <filesystem>
#include <optional>
#include <string>

namespace yelk::platform {

struct AppFolders {
    /// The user's Application Support folder: $XDG_DATA_HOME when it is an
    /// absolute path, else $HOME/.local/share; nothing when neither is set.
    /// Creates nothing.
    static std::optional<std::filesystem::path> applicationSupport();

    /// The container folder of the App Group `group`, "yelk-app-groups/<group>"
    /// in the Application Support folder, created owner-only (0700) when
    /// missing; nothing when `group` is not one plain file name or the folder
    /// cannot be made.
    static std::optional<std::filesystem::path> appGroupContainer(const std::string& group);
};

}  // namespace yelk::platform
