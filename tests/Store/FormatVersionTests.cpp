// The fields of the file's header that the store writes with one value, one
// bit of which a disk changed: the format versions (the write version at byte
// 18, the read version at byte 19), with which SQLite takes the file for a
// newer format and holds it read-only or does not open it, and the magic, the
// page size, the reserved bytes, the payload fractions, the size in pages,
// the schema format, the auto-vacuum fields and the text encoding, with which
// it reads none of the file or reads it wrongly. Each is put right in place
// with nothing lost, and the library saves; only a file or folder that takes
// no changes is told as read-only, and a later format is left as it is.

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
    /// A copy of the library's file as fill() left it.
    fs::path keepWhole() {
        const fs::path whole = folder.path() / "Whole.sqlite";
        files::copyFile(file(), whole);
        return whole;
    }
    /// The byte at `at` of the file at `path`.
    static int byteOf(const fs::path& path, std::uint64_t at) {
        std::ifstream in(path, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(at));
        return in.get();
    }
    /// With bit `bit` of the byte at `byte` of `whole` flipped, the library
    /// opens with the byte put right in place and nothing else mended, saves,
    /// and opens again with nothing to put right.
    void expectPutRightAtOpening(const fs::path& whole, std::uint64_t byte, int bit) {
        SCOPED_TRACE("byte " + std::to_string(byte) + " bit " + std::to_string(bit));
        files::removeItemsQuietly({file()});
        files::copyFile(whole, file());
        DamagedDatabase(file()).flipBitAt(byte, bit);
        ASSERT_NO_THROW(store());
        EXPECT_EQ(store().openingReport().rebuilt, std::set<std::string>{LibraryIntegrity::header});
        EXPECT_TRUE(store().openingReport().mendedRecords.empty());
        EXPECT_EQ(byteOf(file(), byte), byteOf(whole, byte));
        EXPECT_NO_THROW(store().save(note("# New after the mend"), true));
        EXPECT_FALSE(store().refusesWrites());
        EXPECT_EQ(titles().size(), titles_.size() + 1);
        EXPECT_EQ(store().notes(LibraryFilter::all(), "word57").size(), 1u);
        reopen();
        EXPECT_TRUE(store().openingReport().rebuilt.empty());
        reopen();
    }
};

TEST_F(FormatVersionTest, EachBitOfTheVersionsIsPutRightAtOpeningAndTheLibrarySaves) {
    fill();
    const fs::path whole = keepWhole();
    for (const int byte : {18, 19}) {
        for (int bit = 0; bit < 8; ++bit) {
            expectPutRightAtOpening(whole, static_cast<std::uint64_t>(byte), bit);
            EXPECT_EQ(versions(), std::make_pair(2, 2));
        }
    }
}

TEST_F(FormatVersionTest, EachFieldWrittenWithOneValueIsPutRightAtOpeningAndTheLibrarySaves) {
    fill();
    const fs::path whole = keepWhole();
    struct Field {
        const char* name;
        std::uint64_t offset, size;
    };
    for (const Field& field : {Field{"magic", 0, 16}, Field{"page size", 16, 2}, Field{"reserved bytes", 20, 1},
                               Field{"payload fractions", 21, 3}, Field{"size in pages", 28, 4},
                               Field{"schema format", 44, 4}, Field{"auto-vacuum root", 52, 4},
                               Field{"text encoding", 56, 4}, Field{"incremental vacuum", 64, 4}}) {
        SCOPED_TRACE(field.name);
        for (std::uint64_t byte = field.offset; byte < field.offset + field.size; ++byte) {
            // Every bit of the short fields, one bit in each byte of the magic.
            for (int bit = 0; bit < 8; ++bit) {
                if (field.size == 16 && bit != static_cast<int>(byte % 8)) continue;
                expectPutRightAtOpening(whole, byte, bit);
            }
        }
    }
}

// Both versions above 2 are a later format, not a bit the disk changed: the
// file is left as it is, and SQLite refuses it as it does.
TEST_F(FormatVersionTest, ALaterFormatIsLeftAsFound) {
    fillAndDamage([](const DamagedDatabase& damaged) {
        damaged.flipBitAt(18, 0);
        damaged.flipBitAt(19, 0);
    });
    const std::string later = digest();
    expectRefused();
    EXPECT_EQ(digest(), later);
    EXPECT_EQ(versions(), std::make_pair(3, 3));
}

// A page size astray found while the library is open, with which SQLite
// reads none of the file: put right in place, and the library saves; beside
// damaged notes, put back once the file does not read with it either, which
// leaves the file as the damage found it.
TEST_F(FormatVersionTest, AHeaderAstrayWhileOpenIsPutRightOrBackAsTheRestReads) {
    for (const bool notesDamaged : {false, true}) {
        SCOPED_TRACE(notesDamaged ? "beside damaged notes" : "alone");
        fillAndDamage([](const DamagedDatabase&) {});
        auto& open = store();
        DamagedDatabase damaged(file());
        if (notesDamaged) damaged.damageRoot("notes");
        damaged.flipBitAt(16, 3);
        const std::string found = digest();
        NoteRepositoryProbe::reopenDatabase(open, {});
        const auto finding = open.checkIntegrity();
        if (notesDamaged) {
            EXPECT_EQ(finding.damage, LibraryIntegrity::Damage::essential);
            EXPECT_FALSE(finding.rebuilt.count(LibraryIntegrity::header));
            EXPECT_TRUE(open.refusesWrites());
            reopen();
            EXPECT_EQ(digest(), found);
        } else {
            EXPECT_FALSE(finding.damaged());
            EXPECT_EQ(finding.rebuilt, std::set<std::string>{LibraryIntegrity::header});
            EXPECT_NO_THROW(open.save(note("# Typed after the mend"), true));
            EXPECT_EQ(titles().size(), titles_.size() + 1);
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
    EXPECT_EQ(finding.rebuilt, std::set<std::string>{LibraryIntegrity::header});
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
