// The format versions in the file's header (the write version at byte 18,
// the read version at byte 19), one bit of which a disk changed: SQLite takes
// the file for a newer format and holds it read-only or does not open it.
// The pair is put right in place with nothing lost, and the library saves;
// only a file or folder that takes no changes is told as read-only.

#include <gtest/gtest.h>

#include <fstream>

#include "DamagedFileFixture.hpp"
#include "Platform/Files.hpp"
#include "Platform/StorageFailure.hpp"
#include "Support/DamagedDatabase.hpp"
#include "Support/OrdinaryPermissions.hpp"

namespace yelk::testing {
namespace {

namespace fs = std::filesystem;

class FormatVersionTest : public DamagedFileTest {
protected:
    /// The header's write and read versions.
    std::pair<int, int> versions() {
        std::ifstream in(file(), std::ios::binary);
        char header[20] = {};
        in.read(header, sizeof header);
        return {static_cast<unsigned char>(header[18]), static_cast<unsigned char>(header[19])};
    }
};

TEST_F(FormatVersionTest, EachBitOfTheVersionsIsPutRightAtOpeningAndTheLibrarySaves) {
    fill();
    const fs::path whole = folder.path() / "Whole.sqlite";
    files::copyFile(file(), whole);
    for (const int byte : {18, 19}) {
        for (int bit = 0; bit < 8; ++bit) {
            SCOPED_TRACE("byte " + std::to_string(byte) + " bit " + std::to_string(bit));
            files::removeItemsQuietly({file()});
            files::copyFile(whole, file());
            DamagedDatabase(file()).flipBitAt(static_cast<std::uint64_t>(byte), bit);
            ASSERT_NO_THROW(store());
            EXPECT_EQ(store().openingReport().rebuilt, std::set<std::string>{LibraryIntegrity::formatVersions});
            EXPECT_TRUE(store().openingReport().mendedRecords.empty());
            EXPECT_EQ(versions(), std::make_pair(2, 2));
            EXPECT_NO_THROW(store().save(note("# New after the mend"), true));
            EXPECT_FALSE(store().refusesWrites());
            EXPECT_EQ(titles().size(), titles_.size() + 1);
            EXPECT_EQ(store().notes(LibraryFilter::all(), "word57").size(), 1u);
            reopen();
            EXPECT_TRUE(store().openingReport().rebuilt.empty());
            reopen();
        }
    }
}

// Versions gone wrong beside damaged notes: the library does not open, and
// the file is left as the damage found it, its header too.
TEST_F(FormatVersionTest, VersionsBesideDamagedNotesAreLeftAsFound) {
    fillAndDamage([](const DamagedDatabase& damaged) {
        damaged.damageRoot("notes");
        damaged.flipBitAt(19, 2);
    });
    const std::string damaged = digest();
    expectRefused();
    EXPECT_EQ(digest(), damaged);
}

// The write version changed while the library is open: a save fails as
// damage, never as a read-only file, and the check puts the versions right.
TEST_F(FormatVersionTest, VersionsChangedWhileOpenAreDamageTheCheckMends) {
    fill();
    auto& open = store();
    DamagedDatabase(file()).flipBitAt(18, 0);
    NoteRepositoryProbe::reopenDatabase(open, {});
    try {
        open.save(note("# Typed after the damage"), true);
        ADD_FAILURE() << "saved";
    } catch (const std::exception& error) {
        EXPECT_EQ(platform::storageFailure(error), platform::StorageFailure::damaged) << error.what();
    }
    EXPECT_TRUE(open.refusesWrites());
    const auto finding = open.checkIntegrity();
    EXPECT_FALSE(finding.damaged());
    EXPECT_EQ(finding.rebuilt, std::set<std::string>{LibraryIntegrity::formatVersions});
    EXPECT_FALSE(open.refusesWrites());
    EXPECT_EQ(versions(), std::make_pair(2, 2));
    EXPECT_NO_THROW(open.save(note("# Typed after the mend"), true));
}

// A library file that takes no changes is read-only, as it says, with its
// header whole or not: its opening or its first save fails so.
TEST_F(FormatVersionTest, AReadOnlyFileIsToldAsReadOnly) {
    for (const bool flipped : {false, true}) {
        SCOPED_TRACE(flipped ? "versions gone wrong" : "a whole header");
        fillAndDamage([&](const DamagedDatabase& damaged) {
            if (flipped) damaged.flipBitAt(18, 2);
        });
        fs::permissions(file(), fs::perms::owner_read);
        {
            OrdinaryPermissions ordinary;
            try {
                store().save(note("# New"), true);
                ADD_FAILURE() << "saved";
            } catch (const std::exception& error) {
                EXPECT_EQ(platform::storageFailure(error), platform::StorageFailure::readOnly) << error.what();
                EXPECT_TRUE(std::string(error.what()).ends_with("\"Library.sqlite\": it or its folder is read-only."))
                    << error.what();
            }
            reopen();
        }
        fs::permissions(file(), fs::perms::owner_read | fs::perms::owner_write);
    }
}

}  // namespace
}  // namespace yelk::testing
