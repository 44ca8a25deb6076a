#pragma once
// Where the app keeps its data: the per-user data, state and configuration
// folders (the data folder stands for Application Support) and the private
// temporary folder (the App Group containers shared with the share program
// are AppGroup's). A folder the environment names may lead elsewhere through
// links, as people move their data to another disk: the paths given here
// have those links followed (files::followLinks), and what the app makes
// inside them is made without following links.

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
    /// The user's folder for settings: $XDG_CONFIG_HOME when it is an
    /// absolute path, else $HOME/.config; nothing when neither is set.
    /// Creates nothing.
    static std::optional<std::filesystem::path> config();
    /// The app's private temporary folder, which decrypted exports pass
    /// through: $XDG_RUNTIME_DIR/yelk (without an absolute runtime folder, the
    /// system's temporary folder + "yelk-" + the user id), made owner-only
    /// when missing. Refuses a link or a folder of someone else's with a
    /// files::FileError, as it does a runtime folder it cannot reach.
    static std::filesystem::path privateTemporary();

    /// `path` as a person reads it in a message: within the home folder
    /// ($HOME, or where its links lead) from "~", else whole.
    static std::string shown(const std::filesystem::path& path);
};

}  // namespace yelk::platform
