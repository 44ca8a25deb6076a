// One post: its limits, its refusals, where it goes and what it leaves behind.

#include <gtest/gtest.h>

#include <regex>

#include "ShareFixture.hpp"
#include "SharePost.hpp"

namespace yelk {
namespace {

namespace fs = std::filesystem;
using testing::messageOf;
using testing::writeText;

// The messages are compared in full, so any change of wording in SharePost must be made here too.
const std::string tooMany = "Share up to 20 files at a time.";
const std::string tooLarge = "Share files smaller than 100 MB each and 250 MB in total.";
const std::string unsupported =
    "This item couldn\u2019t be read. Try sharing a text selection, link, image, PDF, or file.";
const std::string invalid = "This shared item could not be read safely.";
const std::string textTooLong = "This text is too long to save: shared text can hold at most 1,000,000 bytes (1 MB).";
const std::string nothingToSave = "There is nothing to save: add a thought, some text, a link or a file.";
const std::string configuration =
    "Save to Yelk needs a build with its App Group (YELK_APP_GROUP) configured. Your shared content has not been saved.";

class SharePostTest : public ::testing::Test, protected testing::ShareFixture {
protected:
    // Returns the message SharePost::run throws, or "" when the post succeeds, using this
    // fixture's setup.
    std::string post(const std::string& text, const std::vector<ShareItem>& items) {
        return messageOf([&] { SharePost::run(text, items, setup); });
    }
};

struct LimitCase {
    const char* name;
    std::function<std::vector<ShareItem>(testing::ShareFixture&)> items;
    std::string expected;  // "" when the post succeeds
};

TEST_F(SharePostTest, KeepsEveryLimitToTheByte) {
    const auto links = [](std::size_t count) {
        return std::vector<ShareItem>(count, ShareItem::url("https://example.com"));
    };
    // Returns a maker rather than items, so each case creates its sparse files inside its own
    // fresh fixture.
    const auto sparse = [](std::vector<std::uint64_t> sizes) {
        return [sizes](testing::ShareFixture& fixture) {
            std::vector<ShareItem> items;
            for (std::size_t i = 0; i < sizes.size(); ++i)
                items.push_back(ShareItem::file(fixture.sparseFile("file" + std::to_string(i), sizes[i])));
            return items;
        };
    };
    const std::vector<LimitCase> cases = {
        {"20 items", [&](auto&) { return links(20); }, ""},
        {"21 items", [&](auto&) { return links(21); }, tooMany},
        // Counted before any is read: the missing file would fail otherwise.
        {"21 items, the first unreadable",
         [&](auto& fixture) {
             // The missing file comes first, yet the answer is tooMany: the count is checked
             // before any file is opened.
             auto items = links(20);
             items.insert(items.begin(), ShareItem::file(fixture.folder / "missing"));
             return items;
         },
         tooMany},
        {"text of 1,000,000 bytes", [](auto&) { return std::vector{ShareItem::plainText(std::string(1'000'000, 'a'))}; }, ""},
        {"text of 1,000,000 bytes in two-byte characters",
         [](auto&) {
             std::string text;
             for (int i = 0; i < 500'000; ++i) text += "\u00e9";
             return std::vector{ShareItem::plainText(text)};
         },
         ""},
        {"text of 1,000,001 bytes", [](auto&) { return std::vector{ShareItem::plainText(std::string(1'000'001, 'a'))}; }, textTooLong},
        {"text cut off at the limit",
         [](auto&) { return std::vector{ShareItem::plainText(std::string(1'000'000, 'a'), true)}; }, textTooLong},
        {"text that is not UTF-8", [](auto&) { return std::vector{ShareItem::plainText("caf\xe9")}; }, unsupported},
        // A link is not held to the text limit; the capture as a whole still is.
        {"link of 1,000,001 bytes",
         [](auto&) { return std::vector{ShareItem::url("https://example.com/" + std::string(999'981, 'a'))}; }, textTooLong},
        {"texts of 1,000,001 bytes together",
         [](auto&) {
             // 500,000 + 499,999 = 999,999 bytes, and the two-byte "\n\n" that joins them brings
             // the capture to 1,000,001.
             return std::vector{ShareItem::plainText(std::string(500'000, 'a')), ShareItem::plainText(std::string(499'999, 'b'))};
         },
         textTooLong},
        {"file of 100,000,000 bytes", sparse({100'000'000}), ""},
        {"file of 100,000,001 bytes", sparse({100'000'001}), tooLarge},
        {"files of 250,000,000 bytes together", sparse({100'000'000, 100'000'000, 50'000'000}), ""},
        {"files of 250,000,001 bytes together", sparse({100'000'000, 100'000'000, 50'000'001}), tooLarge},
        {"bytes cut off at the limit",
         [](auto&) { return std::vector{ShareItem::data(Data(10, 1), "image/png", true)}; }, tooLarge},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // A fresh fixture for each case keeps captures and leftovers from one case out of the
        // next.
        testing::ShareFixture fixture;
        const auto items = testCase.items(fixture);
        // No text of the window's own, so an item's text may fill the capture.
        const auto message = messageOf([&] { SharePost::run("", items, fixture.setup); });
        EXPECT_EQ(message, testCase.expected);
        // A success leaves exactly one capture; any refusal leaves none, and no case leaves
        // temporary or staging files.
        EXPECT_EQ(fixture.captures().size(), testCase.expected.empty() ? 1u : 0u);
        EXPECT_TRUE(fixture.nothingLeftOver());
    }
}

TEST_F(SharePostTest, RefusesFoldersLinksAndOtherFiles) {
    writeText(folder / "note.txt", "hello");
    fs::create_directory(folder / "Folder");
    fs::create_symlink(folder / "note.txt", folder / "link to note");
    fs::create_symlink(folder / "Folder", folder / "link to folder");
    ::mkfifo((folder / "pipe").c_str(), 0600);
    // A folder, a symbolic link to a file or to a folder, and a named pipe are all refused the
    // same way.
    for (const char* name : {"Folder", "link to note", "link to folder", "pipe"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(post("", {ShareItem::file(folder / name)}), unsupported);
    }
    // A file that is not there fails with the file system's own sentence.
    const auto missing = post("", {ShareItem::file(folder / "missing.txt")});
    EXPECT_NE(missing.find("missing.txt"), std::string::npos) << missing;
    // The refused item ends the post: the good file before it is not saved.
    EXPECT_EQ(post("", {ShareItem::file(folder / "note.txt"), ShareItem::file(folder / "Folder")}), unsupported);
    EXPECT_TRUE(captures().empty());
    EXPECT_TRUE(nothingLeftOver());
}

TEST_F(SharePostTest, NeedsAConfiguredAppGroupBeforeTouchingAnything) {
    // An empty group, an unexpanded build variable, and one left partly unexpanded all count as
    // not configured.
    for (const std::string group : {"", "$(YELK_APP_GROUP)", "group.$(SUFFIX)"}) {
        SCOPED_TRACE(group);
        setup.group = group;
        EXPECT_EQ(post("A thought", {}), configuration);
    }
    setup.group = "group.test";
    // A container lookup that finds nothing is refused the same way, and the temporary folder is
    // never created.
    setup.container = [](const std::string&) { return std::optional<fs::path>(); };
    EXPECT_EQ(post("A thought", {}), configuration);
    EXPECT_FALSE(files::itemExists(setup.temporaryDirectory));
}

TEST_F(SharePostTest, StagesOneCaptureForThePublishedScope) {
    writeText(folder / "photo.jpeg", "jpeg bytes");
    scope = "Account-0123456789abcdef01234567";
    ASSERT_EQ(post("  My line  ", {ShareItem::url("https://example.com/a b"), ShareItem::plainText("\n \t"),
                                   ShareItem::file(folder / "photo.jpeg"), ShareItem::plainText("Quoted text"),
                                   ShareItem::data({'%', 'P', 'D', 'F'}, "application/pdf")}),
              "");
    const auto saved = captures();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].destinationScope, scope);
    // The window's text keeps its spaces; whitespace-only text is dropped; the link and the quoted
    // text are joined by blank lines; files stay out of the text.
    EXPECT_EQ(saved[0].text, "  My line  \n\nhttps://example.com/a b\n\nQuoted text");
    ASSERT_EQ(saved[0].files.size(), 2u);
    // A copy's name is a leading 1 or 2, an uppercase UUID, then the name; the PDF bytes, having
    // no file name, become "Shared.pdf".
    const std::regex copyName("^[12]-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}-");
    EXPECT_TRUE(std::regex_search(saved[0].files[0], copyName) && saved[0].files[0].ends_with("-photo.jpeg"))
        << saved[0].files[0];
    EXPECT_TRUE(std::regex_search(saved[0].files[1], copyName) && saved[0].files[1].ends_with("-Shared.pdf"))
        << saved[0].files[1];
    // A copy is stored under the outbox in a folder named by the capture's id.
    EXPECT_EQ(testing::readText(outbox() / saved[0].id.string() / saved[0].files[1]), "%PDF");
    // The shared file is copied, never moved.
    EXPECT_EQ(testing::readText(folder / "photo.jpeg"), "jpeg bytes");
    EXPECT_EQ(files::existingProperties(outbox()).kind, files::Kind::folder);
    // The outbox is open to its owner alone, which is mode 0700.
    EXPECT_EQ(fs::status(outbox()).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_TRUE(nothingLeftOver());
}

TEST_F(SharePostTest, LeavesTheScopeToTheInbox) {
    // A scope that names no library is refused by the inbox as invalid.
    scope = "Account-NOT-A-LIBRARY";
    EXPECT_EQ(post("A thought", {}), invalid);
    scope = "Local";
    // Nothing to save at all.
    EXPECT_EQ(post(" \n", {ShareItem::plainText("\t")}), nothingToSave);
    EXPECT_EQ(post("", {}), nothingToSave);
    EXPECT_TRUE(captures().empty());
    EXPECT_TRUE(nothingLeftOver());
}

TEST(SharePostText, JoinsTheTextsThatHoldSomething) {
    struct Case {
        std::vector<std::string> texts;
        std::string joined;
    };
    const std::vector<Case> cases = {
        {{""}, ""},
        {{" \n\t", "\r\n"}, ""},
        {{"", "a"}, "a"},
        {{" sheet ", "\n", "link", " item\n"}, " sheet \n\nlink\n\n item\n"},
        {{"\u00a0", "b"}, "b"},
    };
    for (const auto& testCase : cases) EXPECT_EQ(SharePost::joinedText(testCase.texts), testCase.joined);
}

TEST(ShareScope, ReadsThePublishedScopeOrLocal) {
    testing::TemporaryFolder container;
    const auto preferences = container / "SharedPreferences.ini";
    // With no preferences file, the scope is Local.
    EXPECT_EQ(ShareSetup::publishedScope(container.path()), "Local");  // no file
    struct Case {
        const char* file;
        const char* scope;
    };
    // Only a single text under captureDestinationScope is read; any other key, a list, or an empty
    // file falls back to Local.
    const std::vector<Case> cases = {
        {"[General]\ncaptureDestinationScope=Account-0123456789abcdef01234567\n", "Account-0123456789abcdef01234567"},
        {"[General]\ncaptureDestinationScope=Local\n", "Local"},
        {"[General]\notherKey=Account-0123456789abcdef01234567\n", "Local"},
        {"[General]\ncaptureDestinationScope=a, b\n", "Local"},  // a list, not a text
        {"", "Local"},
        // Not checked here: the inbox refuses a scope that names no library.
        {"[General]\ncaptureDestinationScope=Elsewhere\n", "Elsewhere"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.file);
        writeText(preferences, testCase.file);
        EXPECT_EQ(ShareSetup::publishedScope(container.path()), testCase.scope);
    }
    std::filesystem::remove(preferences);
    // A folder at the file's path cannot be read as a file, so the scope falls back to Local.
    std::filesystem::create_directory(preferences);  // unreadable as a file
    EXPECT_EQ(ShareSetup::publishedScope(container.path()), "Local");
}

}  // namespace
}  // namespace yelk
