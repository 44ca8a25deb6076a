/*
 * Tests the library workflow store: one shared instance per resolved library folder, recent notes
 * and reading positions written after a quiet period, saved searches written at once, observer
 * registrations, and how damaged, linked, oversized or unwritable files are handled.
 * ManualScheduler stands in for the clock so a test decides exactly when delayed writes run.
 * Fixture counts each rename whose target is named Workflow.json through the file layer's fault
 * hook, and the tests read that count as finished writes. The thread helpers compare this
 * process's thread list before and after, to show that a threaded scheduler ends its thread when
 * dropped.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "Platform/Files.hpp"
#include "Support/TemporaryFolder.hpp"
#include "YelkCore/Services/LibraryWorkflow.hpp"

using namespace yelk;
using yelk::testing::readText;
using yelk::testing::TemporaryFolder;
using yelk::testing::writeText;

namespace {

/// Holds scheduled work until the test moves time on.
class ManualScheduler final : public WorkflowScheduler {
public:
    // A task keeps its due time and work. Cancelling only sets a flag, which advance checks before
    // running the task.
    struct ManualTask final : Task {
        double due;
        std::function<void()> work;
        bool cancelled = false;
        void cancel() override { cancelled = true; }
    };

    // Every task stays in the list for good. The task is returned so the caller can cancel it.
    std::shared_ptr<Task> schedule(double seconds, std::function<void()> work) override {
        auto task = std::make_shared<ManualTask>();
        task->due = now + seconds;
        task->work = std::move(work);
        tasks.push_back(task);
        return task;
    }

    // Runs the due tasks in the order they were scheduled, not in due order. Each one is marked
    // cancelled before it runs, so it runs only once.
    void advance(double seconds) {
        now += seconds;
        // Iterates over a copy because work may schedule new tasks, and push_back into tasks
        // during the loop could invalidate it. Tasks added this way wait for the next advance,
        // even if they are already due.
        auto due = tasks;
        for (auto& task : due) {
            // The tolerance absorbs rounding. For example, 0.2 + 0.2 + 0.44 + 0.01 may not equal,
            // to the last bit, a due time computed as a single sum.
            if (!task->cancelled && task->due <= now + 1e-9) {
                task->cancelled = true;
                task->work();
            }
        }
    }

    double now = 0;
    std::vector<std::shared_ptr<ManualTask>> tasks;
};

struct Fixture {
    TemporaryFolder folder;
    // The members are initialised in declaration order, so folder and scheduler already exist when
    // workflow is made from them.
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    std::shared_ptr<LibraryWorkflow> workflow = LibraryWorkflow::make(folder.path(), scheduler);
    int writes = 0;

    Fixture() {
        // The hook captures this, so the destructor must clear it before the fixture dies.
        // Otherwise a later file operation would call into a destroyed object.
        files::setFaultHook([this](files::Operation op, const files::fs::path& path) {
            if (op == files::Operation::rename && path.filename() == "Workflow.json") ++writes;
        });
    }
    ~Fixture() { files::setFaultHook({}); }
};

// Each call gets a random id, so two searches with the same name are still different entries.
SavedSearch search(const std::string& name, const std::string& query = "q") {
    return SavedSearch{Uuid::random(), name, query, LibraryFilter::all()};
}

/// The ids of the threads of this process.
std::set<std::string> threadIDs() {
    std::set<std::string> ids;
    // Reads the Linux /proc listing, where each entry is named by a thread id.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        ids.insert(entry.path().filename().string());
    }
    return ids;
}

/// Whether every thread started since `before` was taken has ended, within a
/// few seconds: a joined thread may stay listed for a moment after the join.
bool threadsStartedSinceHaveEnded(const std::set<std::string>& before) {
    // Polls up to 500 times at 10 ms, so it waits at most about five seconds.
    for (int i = 0; i < 500; ++i) {
        auto now = threadIDs();
        // Both sets are sorted, so std::includes checks that every thread listed now was already
        // listed before. Threads that existed earlier and have since ended do not matter.
        if (std::includes(before.begin(), before.end(), now.begin(), now.end())) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace

TEST(LibraryWorkflow, OpenGivesOneInstancePerFolder) {
    TemporaryFolder folder;
    auto a = LibraryWorkflow::open(folder.path() / "Lib");
    // The "." and ".." parts and the trailing empty part must resolve to the same folder as plain
    // Lib.
    auto b = LibraryWorkflow::open(folder.path() / "Lib" / "." / "x" / ".." / "");
    EXPECT_EQ(a, b);
    EXPECT_NE(a, LibraryWorkflow::open(folder.path() / "Other"));
    // A folder reached through a link is the same folder.
    std::filesystem::create_directories(folder.path() / "Real");
    std::filesystem::create_directory_symlink(folder.path() / "Real", folder.path() / "Link");
    auto real = LibraryWorkflow::open(folder.path() / "Real");
    EXPECT_EQ(LibraryWorkflow::open(folder.path() / "Link"), real);
    EXPECT_EQ(LibraryWorkflow::open(folder.path() / "Link" / "." / ""), real);
    // root() reports the resolved folder, not the link it was reached through.
    EXPECT_EQ(real->root(), folder.path() / "Real");
    // Nothing is written until the first change or flush.
    EXPECT_FALSE(files::itemExists(folder.path() / "Lib" / "Workflow.json"));
    EXPECT_EQ(a->document(), LibraryWorkflow::Document{});
    EXPECT_FALSE(a->errorMessage());
}

TEST(LibraryWorkflow, BurstOfOpenedNotesIsWrittenOnceAfterTheQuietPeriod) {
    Fixture f;
    auto id = Uuid::random();
    // Notes are opened at scheduler times 0, 0.2 and 0.4. The write is still missing at 0.84 and
    // appears at 0.85, which shows each open restarts a 0.45 s wait.
    f.workflow->opened(id, Date{1});
    f.scheduler->advance(0.2);
    f.workflow->opened(Uuid::random(), Date{2});
    f.scheduler->advance(0.2);
    f.workflow->opened(id, Date{3});
    f.scheduler->advance(0.44);
    EXPECT_EQ(f.writes, 0);
    f.scheduler->advance(0.01);
    EXPECT_EQ(f.writes, 1);
    // The id was opened twice but is listed once, at the front, as the newest entry.
    EXPECT_EQ(f.workflow->recent().size(), 2u);
    EXPECT_EQ(f.workflow->recent().front().id, id);

    // A flush writes at once and cancels the pending write.
    f.workflow->opened(id, Date{4});
    f.workflow->flush();
    EXPECT_EQ(f.writes, 2);
    // Running the scheduler past the old due time adds no write, which shows the flush cancelled
    // the pending one.
    f.scheduler->advance(1);
    EXPECT_EQ(f.writes, 2);
}

TEST(LibraryWorkflow, ALateWriteDoesNotMakeARemovedLibraryFolderAgain) {
    Fixture f;
    const auto root = f.folder.path() / "Library";
    auto workflow = LibraryWorkflow::make(root, f.scheduler);
    workflow->opened(Uuid::random(), Date{1});
    workflow->flush();
    ASSERT_TRUE(files::itemExists(root / "Workflow.json"));

    workflow->opened(Uuid::random(), Date{2});
    // The folder is removed while a write is pending. When the write comes due, it must not create
    // the folder again.
    files::removeRecursively(root);
    f.scheduler->advance(1);
    EXPECT_FALSE(files::itemExists(root));
    // The in-memory list keeps both entries even though nothing reached disk.
    EXPECT_EQ(workflow->recent().size(), 2u);
}

TEST(LibraryWorkflow, RecentNotesKeepTheNewestHundred) {
    Fixture f;
    std::vector<Uuid> ids;
    for (int i = 0; i < 101; ++i) {
        ids.push_back(Uuid::random());
        f.workflow->opened(ids.back(), Date{double(i)});
    }
    auto recent = f.workflow->recent();
    // With 101 opens, the oldest one, ids[0], is dropped and the newest comes first.
    ASSERT_EQ(recent.size(), 100u);
    EXPECT_EQ(recent.front().id, ids.back());
    EXPECT_EQ(recent.back().id, ids[1]);
}

TEST(LibraryWorkflow, PositionsSkipUnchangedAndPruneToRecentNotes) {
    Fixture f;
    auto note = Uuid::random();
    f.workflow->rememberPosition(NoteReadingPosition(3, 4), note);
    f.scheduler->advance(1);
    EXPECT_EQ(f.writes, 1);
    // Remembering the same position again makes no change, so no second write is scheduled.
    f.workflow->rememberPosition(NoteReadingPosition(3, 4), note);
    f.scheduler->advance(1);
    EXPECT_EQ(f.writes, 1);
    EXPECT_EQ(f.workflow->position(note), NoteReadingPosition(3, 4));

    auto recentNote = Uuid::random();
    f.workflow->opened(recentNote, Date{1});
    f.workflow->rememberPosition(NoteReadingPosition(1, 0), recentNote);
    for (int i = 0; i < 998; ++i) f.workflow->rememberPosition(NoteReadingPosition(i, 0), Uuid::random());
    // The 1000 entries are note, recentNote and 998 random ids.
    EXPECT_EQ(f.workflow->document().positions.size(), 1000u);
    auto current = Uuid::random();
    // The 1001st entry triggers pruning. Only positions for notes in the recent list, plus the
    // note just remembered, survive, so note itself is dropped.
    f.workflow->rememberPosition(NoteReadingPosition(9, 9), current);
    auto positions = f.workflow->document().positions;
    EXPECT_EQ(positions.size(), 2u);
    EXPECT_TRUE(positions.count(recentNote.string()));
    EXPECT_TRUE(positions.count(current.string()));
}

TEST(LibraryWorkflow, SavedSearchesAreWrittenAtOnceAndKeepTheirPlace) {
    Fixture f;
    // The surrounding spaces and newline are trimmed from the stored name.
    auto first = search("  First \n");
    f.workflow->saveSearch(first);
    f.workflow->saveSearch(search("Second"));
    // Two writes with no scheduler advance show that searches bypass the quiet period.
    EXPECT_EQ(f.writes, 2);
    EXPECT_EQ(f.workflow->searches()[0].name, "First");

    first.name = "Renamed";
    // Saving an existing id replaces that entry where it stands instead of appending it.
    f.workflow->saveSearch(first);
    EXPECT_EQ(f.workflow->searches()[0].name, "Renamed");
    EXPECT_EQ(f.workflow->searches().size(), 2u);

    // The file holds sorted keys and no indentation.
    auto text = readText(f.workflow->fileURL());
    EXPECT_EQ(text.find('\n'), std::string::npos);
    // The key order positions, recent, searches is alphabetical, which shows the keys are sorted.
    EXPECT_LT(text.find("\"positions\""), text.find("\"recent\""));
    EXPECT_LT(text.find("\"recent\""), text.find("\"searches\""));

    f.workflow->removeSearch(first.id);
    EXPECT_EQ(f.workflow->searches().size(), 1u);
    // A fresh instance made from the same folder reads back a document equal to the one in memory.
    EXPECT_EQ(LibraryWorkflow::make(f.folder.path(), f.scheduler)->document(), f.workflow->document());
}

TEST(LibraryWorkflow, EveryObserverHearsOfEachChangeWhileItsRegistrationLives) {
    Fixture f;
    const auto kept = search("Kept");
    const auto note = Uuid::random();
    int first = 0;
    int second = 0;
    auto firstRegistration = f.workflow->observe([&] { ++first; });
    auto secondRegistration = f.workflow->observe([&] { ++second; });
    // Every kind of change, including flush and reload, must notify each observer exactly once.
    const std::pair<const char*, std::function<void()>> changes[] = {
        {"saveSearch", [&] { f.workflow->saveSearch(kept); }},
        {"removeSearch", [&] { f.workflow->removeSearch(kept.id); }},
        {"opened", [&] { f.workflow->opened(note, Date{1}); }},
        {"rememberPosition", [&] { f.workflow->rememberPosition(NoteReadingPosition(3, 0), note); }},
        {"flush", [&] { f.workflow->flush(); }},
        {"reload", [&] { f.workflow->reload(); }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        const int before = first;
        change();
        EXPECT_EQ(first, before + 1);
        EXPECT_EQ(second, first);
    }

    secondRegistration.reset();
    f.workflow->saveSearch(kept);
    // second was counted once for each of the six changes and not again after its registration was
    // reset.
    EXPECT_EQ(second, int(std::size(changes))) << "a dropped registration hears nothing";

    // A registration dropped from inside its own call hears nothing more.
    firstRegistration = f.workflow->observe([&] {
        ++first;
        firstRegistration.reset();
    });
    const int before = first;
    f.workflow->removeSearch(kept.id);
    f.workflow->saveSearch(kept);
    // removeSearch reaches the observer once. The saveSearch that follows finds it already gone.
    EXPECT_EQ(first, before + 1);
}

TEST(LibraryWorkflow, InvalidSearchesAreRefusedAndChangeNothing) {
    Fixture f;
    f.workflow->saveSearch(search("Kept"));
    auto before = readText(f.workflow->fileURL());
    // Whitespace-only names, a name of 121 characters and a query of 2049 characters are refused.
    // The last line shows that 120 and 2048 are still accepted.
    const SavedSearch refused[] = {search("   "), search("\n\n"), search(std::string(121, 'a')),
                                   search("ok", std::string(2049, 'q'))};
    for (const auto& s : refused) {
        EXPECT_THROW(f.workflow->saveSearch(s), YelkError);
        EXPECT_EQ(f.workflow->searches().size(), 1u);
        // A refused save must leave the file byte for byte unchanged.
        EXPECT_EQ(readText(f.workflow->fileURL()), before);
    }
    EXPECT_NO_THROW(f.workflow->saveSearch(search(std::string(120, 'a'), std::string(2048, 'q'))));
}

TEST(LibraryWorkflow, DamagedFileIsReportedKeptAsideAndReplacedByTheNextFlush) {
    TemporaryFolder folder;
    writeText(folder / "Workflow.json", "{\"version\":1,\"searches\":[");
    auto scheduler = std::make_shared<ManualScheduler>();
    auto workflow = LibraryWorkflow::make(folder.path(), scheduler);
    ASSERT_TRUE(workflow->errorMessage());
    // rfind with start position 0 tests whether the message begins with the prefix.
    EXPECT_EQ(workflow->errorMessage()->rfind(LibraryWorkflow::loadFailurePrefix, 0), 0u);
    EXPECT_EQ(workflow->document(), LibraryWorkflow::Document{});

    workflow->opened(Uuid::random(), Date{1});
    workflow->flush();
    EXPECT_FALSE(workflow->errorMessage());
    // After the flush, the folder holds the new Workflow.json and the damaged bytes under a name
    // starting with Workflow.json.unreadable-.
    auto names = files::contents(folder.path());
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], "Workflow.json");
    EXPECT_EQ(names[1].rfind("Workflow.json.unreadable-", 0), 0u);
    EXPECT_EQ(readText(folder / names[1]), "{\"version\":1,\"searches\":[");

    // A document written by a newer version is kept the same way.
    writeText(folder / "Workflow.json", "{\"version\":2,\"searches\":[],\"recent\":[],\"positions\":{}}");
    // A version the store does not accept counts as a load failure. The next flush sets that file
    // aside too, which leaves three entries.
    workflow->reload();
    EXPECT_TRUE(workflow->errorMessage());
    workflow->flush();
    EXPECT_EQ(files::contents(folder.path()).size(), 3u);
}

// A link in the document's place is never read through, nor a file larger
// than any document: either is reported as unreadable, and the next flush
// sets it aside (the link itself) without touching what a link points to.
TEST(LibraryWorkflow, ALinkOrAnOversizedFileIsNotRead) {
    TemporaryFolder folder;
    files::createFolders(folder / "Library");
    const std::string outside = "{\"version\":1,\"searches\":[],\"recent\":[],\"positions\":{}}";
    writeText(folder / "Outside.json", outside);
    // The document's place is a symlink to a valid document outside the library folder.
    files::fs::create_symlink(folder / "Outside.json", folder / "Library" / "Workflow.json");
    auto workflow = LibraryWorkflow::make(folder / "Library", std::make_shared<ManualScheduler>());
    ASSERT_TRUE(workflow->errorMessage());
    EXPECT_EQ(workflow->errorMessage()->rfind(LibraryWorkflow::loadFailurePrefix, 0), 0u);
    workflow->opened(Uuid::random(), Date{1});
    workflow->flush();
    EXPECT_EQ(readText(folder / "Outside.json"), outside);
    // The flush replaced the link itself, and Outside.json keeps its text.
    EXPECT_FALSE(files::fs::is_symlink(folder / "Library" / "Workflow.json"));

    writeText(folder / "Library" / "Workflow.json",
              "{\"version\":1,\"searches\":[],\"recent\":[],\"positions\":{}}" +
                  std::string(LibraryWorkflow::maximumFileBytes, ' '));
    workflow->reload();
    ASSERT_TRUE(workflow->errorMessage());
    EXPECT_EQ(workflow->errorMessage()->rfind(LibraryWorkflow::loadFailurePrefix, 0), 0u);
}

TEST(LibraryWorkflow, SettingTheDamagedFileAsideGoesThroughTheFileLayer) {
    TemporaryFolder folder;
    const std::string damaged = "{\"version\":1,\"searches\":[";
    writeText(folder / "Workflow.json", damaged);
    auto workflow = LibraryWorkflow::make(folder.path(), std::make_shared<ManualScheduler>());
    std::vector<std::string> renamed;
    files::setFaultHook([&](files::Operation op, const files::fs::path& path) {
        if (op != files::Operation::rename) return;
        renamed.push_back(path.filename().string());
        // Every rename throws. The first one attempted is the set-aside of the damaged file, so
        // the write stops there.
        throw files::FileError("injected fault");
    });
    workflow->opened(Uuid::random(), Date{1});
    workflow->flush();
    files::setFaultHook({});
    // The first step failed, so the damaged file is where it was and nothing else was written.
    ASSERT_EQ(renamed.size(), 1u);
    EXPECT_EQ(renamed[0].rfind("Workflow.json.unreadable-", 0), 0u);
    // The reported message is exactly the thrown text, with no load prefix added.
    EXPECT_EQ(workflow->errorMessage(), "injected fault");
    EXPECT_EQ(files::contents(folder.path()), std::vector<std::string>{"Workflow.json"});
    EXPECT_EQ(readText(folder / "Workflow.json"), damaged);

    // The next flush sets it aside and writes the document.
    workflow->flush();
    EXPECT_FALSE(workflow->errorMessage());
    EXPECT_EQ(files::contents(folder.path()).size(), 2u);
}

TEST(LibraryWorkflow, FailedFlushKeepsChangesAndReportsTheMessageAlone) {
    TemporaryFolder folder;
    auto root = folder / "Lib";
    // A plain file where the library folder should be makes the write fail.
    writeText(folder / "Lib", "a file where the folder should be");
    auto workflow = LibraryWorkflow::make(root, std::make_shared<ManualScheduler>());
    auto id = Uuid::random();
    workflow->opened(id, Date{1});
    workflow->flush();
    ASSERT_TRUE(workflow->errorMessage());
    // A write failure is reported without the load-failure prefix, and the change stays in memory.
    EXPECT_EQ(workflow->errorMessage()->find(LibraryWorkflow::loadFailurePrefix), std::string::npos);
    EXPECT_EQ(workflow->recent().front().id, id);
}

TEST(LibraryWorkflow, ThreadedSchedulerWritesAfterTheDelay) {
    TemporaryFolder folder;
    // Without a scheduler argument the store uses real time. The loop below polls every 50 ms for
    // up to five seconds.
    auto workflow = LibraryWorkflow::make(folder.path());
    workflow->opened(Uuid::random(), Date{1});
    for (int i = 0; i < 100 && !files::itemExists(workflow->fileURL()); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(files::itemExists(workflow->fileURL()));
}

TEST(ThreadedScheduler, RunsDueWorkAndDroppingItEndsItsThreadWithoutRunningTheRest) {
    const auto threadsBefore = threadIDs();
    auto scheduler = WorkflowScheduler::threaded();
    std::mutex mutex;
    std::condition_variable changed;
    bool scheduled = false;
    std::vector<int> order;
    auto record = [&](int n) {
        // n is captured by value because record's parameter is gone by the time the work runs.
        return [&, n] {
            std::lock_guard lock(mutex);
            order.push_back(n);
            changed.notify_all();
        };
    };
    // The thread waits in the first piece of work until the rest is scheduled.
    scheduler->schedule(0, [&] {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return scheduled; });
    });
    scheduler->schedule(0.02, record(2));
    // This task is scheduled after the 0.02 s task but is due sooner. The expected order {1, 2}
    // shows tasks run by due time.
    scheduler->schedule(0, record(1));
    // The cancelled task must never run, and the task due in an hour must still be pending when
    // the scheduler is dropped.
    scheduler->schedule(0.01, record(9))->cancel();
    scheduler->schedule(3600, record(3));
    {
        std::unique_lock lock(mutex);
        scheduled = true;
        changed.notify_all();
        changed.wait(lock, [&] { return order.size() == 2; });
    }
    // Dropping the scheduler must end its thread without running the hour-long task.
    scheduler.reset();
    EXPECT_TRUE(threadsStartedSinceHaveEnded(threadsBefore));
    std::lock_guard lock(mutex);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(LibraryWorkflow, DroppingItDropsThePendingWriteAndLeavesNoThread) {
    TemporaryFolder folder;
    const auto threadsBefore = threadIDs();
    auto workflow = LibraryWorkflow::make(folder.path());
    workflow->opened(Uuid::random(), Date{1});
    // Dropping the store right after a change discards the pending write. No file appears and no
    // thread stays behind.
    workflow.reset();
    EXPECT_TRUE(threadsStartedSinceHaveEnded(threadsBefore));
    EXPECT_FALSE(files::itemExists(folder / "Workflow.json"));
}

TEST(LibraryWorkflow, DroppingItWaitsForAScheduledWriteThatRuns) {
    TemporaryFolder folder;
    std::mutex mutex;
    std::condition_variable changed;
    bool writing = false;
    bool release = false;
    std::atomic<bool> dropped{false};
    std::atomic<int> touchedAfterwards{0};
    // Holds the scheduled write inside its first file operation until told to go on.
    files::setFaultHook([&](files::Operation, const files::fs::path& path) {
        // Only operations inside the library folder are counted or held.
        if (path.parent_path() != folder.path()) return;
        // Counts file operations that happen after the reset has returned. The test expects none,
        // because the destructor waits for the running write to finish.
        if (dropped) ++touchedAfterwards;
        std::unique_lock lock(mutex);
        // Only the first operation blocks. Later ones pass straight through because writing stays
        // true.
        if (writing) return;
        writing = true;
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
    });
    auto workflow = LibraryWorkflow::make(folder.path());
    auto id = Uuid::random();
    workflow->opened(id, Date{1});
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return writing; });
    }

    std::weak_ptr<LibraryWorkflow> weak = workflow;
    std::thread dropper([&] {
        workflow.reset();
        dropped = true;
    });
    // The write in progress holds no reference of its own: dropping the last
    // handle destroys the workflow, whose destructor waits for the write.
    while (!weak.expired() && !dropped) std::this_thread::yield();
    EXPECT_TRUE(weak.expired());
    {
        std::lock_guard lock(mutex);
        release = true;
        changed.notify_all();
    }
    dropper.join();
    files::setFaultHook({});
    EXPECT_EQ(touchedAfterwards, 0);
    // The write that had begun was completed, not cut short.
    auto reloaded = LibraryWorkflow::make(folder.path(), std::make_shared<ManualScheduler>());
    ASSERT_EQ(reloaded->recent().size(), 1u);
    EXPECT_EQ(reloaded->recent().front().id, id);
}
