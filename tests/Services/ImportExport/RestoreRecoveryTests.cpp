// A restore whose failure could not put the attachment files back: opening
// the library finishes the job.

#include <gtest/gtest.h>

#include "BackupFixture.hpp"
#include "Platform/Files.hpp"

namespace yelk::testing {
namespace {

namespace fs = std::filesystem;

TEST_F(BackupTest, WhenAFailedRestoreCannotMoveTheFilesBackOpeningTheLibraryDoes) {
    fillLibrary();
    auto package = writePackage();
    saved("# Only here");
    const auto before = store.snapshot();
    auto fingerprint = libraryFingerprint();
    fingerprint.erase("Library.sqlite");  // its content is compared as the snapshot

    // From putting the new "Workflow.json" in place on, the disk refuses
    // every change: the database replacement fails, and so does moving the
    // old attachment folder back.
    bool full = false;
    files::setFaultHook([&](files::Operation op, const fs::path& path) {
        if (path.filename() == "Workflow.json" && op == files::Operation::rename) full = true;
        if (full) throw files::FileError("injected failure");
    });
    // The failure says so: the next opening puts the library back.
    EXPECT_EQ(outcomeOf([&] { service.restore(store, package); }),
              "Couldn't restore \"Library.yelkbackup\": injected failure. Yelk puts your library back as it was when "
              "it next opens it.");
    files::setFaultHook(nullptr);
    EXPECT_EQ(rootItemsStartingWith("PreviousAssets-").size(), 1u);

    NoteRepository reopened(store.root(), clock);
    EXPECT_EQ(reopened.snapshot(), before);
    auto after = libraryFingerprint();
    after.erase("root/SafetyBackups");
    after.erase("Library.sqlite");
    EXPECT_EQ(after, fingerprint);
    EXPECT_TRUE(rootItemsStartingWith("PreviousAssets-").empty());
    EXPECT_TRUE(rootItemsStartingWith("Restore-").empty());
    EXPECT_EQ(reopened.metadata("restore.inProgress"), std::nullopt);
}

}  // namespace
}  // namespace yelk::testing
