#include "Platform/AppFolders.hpp"

#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <vector>

#include "Platform/Files.hpp"

namespace yelk::platform {

namespace {

/// The folder the XDG variable `variable` names when it is an absolute path,
/// else `$HOME/` + `fallback`; nothing when neither is set. Its links are
/// followed where they can be; one that cannot be (a link to a missing
/// folder) stays as named, for whoever makes a folder in it to report.
std::optional<std::filesystem::path> userFolder(const char* variable, const char* fallback) {
    std::filesystem::path named;
    if (const char* given = std::getenv(variable); given != nullptr && *given == '/') {
        named = given;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
        named = std::filesystem::path(home) / fallback;
    } else {
        return std::nullopt;
    }
    try {
        return files::followLinks(named);
    } catch (const files::FileError&) {
        return named;
    }
}

}  // namespace

std::optional<std::filesystem::path> AppFolders::applicationSupport() {
    return userFolder("XDG_DATA_HOME", ".local/share");
}

std::optional<std::filesystem::path> AppFolders::state() { return userFolder("XDG_STATE_HOME", ".local/state"); }

std::optional<std::filesystem::path> AppFolders::config() { return userFolder("XDG_CONFIG_HOME", ".config"); }

std::filesystem::path AppFolders::privateTemporary() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const auto folder = runtime != nullptr && *runtime == '/'
                            ? files::followLinks(runtime) / "yelk"
                            : files::followLinks(std::filesystem::temp_directory_path()) /
                                  ("yelk-" + std::to_string(::geteuid()));
    files::createFolders(folder.parent_path());
    files::claimFolder(folder, 0700);
    return folder;
}

std::string AppFolders::shown(const std::filesystem::path& path) {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home != '/') return path.string();
    std::vector<std::filesystem::path> homes{std::filesystem::path(home).lexically_normal()};
    try {
        homes.push_back(files::followLinks(home));
    } catch (const files::FileError&) {
        // Then only as named.
    }
    for (const auto& folder : homes) {
        const auto within = path.lexically_normal().lexically_relative(folder);
        if (within.empty() || *within.begin() == "..") continue;
        return within == "." ? std::string("~") : "~/" + within.string();
    }
    return path.string();
}

}  // namespace yelk::platform
