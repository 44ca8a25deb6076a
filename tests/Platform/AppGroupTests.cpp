// The App Group container: where it is, and which groups get none.

#include <gtest/gtest.h>

#include "Platform/AppGroup.hpp"
#include "Support/ScopedVariable.hpp"
#include "Support/TemporaryFolder.hpp"

namespace yelk {
namespace {

namespace fs = std::filesystem;

using testing::ScopedVariable;

// A plain group name gets a container under XDG_DATA_HOME in "yelk-app-groups" with owner-only
// permissions, and asking again returns the same path.
TEST(AppGroup, MakesAnOwnerOnlyContainerInTheDataFolder) {
    testing::TemporaryFolder folder;
    const ScopedVariable data("XDG_DATA_HOME", (folder / "data").string());
    const auto container = platform::AppGroup::containerURL("group.app.yelk");
    ASSERT_EQ(container, folder / "data" / "yelk-app-groups" / "group.app.yelk");
    EXPECT_EQ(fs::status(*container).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(platform::AppGroup::containerURL("group.app.yelk"), container);  // existing is fine

    // Empty, ".", "..", a name with a slash, and one holding a NUL byte give no container; the NUL
    // case needs the explicit length 3, since a C string would stop at the NUL.
    for (const std::string& group : std::vector<std::string>{"", ".", "..", "a/b", "../escape", std::string("a\0b", 3)}) {
        EXPECT_EQ(platform::AppGroup::containerURL(group), std::nullopt) << group;
    }
    // An existing link or file of the group's name is refused rather than taken as the container.
    fs::create_directory_symlink(folder.path(), folder / "data" / "yelk-app-groups" / "linked");
    EXPECT_EQ(platform::AppGroup::containerURL("linked"), std::nullopt);
    testing::writeText(folder / "data" / "yelk-app-groups" / "file", "");
    EXPECT_EQ(platform::AppGroup::containerURL("file"), std::nullopt);
}

// A relative XDG_DATA_HOME is passed over for HOME's .local/share; with neither usable, there is
// no container.
TEST(AppGroup, FallsBackToTheHomeFolderAndNeedsOne) {
    testing::TemporaryFolder folder;
    const ScopedVariable home("HOME", folder.path().string());
    {
        const ScopedVariable data("XDG_DATA_HOME", "relative/not/allowed");
        EXPECT_EQ(platform::AppGroup::containerURL("g"), folder / ".local" / "share" / "yelk-app-groups" / "g");
    }
    const ScopedVariable data("XDG_DATA_HOME", "");
    const ScopedVariable noHome("HOME", "");
    EXPECT_EQ(platform::AppGroup::containerURL("g"), std::nullopt);
}

}  // namespace
}  // namespace yelk
