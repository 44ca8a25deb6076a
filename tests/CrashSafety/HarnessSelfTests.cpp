// The harness must see the faults it is there to find: an operation that is
// not atomic, a failure reported after the library was already changed, a
// missing flush, a record naming a file not yet written, a file written
// ahead of its record without the marker that tells opening whose it is, a
// hot journal lost before the next opening, a leftover of a failed operation, a blend of files
// written through the file seam alone, and a workload that no longer makes
// the operations it states.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>

#include "Platform/Files.hpp"
#include "Workloads.hpp"

namespace yelk::crash {

namespace {

bool mentions(const Report& report, const std::string& text) {
    return std::any_of(report.violations.begin(), report.violations.end(),
                       [&](const std::string& violation) { return violation.find(text) != std::string::npos; });
}

std::string shown(const Report& report) {
    std::string out = report.summary();
    for (std::size_t i = 0; i < report.violations.size() && i < 3; ++i) out += "\n  " + report.violations[i];
    return out;
}

Workload broken(std::vector<Step> steps) {
    Workload workload;
    workload.name = "broken on purpose";
    workload.minimumEvents = 1;
    workload.prepare = [](const std::filesystem::path& folder) { prepareNotes(folder, 2); };
    workload.steps = std::move(steps);
    return workload;
}

Workload broken(std::function<void(Session&)> step) { return broken({{"broken on purpose", std::move(step)}}); }

/// Appends a line to note `n` and saves it.
void appendLine(Session& s, int n, const std::string& line) {
    auto note = *s.store().note(fixedId(n));
    note.markdown += "\n" + line;
    s.store().save(note, true);
}

/// Retitles notes 1 and 2 in one transaction of a connection of its own that
/// never flushes (synchronous=OFF): after a kill the kernel still has every
/// byte, after a power cut the disk may have any part of them.
void retitleWithoutFlushing(Session& s, const std::string& title) {
    s.store();  // made and migrated by the store
    sqlite3* db = nullptr;
    if (sqlite3_open((s.library() / "Library.sqlite").c_str(), &db) != SQLITE_OK) {
        sqlite3_close(db);
        throw std::runtime_error("couldn't open the database");
    }
    std::string sql = "PRAGMA synchronous = OFF; BEGIN; UPDATE notes SET title = '" + title + " 1', payload = payload || '" +
                      std::string(6000, ' ') + "' WHERE id = '" + fixedId(1).string() + "'; UPDATE notes SET title = '" +
                      title + " 2' WHERE id = '" + fixedId(2).string() + "'; COMMIT;";
    char* error = nullptr;
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    std::string message = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    if (rc != SQLITE_OK) throw std::runtime_error(message);
}

}  // namespace

TEST(CrashHarness, FindsAnOperationThatIsNotAtomic) {
    auto workload = broken([](Session& s) {
        appendLine(s, 1, "Changed.");
        appendLine(s, 2, "Changed.");
    });
    auto report = runKillLoop(workload, 40);
    EXPECT_TRUE(mentions(report, "a blend")) << shown(report);
}

TEST(CrashHarness, FindsAFailureReportedAfterTheLibraryChanged) {
    auto workload = broken([](Session& s) {
        appendLine(s, 1, "Changed.");
        files::writeAtomically(s.library() / "Extra.json", std::string("{}"));
    });
    auto report = runFailureLoop(workload, 60);
    EXPECT_TRUE(mentions(report, "as the failure left it: the library is not the state after step 0")) << shown(report);
}

TEST(CrashHarness, FindsAMissingFlushOnlyWhenThePowerIsCut) {
    auto workload = broken(std::vector<Step>{
        {"retitle without flushing", [](Session& s) { retitleWithoutFlushing(s, "First"); }},
        {"retitle again without flushing", [](Session& s) { retitleWithoutFlushing(s, "Second"); }},
    });
    auto killed = runKillLoop(workload, 24);
    EXPECT_TRUE(killed.violations.empty()) << shown(killed);
    auto cut = runPowerLossLoop(workload, 24);
    EXPECT_FALSE(cut.violations.empty()) << shown(cut);
}

TEST(CrashHarness, FindsARecordNamingAFileNotYetWritten) {
    auto workload = broken([](Session& s) {
        auto name = Uuid::random().string() + ".txt";
        s.store().saveAttachment(Attachment(Uuid::random(), fixedId(1), "notes.txt", name, "public.plain-text"), true);
        files::writeAtomically(s.store().assetsURL() / name, std::string("Written after its record."));
    });
    auto report = runKillLoop(workload, 40);
    EXPECT_TRUE(mentions(report, "names a missing file")) << shown(report);
}

TEST(CrashHarness, FindsAHotJournalLostBeforeTheNextOpening) {
    auto workload = broken([](Session& s) {
        std::string text = "# Large\n\n";
        while (text.size() < 60'000) text += "A long line of text that spills over many overflow pages. ";
        s.store().save(Note(fixedId(100), text, s.clock()->now()), true);
    });
    // What a clean-up that took the journal or the write-ahead log for litter would do.
    workload.afterCrash = [](const std::filesystem::path& folder) {
        files::removeItem(folder / "Library" / "Library.sqlite-journal");
        files::removeItem(folder / "Library" / "Library.sqlite-wal");
    };
    auto report = runKillLoop(workload, 40);
    EXPECT_FALSE(report.violations.empty()) << shown(report);
}

/// Writes an attachment file ahead of its record without the marker that
/// tells opening whose it is, changes a note, then saves the record.
void writeAheadWithoutMarker(Session& s) {
    const std::string name = Uuid::random().string() + ".txt";
    files::writeAtomically(s.store().assetsURL() / name, std::string("Ahead."));
    appendLine(s, 1, "Changed.");
    s.store().saveAttachment(Attachment(Uuid::random(), fixedId(1), "ahead.txt", name, "public.plain-text"), true);
}

TEST(CrashHarness, FindsALeftoverOfAFailedOperation) {
    // The file written ahead is not removed when saving fails.
    auto workload = broken(writeAheadWithoutMarker);
    auto report = runFailureLoop(workload, 40);
    EXPECT_TRUE(mentions(report, "the failed operation left attachment file no record names behind")) << shown(report);
}

TEST(CrashHarness, FindsAFileWrittenAheadOfItsRecordWithoutItsMarker) {
    // Stopped before the record, opening cannot tell the file from one of
    // unknown origin, and keeps it.
    auto workload = broken(writeAheadWithoutMarker);
    auto report = runKillLoop(workload, 40);
    EXPECT_TRUE(mentions(report, "as one of unknown origin")) << shown(report);
}

TEST(CrashHarness, FindsABlendOfFilesWrittenThroughTheFileSeamAlone) {
    auto workload = broken([](Session& s) {
        files::writeAtomically(s.library() / "First.json", std::string("{\"changed\":true}"));
        files::writeAtomically(s.library() / "Second.json", std::string("{\"changed\":true}"));
    });
    auto prepare = workload.prepare;
    workload.prepare = [prepare](const std::filesystem::path& folder) {
        prepare(folder);
        files::writeAtomically(folder / "Library" / "First.json", std::string("{}"));
        files::writeAtomically(folder / "Library" / "Second.json", std::string("{}"));
    };
    auto report = runKillLoop(workload, 40);
    EXPECT_TRUE(mentions(report, "a blend")) << shown(report);
}

TEST(CrashHarness, RefusesAWorkloadMakingFewerOperationsThanItStates) {
    auto workload = broken([](Session& s) { appendLine(s, 1, "Changed."); });
    workload.minimumEvents = 1'000'000;
    EXPECT_THROW(runKillLoop(workload, 1), std::runtime_error);
    workload.minimumEvents = 0;
    EXPECT_THROW(runKillLoop(workload, 1), std::runtime_error);
}

}  // namespace yelk::crash
