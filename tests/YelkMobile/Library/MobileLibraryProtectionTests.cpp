// Protection of the open note, unlock sessions with a password or a
// remembered key, locking everything and the automatic lock.

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>

#include "YelkMobile/ProtectedNoteFixture.hpp"
#include "Store/Probe.hpp"
#include "YelkCore/Store/YelkError.hpp"

namespace yelk {
namespace {

// Tests how the mobile library protects notes: protecting the open note with a password, unlocking
// it with the password or with a key remembered in the key store, locking every note at once, and
// locking automatically after a period without activity. Password and key-store operations end
// asynchronously, so each test starts one, may change the library while it runs, and then turns
// the Qt event loop with waitUntil until the completion or protectionBusy shows it ended. finish
// converts a completion's exception_ptr into its message, so expectations compare plain strings
// and an empty string means success. Probe helpers reach state the public interface hides, such as
// sessions, the sealed draft and the repository's restoring mode. The fixture's scheduler advances
// or sleeps the clock for the automatic lock.
constexpr const char* wrongPasswordMessage = "The password is incorrect or the protected data is damaged.";
constexpr const char* restoringMessage =
    "Yelk is restoring this library. Your edit has not been saved yet; try again when restoration finishes.";
constexpr const char* noKeyStoreMessage =
    "This desktop has no key store to remember passwords in. Use the note\u2019s password to unlock it next time.";

/// A key-store behaviour and the message it ends in.
struct KeyStoreCase {
    // Set on the fixture's key store before the operation runs.
    MemoryKeyStore::Behavior behavior;
    // Compared exactly with the operation's message or with errorMessage().
    std::string message;
};

// Adds helpers that drive asynchronous protection calls to their end on the GUI thread, so each
// test body reads as a sequence of calls and results.
class Protection : public uitest::ProtectedNoteFixture {
protected:
    /// Runs the event loop until `done` holds; fails the test after a long wait.
    static void waitUntil(const std::function<bool()>& done) {
        // Measures real time, not the scheduler's clock, so the bound holds even when the fake
        // clock is frozen.
        QElapsedTimer timer;
        timer.start();
        while (!done()) {
            // After 60 seconds the test fails instead of hanging on a completion that never
            // arrives; FAIL returns only from this helper, so the caller goes on with done() still
            // false.
            if (timer.elapsed() > 60'000) {
                FAIL() << "gave up waiting";
            }
            // Delivers queued events for up to 10 ms, which is how results posted from the worker
            // back to the GUI thread reach their callbacks.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            // The short sleep keeps the loop from spinning at full speed while the worker is still
            // deriving.
            if (!done()) QThread::msleep(2);
        }
    }
    /// Runs a password operation to its end and returns its message (empty on success).
    static std::string finish(const std::function<void(MobileLibrary::Completion)>& operation) {
        // Only the completion sets ended; if it ran before operation returned, the wait below ends
        // at once.
        bool ended = false;
        std::string message;
        // The callback captures these locals by reference, so finish must not return before ended
        // is true.
        operation([&](std::exception_ptr error) {
            ended = true;
            if (!error) return;
            // The error is rethrown only to read its text; any error that derives from
            // std::exception gives its what() message.
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& failure) {
                message = failure.what();
            }
        });
        waitUntil([&] { return ended; });
        return message;
    }
    // With remember left false, a successful unlock stores no key in the key store.
    std::string unlock(MobileLibrary& library, const QString& text, bool remember = false) {
        return finish([&](auto done) { library.unlock(text, remember, std::move(done)); });
    }
    /// A library with the protected note "# Secret\n\nbody" open and unlocked.
    std::pair<std::unique_ptr<MobileLibrary>, Note> openUnlocked() {
        auto library = openEmpty();
        const Note note = protect(*library, add(*library, "# Secret\n\nbody"));
        EXPECT_TRUE(library->select(note.id));
        // EXPECT rather than ASSERT, because a fatal assertion cannot return from a function that
        // yields a value.
        EXPECT_EQ(unlock(*library, password), "");
        EXPECT_FALSE(library->isLocked());
        return {std::move(library), note};
    }
    // Counts key-store entries under the encryption service name for this note id: 1 once a key is
    // remembered, 0 after it is forgotten or was never stored.
    std::size_t remembered(const Uuid& id) const {
        return keyStore_->count(EncryptionService::keyStoreService, id.string());
    }
};

TEST_F(Protection, ProtectLeavesTheNoteLockedAndThePasswordUnlocksIt) {
    const auto library = openEmpty();
    const Note note = add(*library, "# Diary\n\nfirst");
    ASSERT_TRUE(library->select(note.id));
    // The edit comes before protect, so protect starts from this draft rather than the stored
    // text.
    library->edit("# Diary\n\ntyped just before");

    // "short" has five characters, fewer than the eight required, so protect rejects it and the
    // note stays plain.
    EXPECT_EQ(finish([&](auto done) { library->protect("short", false, std::move(done)); }),
              "Use a password with at least eight characters.");
    EXPECT_FALSE(library->repository()->note(note.id)->isProtected());

    // The spy starts only now, so the count below reflects the successful protect alone.
    QSignalSpy locked(library.get(), &MobileLibrary::isLockedChanged);
    // Text typed while the key is derived is sealed too, not lost under the old text.
    EXPECT_EQ(finish([&](auto done) {
                  // The edit below runs after protect has returned but before its completion; the
                  // sealing must use this newer draft.
                  library->protect(password, false, std::move(done));
                  library->edit("# Diary\n\ntyped while deriving");
              }),
              "");
    const auto stored = library->repository()->note(note.id);
    ASSERT_TRUE(stored->isProtected());
    EXPECT_EQ(stored->encryption->rounds, EncryptionService::defaultRounds);
    // The stored record keeps no plain markdown once it is protected.
    EXPECT_EQ(stored->markdown, "");
    EXPECT_EQ(*library->selectedNote(), *stored);
    EXPECT_TRUE(library->isLocked());
    // A single isLockedChanged for the protect, with no extra toggles in between.
    EXPECT_EQ(locked.count(), 1);
    EXPECT_EQ(library->draft(), "");
    // remember was false, so nothing reaches the key store.
    EXPECT_EQ(remembered(note.id), 0u);

    // A wrong password leaves the note locked and reports the same text used for damaged data.
    EXPECT_EQ(unlock(*library, "wrong horse"), wrongPasswordMessage);
    EXPECT_TRUE(library->isLocked());
    // Captured so the test can check that a successful unlock raises the generation by exactly
    // one.
    const auto generation = library->generation();
    EXPECT_EQ(unlock(*library, password), "");
    EXPECT_FALSE(library->isLocked());
    // The unlocked draft is the text typed while the key was being derived, which proves it was
    // sealed.
    EXPECT_EQ(library->draft(), "# Diary\n\ntyped while deriving");
    EXPECT_EQ(library->generation(), generation + 1);
    // Protecting a note that is already protected fails with lockedMessage, even while that note
    // is unlocked.
    EXPECT_EQ(finish([&](auto done) { library->protect(password, false, std::move(done)); }), lockedMessage);
}

TEST_F(Protection, TheEventLoopKeepsTurningWhileAFullStrengthUnlockRuns) {
    const auto library = openEmpty();
    const Note note = add(*library, "# Diary");
    ASSERT_TRUE(library->select(note.id));
    ASSERT_EQ(finish([&](auto done) { library->protect(password, false, std::move(done)); }), "");
    // Confirms the derivation uses the full default rounds, so it takes long enough to overlap
    // many loop turns.
    ASSERT_EQ(library->selectedNote()->encryption->rounds, EncryptionService::defaultRounds);

    int ticks = 0;
    // A zero-interval timer fires about once per event-loop turn, so ticks counts how often the
    // GUI thread got to process events.
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(0);
    bool ended = false;
    int ticksWhenEnded = -1;
    QSignalSpy busy(library.get(), &MobileLibrary::protectionBusyChanged);
    // The completion records the tick count at the moment it runs, which the check below compares
    // with 10.
    library->unlock(password, false, [&](std::exception_ptr error) {
        EXPECT_FALSE(error);
        ended = true;
        ticksWhenEnded = ticks;
    });
    // The call returns before the derivation ends, with nothing applied yet.
    EXPECT_FALSE(ended);
    // The busy flag is raised synchronously, before unlock returns.
    EXPECT_TRUE(library->protectionBusy());
    EXPECT_TRUE(library->isLocked());
    waitUntil([&] { return ended; });
    // The GUI thread ran the timer again and again while the key was derived.
    EXPECT_GT(ticksWhenEnded, 10);
    EXPECT_FALSE(library->isLocked());
    EXPECT_FALSE(library->protectionBusy());
    // Exactly two changes: busy turned on at the start and turned off at the end.
    EXPECT_EQ(busy.count(), 2);
}

TEST_F(Protection, RememberedKeysUnlockAndFailWithTheirMessages) {
    const auto library = openEmpty();
    const Note note = add(*library, "# Diary\n\nbody");
    ASSERT_TRUE(library->select(note.id));
    // remember is true, so a successful protect stores one key for the note.
    ASSERT_EQ(finish([&](auto done) { library->protect(password, true, std::move(done)); }), "");
    EXPECT_EQ(remembered(note.id), 1u);
    EXPECT_TRUE(library->isLocked());

    // Cancelling and an unavailable key store end in the same message, and the note stays locked
    // in both cases.
    const KeyStoreCase failures[] = {
        {MemoryKeyStore::Behavior::cancel, "Unable to unlock with the desktop key store. Use your note password."},
        {MemoryKeyStore::Behavior::unavailable, "Unable to unlock with the desktop key store. Use your note password."},
    };
    for (const auto& [behavior, message] : failures) {
        // Cleared before each case, so errorMessage() shows only that case's outcome.
        library->setErrorMessage(QString());
        keyStore_->setBehavior(behavior);
        // unlockWithBiometrics takes no completion; it reports through errorMessage and ends when
        // protectionBusy drops.
        library->unlockWithBiometrics();
        waitUntil([&] { return !library->protectionBusy(); });
        EXPECT_EQ(library->errorMessage().toStdString(), message);
        EXPECT_TRUE(library->isLocked());
    }

    // Granting lets the remembered key open the note with no error message.
    keyStore_->setBehavior(MemoryKeyStore::Behavior::grant);
    library->setErrorMessage(QString());
    library->unlockWithBiometrics();
    waitUntil([&] { return !library->protectionBusy(); });
    EXPECT_TRUE(library->errorMessage().isEmpty());
    EXPECT_FALSE(library->isLocked());
    EXPECT_EQ(library->draft(), "# Diary\n\nbody");
    // The most recent prompt reason given to the key store is the unlock reason.
    EXPECT_EQ(keyStore_->reasons().back(), EncryptionService::unlockReason);
}

TEST_F(Protection, RememberingFailsAfterTheProtectionOrUnlockTookEffect) {
    const KeyStoreCase cases[] = {
        {MemoryKeyStore::Behavior::unavailable, noKeyStoreMessage},
        {MemoryKeyStore::Behavior::fail, "The unlock key could not be stored in the desktop key store (-25293)."},
    };
    for (const auto& [behavior, message] : cases) {
        SCOPED_TRACE(message);
        // Each case opens its own library under a new random path, so notes and keys do not carry
        // over between cases.
        const auto library = open({}, data() / "Lib" / Uuid::random().string(), false);
        const Note note = add(*library, "# Diary\n\nbody");
        ASSERT_TRUE(library->select(note.id));
        keyStore_->setBehavior(behavior);
        // The protect call returns the key-store message even though the protection itself
        // succeeded.
        EXPECT_EQ(finish([&](auto done) { library->protect(password, true, std::move(done)); }), message);
        EXPECT_TRUE(library->repository()->note(note.id)->isProtected());
        EXPECT_TRUE(library->isLocked());
        // The unlock also reports the key-store message, yet the note is unlocked and no key is
        // remembered.
        EXPECT_EQ(unlock(*library, password, true), message);
        EXPECT_FALSE(library->isLocked());
        EXPECT_EQ(remembered(note.id), 0u);

        // The screens hear that the note is unlocked all the same; a wrong
        // password is a failure that changed nothing.
        library->lockAll();
        // unlockFinished carries the message in argument 0 and whether the note ended unlocked in
        // argument 1.
        QSignalSpy unlocked(library.get(), &MobileLibrary::unlockFinished);
        // The wrong password goes first, so signal 0 is the failure and signal 1 is the success.
        library->unlockNote("wrong horse", true);
        waitUntil([&] { return unlocked.count() == 1; });
        library->unlockNote(password, true);
        waitUntil([&] { return unlocked.count() == 2; });
        EXPECT_EQ(unlocked[0][0].toString().toStdString(), wrongPasswordMessage);
        EXPECT_FALSE(unlocked[0][1].toBool());
        EXPECT_EQ(unlocked[1][0].toString().toStdString(), message);
        EXPECT_TRUE(unlocked[1][1].toBool());
        EXPECT_FALSE(library->isLocked());
        // Restores granting so the failing behaviour does not last beyond this case.
        keyStore_->setBehavior(MemoryKeyStore::Behavior::grant);
    }
}

TEST_F(Protection, AProtectionFinishingAfterItsNoteOrLibraryMovedOnProtectsNothing) {
    constexpr const char* noLongerOpen =
        "The note was not protected because it was no longer open when its password was ready. Open the note and "
        "protect it again.";
    // meanwhile runs after protect has returned and before its completion, changing what is open;
    // message is the completion's expected text.
    struct Case {
        const char* what;
        std::function<void(MobileLibrary&, const Note& diary, const Note& other)> meanwhile;
        const char* message;
    };
    const Case cases[] = {
        {"another note opened",
         [](MobileLibrary& library, const Note&, const Note& other) { library.select(other.id); }, noLongerOpen},
        {"the note closed, as its deletion on another device closes it",
         [](MobileLibrary& library, const Note&, const Note&) { MobileLibraryProbe::dropSelection(library); },
         noLongerOpen},
        {"the next save made a conflict copy",
         [](MobileLibrary& library, const Note& diary, const Note&) {
             // A local edit, then a different version of the same note saved directly to the
             // repository, which is the situation the case name calls a conflict copy.
             library.edit("# Diary\n\nmine");
             Note theirs = diary;
             theirs.markdown = "# Diary\n\ntheirs";
             library.repository()->save(theirs, true);
         },
         noLongerOpen},
        {"another library opened",
         [this](MobileLibrary& library, const Note&, const Note&) {
             // Gives the library a repository at another random path, so the protection's
             // completion finds a different store.
             MobileLibraryProbe::replaceRepository(library, data() / "Other" / Uuid::random().string());
         },
         "The note was not protected because another library was opened while its password was being set. Open the "
         "note and protect it again."},
    };
    for (const auto& [what, meanwhile, message] : cases) {
        SCOPED_TRACE(what);
        auto library = open({}, data() / "Lib" / Uuid::random().string(), false);
        const Note diary = add(*library, "# Diary\n\nbody");
        const Note other = add(*library, "# Other");
        ASSERT_TRUE(library->select(diary.id));
        // Saved so the original store can be read again after the library is gone.
        const auto root = library->repository()->root();
        EXPECT_EQ(finish([&](auto done) {
                      library->protect(password, true, std::move(done));
                      // Runs while the key is still being derived, before the completion checks
                      // what is open.
                      meanwhile(*library, diary, other);
                  }),
                  message);
        // Even with remember requested, no key is stored for a protection that did not happen.
        EXPECT_EQ(remembered(diary.id), 0u);
        EXPECT_FALSE(library->isLocked());
        // The library is destroyed before the store is read through a separate NoteRepository.
        library.reset();
        // Every note on disk, diary and other alike, must still be plain.
        for (const Note& note : NoteRepository(root).allNotes(true)) {
            EXPECT_FALSE(note.isProtected()) << note.title;
        }
    }
}

TEST_F(Protection, AnUnlockFinishingAfterEveryNoteWasLockedLeavesItLocked) {
    const auto library = openEmpty();
    const Note secret = protect(*library, add(*library, "# Secret\n\nbody"));
    // A remembered key is stored so the biometric part of this test has something to read.
    EncryptionService(keyStore_).rememberKey(keyOf(secret), secret.id);
    ASSERT_TRUE(library->select(secret.id));

    // The privacy cover, the automatic lock or the desktop's lock came while the key was derived.
    EXPECT_EQ(finish([&](auto done) {
                  library->unlock(password, false, std::move(done));
                  // lockAll runs while the password is still being checked, so the completion
                  // finds every note locked.
                  library->lockAll();
              }),
              "The note was not unlocked because Yelk locked every note while its password was being checked. "
              "Unlock it again.");
    EXPECT_TRUE(library->isLocked());
    // The late unlock created no session and put no text in the draft.
    EXPECT_EQ(MobileLibraryProbe::sessionCount(*library), 0u);
    EXPECT_EQ(library->draft(), "");

    // A remembered key read before the lock is dropped without a word.
    library->unlockWithBiometrics();
    // lockAll comes right after the key-store read began; the key that arrives afterwards is
    // discarded and no message is set.
    library->lockAll();
    waitUntil([&] { return !library->protectionBusy(); });
    EXPECT_TRUE(library->isLocked());
    EXPECT_TRUE(library->errorMessage().isEmpty());

    // Begun after the lock, an unlock works.
    EXPECT_EQ(unlock(*library, password), "");
    EXPECT_EQ(library->draft(), "# Secret\n\nbody");
}

TEST_F(Protection, RemoveProtectionNeedsAnUnlockedNoteAndForgetsItsKey) {
    const auto library = openEmpty();
    const Note note = protect(*library, add(*library, "# Secret\n\nbody"));
    EncryptionService(keyStore_).rememberKey(keyOf(note), note.id);
    ASSERT_TRUE(library->select(note.id));
    try {
        // Removing protection from a locked note throws YelkError with lockedMessage and leaves
        // the stored note protected.
        removeProtection(*library);
        ADD_FAILURE() << "a locked note lost its protection";
    } catch (const YelkError& error) {
        EXPECT_STREQ(error.what(), lockedMessage);
    }
    EXPECT_TRUE(library->repository()->note(note.id)->isProtected());

    ASSERT_EQ(unlock(*library, password), "");
    // Edited after unlocking, so the plain record written by removeProtection must contain this
    // draft.
    library->edit("# Secret\n\nbody, edited");
    removeProtection(*library);
    const auto stored = library->repository()->note(note.id);
    EXPECT_FALSE(stored->isProtected());
    EXPECT_EQ(stored->markdown, "# Secret\n\nbody, edited");
    EXPECT_EQ(*library->selectedNote(), *stored);
    EXPECT_EQ(library->draft(), "# Secret\n\nbody, edited");
    // The note's session is dropped because the note no longer has a key.
    EXPECT_FALSE(MobileLibraryProbe::hasSession(*library, note.id));
    EXPECT_FALSE(library->isLocked());
    // The remembered key is removed from the key store as well.
    EXPECT_EQ(remembered(note.id), 0u);
}

TEST_F(Protection, LockAllSealsADraftItCannotSaveAndAnUnlockBringsItBack) {
    auto [library, note] = openUnlocked();
    library->edit("# Secret\n\ntyped, never lost");
    auto& store = *library->repository();
    // The repository enters restoring mode, and saves fail with restoringMessage until the
    // replacement ends.
    ASSERT_TRUE(NoteRepositoryProbe::beginLibraryReplacement(store));
    const auto generation = library->generation();
    // lockAll cannot save, so it encrypts the draft with the session key into a sealed copy and
    // then drops the sessions.
    library->lockAll();
    EXPECT_EQ(library->errorMessage().toStdString(), restoringMessage);
    const auto& sealed = MobileLibraryProbe::sealedDraft(*library);
    ASSERT_TRUE(sealed);
    EXPECT_EQ(*library->selectedNote(), *sealed);
    // Decrypting the sealed record with the note's key gives back exactly the typed text.
    EXPECT_EQ(EncryptionService(keyStore_).markdown(*sealed->encryption, keyOf(note)), "# Secret\n\ntyped, never lost");
    EXPECT_EQ(library->draft(), "");
    // The draft stays dirty because the sealed copy has not been written yet.
    EXPECT_TRUE(library->dirty());
    EXPECT_TRUE(library->isLocked());
    EXPECT_EQ(MobileLibraryProbe::sessionCount(*library), 0u);
    EXPECT_EQ(library->generation(), generation + 1);
    // A second lock keeps the sealed copy it already has.
    library->lockAll();
    EXPECT_EQ(*library->selectedNote(), *MobileLibraryProbe::sealedDraft(*library));
    NoteRepositoryProbe::endLibraryReplacement(store);

    // After restoration ends, unlocking puts the sealed text back into the draft, clears the
    // sealed copy and leaves the draft dirty.
    EXPECT_EQ(unlock(*library, password), "");
    EXPECT_EQ(library->draft(), "# Secret\n\ntyped, never lost");
    EXPECT_FALSE(MobileLibraryProbe::sealedDraft(*library));
    EXPECT_TRUE(library->dirty());
    library->edit("# Secret\n\ntyped, never lost, and more");
    // The flush now succeeds and stores the further edit encrypted.
    ASSERT_TRUE(library->flush());
    EXPECT_EQ(storedText(*library, note.id), "# Secret\n\ntyped, never lost, and more");
    // No redirect is left pending after the flush.
    EXPECT_FALSE(library->pendingRedirect());
}

TEST_F(Protection, ASealedDraftIsSavedUnchangedWithoutAKey) {
    auto [library, note] = openUnlocked();
    library->edit("# Secret\n\nsealed then saved");
    ASSERT_TRUE(NoteRepositoryProbe::beginLibraryReplacement(*library->repository()));
    library->lockAll();
    NoteRepositoryProbe::endLibraryReplacement(*library->repository());
    ASSERT_TRUE(library->isLocked());
    // With no session and no key, flush writes the sealed record as it is, clearing both the dirty
    // flag and the sealed copy.
    ASSERT_TRUE(library->flush());
    EXPECT_FALSE(library->dirty());
    EXPECT_FALSE(MobileLibraryProbe::sealedDraft(*library));
    // storedText reads back the text that was sealed, so nothing was lost by saving without a key.
    EXPECT_EQ(storedText(*library, note.id), "# Secret\n\nsealed then saved");
    EXPECT_EQ(*library->selectedNote(), *library->repository()->note(note.id));
}

TEST_F(Protection, LockAllChangesNothingWhenNeitherSavingNorSealingWorks) {
    auto [library, note] = openUnlocked();
    library->edit("# Secret\n\nunsaved");
    // A session whose key no longer opens the note: both the save and the sealing fail.
    MobileLibraryProbe::setSessionKey(*library, note.id, SymmetricKey::random());
    const auto generation = library->generation();
    library->lockAll();
    // lockAll reports the wrong-password message and keeps everything as it was: the session, the
    // unlocked state, the draft and the generation.
    EXPECT_EQ(library->errorMessage().toStdString(), wrongPasswordMessage);
    EXPECT_EQ(MobileLibraryProbe::sessionCount(*library), 1u);
    EXPECT_FALSE(library->isLocked());
    EXPECT_EQ(library->draft(), "# Secret\n\nunsaved");
    EXPECT_FALSE(MobileLibraryProbe::sealedDraft(*library));
    EXPECT_EQ(library->generation(), generation);
    EXPECT_EQ(scheduler_->waiting(), 2u);  // the automatic lock still runs, and so does the save's retry
}

TEST_F(Protection, LockAllKeepsAPlainDraftThatCannotBeSaved) {
    auto [library, secret] = openUnlocked();
    // A plain note is added and opened while the protected note's session is still open.
    const Note plain = add(*library, "# Plain");
    ASSERT_TRUE(library->select(plain.id));
    library->edit("# Plain\n\nunsaved");
    ASSERT_TRUE(NoteRepositoryProbe::beginLibraryReplacement(*library->repository()));
    // The plain draft cannot be saved while the library is being restored, so lockAll keeps it in
    // memory and drops only the sessions.
    library->lockAll();
    EXPECT_EQ(library->draft(), "# Plain\n\nunsaved");
    EXPECT_TRUE(library->dirty());
    EXPECT_EQ(*library->selectedNote(), plain);
    EXPECT_EQ(MobileLibraryProbe::sessionCount(*library), 0u);
    NoteRepositoryProbe::endLibraryReplacement(*library->repository());
    // After the replacement ends, opening the protected note shows it locked because its session
    // was dropped.
    ASSERT_TRUE(library->select(secret.id));
    EXPECT_TRUE(library->isLocked());
    // The plain draft was stored when the selection moved away from it.
    EXPECT_EQ(library->repository()->note(plain.id)->markdown, "# Plain\n\nunsaved");
}

TEST_F(Protection, TheAutomaticLockFollowsTheLastActivity) {
    auto [library, note] = openUnlocked();
    // One second short of the delay, so the note is still unlocked.
    scheduler_->advance(MobileLibrary::automaticLockDelay - 1);
    EXPECT_FALSE(library->isLocked());
    // The edit counts as activity and restarts the countdown.
    library->edit("# Secret\n\nstill here");
    scheduler_->advance(MobileLibrary::automaticLockDelay - 1);
    EXPECT_FALSE(library->isLocked());
    // The edit was saved by the time the second wait ended.
    EXPECT_EQ(storedText(*library, note.id), "# Secret\n\nstill here");
    // Counting from the edit, (delay − 1) + 1.5 = delay + 0.5, which passes the deadline, so the
    // note locks.
    scheduler_->advance(1.5);
    EXPECT_TRUE(library->isLocked());
    EXPECT_EQ(library->draft(), "");
    // No timers remain after the lock.
    EXPECT_EQ(scheduler_->waiting(), 0u);

    // Opening a note while nothing is unlocked starts no timer.
    const Note plain = add(*library, "# Plain");
    ASSERT_TRUE(library->select(plain.id));
    // Selecting a note creates no automatic-lock timer while nothing is unlocked.
    EXPECT_EQ(scheduler_->waiting(), 0u);
}

TEST_F(Protection, AMachineThatSleptPastTheDeadlineLocksWhenTheAppIsBack) {
    auto [library, note] = openUnlocked();
    // sleep moves the clock without delivering timers, as happens when a machine sleeps.
    scheduler_->sleep(MobileLibrary::automaticLockDelay - 10);
    // On activation the library checks the deadline itself: delay − 10 has not reached it.
    library->appBecameActive();
    EXPECT_FALSE(library->isLocked());
    // After another 3600 seconds the deadline is long past, so the next activation locks at once
    // and cancels the timer.
    scheduler_->sleep(3600);  // the timer has not been delivered yet
    library->appBecameActive();
    EXPECT_TRUE(library->isLocked());
    EXPECT_EQ(scheduler_->waiting(), 0u);
}

TEST_F(Protection, ARememberedKeyArrivingLateIsDropped) {
    struct Case {
        const char* what;
        std::function<void(MobileLibrary&, const Note& secret, const Note& other)> meanwhile;
    };
    const Case cases[] = {
        {"another note opened",
         [](MobileLibrary& library, const Note&, const Note& other) { library.select(other.id); }},
        {"unlocked with the password",
         [this](MobileLibrary& library, const Note&, const Note&) { EXPECT_EQ(unlock(library, password), ""); }},
        {"note deleted",
         [](MobileLibrary& library, const Note& secret, const Note&) {
             Note gone = *library.repository()->note(secret.id);
             gone.isDeleted = true;
             library.repository()->save(gone, false);
         }},
        {"every note locked", [](MobileLibrary& library, const Note&, const Note&) { library.lockAll(); }},
    };
    for (const auto& [what, meanwhile] : cases) {
        const auto library = open({}, data() / "Lib" / Uuid::random().string(), false);
        const Note secret = protect(*library, add(*library, "# Secret\n\nbody"));
        const Note other = add(*library, "# Other");
        EncryptionService(keyStore_).rememberKey(keyOf(secret), secret.id);
        ASSERT_TRUE(library->select(secret.id));
        // Records what a biometric unlock captures when it starts: the selected note, the store
        // mark and the lock generation.
        const auto expected = *library->selectedNote();
        const auto store = library->storeMark();
        const auto locks = library->lockGeneration();
        // The change happens before the remembered key is delivered through finishBiometricUnlock.
        meanwhile(*library, secret, other);
        const auto generation = library->generation();
        const auto selected = library->selectedNote();
        // Each late key is refused with false and leaves the generation, the selection and the
        // error message unchanged.
        EXPECT_FALSE(library->finishBiometricUnlock(keyOf(secret), expected, store, locks)) << what;
        EXPECT_EQ(library->generation(), generation) << what;
        EXPECT_EQ(library->selectedNote(), selected) << what;
        EXPECT_TRUE(library->errorMessage().isEmpty()) << what;
    }

    // A library opened since, even at the same address, is another store.
    const auto library = openEmpty();
    const Note secret = protect(*library, add(*library, "# Secret"));
    ASSERT_TRUE(library->select(secret.id));
    auto store = library->storeMark();
    // Raising the epoch makes the mark look like it came from an earlier opening of the store, so
    // the key is refused and the note stays locked.
    ++store.epoch;
    EXPECT_FALSE(library->finishBiometricUnlock(keyOf(secret), secret, store, library->lockGeneration()));
    EXPECT_TRUE(library->isLocked());

    // Through the worker: the prompt ends after another note was opened.
    EncryptionService(keyStore_).rememberKey(keyOf(secret), secret.id);
    const Note other = add(*library, "# Other");
    library->unlockWithBiometrics();
    // The other note is selected while the key-store read is still running.
    ASSERT_TRUE(library->select(other.id));
    waitUntil([&] { return !library->protectionBusy(); });
    // The late key opened no session for the secret note and set no message.
    EXPECT_FALSE(MobileLibraryProbe::hasSession(*library, secret.id));
    EXPECT_TRUE(library->errorMessage().isEmpty());
}

TEST_F(Protection, ARememberedKeyForANoteWhoseProtectionChangedIsRefused) {
    const auto library = openEmpty();
    const Note secret = protect(*library, add(*library, "# Secret\n\nbody"));
    const SymmetricKey oldKey = keyOf(secret);
    EncryptionService(keyStore_).rememberKey(oldKey, secret.id);
    ASSERT_TRUE(library->select(secret.id));
    const auto expected = *library->selectedNote();
    const auto store = library->storeMark();
    // Meanwhile the note got a new password (as another device would give it).
    EncryptionService(keyStore_, EncryptionService::minimumRounds)
        .removeProtection(secret, oldKey, *library->repository());
    protect(*library, *library->repository()->note(secret.id));
    try {
        // In this case the refusal throws a YelkError instead of returning false, because the note
        // itself is still the one selected.
        library->finishBiometricUnlock(oldKey, expected, store, library->lockGeneration());
        ADD_FAILURE() << "a key for the old protection was applied";
    } catch (const YelkError& error) {
        EXPECT_STREQ(error.what(),
                     "This note changed protection while you were unlocking it. Retry using its current password.");
    }
    EXPECT_TRUE(library->isLocked());

    // The same through the worker ends in the alert (the key store still
    // holds the old key, as when the change came from another device).
    EncryptionService(keyStore_).rememberKey(oldKey, secret.id);
    library->unlockWithBiometrics();
    waitUntil([&] { return !library->protectionBusy(); });
    // Through unlockWithBiometrics the same refusal appears as errorMessage, and the note stays
    // locked.
    EXPECT_EQ(library->errorMessage().toStdString(),
              "This note changed protection while you were unlocking it. Retry using its current password.");
    EXPECT_TRUE(library->isLocked());
}

TEST_F(Protection, APasswordUnlockFinishingAfterAnotherNoteOpenedIsDropped) {
    const auto library = openEmpty();
    const Note secret = protect(*library, add(*library, "# Secret\n\nbody"));
    const Note other = add(*library, "# Other");
    ASSERT_TRUE(library->select(secret.id));
    bool ended = false;
    library->unlock(password, false, [&](std::exception_ptr error) {
        // A dropped result still completes without an error.
        EXPECT_FALSE(error);
        ended = true;
    });
    // Selecting another note while the derivation runs makes its result stale.
    ASSERT_TRUE(library->select(other.id));
    waitUntil([&] { return ended; });
    // No session was created and the draft shows the other note.
    EXPECT_EQ(MobileLibraryProbe::sessionCount(*library), 0u);
    EXPECT_EQ(library->draft(), "# Other");
}

TEST_F(Protection, AControllerGoneBeforeItsUnlockEndsIsLeftAlone) {
    auto library = openEmpty();
    const Note secret = protect(*library, add(*library, "# Secret\n\nbody"));
    ASSERT_TRUE(library->select(secret.id));
    bool ended = false;
    // The completion would set ended, but it must never run once the library is gone.
    library->unlock(password, false, [&](std::exception_ptr) { ended = true; });
    library.reset();  // waits for the derivation; its result has no one to go to
    // Delivers anything the worker might have queued for the destroyed library.
    QCoreApplication::processEvents();
    EXPECT_FALSE(ended);
}

}  // namespace
}  // namespace yelk
