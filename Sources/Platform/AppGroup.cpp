#include "Platform/AppGroup.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include "Platform/AppFolders.hpp"
#include "Platform/Files.hpp"

namespace yelk::platform {

namespace fs = std::filesystem;

std::optional<fs::path> AppGroup::containerURL(const std::string& group) {
    if (!files::isSingleFileName(group)) return std::nullopt;
    auto data = AppFolders::applicationSupport();
    if (!data) return std::nullopt;
    auto container = *data / "yelk-app-groups" / group;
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

}  // namespace yelk::platform
