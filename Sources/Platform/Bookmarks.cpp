/*
 * Turns a chosen folder into a small JSON bookmark of its canonical path, device and inode, and
 * reads one back, comparing the stored identity with what the path holds now.
 */
#include "Platform/Bookmarks.hpp"

#include "Platform/Files.hpp"
#include "Platform/Json.hpp"

namespace yelk::platform {

namespace fs = std::filesystem;

Data makeBookmark(const fs::path& folder) {
    std::error_code error;
    // canonical follows links and requires the folder to exist, so the bookmark stores the real
    // location rather than a link the user picked.
    fs::path resolved = fs::canonical(folder, error);
    if (error) throw files::FileError("The folder " + folder.string() + " cannot be found.", error.value());
    auto properties = files::existingProperties(resolved);
    if (properties.kind != files::Kind::folder) throw files::FileError(resolved.string() + " is not a folder.");
    json::Json object = {
        {"path", resolved.string()},
        {"device", properties.device},
        {"inode", properties.inode},
    };
    return json::dumpData(object);
}

ResolvedBookmark resolveBookmark(const Data& bookmark) {
    auto document = json::parse(bookmark, 4);
    if (!document.is_object()) throw json::DecodingError("The folder bookmark is damaged.");
    json::Reader reader(document, "folder bookmark");
    fs::path path = reader.string("path");
    if (!path.is_absolute()) reader.fail("path", "is not absolute");
    auto device = reader.integer("device");
    auto inode = reader.integer("inode");
    auto properties = files::properties(path);
    // A missing path leaves properties empty, so same is false and the bookmark comes back stale
    // instead of throwing; the stored path is returned either way.
    bool same = properties && properties->kind == files::Kind::folder &&
                properties->device == static_cast<std::uint64_t>(device) &&
                properties->inode == static_cast<std::uint64_t>(inode);
    return ResolvedBookmark{path, !same};
}

}  // namespace yelk::platform
