// Whole-library operations on a library whose records alone are far larger
// than the memory they may take: each record passes through on its own.

#include <gtest/gtest.h>

#include "ImportExportFixture.hpp"
#include "Platform/Files.hpp"
#include "Store/Probe.hpp"
#include "Support/PeakMemory.hpp"

namespace yelk::testing {
namespace {

namespace fs = std::filesystem;

class LargeLibraryTest : public ImportExportTest {};

// 160 MB of note text, more than the package test once read at all: held
// whole (as records, as a JSON tree and as text) it would raise the peak by
// several times that.
TEST_F(LargeLibraryTest, BackupTestAndRestoreHoldABoundedAmountOfTheLibraryInMemory) {
    constexpr int noteCount = 320;
    constexpr std::size_t noteSize = 500'000;
    constexpr std::int64_t allowed = 64 << 20;
    // Written ten at a time, so that the test itself holds little.
    for (int batch = 0; batch < noteCount / 10; ++batch) {
        std::vector<Note> notes;
        for (int i = batch * 10; i < batch * 10 + 10; ++i) {
            Note note(Uuid::random(), "# Long " + std::to_string(i) + "\n" + std::string(noteSize, 'a' + i % 26),
                      clock->now());
            note.title = "Long " + std::to_string(i);
            notes.push_back(std::move(note));
        }
        NoteRepositoryProbe::writeAll(store, notes, true);
    }
    const fs::path package = folder.path() / "Large.yelkbackup";

    auto backup = peakMemoryGrowth([&] { service.backup(store, package); });
    if (!backup) GTEST_SKIP() << "the peak memory of this process cannot be measured here";
    EXPECT_GT(files::existingProperties(package / "manifest.json").size, 100'000'000u);
    EXPECT_LT(*backup, allowed) << "backup";
    auto tested = peakMemoryGrowth([&] { service.checkBackup(package); });
    EXPECT_LT(*tested, allowed) << "test";

    saved("# Only here");
    auto restored = peakMemoryGrowth([&] { service.restore(store, package); });
    EXPECT_LT(*restored, allowed) << "restore";
    EXPECT_EQ(store.allNotes(false).size(), static_cast<std::size_t>(noteCount));
    EXPECT_EQ(store.allNotes(true).size(), static_cast<std::size_t>(noteCount + 1));
    EXPECT_EQ(store.notes(LibraryFilter::all(), "Long 319").size(), 1u);
}

}  // namespace
}  // namespace yelk::testing
