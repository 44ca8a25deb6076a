#pragma once
// A photo picked for a note goes in through a copy of its bytes: written
// owner-only into the app's private temporary folder under a fresh name with
// the extension of its image type, attached from there, and removed
// afterwards whatever happened.

#include <filesystem>
#include <string>

#include "Platform/Types.hpp"

namespace yelk {

class MobilePhotoImport {
public:
    MobilePhotoImport() = delete;

    /// The preferred extension of the image type of `bytes`; "jpg" when they
    /// are of no image type the app knows.
    static std::string extension(const Data& bytes);
    /// Reads the picked file `picked` and writes its bytes to the private
    /// temporary folder + a new UUID + "." + `extension`, owner-only (0600),
    /// returning the copy. Throws invalidAttachment for an empty file and the
    /// reading and writing errors; nothing is left behind on a failure.
    static std::filesystem::path stage(const std::filesystem::path& picked);
    /// Removes a copy `stage` made; a failure is ignored.
    static void discard(const std::filesystem::path& copy) noexcept;
};

}  // namespace yelk
