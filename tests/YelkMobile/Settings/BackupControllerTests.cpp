// The automatic-backup controller: its rules around a stand-in service on a
// virtual clock (the draft saved first, one run at a time, busy until the
// status is in, the pause after each check, a test run that never checks),
// and the engine's own service on real libraries (the daily schedule, the
// store a controller backs up through, one controller per folder).

#include <QSignalSpy>
#include <condition_variable>
#include <mutex>
#include <unistd.h>

#include "Platform/Bookmarks.hpp"
#include "Platform/Crypto.hpp"
#include "Platform/Files.hpp"
#include "Settings/YelkBackupController.hpp"
#include "Shell/YelkBackupDriver.hpp"
#include "Support/TemporaryFolder.hpp"
#include "YelkCore/Services/LibraryWorkflow.hpp"
#include "YelkCore/Store/YelkError.hpp"
#include "YelkMobile/MobileLibraryTestSupport.hpp"
#include "YelkMobile/ScopedLocale.hpp"
#include "YelkMobile/VirtualScheduler.hpp"

namespace yelk {
namespace {

namespace fs = std::filesystem;
using uitest::LibraryFixture;

/// What the stand-in service was asked, and a gate that holds its runs
/// until the test lets them end.
struct FakeState {
    // One mutex guards every field below; `changed` is the condition the gate waits on, and
    // `release` signals it.
    std::mutex mutex;
    std::condition_variable changed;
    // Starts enabled and daily, keeping 7 backups; the refused-change test expects this 7 to
    // survive each refused update.
    AutomaticBackupSettings settings{true, AutomaticBackupFrequency::daily, 7, std::nullopt, std::nullopt};
    std::optional<Date> lastBackupAt;
    int runs = 0;
    int statusReads = 0;
    // Read by `run` under the mutex; while it is true, each run waits at the gate for its own
    // release.
    bool holding = false;
    // Counts calls to `release`. The run holding ticket t goes on once `released` exceeds t, so
    // releases let runs through one by one, in the order they arrived.
    int released = 0;
    int ended = 0;

    // Locked reads, so the test's polling sees counts that a run writes under the same mutex.
    int runCount() {
        std::lock_guard lock(mutex);
        return runs;
    }
    int endedCount() {
        std::lock_guard lock(mutex);
        return ended;
    }
    /// Lets the run that waits at the gate end.
    void release() {
        // The count is raised under the lock before the notify, so a waiter that wakes always
        // finds its predicate true.
        std::lock_guard lock(mutex);
        ++released;
        changed.notify_all();
    }
};

class FakeService final : public YelkBackupService {
public:
    explicit FakeService(std::shared_ptr<FakeState> state) : state_(std::move(state)) {}
    // Returns a copy of the settings taken under the lock.
    AutomaticBackupSettings configuration() override {
        std::lock_guard lock(state_->mutex);
        return state_->settings;
    }
    // Each call is counted, so a test can tell how often the controller loaded the status.
    // `lastBackupAt` only changes once a run ends.
    AutomaticBackupStatus status() override {
        std::lock_guard lock(state_->mutex);
        ++state_->statusReads;
        return {state_->settings, "/backups", state_->lastBackupAt, std::nullopt, std::nullopt, std::nullopt};
    }
    void updateSettings(const AutomaticBackupSettings& settings) override {
        // The range check comes before the lock and before any change, so a refused value, such as
        // 0 or 366, throws and leaves the stored settings as they were.
        if (settings.retentionCount < 1 || settings.retentionCount > 365) {
            throw YelkError::unavailable("Keep between 1 and 365 automatic backups.");
        }
        std::lock_guard lock(state_->mutex);
        state_->settings = settings;
    }
    void runIfDue(Date now) override { run(now); }
    void runNow(Date now) override { run(now); }

private:
    void run(Date now) {
        std::unique_lock lock(state_->mutex);
        // The ticket is the run's position: the first run gets 0 and waits until `released` is 1;
        // a second gets 1 and waits until it is 2.
        const int ticket = state_->runs++;
        // `wait` gives up the mutex while blocked, so the test can still read counts and call
        // `release` meanwhile.
        if (state_->holding) state_->changed.wait(lock, [&] { return state_->released > ticket; });
        // The date is set only after the gate, so a held run's status still shows the previous
        // backup until it is released.
        state_->lastBackupAt = now;
        ++state_->ended;
    }
    std::shared_ptr<FakeState> state_;
};

/// Open file descriptors of this process on `file`: one per database connection.
int descriptorsOn(const fs::path& file) {
    // Linux-only: every open descriptor appears under /proc/self/fd as a link to its file.
    // `fs::canonical` throws when `file` does not exist.
    int count = 0;
    const auto target = fs::canonical(file);
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        // Entries that cannot be read, such as the descriptor the iteration itself holds once it
        // is closed, are skipped rather than failing the count.
        std::error_code error;
        const auto points = fs::read_symlink(entry.path(), error);
        // Compared against the canonical target, so a path written with "..", or through a link,
        // still matches its descriptors.
        if (!error && points == target) ++count;
    }
    return count;
}

// Counts only the ".yelkbackup" entries directly inside `folder`, without recursing into
// subfolders. A missing folder sets `error` and counts 0 instead of throwing.
std::size_t packagesIn(const fs::path& folder) {
    std::size_t count = 0;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        if (entry.path().extension() == ".yelkbackup") ++count;
    }
    return count;
}

class BackupController : public LibraryFixture {
protected:
    /// A store of its own folder for each name.
    std::shared_ptr<NoteRepository> store(const std::string& name) {
        // Each name maps to one folder under "Lib". Calling this again with the same name opens a
        // new store object on the same folder, which the library-switching tests rely on.
        return std::make_shared<NoteRepository>(folder_.path() / "Lib" / name, clock_);
    }
    YelkBackupEnvironment environment(bool uiTesting = false) {
        // Every service the factory makes shares the single `FakeState`, so counts and the gate
        // span services made for different stores.
        return {scheduler_, clock_, uiTesting, [state = fake_](const std::shared_ptr<NoteRepository>&) {
                    return std::make_shared<FakeService>(state);
                }};
    }
    // A null factory: the engine tests back up through the engine's own service on real folders.
    YelkBackupEnvironment engine() { return {scheduler_, clock_, false, nullptr}; }
    /// A controller over the stand-in service, its status loaded.
    YelkBackupController* faked(bool uiTesting = false) {
        // Kept in the fixture so the store outlives the test body and tests can reach its root.
        store_ = store("Faked");
        auto* controller = YelkBackupController::open(store_, environment(uiTesting));
        // The reload completes before the controller is returned, so tests start with its status
        // loaded.
        settle(controller, [&](auto done) { controller->reload(done); });
        return controller;
    }
    /// Starts `call` and runs the event loop until it calls back.
    static void settle(YelkBackupController*, const std::function<void(std::function<void()>)>& call) {
        bool ended = false;
        // The callback only sets a flag. `runUntil` turns the event loop until the flag is set,
        // and a failed ASSERT returns from this helper only, not from the test.
        call([&] { ended = true; });
        ASSERT_TRUE(runUntil([&] { return ended; }));
    }
    /// Runs the event loop until the stand-in has ended `count` runs and the controller is idle.
    void awaitRuns(YelkBackupController* controller, int count) {
        ASSERT_TRUE(runUntil([&] { return fake_->endedCount() >= count && !controller->busy(); }));
    }

    testing::TemporaryFolder folder_;
    std::shared_ptr<FakeState> fake_ = std::make_shared<FakeState>();
    std::shared_ptr<NoteRepository> store_;
};

TEST_F(BackupController, AnUnsavedDraftStopsTheRunBeforeTheService) {
    auto* controller = faked();
    // A flush that reports failure stands for a draft that could not be saved.
    controller->setFlushDrafts([](bool) { return false; });
    const fs::path workflow = store_->root() / LibraryWorkflow::fileName;
    std::error_code ignored;
    // Removed first, so its absence afterwards shows the refused run never wrote the workflow
    // document.
    fs::remove(workflow, ignored);
    QSignalSpy busy(controller, &YelkBackupController::busyChanged);
    // Both a due-only check and a run-now must stop at the draft.
    for (const bool dueOnly : {true, false}) {
        settle(controller, [&](auto done) { controller->run(dueOnly, done); });
        EXPECT_EQ(controller->errorMessage().toStdString(), YelkBackupController::unsavedDraftMessage);
    }
    // Lets any background work finish before the counts are read, so a late service call would
    // still be seen.
    settleWorkers();
    EXPECT_EQ(fake_->runCount(), 0) << "no service call";
    EXPECT_EQ(busy.count(), 0) << "busy untouched";
    EXPECT_FALSE(fs::exists(workflow)) << "the workflow document is not written";

    // The next check whose draft saves clears the message.
    controller->setFlushDrafts([](bool) { return true; });
    settle(controller, [&](auto done) { controller->run(true, done); });
    EXPECT_FALSE(controller->hasErrorMessage());
    EXPECT_TRUE(fs::exists(workflow));
}

TEST_F(BackupController, ARunDuringARunOnlySavesTheDraftAndBusyHoldsUntilTheStatusIsIn) {
    auto* controller = faked();
    int flushes = 0;
    // The comma expression counts the flush, then reports the draft as saved.
    controller->setFlushDrafts([&](bool) { return ++flushes, true; });
    fake_->holding = true;
    // What the status showed the moment busy fell.
    std::optional<std::optional<Date>> seenWhenIdle;
    QObject::connect(controller, &YelkBackupController::busyChanged, controller, [&] {
        if (!controller->busy()) seenWhenIdle = controller->status()->lastBackupAt;
    });
    // The run hands the clock's time to the service, which stores it as the last backup; the
    // expectation below compares against it.
    clock_->set(Date{800000000});
    controller->run(false);
    EXPECT_TRUE(controller->busy());
    // Waits until the first run is held at the gate, so the second run meets a run in progress.
    ASSERT_TRUE(runUntil([&] { return fake_->runCount() == 1; }));

    // The second run calls back at once, having only flushed the draft.
    settle(controller, [&](auto done) { controller->run(false, done); });
    EXPECT_EQ(flushes, 2) << "the second run saves the draft";
    EXPECT_EQ(fake_->runCount(), 1) << "and goes no further";
    EXPECT_TRUE(controller->busy());

    // Releasing the held run lets it end; busy must fall only after the status carrying the new
    // date has been loaded.
    fake_->release();
    awaitRuns(controller, 1);
    ASSERT_TRUE(seenWhenIdle.has_value());
    EXPECT_EQ(*seenWhenIdle, std::optional<Date>(Date{800000000})) << "the new status was in before busy fell";
    EXPECT_EQ(fake_->runCount(), 1);
}

TEST_F(BackupController, ChecksStartSixtySecondsAfterTheLastOneEnded) {
    auto* controller = faked();
    // Held, so virtual time can pass while a check is still running.
    fake_->holding = true;
    controller->startChecks();
    ASSERT_TRUE(runUntil([&] { return fake_->runCount() == 1; })) << "a check at once";
    // Each run takes 0.3 s.
    scheduler_->advance(0.3);
    fake_->release();
    awaitRuns(controller, 1);

    scheduler_->advance(59.9);  // 60.2 s after the first check started
    // With no check due, settling the workers must leave the run count at 1.
    settleWorkers();
    EXPECT_EQ(fake_->runCount(), 1) << "not 60 s after the start";
    scheduler_->advance(0.1);  // 60 s after it ended
    ASSERT_TRUE(runUntil([&] { return fake_->runCount() == 2; }));
    scheduler_->advance(0.3);
    fake_->release();
    awaitRuns(controller, 2);

    // Ending the loop in the pause: no further check.
    scheduler_->advance(30);
    // Stopped in the middle of the pause, so the only pending timer is the one for the next check.
    controller->stopChecks();
    scheduler_->advance(600);
    settleWorkers();
    EXPECT_EQ(fake_->runCount(), 2);
    // Nothing is left in the virtual scheduler after stopping.
    EXPECT_EQ(scheduler_->waiting(), 0u);

    // Starting again reloads and checks at once.
    fake_->holding = false;
    controller->startChecks();
    awaitRuns(controller, 3);
    controller->stopChecks();
}

TEST_F(BackupController, ACheckWaitsWhileAnotherLibraryOperationRuns) {
    auto* controller = faked();
    bool otherWork = true;
    // The controller asks this predicate before each check; while it returns true, no service call
    // is made.
    controller->setOtherWorkRunning([&] { return otherWork; });
    controller->startChecks();
    settleWorkers();
    EXPECT_EQ(fake_->runCount(), 0);
    otherWork = false;
    // A held-back check is tried again after one `checkInterval`.
    scheduler_->advance(YelkBackupController::checkInterval);
    awaitRuns(controller, 1);
    controller->stopChecks();
}

TEST_F(BackupController, AnInterfaceTestRunLoadsTheStatusOnceAndNeverChecks) {
    auto* controller = faked(true);
    // Reset because `faked` already read the status once in its reload; only the read that
    // `startChecks` causes is counted here.
    fake_->statusReads = 0;
    controller->startChecks();
    ASSERT_TRUE(runUntil([&] {
        std::lock_guard lock(fake_->mutex);
        return fake_->statusReads == 1;
    }));
    // An hour of virtual time, many check intervals, still brings no run.
    scheduler_->advance(3600);
    settleWorkers();
    EXPECT_EQ(fake_->runCount(), 0);
    EXPECT_TRUE(controller->loaded());
    controller->stopChecks();
}

TEST_F(BackupController, ARefusedChangeShowsItsReasonAndTheStoredSettings) {
    auto* controller = faked();
    for (const std::int64_t refused : {0, 366}) {
        settle(controller, [&](auto done) {
            controller->update([refused](AutomaticBackupSettings& s) { s.retentionCount = refused; }, done);
        });
        EXPECT_EQ(controller->errorMessage(), "Keep between 1 and 365 automatic backups.");
        // After a refusal the controller shows the stored 7, not the refused value.
        EXPECT_EQ(controller->retentionCount(), 7);
    }
    settle(controller, [&](auto done) {
        controller->update([](AutomaticBackupSettings& s) { s.retentionCount = 40; }, done);
    });
    EXPECT_FALSE(controller->hasErrorMessage());
    EXPECT_EQ(controller->retentionLabel(), "Keep 40 backups") << "a count above the stepper's shows as it is";
    // From the values shown: at 40 only stepping down is allowed, at 1 down is refused, and
    // stepping up is allowed from 29 but not from 30.
    EXPECT_FALSE(YelkBackupController::canStep(40, 1));
    EXPECT_TRUE(YelkBackupController::canStep(40, -1));
    EXPECT_FALSE(YelkBackupController::canStep(1, -1));
    EXPECT_TRUE(YelkBackupController::canStep(29, 1));
    EXPECT_FALSE(YelkBackupController::canStep(30, 1));
}

// --- The engine's service ---------------------------------------------------------------------

TEST_F(BackupController, DailyBackupsFallDueAfterADayOrWhenTheClockWentBack) {
    struct Case {
        const char* name;
        // Seconds from the first backup to the check; a negative value means the last backup lies
        // ahead of the clock.
        double sinceLast;
        std::size_t newPackages;
    };
    const Case cases[] = {
        {"a second short of a day", 86'399, 0},
        {"a whole day", 86'400, 1},
        {"the last backup an hour ahead", -3'600, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh store, so packages from earlier cases don't add to the count.
        store_ = store(c.name);
        auto* controller = YelkBackupController::open(store_, engine());
        const Date first{750000000};
        clock_->set(first);
        // Run-now writes the first package whatever is due.
        settle(controller, [&](auto done) { controller->run(false, done); });
        ASSERT_FALSE(controller->hasErrorMessage()) << controller->errorMessage().toStdString();
        const fs::path folder = controller->status()->destination;
        ASSERT_EQ(packagesIn(folder), 1u);
        const fs::path workflow = store_->root() / LibraryWorkflow::fileName;
        // Removed so the later check must write it again.
        fs::remove(workflow);

        clock_->set(first.adding(c.sinceLast));
        settle(controller, [&](auto done) { controller->run(true, done); });
        EXPECT_EQ(packagesIn(folder), 1u + c.newPackages);
        EXPECT_TRUE(fs::exists(workflow)) << "every check writes the workflow document";
    }
}

TEST_F(BackupController, SwitchedOffAChecksWritesNoneButBackUpNowDoes) {
    store_ = store("Off");
    auto* controller = YelkBackupController::open(store_, engine());
    settle(controller, [&](auto done) {
        controller->update([](AutomaticBackupSettings& s) { s.isEnabled = false; }, done);
    });
    // A refused draft fails the check even though nothing is due.
    controller->setFlushDrafts([](bool) { return false; });
    settle(controller, [&](auto done) { controller->run(true, done); });
    ASSERT_TRUE(controller->hasErrorMessage());

    controller->setFlushDrafts([](bool) { return true; });
    // With the draft saved, the check runs, finds nothing due since backups are off, and writes no
    // package.
    settle(controller, [&](auto done) { controller->run(true, done); });
    const fs::path folder = controller->status()->destination;
    EXPECT_EQ(packagesIn(folder), 0u);
    EXPECT_FALSE(controller->hasErrorMessage()) << "a check with nothing due clears the message";
    EXPECT_EQ(controller->lastBackupText(), "Your first automatic backup is due when Yelk is active.");

    // Run-now writes a package even with automatic backups off.
    settle(controller, [&](auto done) { controller->run(false, done); });
    EXPECT_EQ(packagesIn(folder), 1u);
    EXPECT_TRUE(controller->lastBackupText().startsWith("Last backup: "));
}

TEST_F(BackupController, TheLastBackupReadsInTheLocalesOrderWithAShortTime) {
    fake_->lastBackupAt = Date::fromUnix(1797346320);  // 15 December 2026, 14:52 UTC
    const struct {
        const char* locale;
        const char* zone;
        const char16_t* expected;
    } cases[] = {
        {"en_US", "UTC", u"Last backup: Dec 15, 2026, 2:52\u202FPM"},
        {"en_GB", "UTC", u"Last backup: 15 Dec 2026, 14:52"},
        {"de_DE", "UTC", u"Last backup: 15.12.2026, 14:52"},
        // In the user's time zone.
        {"en_US", "Asia/Tokyo", u"Last backup: Dec 15, 2026, 11:52\u202FPM"},
    };
    // Created after the date is set, so the status its reload loads carries that date.
    auto* controller = faked();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        // Restored at the end of each iteration. The text is formatted on each call, so it follows
        // the locale and zone then in force.
        uitest::ScopedLocale locale(c.locale, c.zone);
        EXPECT_EQ(controller->lastBackupText().toStdString(), QString::fromUtf16(c.expected).toStdString());
    }
}

TEST_F(BackupController, AfterSwitchingLibrariesAndBackTheOpenStoreWritesTheBackups) {
    auto first = store("A");
    const fs::path database = first->root() / "Library.sqlite";
    auto* controller = YelkBackupController::open(first, engine());
    settle(controller, [&](auto done) { controller->run(false, done); });

    // Another account's library, then back: the first store is closed and
    // the library opened again.
    auto other = store("B");
    EXPECT_NE(YelkBackupController::open(other, engine()), controller);
    // Dropping the first store leaves only the store opened again holding the database.
    first.reset();
    auto again = store("A");
    // The same folder gives back the same controller, now over the new store.
    EXPECT_EQ(YelkBackupController::open(again, engine()), controller) << "one controller per folder";

    settle(controller, [&](auto done) { controller->run(false, done); });
    ASSERT_FALSE(controller->hasErrorMessage()) << controller->errorMessage().toStdString();
    EXPECT_EQ(packagesIn(controller->status()->destination), 2u);
    // A second connection would show as a second descriptor on the database.
    EXPECT_EQ(descriptorsOn(database), 1) << "the backups go through the open store's one connection";
}

TEST_F(BackupController, ALibraryNoLongerOpenKeepsNoConnectionToItsDatabase) {
    auto a = store("A");
    auto b = store("B");
    const fs::path bDatabase = b->root() / "Library.sqlite";
    auto* forA = YelkBackupController::open(a, engine());
    auto* forB = YelkBackupController::open(b, engine());
    settle(forB, [&](auto done) { forB->run(false, done); });

    // B closes and A opens again: nothing holds B's database any more.
    b.reset();
    EXPECT_EQ(YelkBackupController::open(a, engine()), forA);
    EXPECT_EQ(descriptorsOn(bDatabase), 0) << "no idle connection to a library the app closed";
    // Its service is let go, while the loaded status is kept.
    EXPECT_FALSE(forB->hasService());
    EXPECT_TRUE(forB->loaded()) << "its status stays for when it opens again";

    // B again: the same controller, backing up through the new store.
    b = store("B");
    EXPECT_EQ(YelkBackupController::open(b, engine()), forB);
    // The second package comes from the controller's new service over the reopened store.
    settle(forB, [&](auto done) { forB->run(false, done); });
    ASSERT_FALSE(forB->hasErrorMessage()) << forB->errorMessage().toStdString();
    EXPECT_EQ(packagesIn(forB->status()->destination), 2u);
    EXPECT_EQ(descriptorsOn(bDatabase), 1);
}

TEST_F(BackupController, ALibraryClosingDuringARunIsLetGoWhenTheRunEnds) {
    auto busy = store("Closing");
    // Watches the store's lifetime without keeping it alive.
    const std::weak_ptr<NoteRepository> watched = busy;
    auto* controller = YelkBackupController::open(busy, environment());
    fake_->holding = true;
    controller->run(false);
    ASSERT_TRUE(runUntil([&] { return fake_->runCount() == 1; }));
    // The test's last reference to the store; from here only the held run keeps it alive.
    busy.reset();
    auto other = store("Opened meanwhile");
    EXPECT_NE(YelkBackupController::open(other, environment()), controller);
    EXPECT_FALSE(watched.expired()) << "the writing run still has its store";
    fake_->release();
    awaitRuns(controller, 1);
    // Once the run ends, nothing holds the store any more.
    EXPECT_TRUE(watched.expired());
    EXPECT_FALSE(controller->hasService());
}

TEST_F(BackupController, AStoreArrivingDuringARunTakesOverWhenItEnds) {
    auto first = store("Busy");
    std::vector<const NoteRepository*> made;
    auto fakes = environment();
    // Records the store each service is made for, so the test can see when the controller takes up
    // the new one.
    fakes.makeService = [&, state = fake_](const std::shared_ptr<NoteRepository>& repository) {
        made.push_back(repository.get());
        return std::make_shared<FakeService>(state);
    };
    auto* controller = YelkBackupController::open(first, fakes);
    fake_->holding = true;
    controller->run(false);
    ASSERT_TRUE(runUntil([&] { return fake_->runCount() == 1; }));
    // The same name, so the same folder and controller, but a new store object.
    auto again = store("Busy");
    YelkBackupController::open(again, fakes);
    // No service is made for the new store while the held run still writes through the old one.
    EXPECT_EQ(made.size(), 1u) << "not while the run writes";
    fake_->release();
    awaitRuns(controller, 1);
    ASSERT_EQ(made.size(), 2u);
    // After the run ends, the second service is made for the store that arrived.
    EXPECT_EQ(made.back(), again.get());
}

TEST_F(BackupController, OneControllerPerFolderHoweverItsPathIsWritten) {
    auto plain = store("Same");
    auto* controller = YelkBackupController::open(plain, engine());
    const fs::path root = plain->root();
    // A trailing slash, a "." step, a "." inside, and a ".." detour back through "Lib" all name
    // the same folder as `root`.
    for (const fs::path& spelling : {fs::path(root.string() + "/"), root / ".", root.parent_path() / "." / "Same",
                                     root.parent_path() / ".." / "Lib" / "Same"}) {
        SCOPED_TRACE(spelling.string());
        auto written = std::make_shared<NoteRepository>(spelling, clock_);
        EXPECT_EQ(YelkBackupController::open(written, engine()), controller);
        EXPECT_EQ(LibraryWorkflow::open(spelling), LibraryWorkflow::open(root)) << "as the workflow documents are";
    }
    // A different folder gets a controller of its own.
    EXPECT_NE(YelkBackupController::open(store("Other"), engine()), controller);
}

// A restore of the offered backup and Recover Notes keep the folder chosen
// in Settings and the library's id: Settings still shows the chosen folder,
// the next automatic backup goes there under the library's id, and after a
// second damage that backup is the one offered.
TEST_F(BackupController, TheChosenFolderOutlivesARestoreAndRecoverNotes) {
    const fs::path root = data() / "Lib" / "Local";
    const fs::path chosen = data() / "Other disk" / "Yelk backups";
    files::createFolders(chosen);
    const auto damage = [&] {
        // Overwrites the database with 32,768 random bytes, so the library opens as damaged.
        Data noise(32768);
        crypto::randomBytes(noise.data(), noise.size());
        files::writeAtomically(root / "Library.sqlite", noise);
    };
    // `newestBackup` is compared as a file URL string, so the expected package path is turned into
    // one the same way.
    const auto url = [](const fs::path& package) {
        return QUrl::fromLocalFile(QString::fromStdString(package.string())).toString().toStdString();
    };
    /// The backup a run of the open library's controller writes, the
    /// controller then letting go of the library.
    const auto backUp = [&](MobileLibrary& library) {
        // An hour after the one before, which it is newer than.
        clock_->advance(3600);
        auto* controller = YelkBackupController::open(library);
        settle(controller, [&](auto done) { controller->reload(done); });
        EXPECT_TRUE(controller->folderChosen());
        EXPECT_EQ(controller->destination().toStdString(), chosen.string());
        settle(controller, [&](auto done) { controller->run(false, done); });
        EXPECT_FALSE(controller->hasErrorMessage()) << controller->errorMessage().toStdString();
        // As the app lets go of it when the library closes.
        controller->release();
        // An empty path when the status has no backup URL.
        return controller->status()->lastBackupURL.value_or(fs::path());
    };
    fs::path offered;
    std::string id;
    {
        auto library = openEmpty();
        add(*library, "# Kept in the backup");
        auto* controller = YelkBackupController::open(*library);
        settle(controller, [&](auto done) {
            controller->update(
                [&](AutomaticBackupSettings& settings) {
                    settings.destination = chosen;
                    settings.destinationBookmark = platform::makeBookmark(chosen);
                },
                done);
        });
        offered = backUp(*library);
        ASSERT_EQ(offered.parent_path(), chosen);
        // The package name's first part: the prefix plus the 36 characters after it. Every later
        // package must start with this part followed by "-".
        id = offered.filename().string().substr(0, std::string("Yelk-Automatic-").size() + 36);
    }
    // The first round restores the offered backup; the second uses Recover Notes.
    for (const bool recover : {false, true}) {
        SCOPED_TRACE(recover ? "Recover Notes" : "restore");
        damage();
        auto library = open({}, root, false);
        ASSERT_TRUE(library->damaged());
        // The library that was damaged offers the package written last.
        EXPECT_EQ(library->newestBackup().toStdString(), url(offered));
        if (recover) {
            library->recoverNotes();
        } else {
            bool restored = false;
            library->restore(offered, [&](std::exception_ptr error) {
                EXPECT_EQ(errorOf([&] {
                              if (error) std::rethrow_exception(error);
                          }),
                          "");
                restored = true;
            });
            ASSERT_TRUE(runUntil([&] { return restored; }));
        }
        // Waits until the library is back and idle before the next backup runs on it.
        ASSERT_TRUE(runUntil([&] { return library->hasLibrary() && !library->busy(); }));
        const fs::path next = backUp(*library);
        EXPECT_EQ(next.parent_path(), chosen);
        EXPECT_TRUE(next.filename().string().starts_with(id + "-")) << next;
        // The backup from this round is the one the next damage must offer.
        offered = next;
    }
    damage();
    auto library = open({}, root, false);
    ASSERT_TRUE(library->damaged());
    EXPECT_EQ(library->newestBackup().toStdString(), url(offered));
}

TEST_F(BackupController, TheOpenLibrarysCheckRunsWhileTheSceneIsActive) {
    auto library = openEmpty();
    YelkScenePhase phase;
    // Set to inactive before the driver gets the phase, so no check starts yet.
    uitest::setScenePhase(phase, YelkScenePhase::inactive);
    YelkBackupDriver driver;
    driver.setLibrary(library.get());
    driver.setScenePhase(&phase);
    EXPECT_EQ(driver.running(), nullptr) << "not while inactive";

    uitest::setScenePhase(phase, YelkScenePhase::active);
    // Once the scene is active, the driver runs the open library's own controller, which is
    // already checking.
    YelkBackupController* controller = driver.running();
    ASSERT_EQ(controller, YelkBackupController::open(*library));
    EXPECT_TRUE(controller->checking());
    // The first check writes the first backup at once and saves the draft.
    ASSERT_TRUE(runUntil([&] { return controller->loaded() && controller->status()->lastBackupAt && !controller->busy(); }));
    EXPECT_EQ(packagesIn(controller->status()->destination), 1u);

    uitest::setScenePhase(phase, YelkScenePhase::background);
    EXPECT_EQ(driver.running(), nullptr);
    EXPECT_FALSE(controller->checking());
    // Leaving the active phase stops the checks and cancels the pending one.
    EXPECT_EQ(scheduler_->waiting(), 0u) << "no check waits";

    // A library that can no longer be opened stops the check too.
    uitest::setScenePhase(phase, YelkScenePhase::active);
    EXPECT_TRUE(controller->checking());
    // Taking the library away while active also stops checking and lets its store go.
    driver.setLibrary(nullptr);
    EXPECT_FALSE(controller->checking());
    EXPECT_FALSE(controller->hasService()) << "the store of a library no longer checked is let go";
}

}  // namespace
}  // namespace yelk
