// Copying a file from outside the trust boundary, and the properties of an
// item that must exist.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Platform/Files.hpp"
#include "Support/TemporaryFolder.hpp"

namespace yelk {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryFolder;
using testing::readText;
using testing::writeText;

// Each test gets its own temporary folder with a source and a copy path in it; folder comes first
// so the paths can be built from it.
class CheckedCopy : public ::testing::Test {
protected:
    TemporaryFolder folder;
    fs::path source = folder / "source";
    fs::path copy = folder / "copy";
};

TEST_F(CheckedCopy, CopiesTheCheckedFileAndKeepsItsHoles) {
    // Data at the start and in the middle, holes around it, a hole at the end.
    {
        // Writes 4 bytes at offset 0 and 6 at 8 MiB, then extends the file to 16 MiB, so most of
        // it is holes, including the end.
        int fd = ::open(source.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, "head", 4, 0), 4);
        ASSERT_EQ(::pwrite(fd, "middle", 6, 8 << 20), 6);
        ASSERT_EQ(::ftruncate(fd, 16 << 20), 0);
        ::close(fd);
    }
    auto properties = files::existingProperties(source);
    ASSERT_TRUE(files::copyCheckedFile(source, properties, copy));

    // The whole contents must match, holes included, which read as zeros.
    EXPECT_TRUE(files::readFile(copy) == files::readFile(source));
    struct stat st {};
    ASSERT_EQ(::stat(copy.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 16 << 20);
    // st_blocks counts 512-byte units; fewer than 1 MiB allocated for a 16 MiB file means the
    // holes stayed holes in the copy.
    EXPECT_LT(st.st_blocks * 512, 1 << 20) << "the holes were written out";
}

TEST_F(CheckedCopy, CopiesAnEmptyFile) {
    writeText(source, "");
    ASSERT_TRUE(files::copyCheckedFile(source, files::existingProperties(source), copy));
    EXPECT_EQ(files::existingProperties(copy).size, 0u);
}

// The properties are taken before the change, so copyCheckedFile must see that the item it opens
// no longer matches them, return false, and make no copy.
TEST_F(CheckedCopy, RefusesAnItemChangedSinceItWasChecked) {
    struct Case {
        const char* name;
        void (*change)(const fs::path& source, const fs::path& folder);
    };
    const Case cases[] = {
        {"swapped for a link", [](const fs::path& s, const fs::path& f) {
             writeText(f / "other", "secret");
             fs::remove(s);
             fs::create_symlink(f / "other", s);
         }},
        {"swapped for another file", [](const fs::path& s, const fs::path& f) {
             writeText(f / "other", "contents");
             fs::rename(f / "other", s);
         }},
        {"swapped for a folder", [](const fs::path& s, const fs::path&) {
             fs::remove(s);
             fs::create_directory(s);
         }},
        {"grown", [](const fs::path& s, const fs::path&) { writeText(s, "contents and more"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case uses a fresh folder, so one case's leftovers cannot affect the next.
        TemporaryFolder place;
        auto from = place / "source";
        auto to = place / "copy";
        writeText(from, "contents");
        auto properties = files::existingProperties(from);
        c.change(from, place.path());
        EXPECT_FALSE(files::copyCheckedFile(from, properties, to));
        EXPECT_FALSE(files::itemExists(to));
    }
}

// An existing destination is an error rather than being overwritten.
TEST_F(CheckedCopy, NeverReplacesAnExistingItem) {
    writeText(source, "new");
    writeText(copy, "old");
    EXPECT_THROW(files::copyCheckedFile(source, files::existingProperties(source), copy), files::FileError);
    EXPECT_EQ(readText(copy), "old");
}

TEST_F(CheckedCopy, AFailedCopyLeavesNothing) {
    writeText(source, "contents");
    auto properties = files::existingProperties(source);
    // Failing every fsync makes the copy fail after writing has begun, yet no partial copy may
    // remain.
    files::setFaultHook([](files::Operation operation, const fs::path&) {
        if (operation == files::Operation::fsync) throw files::FileError("Injected fault.");
    });
    EXPECT_THROW(files::copyCheckedFile(source, properties, copy), files::FileError);
    files::setFaultHook({});
    EXPECT_FALSE(files::itemExists(copy));
}

TEST(ExistingProperties, AnAbsentItemIsAnError) {
    TemporaryFolder folder;
    try {
        files::existingProperties(folder / "missing");
        FAIL() << "no error";
    } catch (const files::FileError& error) {
        EXPECT_EQ(error.code(), ENOENT);
        EXPECT_NE(std::string(error.what()).find("missing"), std::string::npos);
    }
    // A dangling link is reported as a link, not as a missing item, so the link itself is examined
    // rather than its target.
    fs::create_symlink(folder / "nowhere", folder / "link");
    EXPECT_EQ(files::existingProperties(folder / "link").kind, files::Kind::symbolicLink);
}

}  // namespace
}  // namespace yelk
