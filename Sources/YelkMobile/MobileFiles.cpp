#include "MobileFiles.hpp"

#include "Platform/AppFolders.hpp"
#include "Platform/Files.hpp"

namespace yelk {

std::filesystem::path MobileFiles::exportsFolder() { return platform::AppFolders::temporary() / "YelkExports"; }

void MobileFiles::cleanExports() noexcept {
    try {
        files::removeRecursively(exportsFolder());
    } catch (...) {
        // Leftovers that cannot go now are tried again at the next start.
    }
}

}  // namespace yelk
