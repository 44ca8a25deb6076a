#pragma once
// Where the app keeps its data: the per-user data folder that stands for
// Application Support, the per-user state folder and the private temporary
// folder (the App Group containers shared with the share program are
// AppGroup's).

#include <filesystem>
#include <optional>
#include <string>

namespace yelk::platform {

struct AppFolders {
    /// The user's Application Support folder: $XDG_DATA_HOME when it is an
    /// absolute path, else $HOME/.local/share; nothing when neither is set.
    /// Creates nothing.
    static std::optional<std::filesystem::path> applicationSupport();
    /// The user's folder for state that outlives a run but is no document:
    /// $XDG_STATE_HOME when it is an absolute path, else $HOME/.local/state;
    /// nothing when neither is set. Creates nothing.
    static std::optional<std::filesystem::path> state();
    /// The app's private temporary folder, which decrypted exports pass
    /// through: $XDG_RUNTIME_DIR/yelk (without an absolute runtime folder, the
    /// system's temporary folder + "yelk-" + the user id), made owner-only
    /// when missing. Refuses a link or a folder of someone else's with a
    /// files::FileError.
    static std::filesystem::path privateTemporary();
};

}  // namespace yelk::platform
