#include "Platform/AppGroup.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include "Platform/AppFolders.hpp"
#include "Platform/Files.hpp"

namespace yelk::platform {

namespace fs = std::filesystem;

namespace {

/// Where the container of `group` lies; nothing without a safe name or a data folder.
std::optional<fs::path> containerPath(const std::string& group) {
    if (!files::isSingleFileName(group)) return std::nullopt;
    auto data = AppFolders::applicationSupport();
    if (!data) return std::nullopt;
    return *data / "yelk-app-groups" / group;
}

}  // namespace

std::optional<fs::path> AppGroup::containerURL(const std::string& group) {
    const auto path = containerPath(group);
    if (!path) return std::nullopt;
    const auto& container = *path;
    try {
        // Folders above may be links (a data folder kept elsewhere); the container itself may not.
        files::createParentFolders(container, 0700);
    } catch (const files::FileError&) {
        return std::nullopt;
    }
    ::mkdir(container.c_str(), 0700);
    // Never a folder someone else could have put in our way.
    struct stat status {};
    if (::lstat(container.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid())
        return std::nullopt;
    return container;
}

std::string AppGroup::unusableReason(const std::string& group) {
    const auto container = containerPath(group);
    if (!container) return {};
    const std::string folder = "\"" + container->string() + "\"";
    struct stat status {};
    if (::lstat(container->c_str(), &status) != 0) {
        try {
            files::createParentFolders(*container, 0700);
        } catch (const files::FileError& error) {
            return "the folder " + folder + " could not be made: " + error.what();
        }
        return "the folder " + folder + " could not be made.";
    }
    if (S_ISLNK(status.st_mode)) return "a link lies where the folder " + folder + " should be; move or remove it and try again.";
    if (!S_ISDIR(status.st_mode))
        return "a file lies where the folder " + folder + " should be; move or rename that file and try again.";
    if (status.st_uid != ::geteuid()) return "the folder " + folder + " belongs to another user.";
    return "the folder " + folder + " could not be used.";
}

}  // namespace yelk::platform
