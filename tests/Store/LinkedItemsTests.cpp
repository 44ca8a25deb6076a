// A library folder whose own items are links is refused at opening, in
// words that name the item and where it points; nothing is read or written
// through the link.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "Platform/Crypto.hpp"
#include "Platform/Files.hpp"
#include "StoreFixture.hpp"

namespace yelk::testing {
namespace {

namespace fs = std::filesystem;

/// Every item below `folder` (links not followed) with a file's digest or a link's text.
std::map<std::string, std::string> treeOf(const fs::path& folder) {
    std::map<std::string, std::string> out;
    if (!fs::exists(fs::symlink_status(folder))) return out;
    for (auto entry = fs::recursive_directory_iterator(folder); entry != fs::recursive_directory_iterator(); ++entry) {
        const std::string name = fs::relative(entry->path(), folder).string();
        if (entry->is_symlink()) {
            out[name] = "link " + fs::read_symlink(entry->path()).string();
        } else if (entry->is_regular_file()) {
            out[name] = crypto::hexString(crypto::sha256(files::readFile(entry->path())));
        } else {
            out[name] = "folder";
        }
    }
    return out;
}

enum class Target { file, folder, missing };

struct LinkedItem {
    const char* item;
    Target target;
};

class LinkedItems : public StoreTest, public ::testing::WithParamInterface<LinkedItem> {
protected:
    fs::path root() { return folder.path() / "Library"; }
    fs::path outside() { return folder.path() / "Elsewhere"; }
};

TEST_P(LinkedItems, OpeningRefusesTheLibraryAndTouchesNothingThroughTheLink) {
    const auto [item, target] = GetParam();
    store().save(note("# Kept\ntext"), true);
    files::writeAtomically(root() / "Workflow.json", "{}");
    reopen();
    // The item moves outside the library; a link to it takes its place.
    files::createFolders(outside());
    const fs::path away = outside() / item;
    if (target == Target::file) files::writeAtomically(away, "the file outside the library");
    if (target == Target::folder) {
        files::createFolders(away);
        files::writeAtomically(away / "inside.txt", "a file outside the library");
    }
    files::removeRecursively(root() / item);
    fs::create_symlink(away, root() / item);
    const auto outsideBefore = treeOf(outside());
    const auto libraryBefore = treeOf(root());

    try {
        NoteRepository refused(root(), clock);
        ADD_FAILURE() << "a library with a linked item opened";
    } catch (const LinkInLibrary& error) {
        EXPECT_EQ(error.item(), item);
        EXPECT_EQ(error.target(), away);
        const std::string next = target == Target::folder ? "Move the folder back into the library, or restore a backup."
                                 : target == Target::file ? "Move the file back into the library, or restore a backup."
                                                          : "Put the item itself in its place, or restore a backup.";
        EXPECT_EQ(std::string(error.what()), "\"" + std::string(item) + "\" in the library's folder is a link to \"" +
                                                 away.string() + "\"; Yelk doesn't follow links inside its library. " +
                                                 next);
    }
    EXPECT_EQ(treeOf(outside()), outsideBefore);
    EXPECT_EQ(treeOf(root()), libraryBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Store, LinkedItems,
    ::testing::Values(LinkedItem{"Library.sqlite", Target::file}, LinkedItem{"Library.sqlite-journal", Target::file},
                      LinkedItem{"Library.sqlite-wal", Target::missing}, LinkedItem{"Library.lock", Target::file},
                      LinkedItem{"Attachments", Target::folder}, LinkedItem{"Attachments", Target::missing},
                      LinkedItem{"Workflow.json", Target::file}, LinkedItem{"AutomaticBackups", Target::folder},
                      LinkedItem{"SafetyBackups", Target::folder}, LinkedItem{"SyncUploads", Target::folder},
                      LinkedItem{"Recovered Attachments", Target::folder},
                      LinkedItem{"PreviousAssets-1B4E28BA-2FA1-4D4B-883F-0016D3CCA427", Target::folder}),
    [](const ::testing::TestParamInfo<LinkedItem>& info) {
        std::string name;
        for (const char c : std::string(info.param.item)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name + (info.param.target == Target::file ? "_file" : info.param.target == Target::folder ? "_folder" : "_missing");
    });

// Items of other names in the library folder may be links (the library
// never reaches through them).
TEST_F(StoreTest, ALibraryWithALinkOfAnotherNameOpens) {
    store().save(note("# Kept\ntext"), true);
    reopen();
    fs::create_symlink(folder.path(), folder.path() / "Library" / "Notes on the other disk");
    EXPECT_EQ(store().allNotes(false).size(), 1u);
}

}  // namespace
}  // namespace yelk::testing
