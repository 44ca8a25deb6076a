// A save of the draft that failed: the statuses say the text is not saved and
// why, the alert says it once, and the save is tried again off the GUI thread
// every few seconds and on the next edit, so the text is saved without any
// input once the disk has room again.

#include <QThread>
#include <QThreadPool>
#include <atomic>
#include <cerrno>
#include <semaphore>
#include <thread>
#include <sqlite3.h>

#include "Library/MobileSaveFailure.hpp"
#include "Shell/YelkBackupDriver.hpp"
#include "Platform/Database.hpp"
#include "Platform/Files.hpp"
#include "YelkCore/Store/YelkError.hpp"
#include "YelkMobile/FullDisk.hpp"
#include "YelkMobile/ProtectedNoteFixture.hpp"

namespace yelk {
namespace {

/// Why the draft of "Plan" is not saved, as the alert tells it.
const std::string retryFullDisk =
    "Yelk couldn\u2019t save your latest changes to \u201CPlan\u201D: the disk is full. Free some space on the disk, "
    "then try again.";
/// What a command refused for the draft of "Plan" says: what it did not do, and why.
std::string fullDiskRefusal(const std::string& notDone) {
    return notDone +
           ", because the latest text of \u201CPlan\u201D isn\u2019t saved: the disk is full. Free some space on the "
           "disk, then try again.";
}
const QString retryNotSaved = QStringLiteral("Not saved: the disk is full");
const QString retrySaved = QStringLiteral("Saved on this device");

/// Background work held until the test runs it, on the test's thread.
class RetryHeldWork {
public:
    void hold(std::function<void()> work) { waiting_.push_back(std::move(work)); }
    std::size_t waiting() const { return waiting_.size(); }
    void runAll() {
        while (!waiting_.empty()) {
            auto work = std::move(waiting_.front());
            waiting_.erase(waiting_.begin());
            work();
        }
    }

private:
    std::vector<std::function<void()>> waiting_;
};

class SaveRetry : public uitest::ProtectedNoteFixture {
protected:
    /// An edit the full disk refuses: it needs room the file has not got.
    static QString refused(const std::string& start) {
        return QString::fromStdString(start + "\nSECOND LINE\n" + std::string(20000, 'x'));
    }
    /// A library whose background work runs through `runner`.
    std::unique_ptr<MobileLibrary> openWith(std::function<void(std::function<void()>)> runner) {
        auto environment = this->environment();
        environment.runInBackground = std::move(runner);
        return std::make_unique<MobileLibrary>(std::move(environment), data() / "Lib" / "Local", false);
    }
    /// Opens "# Plan\n\nfirst", fills the disk and types `text`, whose save fails.
    Note typeOnAFullDisk(MobileLibrary& library, const QString& text) {
        const Note note = add(library, "# Plan\n\nfirst");
        EXPECT_TRUE(library.select(note.id));
        uitest::fillDisk(*library.repository());
        library.edit(text);
        scheduler_->advance(MobileLibrary::autosaveDelay);
        return note;
    }
    static void expectStatuses(const MobileLibrary& library, const QString& footer, const QString& list) {
        EXPECT_EQ(library.saveLabel().toStdString(), footer.toStdString());
        EXPECT_EQ(library.syncLabel().toStdString(), list.toStdString());
    }
};

TEST_F(SaveRetry, TheStatusesSayWhyAndARetrySavesWithoutInputOnceTheDiskHasRoom) {
    const auto gui = QThread::currentThread();
    struct Case {
        const char* name;
        bool threaded;
    } const cases[] = {{"work at once", false}, {"work on a thread", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(data() / "Lib");
        std::atomic<int> offThread = 0;
        std::atomic<int> onGui = 0;
        std::function<void(std::function<void()>)> runner;
        if (c.threaded) {
            runner = [&, gui](std::function<void()> work) {
                QThreadPool::globalInstance()->start([&, gui, work = std::move(work)] {
                    ++(QThread::currentThread() == gui ? onGui : offThread);
                    work();
                });
            };
        }
        const auto library = openWith(runner);
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        offThread = 0;  // the lists opening read
        const QString first = refused("# Plan\n\nfirst");
        const Note note = typeOnAFullDisk(*library, first);

        // The autosave failed: one alert, then the statuses carry it.
        EXPECT_EQ(library->errorMessage().toStdString(), retryFullDisk);
        library->setErrorMessage(QString());
        EXPECT_TRUE(library->dirty());
        expectStatuses(*library, retryNotSaved, retryNotSaved);

        // Tried again every few seconds and on the next edit; failing alike says nothing new.
        scheduler_->advance(MobileLibrary::saveRetryDelay);
        ASSERT_TRUE(runUntil([&] { return QThreadPool::globalInstance()->activeThreadCount() == 0; }));
        QCoreApplication::processEvents();
        const QString second = refused("# Plan\n\nsecond");
        library->edit(second);
        scheduler_->advance(MobileLibrary::autosaveDelay);
        ASSERT_TRUE(runUntil([&] { return QThreadPool::globalInstance()->activeThreadCount() == 0; }));
        QCoreApplication::processEvents();
        EXPECT_TRUE(library->errorMessage().isEmpty()) << library->errorMessage().toStdString();
        EXPECT_TRUE(library->dirty());
        expectStatuses(*library, retryNotSaved, retryNotSaved);
        EXPECT_EQ(library->repository()->note(note.id)->markdown, "# Plan\n\nfirst");

        // Room again: the next retry saves the latest text with no input.
        uitest::freeDisk(*library->repository());
        scheduler_->advance(MobileLibrary::saveRetryDelay);
        ASSERT_TRUE(runUntil([&] { return !library->dirty(); }));
        EXPECT_EQ(library->repository()->note(note.id)->markdown, second.toStdString());
        expectStatuses(*library, retrySaved, retrySaved);
        EXPECT_TRUE(library->errorMessage().isEmpty());
        EXPECT_EQ(library->allNotes().size(), 1u) << "no conflict copy";
        EXPECT_EQ(scheduler_->waiting(), 0u) << "nothing is left to retry";
        if (c.threaded) {
            EXPECT_EQ(offThread.load(), 3) << "each retry ran on a worker";
            EXPECT_EQ(onGui.load(), 0);
        }
        QThreadPool::globalInstance()->waitForDone();
    }
}

// A retry that is writing when the draft changes or a command saves: the
// two never write the note at once, and the newest text is what stays.
TEST_F(SaveRetry, ARetryAndTheSavesAroundItKeepTheNewestTextAndMakeNoConflictCopy) {
    struct Case {
        const char* name;
        // What happens while the retry waits for its thread, with the disk free again.
        std::function<void(MobileLibrary&, RetryHeldWork&)> meanwhile;
    };
    const QString newer = QStringLiteral("# Plan\n\nnewer");
    const Case cases[] = {
        {"an edit, then the retry lands", [&](MobileLibrary& library, RetryHeldWork& held) {
             library.edit(newer);
             held.runAll();
             QCoreApplication::processEvents();
             // The retry's text is saved; the newer edit follows as any edit does.
             EXPECT_TRUE(library.dirty());
             EXPECT_EQ(library.saveLabel(), QStringLiteral("Saving\u2026"));
             scheduler_->advance(MobileLibrary::autosaveDelay);
         }},
        {"an edit and a command's save first", [&](MobileLibrary& library, RetryHeldWork& held) {
             library.edit(newer);
             EXPECT_TRUE(library.flush());
             held.runAll();
             QCoreApplication::processEvents();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(data() / "Lib");
        RetryHeldWork held;
        const auto library = openWith([&held](std::function<void()> work) { held.hold(std::move(work)); });
        held.runAll();
        QCoreApplication::processEvents();
        const Note note = typeOnAFullDisk(*library, refused("# Plan\n\nfirst"));
        ASSERT_TRUE(library->dirty());
        uitest::freeDisk(*library->repository());
        scheduler_->advance(MobileLibrary::saveRetryDelay);
        ASSERT_EQ(held.waiting(), 1u);
        c.meanwhile(*library, held);
        EXPECT_FALSE(library->dirty());
        EXPECT_EQ(library->repository()->note(note.id)->markdown, newer.toStdString());
        EXPECT_EQ(library->selectedNote()->revision, library->repository()->note(note.id)->revision);
        EXPECT_EQ(library->allNotes().size(), 1u) << "no conflict copy";
        expectStatuses(*library, retrySaved, retrySaved);
    }
}

// The window's thread saves (a command, quitting) while a retry is writing
// off it: it waits for the retry, and each text is saved once, the newest
// last, with no conflict copy and nothing left to save or retry.
TEST_F(SaveRetry, TheWindowWaitingForARetryThatIsWritingSavesEachTextOnce) {
    const QString older = refused("# Plan\n\nolder");
    const QString newer = QStringLiteral("# Plan\n\nnewer");
    const struct Case {
        const char* name;
        bool editWhileWriting;
        std::function<bool(MobileLibrary&)> save;
        const QString& stored;
        int windowSaves;
    } cases[] = {
        {"a command's save", false, [](MobileLibrary& library) { return library.flush(); }, older, 0},
        {"an edit, then a command's save", true, [](MobileLibrary& library) { return library.flush(); }, newer, 1},
        {"an edit, then quitting", true, [](MobileLibrary& library) { return library.saveBeforeQuitting(); }, newer,
         1},
        {"an edit, then quitting without saving", true,
         [](MobileLibrary& library) {
             library.discardUnsavedChanges();
             return true;
         },
         older, 0},
    };
    const auto gui = QThread::currentThread();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(data() / "Lib");
        const auto library = openWith(
            [](std::function<void()> work) { QThreadPool::globalInstance()->start(std::move(work)); });
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        const Note note = typeOnAFullDisk(*library, older);
        library->setErrorMessage(QString());
        uitest::freeDisk(*library->repository());

        // The retry's write stops halfway until it is let go.
        std::binary_semaphore writing{0};
        std::binary_semaphore release{0};
        std::atomic<bool> hold = true;
        std::atomic<int> windowSaves = 0;
        std::atomic<int> workerSaves = 0;
        NoteRepositoryProbe::setFaultHook(*library->repository(), [&](std::string_view step) {
            const bool onWindow = QThread::currentThread() == gui;
            if (step == "save.write" && !onWindow && hold.exchange(false)) {
                writing.release();
                release.acquire();
            }
            if (step == "save.end") ++(onWindow ? windowSaves : workerSaves);
        });
        scheduler_->advance(MobileLibrary::saveRetryDelay);
        writing.acquire();
        if (c.editWhileWriting) library->edit(newer);
        std::thread releaser([&release] {
            QThread::msleep(20);
            release.release();
        });
        EXPECT_TRUE(c.save(*library));
        releaser.join();
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        NoteRepositoryProbe::setFaultHook(*library->repository(), {});

        EXPECT_FALSE(library->dirty());
        EXPECT_EQ(library->repository()->note(note.id)->markdown, c.stored.toStdString());
        EXPECT_EQ(library->selectedNote()->revision, library->repository()->note(note.id)->revision);
        EXPECT_EQ(library->repository()->allNotes(false).size(), 1u) << "no conflict copy";
        EXPECT_EQ(workerSaves.load(), 1);
        EXPECT_EQ(windowSaves.load(), c.windowSaves);
        EXPECT_TRUE(library->errorMessage().isEmpty()) << library->errorMessage().toStdString();
        expectStatuses(*library, retrySaved, retrySaved);
        EXPECT_EQ(scheduler_->waiting(), 0u) << "nothing is left to save or retry";
    }
}

TEST_F(SaveRetry, AProtectedDraftSealedByALockOnAFullDiskIsSavedByTheRetry) {
    const auto library = openEmpty();
    const Note note = protect(*library, add(*library, "# Secret\n\nbody"));
    ASSERT_TRUE(library->select(note.id));
    MobileLibraryProbe::setSessionKey(*library, note.id, keyOf(note));
    uitest::fillDisk(*library->repository());
    const QString words = refused("# Secret\n\nunsaved words");
    library->edit(words);
    library->lockAll();
    ASSERT_TRUE(library->isLocked());
    library->setErrorMessage(QString());
    expectStatuses(*library, retryNotSaved, retryNotSaved);

    uitest::freeDisk(*library->repository());
    scheduler_->advance(MobileLibrary::saveRetryDelay);
    EXPECT_FALSE(library->dirty());
    EXPECT_EQ(storedText(*library, note.id), words.toStdString());
    EXPECT_TRUE(library->errorMessage().isEmpty());
    expectStatuses(*library, retrySaved, retrySaved);
}

TEST_F(SaveRetry, QuittingWithoutSavingEndsTheRetries) {
    const auto library = openEmpty();
    typeOnAFullDisk(*library, refused("# Plan\n\nfirst"));
    ASSERT_EQ(scheduler_->waiting(), 1u);
    EXPECT_FALSE(library->saveBeforeQuitting());
    library->discardUnsavedChanges();
    EXPECT_EQ(scheduler_->waiting(), 0u);
    expectStatuses(*library, retrySaved, retrySaved);
}

// While the draft cannot be saved, a command that needs it saved first says
// why every time it is tried, and changes nothing; the app's own tries (the
// retry, the pause after typing, locking, coming back, the backup check) tell
// a cause once and leave it to the statuses.
TEST_F(SaveRetry, ACommandThatNeedsTheDraftSavedSaysWhyEveryTime) {
    const auto library = openEmpty();
    const Note other = add(*library, "# Other");
    const Note note = typeOnAFullDisk(*library, refused("# Plan\n\nfirst"));
    ASSERT_EQ(library->errorMessage().toStdString(), retryFullDisk);
    library->setErrorMessage(QString());

    YelkScenePhase phase;
    uitest::setScenePhase(phase, YelkScenePhase::active);
    YelkBackupDriver driver;
    driver.setLibrary(library.get());
    driver.setScenePhase(&phase);
    YelkBackupController* const backups = driver.running();
    ASSERT_NE(backups, nullptr);
    ASSERT_TRUE(runUntil([&] { return backups->loaded() && backups->hasErrorMessage() && !backups->busy(); }));
    EXPECT_TRUE(library->errorMessage().isEmpty()) << "the backup check told the cause again";

    const struct {
        const char* name;
        std::function<void()> command;
    } commands[] = {
        {"opening another note", [&] { EXPECT_FALSE(library->select(other.id)); }},
        {"a new note", [&] { EXPECT_FALSE(library->create()); }},
        {"another list", [&] { EXPECT_TRUE(library->chooseFilter(QStringLiteral("archive")).isEmpty()); }},
        {"pinning a note", [&] { library->toggleNoteFlag(other.id, MobileLibrary::NoteFlag::pinned); }},
        {"saving", [&] { EXPECT_FALSE(library->flush()); }},
        {"Back Up Now", [&] { backups->backUpNow(); }},
    };
    for (const auto& c : commands) {
        SCOPED_TRACE(c.name);
        for (int time = 1; time <= 2; ++time) {
            SCOPED_TRACE(time);
            c.command();
            EXPECT_EQ(library->errorMessage().toStdString(), fullDiskRefusal("Yelk didn\u2019t do that yet"));
            library->setErrorMessage(QString());
        }
    }
    EXPECT_EQ(library->selectedID(), note.id);
    library->refresh();
    EXPECT_EQ(library->allNotes().size(), 2u) << "no new note";
    EXPECT_TRUE(library->filter() == LibraryFilter::all());
    EXPECT_FALSE(library->repository()->note(other.id)->isPinned);
    EXPECT_TRUE(library->dirty());

    // The app's own tries after all that: no alert again.
    scheduler_->advance(MobileLibrary::saveRetryDelay);
    library->edit(refused("# Plan\n\nsecond"));
    scheduler_->advance(MobileLibrary::autosaveDelay);
    library->lockAll();
    library->resumeServices();
    EXPECT_TRUE(library->errorMessage().isEmpty()) << library->errorMessage().toStdString();
    expectStatuses(*library, retryNotSaved, retryNotSaved);
    driver.setLibrary(nullptr);
}

// A command that tells its outcome through its own completion says why the
// draft could not be saved in the storage's words, for a plain note and for
// a protected one that is unlocked alike, never that the note is locked.
TEST_F(SaveRetry, ACommandWithItsOwnCompletionSaysWhyTheDraftCouldNotBeSaved) {
    for (const bool sealed : {false, true}) {
        SCOPED_TRACE(sealed ? "a protected note" : "a plain note");
        std::filesystem::remove_all(data() / "Lib");
        const auto library = openEmpty();
        Note note = add(*library, "# Plan\n\nfirst");
        if (sealed) {
            note = protect(*library, note);
            MobileLibraryProbe::setSessionKey(*library, note.id, keyOf(note));
        }
        ASSERT_TRUE(library->select(note.id));
        const auto attachment = data() / "a.txt";
        files::writeAtomically(attachment, std::string_view("a"));
        uitest::fillDisk(*library->repository());
        const QString words = refused("# Plan\n\nfirst");
        library->edit(words);
        scheduler_->advance(MobileLibrary::autosaveDelay);
        library->setErrorMessage(QString());

        const struct {
            const char* notDone;
            std::function<void()> command;
        } commands[] = {
            {"The note wasn\u2019t exported", [&] { exportNote(*library, ImportExportService::Format::markdown); }},
            {"The file wasn\u2019t attached", [&] { insertAttachment(*library, attachment); }},
            {"The version wasn\u2019t shown", [&] { library->compareHistory(Uuid::random()); }},
            {"The version wasn\u2019t restored", [&] { library->restoreHistory(Uuid::random()); }},
            {"The link wasn\u2019t followed", [&] { library->linkTargets("Other"); }},
            {"The backup wasn\u2019t created", [&] { backup(*library); }},
            {"The protection wasn\u2019t removed", [&] { removeProtection(*library); }},
            {"The protection change wasn\u2019t settled", [&] {
                 await(*library, [&](auto done) { library->resolveProtection(note.id, "a", "b", std::move(done)); });
             }},
        };
        for (const auto& c : commands) {
            SCOPED_TRACE(c.notDone);
            // Once, in the app's words: never the storage's words about the library's file.
            EXPECT_EQ(errorOf(c.command), fullDiskRefusal(c.notDone));
            EXPECT_TRUE(library->errorMessage().isEmpty()) << "said twice";
        }
        // A restore says that it waits for the draft, why, and what to do.
        EXPECT_EQ(errorOf([&] { restore(*library, data() / "any.yelkbackup"); }),
                  "The backup wasn\u2019t restored, because the latest text of \u201CPlan\u201D isn\u2019t saved: the "
                  "disk is full. Free some space on the disk, then try again.");
        EXPECT_TRUE(library->dirty());
        EXPECT_EQ(library->draft(), words);
        EXPECT_EQ(library->selectedID(), note.id);
        expectStatuses(*library, retryNotSaved, retryNotSaved);
    }
}

TEST(SaveFailureWords, TheStatusNamesTheCauseTheStorageGives) {
    const struct {
        const char* name;
        std::function<void()> fail;
        const char* status;
    } cases[] = {
        {"a full disk", [] { throw db::DatabaseError("full", SQLITE_FULL); }, "Not saved: the disk is full"},
        {"a full disk under a file", [] { throw files::FileError("full", ENOSPC); }, "Not saved: the disk is full"},
        {"a read-only disk", [] { throw files::FileError("ro", EROFS); }, "Not saved: the disk is read-only"},
        {"a read-only folder", [] { throw db::DatabaseError("ro", SQLITE_READONLY); },
         "Not saved: the library\u2019s folder is read-only"},
        {"a damaged file", [] { throw db::DatabaseError("bad", SQLITE_CORRUPT); },
         "Not saved: the library\u2019s file is damaged"},
        {"no room for temporary files",
         [] { throw db::DatabaseError("full", SQLITE_FULL, 0, platform::StorageFailure::temporarySpaceFull); },
         "Not saved: the space for temporary files is full"},
        {"another program's hold", [] { throw db::DatabaseError("busy", SQLITE_BUSY); },
         "Not saved: another program is using the library\u2019s file"},
        {"a refusal in words", [] { throw YelkError::lockedNote(); },
         "Not saved. Unlock this note before continuing."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.fail();
            FAIL() << "nothing thrown";
        } catch (const std::exception& error) {
            EXPECT_EQ(MobileSaveFailure::status(error).toStdString(), c.status);
        }
    }
}

}  // namespace
}  // namespace yelk
