#pragma once
// Bookmarks of folders the user chose. A bookmark remembers the folder by its
// absolute path and its identity on disk (device and inode), so a folder that
// was removed, or replaced by another item under the same name, is noticed.

#include <filesystem>

#include "Platform/Types.hpp"

namespace yelk::platform {

/// The bookmark of the existing folder `folder` (its links resolved). Throws
/// files::FileError when it is missing or not a folder.
Data makeBookmark(const std::filesystem::path& folder);

/// A bookmark read back: the folder it names, and whether that is no longer
/// the folder the bookmark was made of.
struct ResolvedBookmark {
    std::filesystem::path url;
    bool isStale = false;
};

/// Reads `bookmark`. The result is stale when the folder is gone, is no longer
/// a folder, or is another item than the one bookmarked. Bytes that are no
/// bookmark throw json::DecodingError.
ResolvedBookmark resolveBookmark(const Data& bookmark);

}  // namespace yelk::platform
