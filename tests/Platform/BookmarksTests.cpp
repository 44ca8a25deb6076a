/*
 * Checks platform::makeBookmark and platform::resolveBookmark. A bookmark made through a link
 * resolves to the canonical folder and is not stale. It turns stale once that folder is removed,
 * replaced by another folder at the same path, or replaced by a file. Only existing folders can be
 * bookmarked, and bytes that are not a well-formed bookmark throw json::DecodingError.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "Platform/Bookmarks.hpp"
#include "Platform/Files.hpp"
#include "Platform/Json.hpp"
#include "Support/TemporaryFolder.hpp"

namespace yelk::testing {
namespace {

namespace fs = std::filesystem;

TEST(BookmarksTest, AFolderResolvesToItselfUntilItIsGoneOrReplaced) {
    TemporaryFolder folder;
    files::createFolders(folder / "Chosen");
    fs::create_directory_symlink(folder / "Chosen", folder / "Link");

    auto viaLink = platform::resolveBookmark(platform::makeBookmark(folder / "Link"));
    EXPECT_EQ(viaLink.url, fs::canonical(folder / "Chosen"));
    EXPECT_FALSE(viaLink.isStale);

    Data bookmark = platform::makeBookmark(folder / "Chosen");
    files::createFolders(folder / "Other");
    files::removeRecursively(folder / "Chosen");
    EXPECT_TRUE(platform::resolveBookmark(bookmark).isStale);  // gone
    // The same path now names a different folder, which still counts as stale.
    fs::rename(folder / "Other", folder / "Chosen");
    EXPECT_TRUE(platform::resolveBookmark(bookmark).isStale);  // another folder
    files::removeRecursively(folder / "Chosen");
    writeText(folder / "Chosen", "a file");
    EXPECT_TRUE(platform::resolveBookmark(bookmark).isStale);  // no folder
}

TEST(BookmarksTest, OnlyExistingFoldersAndWellFormedBytesAreBookmarks) {
    TemporaryFolder folder;
    writeText(folder / "file", "text");
    EXPECT_THROW(platform::makeBookmark(folder / "missing"), files::FileError);
    EXPECT_THROW(platform::makeBookmark(folder / "file"), files::FileError);
    // Empty bytes, a JSON array instead of an object, a relative path, and an object without an
    // inode field are each refused.
    for (const char* bad : {"", "[]", R"({"path":"relative","device":1,"inode":2})", R"({"path":"/tmp","device":1})"}) {
        std::string text = bad;
        EXPECT_THROW(platform::resolveBookmark(Data(text.begin(), text.end())), json::DecodingError) << bad;
    }
}

}  // namespace
}  // namespace yelk::testing
