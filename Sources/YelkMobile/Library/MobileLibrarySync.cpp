// Sync control: switching sync on and off, resuming, Sync Now, protection
// changes from another device, and moving to another account's library.
// Everything runs on the main thread; work that waits for a coordinator
// holds the controller weakly and gives up when `cloudRevision` moved meanwhile.

#include <QPointer>
#include <utility>

#include "Library/MobileLibrary.hpp"
#include "Library/MobileMainExecutor.hpp"
#include "Platform/AppFolders.hpp"
#include "Platform/Text.hpp"
#include "YelkCore/Store/LibraryAccountScope.hpp"
#include "YelkCore/Store/YelkError.hpp"

namespace yelk {

namespace {

constexpr const char* saveBeforeStartMessage = "Save the current draft before starting sync.";
constexpr const char* saveBeforeSwitchMessage = "Save this draft before switching sync libraries.";
constexpr const char* signedOutMessage = "Signed out of sync. This account\u2019s library stays on this device.";
constexpr const char* resolveUnavailableMessage =
    "Save this draft and enable sync before resolving its protection change.";

// Calls `done` only when it holds a callable, so callers may pass an empty std::function.
void run(const std::function<void()>& done) {
    if (done) done();
}

// The folder name of a library root, as a file URL's last component names it.
std::string folderName(const std::filesystem::path& root) {
    // A trailing separator survives lexically_normal as an empty filename, so the parent is used
    // then: "/data/Notes/" and "/data/Notes" both give "Notes".
    auto path = root.lexically_normal();
    return (path.has_filename() ? path : path.parent_path()).filename().string();
}

}  // namespace

// A cloud factory in the environment wins. Otherwise the standard environment is used, with the
// main executor and a downloads folder under the private temporary folder.
cloud::CloudEnvironment MobileLibrary::cloudEnvironment() const {
    if (environment_.cloud) return environment_.cloud();
    return cloud::CloudEnvironment::standard(MobileMainExecutor::shared(),
                                             platform::AppFolders::privateTemporary() / "YelkCloudDownloads");
}

// Three signals, because the sync and save labels are both read from this status (see
// `syncLabel`).
void MobileLibrary::setSyncStatus(SyncCoordinator::Status status) {
    if (syncStatus_ != status) {
        syncStatus_ = std::move(status);
        emit syncStatusChanged();
        emit syncLabelChanged();
        emit saveLabelChanged();
    }
}

void MobileLibrary::showCoordinatorStatus(const SyncCoordinator::Status& status) {
    // Changes from other devices arrive only on request while push is down,
    // so the library is not shown as up to date.
    if (pushUnavailable_ && status.kind() == SyncCoordinator::Status::Kind::synced) {
        // `pushRegistered` compares against this exact status to know that it may put back the
        // coordinator's own status.
        return setSyncStatus(SyncCoordinator::Status::failed(pushUnavailableMessage));
    }
    setSyncStatus(status);
}

// Ignored while sync is off. Once set, the flag turns every later synced status into this failure
// until `pushRegistered` clears it.
void MobileLibrary::pushRegistrationFailed() {
    if (!cloudEnabled_) return;
    pushUnavailable_ = true;
    setSyncStatus(SyncCoordinator::Status::failed(pushUnavailableMessage));
}

void MobileLibrary::pushRegistered() {
    // std::exchange clears the flag and returns its old value, so nothing more happens unless it
    // was set.
    if (!std::exchange(pushUnavailable_, false)) return;
    // The coordinator's status comes back only while the push message is still shown, so a
    // different failure set meanwhile is kept.
    if (sync_ && syncStatus_ == SyncCoordinator::Status::failed(pushUnavailableMessage)) {
        setSyncStatus(sync_->status());
    }
}

void MobileLibrary::retryPushRegistration() {
    if (pushUnavailable_ && cloudEnabled_) emit remoteNotificationsRequested();
}

void MobileLibrary::setCloudEnabledState(bool enabled) {
    if (cloudEnabled_ != enabled) {
        cloudEnabled_ = enabled;
        emit cloudEnabledChanged();
    }
}

void MobileLibrary::setPendingProtectionIssues(std::vector<SyncCoordinator::ProtectionIssue> issues) {
    if (pendingProtectionIssues_ != issues) {
        pendingProtectionIssues_ = std::move(issues);
        emit pendingProtectionIssuesChanged();
    }
}

// Without a coordinator, `then` runs at once.
void MobileLibrary::retire(std::unique_ptr<SyncCoordinator> coordinator, std::function<void()> then) {
    if (!coordinator) return run(then);
    // The coordinator calls back from inside itself, so it is let go only
    // after that call has returned.
    // Its store stays open until then, even when the controller is gone.
    auto held = std::make_shared<std::unique_ptr<SyncCoordinator>>(std::move(coordinator));
    (*held)->stop([held, store = repository_, then = std::move(then)] {
        // Posting delays the release until the stop callback has returned. The coordinator is
        // reset before the store, so the store it uses outlives it.
        MobileMainExecutor::shared()->post([held, store]() mutable {
            held->reset();
            store.reset();
        });
        // `then` runs inside the stop callback, before the posted release.
        run(then);
    });
}

// --- Switching on and off --------------------------------------------------------------

void MobileLibrary::toggleCloud(bool enabled, std::function<void()> done) {
    const Uuid ticket = Uuid::random();
    // Each toggle takes a new ticket. A callback left over from an earlier toggle, or from an
    // account switch, finds `cloudRevision_` changed and only runs `done`; switching off and on
    // quickly leaves only the second toggle to act.
    cloudRevision_ = ticket;
    // Under testing the state is always off, and the preference is not written.
    setCloudEnabledState(enabled && !testing_);
    if (!testing_) environment_.preferences.setValue(QStringLiteral("mobileCloudEnabled"), cloudEnabled_);
    QPointer<MobileLibrary> self(this);
    // The old coordinator, if there is one, is stopped first; the new one is built only after that
    // stop has finished.
    retire(std::move(sync_), [self, ticket, done = std::move(done)] {
        if (!self || self->cloudRevision_ != ticket) return run(done);
        self->pushUnavailable_ = false;
        self->setPendingProtectionIssues({});
        if (!self->cloudEnabled_) {
            self->setSyncStatus(SyncCoordinator::Status::disabled());
            return run(done);
        }
        const QString container = self->cloudContainer();
        if (container.isEmpty() || container.contains(QStringLiteral("$(")) || !self->repository_) {
            self->setSyncStatus(SyncCoordinator::Status::failed(cloudUnavailableMessage));
            return run(done);
        }
        // A draft that cannot be saved blocks the start and is shown as the status.
        if (!self->autosave()) {
            self->setSyncStatus(SyncCoordinator::Status::failed(saveBeforeStartMessage));
            return run(done);
        }
        self->sync_ = std::make_unique<SyncCoordinator>(*self->repository_, container.toStdString(),
                                                        self->cloudEnvironment(), self->environment_.clock,
                                                        self->environment_.keyStore);
        // The issues are read once here; later changes arrive through `onProtectionIssuesChange`.
        self->setPendingProtectionIssues(self->sync_->pendingProtectionIssues());
        self->installCallbacks(*self->sync_);
        emit self->remoteNotificationsRequested();
        self->sync_->start(std::move(done));
    });
}

void MobileLibrary::installCallbacks(SyncCoordinator& coordinator) {
    QPointer<MobileLibrary> self(this);
    SyncCoordinator* const mine = &coordinator;
    // A retired coordinator can still call back until its stop ends. Comparing `sync_` with its
    // address drops those calls.
    const auto current = [self, mine] { return self && self->sync_.get() == mine; };
    coordinator.onProtectionIssuesChange = [self, current](const std::vector<SyncCoordinator::ProtectionIssue>& issues) {
        if (current()) self->setPendingProtectionIssues(issues);
    };
    coordinator.onStatus = [self, current](const SyncCoordinator::Status& status) {
        if (current()) self->showCoordinatorStatus(status);
    };
    // Fetched records wait while the open note has unsaved edits that a save
    // cannot keep, and while a restore replaces the library.
    coordinator.onWillApplyRemote = [self] { return self && !self->operations_.blocksWindow() && self->autosave(); };
    // The slow part of resolving a protection change runs on the operations' worker.
    coordinator.offload = [self](std::function<void()> work, std::function<void(std::exception_ptr)> then) {
        // With the library gone, `then` gets an error and the work never runs.
        if (!self) return then(std::make_exception_ptr(YelkError::unavailable(resolveUnavailableMessage)));
        self->operations_.offload([work = std::move(work)](MobileProgress&) { work(); }, std::move(then));
    };
    // Stores, per account, the current library's folder name. `switchCloudAccount` reads it back
    // under the same key to reopen that folder.
    coordinator.onAccountReady = [self](const std::string& identity) {
        if (!self) return;
        self->environment_.preferences.setValue(
            QStringLiteral("mobileCloudScope-") + QString::fromStdString(LibraryAccountScope::account(identity)),
            QString::fromStdString(folderName(self->root_)));
        self->publishCaptureDestination();
    };
    coordinator.onConflictCopy = [self](const Uuid& oldID, const Note& copy) {
        if (self) self->followConflictCopy(oldID, copy);
    };
    coordinator.onChange = [self] {
        if (self) self->receivedRemoteChanges();
    };
    // The switch is posted rather than run inline because it retires this very coordinator; the
    // check that it is still current is repeated when the post runs.
    coordinator.onAccountChange = [self, mine](const std::optional<std::string>& identity) {
        MobileMainExecutor::shared()->post([self, mine, identity] {
            if (self && self->sync_.get() == mine) self->switchCloudAccount(identity, mine, {});
        });
    };
}

// The autosave result is ignored here. When sync should run but does not, it is restarted and
// capture follows it; otherwise push is retried and capture runs now.
void MobileLibrary::resumeServices(std::function<void()> done) {
    autosave();
    QPointer<MobileLibrary> self(this);
    auto capture = [self, done = std::move(done)] {
        if (self) self->captureSharedItems();
        run(done);
    };
    if (cloudEnabled_ && (!sync_ || !sync_->isRunning())) return toggleCloud(true, std::move(capture));
    retryPushRegistration();
    capture();
}

void MobileLibrary::syncNow() {
    // The user's command: a draft that cannot be saved says why.
    if (flush()) syncNow(std::function<void()>());
}

void MobileLibrary::setCloudEnabled(bool enabled) {
    // Starting needs the draft saved; the user's switch says why it cannot.
    if (enabled) flush();
    toggleCloud(enabled);
}

// The quiet form: `done` still runs when the draft cannot be saved or when sync is off.
void MobileLibrary::syncNow(std::function<void()> done) {
    if (!autosave()) return run(done);
    // A missing or stopped coordinator is restarted through `toggleCloud` instead of being asked
    // to sync.
    if ((!sync_ || !sync_->isRunning()) && cloudEnabled_) return toggleCloud(true, std::move(done));
    if (!sync_) return run(done);
    retryPushRegistration();
    sync_->syncNow(std::move(done));
}

// --- What the coordinator reports -----------------------------------------------------

void MobileLibrary::followConflictCopy(const Uuid& oldID, const Note& copy) {
    // The key follows the conflict copy even when the open note stays as it is, so the copy opens
    // unlocked; the old id keeps its session too.
    if (const auto key = sessionKey(oldID)) setSession(copy.id, *key);
    // The open note follows only when it is the old one and has no unsaved edits.
    if (selectedID_ != oldID || dirty_) return;
    setSelectedID(copy.id);
    setSelectedNote(copy);
    try {
        setDraft(QString::fromStdString(source(copy)));
    } catch (const std::exception&) {
        // Text that cannot be read leaves an empty draft rather than the old note's text.
        setDraft(QString());
    }
    setPendingRedirect(NoteRedirect{oldID, copy.id});
}

void MobileLibrary::receivedRemoteChanges() {
    refresh();
    // The list is always refreshed, but the open note is reloaded only when it has no unsaved
    // edits.
    if (dirty_ || !selectedID_ || !repository_) return;
    std::optional<Note> stored;
    try {
        stored = repository_->note(*selectedID_);
    } catch (const std::exception& error) {
        return report(error);
    }
    // A note that is gone or deleted closes the editor.
    if (!stored || stored->isDeleted) {
        setSelectedID(std::nullopt);
        setSelectedNote(std::nullopt);
        setDraft(QString());
        return;
    }
    setSelectedNote(*stored);
    try {
        setDraft(QString::fromStdString(source(*stored)));
    } catch (const std::exception& error) {
        // When the note's text cannot be read, its session ends, so it shows as locked.
        removeSession(stored->id);
        setDraft(QString());
        report(error);
    }
    updateLocked();
}

void MobileLibrary::resolveProtection(const Uuid& noteID, std::string localPassword, std::string remotePassword,
                                      Completion done) {
    if (const auto failed = saveForCompletion("The protection change wasn\u2019t settled")) return done(failed);
    if (!sync_) {
        return done(std::make_exception_ptr(YelkError::unavailable(resolveUnavailableMessage)));
    }
    if (!operations_.begin({QString::fromUtf8(resolvingLabel), noteID})) {
        return done(std::make_exception_ptr(YelkError::unavailable(MobileOperations::busyMessage)));
    }
    // The note is locked before the coordinator starts: its session is ended and its draft
    // emptied, so no plain text stays on screen while protection is rewritten.
    removeSession(noteID);
    if (selectedID_ == noteID && selectedNote_ && selectedNote_->isProtected()) setDraft(QString());
    advanceGeneration();
    updateLocked();
    // The coordinator hands its slow part (both key derivations, the
    // re-sealing of the note's files, the key store) to `offload` below.
    QPointer<MobileLibrary> self(this);
    sync_->resolveProtection(noteID, std::move(localPassword), std::move(remotePassword),
                             [self, done = std::move(done)](std::exception_ptr error) {
                                 // With the library gone, `done` gets the error directly and no
                                 // operation is finished.
                                 if (!self) return done(error);
                                 if (!error) self->receivedRemoteChanges();
                                 // `finish` runs with or without an error, so the operation ends
                                 // on failure too.
                                 self->operations_.finish(done, error);
                             });
}

// --- Account changes --------------------------------------------------------------------

void MobileLibrary::switchCloudAccount(const std::optional<std::string>& identity, SyncCoordinator* coordinator,
                                       std::function<void()> done) {
    // Only the current coordinator, and only while sync is on, can start a switch.
    if (!cloudEnabled_ || sync_.get() != coordinator) return run(done);
    // The current ticket is reused, not renewed, so a toggle made during the retire cancels the
    // switch.
    const Uuid ticket = cloudRevision_;
    QPointer<MobileLibrary> self(this);
    retire(std::move(sync_), [self, ticket, identity, done = std::move(done)] {
        if (!self || self->cloudRevision_ != ticket || !self->cloudEnabled_) return run(done);
        auto& library = *self;
        if (!library.autosave()) {
            library.setSyncStatus(SyncCoordinator::Status::failed(saveBeforeSwitchMessage));
            return run(done);
        }
        // Every session ends before another library is opened.
        library.lockAll();
        // Signing out keeps the library that is open and shows a status.
        if (!identity) {
            library.setSyncStatus(SyncCoordinator::Status::failed(signedOutMessage));
            return run(done);
        }
        const auto accountScope = LibraryAccountScope::account(*identity);
        const auto remembered =
            library.environment_.preferences.text(QStringLiteral("mobileCloudScope-") + QString::fromStdString(accountScope));
        std::optional<std::string> previous;
        if (library.repository_) {
            try {
                if (const auto stored = library.repository_->metadata("cloud-account")) {
                    // The stored bytes are read as sanitized UTF-8; a failed read counts as no
                    // previous account.
                    previous = text::sanitizedUtf8(
                        std::string_view(reinterpret_cast<const char*>(stored->data()), stored->size()));
                }
            } catch (const std::exception&) {
                previous.reset();
            }
        }
        std::string destination = LibraryAccountScope::destination(folderName(library.root_), previous, *identity);
        // A valid folder remembered for this account overrides the computed destination, so an
        // account always returns to the folder it used before.
        if (remembered && LibraryAccountScope::isValid(remembered->toStdString())) {
            destination = remembered->toStdString();
        }
        std::shared_ptr<NoteRepository> next;
        try {
            // The store is opened exclusively. If that fails, the error is reported and the old
            // store stays, with sync already retired.
            next = library.heardStore(std::make_unique<NoteRepository>(
                library.baseRoot_ / destination, library.environment_.clock, LibraryOpenLock::Access::exclusive));
        } catch (const std::exception& error) {
            library.report(error);
            return run(done);
        }
        library.root_ = next->root();
        // The old store's damage handler is cleared before it is replaced, so it reports nothing
        // more.
        if (library.repository_) library.repository_->onDamage({});
        library.repository_ = std::move(next);
        // The damage state starts over from the new store's damaged records before it is watched.
        library.damage_.opened(library.repository_->openingReport().damagedRecords);
        emit library.repositoryChanged();
        library.watchDamage();
        library.environment_.preferences.setValue(QStringLiteral("mobileLibraryScope"),
                                                  QString::fromStdString(destination));
        // The open note, draft, dirty flag, redirect, filter and query belonged to the old
        // library, so each is reset.
        library.setSelectedID(std::nullopt);
        library.setSelectedNote(std::nullopt);
        library.setDraft(QString());
        library.setDirty(false);
        library.setPendingRedirect(std::nullopt);
        if (!(library.filter_ == LibraryFilter::all())) {
            library.filter_ = LibraryFilter::all();
            emit library.filterChanged();
        }
        library.setQuery(QString());
        library.publishCaptureDestination();
        library.refresh();
        auto capture = [self, done] {
            if (self) self->captureSharedItems();
            run(done);
        };
        // `toggleCloud` takes a new ticket and starts sync on the new store; capture runs after
        // it.
        if (library.cloudEnabled_) return library.toggleCloud(true, std::move(capture));
        capture();
    });
}

}  // namespace yelk
