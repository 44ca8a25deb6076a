// The record of a restore in progress: opening the library after a restore
// stopped between moving "Attachments" aside and its database commit puts the
// previous folder and "Workflow.json" back.

#include <gtest/gtest.h>

#include <filesystem>

#include "Platform/Files.hpp"
#include "StoreFixture.hpp"

namespace yelk::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* recordKey = "restore.inProgress";

class RestoreRecordTest : public StoreTest {
protected:
    fs::path root() { return folder.path() / "Library"; }
    fs::path assets() { return root() / "Attachments"; }
    fs::path workflow() { return root() / "Workflow.json"; }

    /// A library with a note, a file in "Attachments" and "Workflow.json".
    void prepare() {
        store().save(note("# Kept\ntext"), true);
        writeText(assets() / "old.png", "old file");
        writeText(workflow(), "old document");
    }

    /// What a restore does up to where it stopped: the record, "Attachments"
    /// moved aside, then (from `stage` 1) the restored files in place and
    /// (stage 2) the new "Workflow.json".
    void stopRestoreAt(int stage, const std::string& previousName = "PreviousAssets-1") {
        store().recordRestoreInProgress(previousName, true);
        fs::rename(assets(), root() / previousName);
        if (stage >= 1) {
            files::createFolders(assets());
            writeText(assets() / "restored.png", "restored file");
        }
        if (stage >= 2) writeText(workflow(), "restored document");
        reopen();
    }
};

TEST_F(RestoreRecordTest, OpeningPutsBackWhatARestoreStoppedBeforeItsCommitChanged) {
    prepare();
    auto rows = savedState();
    for (int stage : {0, 1, 2}) {
        SCOPED_TRACE("stopped at stage " + std::to_string(stage));
        stopRestoreAt(stage);
        store();
        EXPECT_EQ(files::contents(assets()), std::vector<std::string>{"old.png"});
        EXPECT_FALSE(files::itemExists(root() / "PreviousAssets-1"));
        EXPECT_EQ(readText(workflow()), "old document");
        EXPECT_EQ(store().metadata(recordKey), std::nullopt);
        EXPECT_EQ(savedState(), rows);
        // Opening says so, once: the next opening has nothing left to undo.
        EXPECT_TRUE(store().openingReport().restoreWasUndone);
        reopen();
        EXPECT_FALSE(store().openingReport().restoreWasUndone);
    }
}

TEST_F(RestoreRecordTest, AWorkflowFileThatDidNotExistIsRemovedAgain) {
    prepare();
    files::removeItem(workflow());
    stopRestoreAt(2);
    store();
    EXPECT_FALSE(files::itemExists(workflow()));
    EXPECT_EQ(files::contents(assets()), std::vector<std::string>{"old.png"});
}

TEST_F(RestoreRecordTest, ARecordWithoutItsFolderOnlyGoesAway) {
    // The restore stopped before moving the folder, or put it back itself
    // and could not clear the record; later changes stay.
    prepare();
    store().recordRestoreInProgress("PreviousAssets-1", true);
    writeText(workflow(), "changed later");
    reopen();
    store();
    EXPECT_EQ(readText(workflow()), "changed later");
    EXPECT_EQ(files::contents(assets()), std::vector<std::string>{"old.png"});
    EXPECT_EQ(store().metadata(recordKey), std::nullopt);
}

TEST_F(RestoreRecordTest, OnlyARestoresOwnFolderIsEverMovedBack) {
    prepare();
    for (const char* name : {"Elsewhere", "PreviousAssets-1/../Elsewhere"}) {
        SCOPED_TRACE(name);
        files::createFolders(root() / "Elsewhere");
        store().recordRestoreInProgress(name, false);
        reopen();
        store();
        EXPECT_TRUE(files::isFolder(root() / "Elsewhere"));
        EXPECT_EQ(files::contents(assets()), std::vector<std::string>{"old.png"});
        EXPECT_EQ(store().metadata(recordKey), std::nullopt);
    }
}

TEST_F(RestoreRecordTest, TheRestoreCommitClearsTheRecord) {
    prepare();
    files::removeItem(workflow());  // not a document a snapshot reads
    auto snapshot = store().snapshot();
    const std::string previous = "PreviousAssets-" + Uuid::random().string();
    store().recordRestoreInProgress(previous, false);
    store().restore(snapshot);
    EXPECT_EQ(store().metadata(recordKey), std::nullopt);
    reopen();
    EXPECT_FALSE(store().openingReport().restoreWasUndone);
    // A folder moved aside is then the replaced one: opening does not move it
    // back but removes it, as what the restore left once it had committed.
    fs::rename(assets(), root() / previous);
    files::createFolders(assets());
    writeText(assets() / "restored.png", "restored file");
    reopen();
    store();
    EXPECT_FALSE(files::itemExists(root() / previous));
    EXPECT_EQ(files::contents(assets()), std::vector<std::string>{"restored.png"});
}

TEST_F(RestoreRecordTest, AStoreOpenedWhileThisProcessRestoresLeavesTheRecordAlone) {
    prepare();
    store().withLibraryRestore([&] {
        store().recordRestoreInProgress("PreviousAssets-1", false);
        fs::rename(assets(), root() / "PreviousAssets-1");
        NoteRepository other(root(), clock);
        EXPECT_TRUE(files::isFolder(root() / "PreviousAssets-1"));
        EXPECT_TRUE(store().metadata(recordKey).has_value());
        fs::rename(root() / "PreviousAssets-1", assets());
        store().clearRestoreInProgress();
    });
}

}  // namespace
}  // namespace yelk::testing
