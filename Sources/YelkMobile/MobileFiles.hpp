#pragma once
// Files the app hands out: the folder of exported copies in the app's private
// temporary folder.

#include <filesystem>

namespace yelk {

struct MobileFiles {
    /// "YelkExports" in the app's private temporary folder (created on demand).
    static std::filesystem::path exportsFolder();
    /// Removes the exports folder with everything in it, left over from the
    /// exports and backups of earlier runs; every error, a missing folder too,
    /// is ignored.
    static void cleanExports() noexcept;
};

}  // namespace yelk
