// The folders the environment names for the app (data, state, settings,
// runtime) reached through links, as people link a data folder kept on
// another disk; and the places the app makes in them.

#include <gtest/gtest.h>

#include "Platform/AppFolders.hpp"
#include "Platform/AppGroup.hpp"
#include "Platform/Cloud/DeviceAccount.hpp"
#include "Platform/Cloud/EmbeddedServer.hpp"
#include "Platform/Files.hpp"
#include "Support/Errors.hpp"
#include "Support/ScopedVariable.hpp"
#include "Support/TemporaryFolder.hpp"

namespace yelk {
namespace {

namespace fs = std::filesystem;
using testing::ScopedVariable;
using testing::TemporaryFolder;

// Builds real links in a temporary folder and checks that files::followLinks resolves each path to
// where its links lead, keeps a missing tail below the last existing folder as given, and turns
// dangling links, loops and files on the way into errors.
TEST(FollowLinks, LinksOnTheWayAreFollowedAndWhatIsMissingIsKeptAsGiven) {
    TemporaryFolder folder;
    const fs::path disk = folder / "disk";
    fs::create_directories(disk / "data" / "Yelk");
    fs::create_directories(folder / "home" / ".local");
    // ".local/share" leads to the data folder on "disk", so every path below home/.local/share
    // ends up under disk/data.
    fs::create_directory_symlink(disk / "data", folder / "home" / ".local" / "share");
    fs::create_directory_symlink(folder / "home", folder / "linked-home");
    // A relative target is read from the link's own folder: home/../disk/data, which is
    // folder/disk/data.
    fs::create_directory_symlink("../disk/data", folder / "home" / "relative");
    fs::create_directory_symlink(folder / "home" / "relative", folder / "home" / "twice");
    fs::create_directory_symlink(disk / "gone", folder / "home" / "dangling");
    // A link to itself, so following it never ends; the loop case expects the system's text for
    // too many levels of links.
    fs::create_directory_symlink(folder / "home" / "loop", folder / "home" / "loop");
    testing::writeText(folder / "home" / "file", "x");

    // The expected text is the resolved path, or, where following fails, "error: " followed by the
    // FileError message.
    const struct Case {
        const char* name;
        fs::path path;
        std::string expected;
    } cases[] = {
        {"no link", disk / "data" / "Yelk", (disk / "data" / "Yelk").string()},
        {"the folder itself a link", folder / "home" / ".local" / "share", (disk / "data").string()},
        {"a folder above a link", folder / "home" / ".local" / "share" / "Yelk", (disk / "data" / "Yelk").string()},
        {"two links on the way", folder / "linked-home" / ".local" / "share" / "Yelk",
         (disk / "data" / "Yelk").string()},
        {"a missing tail below a link", folder / "home" / ".local" / "share" / "Yelk" / "Local" / "More",
         (disk / "data" / "Yelk" / "Local" / "More").string()},
        {"a relative link", folder / "home" / "relative" / "Yelk", (disk / "data" / "Yelk").string()},
        {"a link to a link", folder / "home" / "twice", (disk / "data").string()},
        {"a trailing slash and a dot", (folder / "home" / ".local" / "share" / "." / "Yelk").string() + "/",
         (disk / "data" / "Yelk").string()},
        {"up from a link's target", folder / "home" / ".local" / "share" / ".." / "data" / "Yelk",
         (disk / "data" / "Yelk").string()},
        {"a link to a missing folder", folder / "home" / "dangling" / "Yelk",
         "error: Couldn't open the folder \"dangling\": it is a link to \"" + (disk / "gone").string() +
             "\", which is missing."},
        {"a link that loops", folder / "home" / "loop" / "Yelk",
         "error: Couldn't open the folder \"loop\": Too many levels of symbolic links."},
        {"a file on the way", folder / "home" / "file" / "Yelk",
         "error: Refused an item that is not a folder: \"file\"."},
    };
    // All cases share one EXPECT, so the trace is what names the failing case in the output.
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(testing::textOrError([&] { return files::followLinks(test.path).string(); }), test.expected);
    }
}

/// A home folder whose data, state and settings folders are each a link to
/// a folder elsewhere (another disk), with the runtime folder a link too.
class LinkedHome : public ::testing::Test {
protected:
    // Makes the four target folders on "disk" and the links in "home" for the data, state and
    // settings locations; the runtime link sits beside home as "run", where XDG_RUNTIME_DIR
    // points.
    void SetUp() override {
        for (const char* name : {"data", "state", "config", "runtime"}) fs::create_directories(disk_ / name);
        fs::create_directories(home_ / ".local");
        fs::create_directory_symlink(disk_ / "data", home_ / ".local" / "share");
        fs::create_directory_symlink(disk_ / "state", home_ / ".local" / "state");
        fs::create_directory_symlink(disk_ / "config", home_ / ".config");
        fs::create_directory_symlink(disk_ / "runtime", folder_ / "run");
    }

    // folder_ must come before the paths and variables built from it, since members are
    // initialized in declaration order.
    TemporaryFolder folder_;
    const fs::path disk_ = folder_ / "disk";
    const fs::path home_ = folder_ / "home";
    // The variables hold for the fixture's lifetime; the data, state and config ones are empty, so
    // those folders are found under HOME and through its links.
    ScopedVariable homeVariable_{"HOME", home_.string()};
    ScopedVariable data_{"XDG_DATA_HOME", ""};
    ScopedVariable state_{"XDG_STATE_HOME", ""};
    ScopedVariable config_{"XDG_CONFIG_HOME", ""};
    ScopedVariable runtime_{"XDG_RUNTIME_DIR", (folder_ / "run").string()};
};

// Each folder is expected at the link's resolved target, not at the link's path under home; the
// private temporary folder is the app's own "yelk" folder inside the runtime folder.
TEST_F(LinkedHome, EachFolderIsWhereItsLinkLeads) {
    EXPECT_EQ(platform::AppFolders::applicationSupport(), disk_ / "data");
    EXPECT_EQ(platform::AppFolders::state(), disk_ / "state");
    EXPECT_EQ(platform::AppFolders::config(), disk_ / "config");
    EXPECT_EQ(platform::AppFolders::privateTemporary(), disk_ / "runtime" / "yelk");

    // Named by the variables, through a link above them as well.
    fs::create_directory_symlink(home_, folder_ / "linked-home");
    // These shadow the fixture's empty variables until the test ends, so the folders now come from
    // the variables, themselves reached through linked-home.
    const ScopedVariable data("XDG_DATA_HOME", (folder_ / "linked-home" / ".local" / "share").string());
    const ScopedVariable config("XDG_CONFIG_HOME", (folder_ / "linked-home" / ".config").string());
    EXPECT_EQ(platform::AppFolders::applicationSupport(), disk_ / "data");
    EXPECT_EQ(platform::AppFolders::config(), disk_ / "config");
}

// The group container, the device account file and the embedded server's folder are all expected
// under the resolved targets, not under the links in home.
TEST_F(LinkedHome, ThePlacesTheAppMakesThereAreMade) {
    const auto group = platform::AppGroup::containerURL("group.app.yelk");
    EXPECT_EQ(group, disk_ / "data" / "yelk-app-groups" / "group.app.yelk");

    cloud::DeviceAccount account(cloud::DeviceAccount::defaultFile());
    EXPECT_EQ(cloud::DeviceAccount::defaultFile(), disk_ / "config" / "yelk-cloud" / "Account.json");
    // Writing the account is what makes its file; the check below then finds it at the resolved
    // path.
    account.setAccount("alice@example.com");
    EXPECT_TRUE(fs::is_regular_file(disk_ / "config" / "yelk-cloud" / "Account.json"));

    EXPECT_EQ(cloud::EmbeddedServer::defaultFolder("Devices"), disk_ / "data" / "yelk-cloud" / "Devices");
    cloud::EmbeddedServer::Options options;
    options.folder = cloud::EmbeddedServer::defaultFolder("Devices");
    // The downloads folder is placed in the private temporary folder; constructing the server is
    // expected to make it there.
    options.downloads = platform::AppFolders::privateTemporary() / "Downloads";
    const cloud::EmbeddedServer server(options);
    EXPECT_TRUE(fs::is_regular_file(disk_ / "data" / "yelk-cloud" / "Devices" / cloud::EmbeddedServer::fileName));
    EXPECT_TRUE(fs::is_directory(disk_ / "runtime" / "yelk" / "Downloads"));
}

// With its target removed, the settings folder is still named at the link's own path. The runtime
// folder, where the app makes a folder of its own, is refused with a message naming the link and
// its missing target.
TEST_F(LinkedHome, AFolderLinkedToNothingIsNamedAsItIsAndRefusedWhereTheAppMakesItsFolder) {
    fs::remove_all(disk_ / "runtime");
    fs::remove_all(disk_ / "config");
    EXPECT_EQ(platform::AppFolders::config(), home_ / ".config");
    try {
        platform::AppFolders::privateTemporary();
        // Reached only if privateTemporary returned instead of throwing.
        ADD_FAILURE() << "a runtime folder that is a link to nothing was taken";
    } catch (const files::FileError& error) {
        EXPECT_EQ(std::string(error.what()), "Couldn't open the folder \"run\": it is a link to \"" +
                                                 (disk_ / "runtime").string() + "\", which is missing.");
    }
    // The app's own folder there is never a link.
    fs::create_directories(disk_ / "runtime");
    // The app's folder inside the runtime folder is itself a link here; privateTemporary refuses
    // it even though its target exists.
    fs::create_directory_symlink(disk_, disk_ / "runtime" / "yelk");
    EXPECT_THROW(platform::AppFolders::privateTemporary(), files::FileError);
}

// Messages name a folder within the home folder from "~", as people write it.
TEST_F(LinkedHome, APathIsShownFromTheHomeFolderWhereItIsWithin) {
    // Serves the case whose HOME is the linked path, where a path under the real home must still
    // count as within it.
    fs::create_directory_symlink(home_, folder_ / "linked-home");
    const struct Case {
        const char* name;
        fs::path home;
        fs::path path;
        std::string shown;
    } cases[] = {
        {"within", home_, home_ / ".config" / "yelk-cloud" / "Account.json", "~/.config/yelk-cloud/Account.json"},
        {"the home folder itself", home_, home_, "~"},
        {"elsewhere", home_, disk_ / "config" / "Account.json", (disk_ / "config" / "Account.json").string()},
        {"beside it, of a longer name", home_, folder_ / "home2" / "a", (folder_ / "home2" / "a").string()},
        {"within where a linked home leads", folder_ / "linked-home", home_ / "settings" / "Account.json",
         "~/settings/Account.json"},
        {"without a home folder", "", home_ / "a", (home_ / "a").string()},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Each case sets HOME for its own iteration only; the variable is restored as the loop
        // body ends.
        const ScopedVariable home("HOME", test.home.string());
        // In the "beside it" case, folder/home2 begins with the same text as home but is not
        // inside it, so it is shown in full; with HOME empty every path is shown in full.
        EXPECT_EQ(platform::AppFolders::shown(test.path), test.shown);
    }
}

}  // namespace
}  // namespace yelk
