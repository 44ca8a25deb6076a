// Protection of the open note, unlock sessions and the automatic lock.
// Protecting and removing protection are library operations (key derivation
// and the sealing or opening of the note's files on the operations' worker);
// unlocking and key-store calls run on the key worker. What they return is
// applied on the GUI thread only while it still fits the open note.

#include <QPointer>

#include "Library/MobileLibrary.hpp"
#include "YelkCore/Store/YelkError.hpp"

namespace yelk {

namespace {

constexpr const char* protectionChangedMessage =
    "This note changed protection while you were unlocking it. Retry using its current password.";
constexpr const char* libraryChangedMessage =
    "The note was not protected because another library was opened while its password was being set. Open the "
    "note and protect it again.";
constexpr const char* noteChangedMessage =
    "The note was not protected because it was no longer open when its password was ready. Open the note and "
    "protect it again.";
constexpr const char* lockedAgainMessage =
    "The note was not unlocked because Yelk locked every note while its password was being checked. Unlock it again.";

QString messageOf(const std::exception_ptr& error) { return MobileOperations::messageOf(error); }

/// Whether a password operation that ended with `error` took effect.
bool tookEffect(const std::exception_ptr& error) {
    if (!error) return true;
    try {
        std::rethrow_exception(error);
    } catch (const MobileLibrary::KeyNotRemembered&) {
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

// --- Sessions ------------------------------------------------------------------------------

std::optional<SymmetricKey> MobileLibrary::sessionKey(const std::optional<Uuid>& id) const {
    if (!id) return std::nullopt;
    const auto session = sessions_.find(*id);
    if (session == sessions_.end()) return std::nullopt;
    return session->second;
}

void MobileLibrary::setSession(const Uuid& id, const SymmetricKey& key) {
    sessions_.insert_or_assign(id, key);
    updateLocked();
}

void MobileLibrary::removeSession(const Uuid& id) {
    sessions_.erase(id);  // the key's bytes are wiped as it goes
    updateLocked();
}

void MobileLibrary::updateLocked() {
    const bool locked = isLocked();
    if (locked_ != locked) {
        locked_ = locked;
        emit isLockedChanged();
    }
}

// --- The automatic lock ----------------------------------------------------------------------

void MobileLibrary::activity() {
    if (inactivityTask_) {
        inactivityTask_->cancel();
    }
    lockDeadline_.reset();
    if (sessions_.empty()) {
        return;
    }
    // The deadline is kept on the scheduler's clock, which counts through
    // suspend, so `appBecameActive` can tell that it passed while asleep.
    lockDeadline_ = environment_.scheduler->now() + automaticLockDelay;
    inactivityTask_ = environment_.scheduler->schedule(automaticLockDelay, [library = QPointer<MobileLibrary>(this)] {
        if (library) {
            library->lockAll();
        }
    });
}

void MobileLibrary::appBecameActive() {
    if (lockDeadline_ && !sessions_.empty() && environment_.scheduler->now() >= *lockDeadline_) {
        lockAll();
    }
}

void MobileLibrary::lockAll() {
    // Locking goes ahead whether or not the draft saves, so its save tells a
    // cause once, as the app's own saves do.
    const bool saved = autosave();
    if (!saved && dirty_ && selectedNote_ && selectedNote_->isProtected()) {
        if (!sealedDraft_) {
            // Keep the unsaved text sealed under the note's key before the key goes.
            try {
                const auto key = sessionKey(selectedID_);
                if (!key) throw YelkError::lockedNote();
                sealedDraft_ = encryption_.updating(*selectedNote_, draft_.toStdString(), *key);
            } catch (const std::exception& error) {
                report(error);
                return;
            }
        }
        setSelectedNote(*sealedDraft_);
    }
    endAllSessions();
    if (selectedNote_ && selectedNote_->isProtected()) {
        setDraft(QString());
    }
    advanceGeneration();
}

void MobileLibrary::endAllSessions() {
    sessions_.clear();  // the keys' bytes are wiped as they go
    ++lockGeneration_;
    updateLocked();
    if (inactivityTask_) {
        inactivityTask_->cancel();
    }
    lockDeadline_.reset();
}

// --- Background key work -------------------------------------------------------------------

template <typename T>
void MobileLibrary::runKeyWork(std::function<T()> work, std::function<void(T&&)> done,
                               std::function<void(std::exception_ptr)> failed) {
    if (keyWorkRunning_++ == 0) emit protectionBusyChanged();
    const auto finished = [this] {
        if (--keyWorkRunning_ == 0) emit protectionBusyChanged();
    };
    keyWorker_->run<T>(
        this, std::move(work),
        [finished, done = std::move(done)](T&& result) {
            finished();
            done(std::move(result));
        },
        [finished, failed = std::move(failed)](std::exception_ptr error) {
            finished();
            failed(error);
        });
}

void MobileLibrary::rememberInBackground(const SymmetricKey& key, const Uuid& noteID, Completion done) {
    runKeyWork<bool>(
        [service = encryption_, key, noteID] {
            service.rememberKey(key, noteID);
            return true;
        },
        [done](bool&&) { done(nullptr); },
        // The operation has taken effect by now; the screen is told so.
        [done](std::exception_ptr error) {
            done(std::make_exception_ptr(KeyNotRemembered(messageOf(error).toStdString())));
        });
}

std::optional<Note> MobileLibrary::unlockTarget(const Note& expected, const StoreMark& store, quint64 locks) const {
    if (!repository_ || storeMark() != store || lockGeneration_ != locks) return std::nullopt;
    if (selectedID_ != expected.id || !selectedNote_ || selectedNote_->id != expected.id) return std::nullopt;
    if (sessions_.contains(expected.id)) return std::nullopt;
    auto stored = repository_->note(expected.id);
    if (!stored || stored->isDeleted) return std::nullopt;
    if (SyncCoordinator::ProtectionIssue::detect(expected, *stored)) {
        throw YelkError::unavailable(protectionChangedMessage);
    }
    return stored;
}

// --- Protecting ------------------------------------------------------------------------------

void MobileLibrary::protect(const QString& password, bool remember, Completion done) {
    // Damage met says what is damaged and the way back.
    done = [this, library = QPointer<MobileLibrary>(this), done](std::exception_ptr error) {
        done(library ? tellingDamage(error, StoppedByDamage::protecting) : error);
    };
    if (!flush() || !repository_ || !selectedNote_) {
        done(nullptr);
        return;
    }
    if (selectedNote_->isProtected()) {
        done(std::make_exception_ptr(YelkError::lockedNote()));
        return;
    }
    const Uuid noteID = selectedNote_->id;
    const StoreMark store = storeMark();
    if (!operations_.begin({QString::fromUtf8(protectingLabel), noteID})) {
        done(std::make_exception_ptr(YelkError::unavailable(MobileOperations::busyMessage)));
        return;
    }
    auto secret = std::make_shared<MobilePassword>(password);
    // Only the envelope's parameters and key are made first; the text is
    // sealed after that, so edits typed meanwhile are protected too.
    operations_.step<EncryptionService::Protection>(
        [service = encryption_, secret](MobileProgress&) { return service.protect(std::string(), secret->text()); },
        [this, noteID, store, remember, done](EncryptionService::Protection&& protection) {
            // Why the note the user meant is no longer the one open, if it is not.
            const auto movedOn = [&]() -> const char* {
                if (!repository_ || storeMark() != store) return libraryChangedMessage;
                if (!stillOpen(store, noteID)) return noteChangedMessage;
                return nullptr;
            };
            if (const char* why = movedOn()) throw YelkError::unavailable(why);
            if (!flush()) {
                operations_.finish(done);  // the failed save shows its own message
                return;
            }
            // The save may have turned the draft into a conflict copy, which is open now.
            if (const char* why = movedOn()) throw YelkError::unavailable(why);
            sealProtected(*selectedNote_, std::move(protection), remember, std::move(done));
        },
        done);
}

void MobileLibrary::sealProtected(const Note& note, EncryptionService::Protection protection, bool remember,
                                  Completion done) {
    const StoreMark store = storeMark();
    auto key = std::make_shared<SymmetricKey>(protection.key);
    operations_.step<bool>(
        [service = encryption_, note, protection = std::move(protection), repository = repository_](
            MobileProgress& progress) {
            progress.measureBytes(protectionChangeBytes(*repository, note.id));
            service.protect(note, protection, *repository);
            return true;
        },
        [this, noteID = note.id, store, remember, key, done](bool&&) {
            // The note is protected in its library; the open note follows while it is that one.
            if (stillOpen(store, noteID)) {
                setSelectedNote(repository_->note(noteID));
                // A newly protected note is locked at once.
                setDraft(QString());
            }
            removeSession(noteID);
            if (stillOpen(store)) refresh();
            operations_.finish({});
            if (remember) {
                rememberInBackground(*key, noteID, done);
            } else {
                done(nullptr);
            }
        },
        done);
}

std::uint64_t MobileLibrary::protectionChangeBytes(const NoteRepository& store, const Uuid& noteID) {
    std::uint64_t bytes = 0;
    try {
        for (const auto& attachment : store.attachments(noteID)) bytes += MobileProgress::bytesOf(store.assetURL(attachment));
    } catch (const std::exception&) {
        // Without a measure the busy state still shows.
    }
    // Each attachment file is read, and as a rule also the copy of it that
    // the note's history keeps.
    return 2 * bytes;
}

// --- Unlocking -------------------------------------------------------------------------------

void MobileLibrary::unlock(const QString& password, bool remember, Completion done) {
    if (!selectedNote_ || !selectedNote_->isProtected()) {
        done(nullptr);
        return;
    }
    // After a failed lock the open note is the sealed draft, which this opens.
    const Note expected = *selectedNote_;
    const StoreMark store = storeMark();
    const quint64 locks = lockGeneration_;
    auto secret = std::make_shared<MobilePassword>(password);
    runKeyWork<SymmetricKey>(
        [service = encryption_, envelope = *expected.encryption, secret] {
            return service.unlock(envelope, secret->text()).key;
        },
        [this, expected, store, locks, remember, done](SymmetricKey&& key) {
            try {
                if (lockGeneration_ != locks) throw YelkError::unavailable(lockedAgainMessage);
                if (!unlockTarget(expected, store, locks)) {
                    done(nullptr);
                    return;
                }
                // The open note may have been sealed again meanwhile; it must still be under the same key.
                if (SyncCoordinator::ProtectionIssue::detect(expected, *selectedNote_)) {
                    throw YelkError::unavailable(protectionChangedMessage);
                }
                const std::string text = encryption_.markdown(*selectedNote_->encryption, key);
                sealedDraft_.reset();
                setSession(expected.id, key);
                setDraft(QString::fromStdString(selectedNote_->resolvedAssetReferences(text)));
                keepBroughtBackTitle(text);
            } catch (...) {
                done(std::current_exception());
                return;
            }
            activity();
            advanceGeneration();
            if (remember) {
                rememberInBackground(key, expected.id, done);
            } else {
                done(nullptr);
            }
        },
        done);
}

void MobileLibrary::unlockWithBiometrics() {
    if (!repository_ || !selectedNote_ || !selectedNote_->isProtected()) {
        return;
    }
    const Note expected = *selectedNote_;
    const StoreMark store = storeMark();
    const quint64 locks = lockGeneration_;
    runKeyWork<SymmetricKey>(
        [service = encryption_, noteID = expected.id] { return service.rememberedKey(noteID); },
        [this, expected, store, locks](SymmetricKey&& key) {
            try {
                finishBiometricUnlock(key, expected, store, locks);
            } catch (const std::exception& error) {
                report(error);
            }
        },
        [this](std::exception_ptr error) { setErrorMessage(messageOf(error)); });
}

bool MobileLibrary::finishBiometricUnlock(const SymmetricKey& key, const Note& expectedNote,
                                          const StoreMark& expectedStore, quint64 expectedLocks) {
    const auto stored = unlockTarget(expectedNote, expectedStore, expectedLocks);
    if (!stored) {
        return false;
    }
    const Note chosen = sealedDraft_ && sealedDraft_->id == stored->id ? *sealedDraft_ : *stored;
    if (!chosen.isProtected()) {
        return false;
    }
    const std::string text = encryption_.markdown(*chosen.encryption, key);
    setSelectedNote(chosen);
    setDraft(QString::fromStdString(chosen.resolvedAssetReferences(text)));
    sealedDraft_.reset();
    setSession(stored->id, key);
    keepBroughtBackTitle(text);
    activity();
    advanceGeneration();
    return true;
}

void MobileLibrary::keepBroughtBackTitle(const std::string& markdown) {
    if (!selectedNote_) return;
    const auto titled = UnsavedChanges::broughtBackText(selectedNote_->title, markdown);
    // An edit like the user's: sealed again by the save, in the clear nowhere.
    if (titled) edit(QString::fromStdString(selectedNote_->resolvedAssetReferences(*titled)));
}

// --- Removing protection ---------------------------------------------------------------------

void MobileLibrary::removeProtection(Completion done) {
    if (const auto failed = saveForCompletion("The protection wasn\u2019t removed")) return done(failed);
    if (!repository_ || !selectedNote_ || !sessionKey(selectedID_)) {
        return done(std::make_exception_ptr(YelkError::lockedNote()));
    }
    const Note note = *selectedNote_;
    if (!operations_.begin({QString::fromUtf8(unprotectingLabel), note.id})) {
        return done(std::make_exception_ptr(YelkError::unavailable(MobileOperations::busyMessage)));
    }
    const StoreMark store = storeMark();
    const quint64 locks = lockGeneration_;
    operations_.step<bool>(
        [service = encryption_, note, key = *sessionKey(note.id), repository = repository_](MobileProgress& progress) {
            progress.measureBytes(protectionChangeBytes(*repository, note.id));
            service.removeProtection(note, key, *repository);
            return true;
        },
        [this, noteID = note.id, store, locks, done](bool&&) {
            if (stillOpen(store)) {
                removeSession(noteID);
                if (stillOpen(store, noteID)) {
                    setSelectedNote(repository_->note(noteID));
                    // A lock meanwhile emptied the draft; the note's text is plain now.
                    if (lockGeneration_ != locks && selectedNote_) setDraft(QString::fromStdString(source(*selectedNote_)));
                }
                refresh();
            }
            operations_.finish(done);
        },
        done);
}

// --- Entry points for screens ------------------------------------------------------------------

void MobileLibrary::protectNote(const QString& password, bool remember) {
    protect(password, remember, [library = QPointer<MobileLibrary>(this)](std::exception_ptr error) {
        if (library) emit library->protectFinished(messageOf(error), tookEffect(error));
    });
}

void MobileLibrary::unlockNote(const QString& password, bool remember) {
    unlock(password, remember, [library = QPointer<MobileLibrary>(this)](std::exception_ptr error) {
        if (library) emit library->unlockFinished(messageOf(error), tookEffect(error));
    });
}

void MobileLibrary::removeNoteProtection() {
    removeProtection([library = QPointer<MobileLibrary>(this)](std::exception_ptr error) {
        if (library && error) library->setErrorMessage(messageOf(error));
    });
}

}  // namespace yelk
