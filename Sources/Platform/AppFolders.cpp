#include "Platform/AppFolders.hpp"

#include <unistd.h>

#include <cstdlib>
#include <exception>

#include "Platform/Files.hpp"

namespace yelk::platform {

namespace {

/// The folder the XDG variable `variable` names when it is an absolute path,
/// else `$HOME/.local/` + `fallback`; nothing when neither is set.
std::optional<std::filesystem::path> userFolder(const char* variable, const char* fallback) {
    if (const char* named = std::getenv(variable); named != nullptr && *named == '/') {
        return std::filesystem::path(named);
    }
    if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
        return std::filesystem::path(home) / ".local" / fallback;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> AppFolders::applicationSupport() { return userFolder("XDG_DATA_HOME", "share"); }

std::optional<std::filesystem::path> AppFolders::state() { return userFolder("XDG_STATE_HOME", "state"); }

std::filesystem::path AppFolders::privateTemporary() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const auto folder = runtime != nullptr && *runtime == '/'
                            ? std::filesystem::path(runtime) / "yelk"
                            : std::filesystem::temp_directory_path() / ("yelk-" + std::to_string(::geteuid()));
    files::createFolders(folder.parent_path());
    files::claimFolder(folder, 0700);
    return folder;
}

}  // namespace yelk::platform
