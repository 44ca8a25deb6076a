/*
 * Exercises files::AtomicFileWriter, which writes into a temporary beside the target and puts it
 * in place only on commit. Each test checks the target's text with readText and the folder's
 * listing with files::contents, so a committed, dropped or failed writer must leave exactly the
 * expected items and no temporary. Faults are injected through files::setFaultHook, which the
 * tests that set it reset to empty before checking the result.
 */
#include <gtest/gtest.h>

#include "Platform/Files.hpp"
#include "Support/TemporaryFolder.hpp"

using namespace yelk;
using yelk::testing::readText;
using yelk::testing::TemporaryFolder;
using yelk::testing::writeText;

namespace {
// Adapts text to the writer's byte-pointer interface; it overloads the testing writeText, which
// writes a whole file at a path.
void writeText(files::AtomicFileWriter& writer, const std::string& text) {
    writer.write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}
}  // namespace

TEST(AtomicFileWriter, ReplacesTheFileOnlyWhenCommitted) {
    TemporaryFolder folder;
    auto path = folder / "file";
    writeText(path, "old");
    {
        files::AtomicFileWriter writer(path);
        writeText(writer, "new ");
        writeText(writer, "content");
        EXPECT_EQ(readText(path), "old");
        // Until this point the target still reads "old"; commit is what replaces it.
        writer.commit();
    }
    EXPECT_EQ(readText(path), "new content");
    EXPECT_EQ(files::contents(folder.path()), std::vector<std::string>{"file"});
}

TEST(AtomicFileWriter, DroppedWithoutCommitLeavesNothingBehind) {
    TemporaryFolder folder;
    auto path = folder / "file";
    writeText(path, "old");
    {
        files::AtomicFileWriter writer(path);
        writeText(writer, "half");
    }
    EXPECT_EQ(readText(path), "old");
    EXPECT_EQ(files::contents(folder.path()), std::vector<std::string>{"file"});
    {
        // A writer for a file not yet there, dropped without writing, leaves no temporary either.
        files::AtomicFileWriter writer(folder / "fresh");
    }
    EXPECT_EQ(files::contents(folder.path()), std::vector<std::string>{"file"});
}

TEST(AtomicFileWriter, FailedRenameKeepsTheOldFile) {
    TemporaryFolder folder;
    auto path = folder / "file";
    writeText(path, "old");
    // Throwing from the hook on rename makes the move into place fail after the bytes are written.
    files::setFaultHook([](files::Operation operation, const files::fs::path&) {
        if (operation == files::Operation::rename) throw files::FileError("injected", 5);
    });
    {
        files::AtomicFileWriter writer(path);
        writeText(writer, "new");
        EXPECT_THROW(writer.commit(), files::FileError);
    }
    files::setFaultHook({});
    EXPECT_EQ(readText(path), "old");
    EXPECT_EQ(files::contents(folder.path()), std::vector<std::string>{"file"});
}

TEST(AtomicFileWriter, FailedFolderSyncAfterTheMoveKeepsTheOldFile) {
    // The failure is reported, so the new bytes must not stay in place:
    // neither over an existing file nor as a new one.
    TemporaryFolder folder;
    writeText(folder / "file", "old");
    int syncs = 0;
    files::setFaultHook([&](files::Operation operation, const files::fs::path&) {
        // The first sync is the temporary file's own; the second the folder's.
        if (operation == files::Operation::fsync && ++syncs % 2 == 0) throw files::FileError("injected", 5);
    });
    // "file" replaces an existing file and "fresh" makes a new one; after the failure "file" must
    // read "old" and "fresh" must not exist.
    for (const char* name : {"file", "fresh"}) {
        files::AtomicFileWriter writer(folder / name);
        writeText(writer, "new");
        EXPECT_THROW(writer.commit(), files::FileError) << name;
    }
    files::setFaultHook({});
    EXPECT_EQ(readText(folder / "file"), "old");
    EXPECT_EQ(files::contents(folder.path()), std::vector<std::string>{"file"});
}

TEST(AtomicFileWriter, ItsTemporaryIsNamedAsSuchAndHeldUntilInPlace) {
    TemporaryFolder folder;
    auto path = folder / "file";
    files::AtomicFileWriter writer(path);
    writeText(writer, "new");
    auto names = files::contents(folder.path());
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(files::isWriteTemporary(names.front())) << names.front();
    // A clean-up meanwhile leaves it alone, so the write still lands.
    EXPECT_FALSE(files::removeAbandonedTemporary(folder / names.front()));
    writer.commit();
    EXPECT_EQ(readText(path), "new");
    EXPECT_EQ(files::contents(folder.path()), std::vector<std::string>{"file"});
}

TEST(AtomicFileWriter, AnAbandonedTemporaryIsRemovedAndNothingElse) {
    TemporaryFolder folder;
    // A name in the temporary pattern that no writer holds counts as abandoned.
    const std::string abandoned = ".file.tmp-" + Uuid::random().string();
    writeText(folder / abandoned, "half");
    writeText(folder / "target", "kept");
    auto link = folder / (".link.tmp-" + Uuid::random().string());
    // A link named like a temporary must not be removed, and its target must be left untouched.
    std::filesystem::create_symlink(folder / "target", link);

    EXPECT_TRUE(files::removeAbandonedTemporary(folder / abandoned));
    EXPECT_FALSE(files::itemExists(folder / abandoned));
    // A second removal finds nothing and returns false.
    EXPECT_FALSE(files::removeAbandonedTemporary(folder / abandoned));
    EXPECT_FALSE(files::removeAbandonedTemporary(link));
    EXPECT_TRUE(files::itemExists(link));
    EXPECT_EQ(readText(folder / "target"), "kept");
}
