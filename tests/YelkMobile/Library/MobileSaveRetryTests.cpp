// The retries of a draft whose save failed, on their own: what the statuses
// say and when the user is told, when a try is due, and how a save on the
// window's thread meets a try running off it.

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <semaphore>
#include <sqlite3.h>
#include <gtest/gtest.h>
#include <thread>

#include "Library/MobileSaveRetry.hpp"
#include "Platform/Database.hpp"
#include "YelkMobile/VirtualScheduler.hpp"

namespace yelk {
namespace {

const QString ownerFull = QStringLiteral("Not saved: the disk is full");
const QString ownerReadOnly = QStringLiteral("Not saved: the library\u2019s folder is read-only");

// Each cause builds a fresh exception_ptr holding a db::DatabaseError with its SQLite code. The
// steps table keeps these functions rather than shared pointers, so every step fails with a new
// error object.
std::exception_ptr diskFull() { return std::make_exception_ptr(db::DatabaseError("full", SQLITE_FULL)); }
std::exception_ptr folderReadOnly() { return std::make_exception_ptr(db::DatabaseError("ro", SQLITE_READONLY)); }

// A note with only its markdown set. It is what a successful save hands back in these tests.
Note savedNote(const std::string& text) {
    Note note;
    note.markdown = text;
    return note;
}

// Builds MobileSaveRetry over a virtual scheduler, with hooks that record into the fixture's
// fields. Each test can then read what was told, how often the status changed, how many tries were
// prepared, and on which thread each outcome landed.
class SaveRetryOwner : public ::testing::Test {
protected:
    /// Retries whose tries run through `runner`, and whose landing is `land`
    /// (by default: a failure fails again, a save ends the retries).
    std::unique_ptr<MobileSaveRetry> make(MobileSaveAttempt::Runner runner = {}) {
        // The hooks in order: telling records the error's message, a status change is counted,
        // prepare builds a Try, and the last one reports refusesWrites_.
        MobileSaveRetry::Hooks hooks{
            [this](const std::exception& error, MobileSaveRetry::Telling) { told_.push_back(error.what()); },
            [this] { ++statusChanges_; },
            [this]() -> std::optional<MobileSaveRetry::Try> {
                // This counts every call to prepare, including those where prepare_ throws or
                // returns nothing. A test can therefore see that a try was attempted even when it
                // never began.
                ++prepared_;
                if (prepare_) return prepare_();
                // The default Try runs save_ and lands by feeding its outcome back into the
                // retries. An error goes to failed with alertOnce, as the app's own tries do, and
                // a save ends them. landed_ keeps the thread for the settle test.
                return MobileSaveRetry::Try{save_, [this](MobileSaveAttempt::Outcome outcome) {
                                                landed_.push_back(QThread::currentThread());
                                                if (outcome.error) {
                                                    retry_->failed(outcome.error, MobileSaveRetry::Telling::alertOnce);
                                                } else {
                                                    retry_->end();
                                                }
                                            }};
            },
            [this] { return refusesWrites_; },
        };
        // retry_ is a raw pointer used by the landing lambda. The returned unique_ptr owns the
        // object, so nothing may land after a test resets it, which the last test checks.
        auto retry = std::make_unique<MobileSaveRetry>(scheduler_, std::move(runner), delay, std::move(hooks));
        retry_ = retry.get();
        return retry;
    }
    // Seconds between tries, in the virtual scheduler's time rather than real time.
    static constexpr double delay = 4;
    std::shared_ptr<uitest::VirtualScheduler> scheduler_ = std::make_shared<uitest::VirtualScheduler>();
    MobileSaveRetry* retry_ = nullptr;
    std::vector<std::string> told_;
    int statusChanges_ = 0;
    int prepared_ = 0;
    std::function<std::optional<MobileSaveRetry::Try>()> prepare_;
    /// What the library says of its writes (Hooks::refusesWrites).
    bool refusesWrites_ = false;
    /// Saves that ran, on any thread.
    std::atomic<int> saves_ = 0;
    // The count is atomic because in the settle test this runs on a std::thread of its own.
    std::function<std::optional<Note>()> save_ = [this] {
        ++saves_;
        return std::optional<Note>(savedNote("saved"));
    };
    std::vector<QThread*> landed_;
    /// Work of `holding` not run yet.
    std::vector<std::function<void()>> held_;
    /// A runner that holds the work until the test runs it.
    MobileSaveAttempt::Runner holding() {
        // Queues each try's work in held_ instead of running it, so the test decides whether and
        // when a try begins.
        return [this](std::function<void()> work) { held_.push_back(std::move(work)); };
    }
};

TEST_F(SaveRetryOwner, TheAppsOwnTriesTellACauseOnceWhileACommandIsToldEveryTime) {
    using Telling = MobileSaveRetry::Telling;
    // Each step has a trace name, whether to end the retries first, a cause, how it is told,
    // whether the telling hook should fire, and the status expected afterwards.
    const struct Step {
        const char* name;
        bool endFirst;
        std::exception_ptr (*cause)();
        Telling telling;
        bool told;
        const QString& status;
    } steps[] = {
        {"the first failure", false, diskFull, Telling::alertOnce, true, ownerFull},
        {"the same cause again", false, diskFull, Telling::alertOnce, false, ownerFull},
        {"a command", false, diskFull, Telling::alert, true, ownerFull},
        {"the command again", false, diskFull, Telling::alert, true, ownerFull},
        {"a try after the command", false, diskFull, Telling::alertOnce, false, ownerFull},
        {"a caller telling another cause itself", false, folderReadOnly, Telling::byCaller, false, ownerReadOnly},
        {"a try meeting the cause the caller told", false, folderReadOnly, Telling::alertOnce, false, ownerReadOnly},
        {"a try meeting the first cause once more", false, diskFull, Telling::alertOnce, true, ownerFull},
        {"a new run of failures after a save", true, diskFull, Telling::alertOnce, true, ownerFull},
    };
    const auto retry = make();
    // Holds the previous step's status; the change hook must fire exactly when the text differs.
    // For example, the first five steps all show ownerFull, so only the first of them fires. The
    // read-only step fires once, and the step back to disk full fires again.
    QString before;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // Ending the retries clears the status, so before is cleared too. The first failure of the
        // new run then counts as a change and is told again.
        if (step.endFirst) {
            retry->end();
            EXPECT_TRUE(retry->status().isEmpty());
            EXPECT_FALSE(retry->failure());
            before.clear();
        }
        told_.clear();
        const int changes = statusChanges_;
        retry->failed(step.cause(), step.telling);
        EXPECT_EQ(told_.size(), step.told ? 1u : 0u);
        EXPECT_EQ(retry->status().toStdString(), step.status.toStdString());
        EXPECT_EQ(statusChanges_ - changes, before == step.status ? 0 : 1) << "told only when it changes";
        EXPECT_TRUE(retry->failure());
        // Every failure leaves a try due, whatever its telling.
        EXPECT_TRUE(retry->due());
        before = step.status;
    }
}

TEST_F(SaveRetryOwner, ATryIsDueEveryFewSecondsAndOnRequestUntilTheDraftIsSaved) {
    bool full = true;
    // Captures full by reference. Clearing it before the third try makes that try save.
    save_ = [&full]() -> std::optional<Note> {
        if (full) std::rethrow_exception(diskFull());
        return savedNote("saved");
    };
    const auto retry = make();
    retry->failed(diskFull(), MobileSaveRetry::Telling::alertOnce);
    // A failure leaves exactly one wait in the scheduler.
    EXPECT_EQ(scheduler_->waiting(), 1u);

    // At 3.5 s nothing has been prepared yet; the remaining 0.5 s reaches the 4 s delay and the
    // first try runs.
    scheduler_->advance(delay - 0.5);
    EXPECT_EQ(prepared_, 0);
    scheduler_->advance(0.5);
    EXPECT_EQ(prepared_, 1);
    EXPECT_EQ(told_.size(), 1u) << "failing alike says nothing new";
    EXPECT_EQ(scheduler_->waiting(), 1u) << "the next try is due";

    // The next edit tries at once, in place of the try that was due.
    retry->tryNow();
    // tryNow prepares at once, and the scheduler still holds one wait, so the due try is replaced
    // rather than joined by a second.
    EXPECT_EQ(prepared_, 2);
    EXPECT_EQ(scheduler_->waiting(), 1u);
    scheduler_->advance(delay - 0.5);
    EXPECT_EQ(prepared_, 2);

    full = false;
    scheduler_->advance(0.5);
    EXPECT_EQ(prepared_, 3);
    EXPECT_FALSE(retry->failure());
    EXPECT_TRUE(retry->status().isEmpty());
    EXPECT_FALSE(retry->due());
    EXPECT_EQ(scheduler_->waiting(), 0u);
    scheduler_->advance(delay * 3);
    EXPECT_EQ(prepared_, 3) << "nothing is tried once saved";
    // All three tries landed: two failures and the save.
    EXPECT_EQ(landed_.size(), 3u);
}

TEST_F(SaveRetryOwner, ATryThatCannotBeginCountsAsAFailedSaveAndNothingUnsavedIsNotTried) {
    const auto retry = make();
    retry->failed(diskFull(), MobileSaveRetry::Telling::alertOnce);
    told_.clear();

    // A prepare that throws is handled as a failed save with its own cause. Because the cause
    // differs from the disk-full failure, the read-only status is told once and another try is
    // due.
    prepare_ = []() -> std::optional<MobileSaveRetry::Try> { std::rethrow_exception(folderReadOnly()); };
    scheduler_->advance(delay);
    EXPECT_EQ(retry->status().toStdString(), ownerReadOnly.toStdString());
    EXPECT_EQ(told_.size(), 1u) << "a new cause is told once";
    EXPECT_TRUE(retry->due());

    // An empty optional means there is nothing unsaved. The retries then stop, nothing is running,
    // and nothing lands.
    prepare_ = [] { return std::optional<MobileSaveRetry::Try>(); };
    scheduler_->advance(delay);
    EXPECT_FALSE(retry->due()) << "nothing is left to try";
    EXPECT_FALSE(retry->running());
    EXPECT_TRUE(landed_.empty());
}

// The window's thread saves while a try is writing off it: it waits for the
// try, takes its outcome before it goes on, and the outcome lands only once.
TEST_F(SaveRetryOwner, ASaveTheDamageRefusedIsTriedAgainOnlyOnceTheLibraryIsWritable) {
    const auto retry = make();
    const auto damaged = std::make_exception_ptr(db::DatabaseError("bad", SQLITE_CORRUPT));
    // The file's damage is being checked: nothing is tried into it.
    refusesWrites_ = true;
    // While writes are refused, the damaged status shows, but no try is due. Twelve virtual
    // seconds prepare nothing and tell nothing.
    retry->failed(damaged, MobileSaveRetry::Telling::alertOnce);
    EXPECT_EQ(retry->status().toStdString(), "Not saved: the library\u2019s file is damaged");
    EXPECT_FALSE(retry->due());
    scheduler_->advance(delay * 3);
    EXPECT_EQ(prepared_, 0);
    EXPECT_TRUE(told_.empty());
    // A failure that lands once a check left the file writable is tried again.
    refusesWrites_ = false;
    // The same damage failure, once writes are allowed again, makes a try due. The default try
    // then saves and clears the status.
    retry->failed(damaged, MobileSaveRetry::Telling::alertOnce);
    EXPECT_TRUE(retry->due());
    scheduler_->advance(delay);
    EXPECT_EQ(saves_, 1);
    EXPECT_TRUE(retry->status().isEmpty());
}

TEST_F(SaveRetryOwner, TheWindowWaitingForATryThatIsWritingTakesItsOutcomeFirst) {
    // writing tells the test that the save has begun on its thread; release holds the save until
    // the releaser thread lets it go.
    std::binary_semaphore writing{0};
    std::binary_semaphore release{0};
    save_ = [&] {
        ++saves_;
        writing.release();
        release.acquire();
        return std::optional<Note>(savedNote("saved"));
    };
    std::vector<std::thread> threads;
    // Each try gets a std::thread of its own; all of them are joined near the end.
    const auto retry = make([&threads](std::function<void()> work) { threads.emplace_back(std::move(work)); });
    retry->failed(diskFull(), MobileSaveRetry::Telling::alertOnce);
    retry->tryNow();
    // Blocks until the save is actually writing, so running() is true and settle has a try to wait
    // for.
    writing.acquire();
    EXPECT_TRUE(retry->running());

    // Let go a little later, most likely while the window's thread waits.
    std::thread releaser([&release] {
        QThread::msleep(20);
        release.release();
    });
    // settle is expected to block until the save returns and to land the outcome on this thread
    // before it comes back.
    retry->settle();
    EXPECT_EQ(landed_.size(), 1u) << "landed before settle returned";
    EXPECT_EQ(landed_.empty() ? nullptr : landed_.front(), QThread::currentThread());
    EXPECT_FALSE(retry->running());
    EXPECT_FALSE(retry->failure()) << "the save it landed ended the retries";
    releaser.join();
    for (auto& thread : threads) thread.join();

    // Delivers any outcome queued back to this thread. The count stays at one, so a second
    // delivery does not land again.
    QCoreApplication::processEvents();
    EXPECT_EQ(landed_.size(), 1u) << "the outcome's own delivery finds it landed";
    EXPECT_EQ(saves_.load(), 1);
    retry->settle();
    EXPECT_EQ(landed_.size(), 1u);
}

TEST_F(SaveRetryOwner, ATryThatHasNotBegunWhenTheWindowSavesNeverRuns) {
    const auto retry = make(holding());
    retry->failed(diskFull(), MobileSaveRetry::Telling::alertOnce);
    retry->tryNow();
    ASSERT_EQ(held_.size(), 1u);
    // settle runs while the held work has not started. Running that work afterwards must save
    // nothing and land nothing.
    retry->settle();
    EXPECT_FALSE(retry->running());
    for (auto& work : held_) work();
    QCoreApplication::processEvents();
    EXPECT_EQ(saves_.load(), 0);
    EXPECT_TRUE(landed_.empty());

    // The window's own save failed too: the next try starts afresh.
    held_.clear();
    // A later tryNow queues fresh work, which saves and lands normally.
    retry->tryNow();
    ASSERT_EQ(held_.size(), 1u);
    held_.front()();
    QCoreApplication::processEvents();
    EXPECT_EQ(saves_.load(), 1);
    EXPECT_EQ(landed_.size(), 1u);
}

TEST_F(SaveRetryOwner, RetriesThatAreGoneTryNothingMoreAndTakeNoOutcome) {
    {
        SCOPED_TRACE("a try due");
        auto retry = make(holding());
        retry->failed(diskFull(), MobileSaveRetry::Telling::alertOnce);
        ASSERT_TRUE(retry->due());
        // Destroying the retries with a try due also removes its wait from the scheduler.
        retry.reset();
        EXPECT_EQ(scheduler_->waiting(), 0u);
        scheduler_->advance(delay * 2);
        EXPECT_EQ(prepared_, 0);
    }
    {
        SCOPED_TRACE("a try running");
        auto retry = make(holding());
        retry->failed(diskFull(), MobileSaveRetry::Telling::alertOnce);
        retry->tryNow();
        // schedule while a try runs leaves nothing due.
        retry->schedule();
        EXPECT_FALSE(retry->due()) << "no try is due while one runs";
        // The held work runs after the retries are gone. It still saves once, but its outcome must
        // not reach the freed object through retry_.
        retry.reset();
        for (auto& work : held_) work();
        QCoreApplication::processEvents();
        EXPECT_EQ(saves_.load(), 1) << "a try that began writes to its end";
        EXPECT_TRUE(landed_.empty());
    }
}

}  // namespace
}  // namespace yelk
