#include "Platform/AppFolders.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>

#include "Platform/Files.hpp"

namespace yelk::platform {

std::optional<std::filesystem::path> AppFolders::applicationSupport() {
    if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && *data == '/') {
        return std::filesystem::path(data);
    }
    if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
        return std::filesystem::path(home) / ".local" / "share";
    }
    return std::nullopt;
}

std::filesystem::path AppFolders::privateTemporary() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const auto folder = runtime != nullptr && *runtime == '/'
                            ? std::filesystem::path(runtime) / "yelk"
                            : std::filesystem::temp_directory_path() / ("yelk-" + std::to_string(::geteuid()));
    files::createFolders(folder.parent_path());
    ::mkdir(folder.c_str(), 0700);
    struct stat status {};
    if (::lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid()) {
        throw files::FileError("Refused the temporary folder " + folder.string() + ": it is not a folder of this user's.");
    }
    return folder;
}

}  // namespace yelk::platform
