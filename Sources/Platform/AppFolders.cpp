#include "Platform/AppFolders.hpp"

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

}  // namespace yelk::platform
