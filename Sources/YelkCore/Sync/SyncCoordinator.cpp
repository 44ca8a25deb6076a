// The coordinator's life cycle: construction, start with its account check,
// syncNow, stop, the status with its closing rule, event dispatch and the
// sentences of errors.
#include "YelkCore/Sync/SyncCoordinator.hpp"

#include "Platform/AppFolders.hpp"
#include "Platform/Cloud/CloudError.hpp"
#include "Platform/Files.hpp"
#include "Platform/Log.hpp"
#include "Platform/Text.hpp"

namespace yelk {

namespace {

// Merges several lambdas into one callable, so the std::visit in handleEvent picks a handler for
// each event type by overload resolution.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
// Lets Overloaded{...} take its base types from the lambdas it is built from.
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

/// A decoder's message for the log, without the piece of the input the
/// JSON parser quotes ("last read: ..."), which may be a note's text.
std::string decoderDetail(const std::exception& error) {
    std::string detail = error.what();
    // Cuts the message at the first "; last read:" and drops everything after it; a message
    // without that marker comes back whole.
    if (auto quoted = detail.find("; last read:"); quoted != std::string::npos) detail.erase(quoted);
    return detail;
}

void finish(const SyncCoordinator::Done& done) {
    // An empty callback is allowed and is skipped, so callers can pass along a Done that was never
    // given.
    if (done) done();
}

/// Asks to sign in, naming the setting file the device's account is read from.
std::string signInMessage(const std::filesystem::path& accountFile) {
    return "Sign in to sync: name your account in " + platform::AppFolders::shown(accountFile) +
           ", then choose Sync now.";
}
constexpr const char* heldBackMessage =
    "A remote change needs attention. Resolve protection changes in Settings, then retry sync.";
constexpr const char* unreadableDataMessage = "Some of this library\u2019s data cannot be read. The details are in the log.";

}  // namespace

// --- Status ----------------------------------------------------------------------

std::string SyncCoordinator::Status::label() const {
    // For example, a pending status with a count of 3 reads "3 changes pending", and a failed
    // status shows its stored message as it stands.
    switch (kind_) {
        case Kind::pending:
            return std::to_string(count_) + " changes pending";
        case Kind::synced:
            return "Up to date on the server";
        case Kind::failed:
            return message_;
        case Kind::disabled:
            return "Saved on this device";
        case Kind::syncing:
            return "Syncing with the server\u2026";
        case Kind::accountChanged:
            return "Sync account changed";
    }
    // Reached only for a value outside the listed kinds, which gets an empty label.
    return {};
}

std::string SyncCoordinator::userMessage(const std::exception_ptr& error) {
    try {
        // Rethrowing lets the catch clauses sort the error by type. A CloudError's own message
        // wins, and otherwise its code picks the sentence: 4 reads as offline, and an unlisted
        // code such as 7 gives "Sync failed (7). Retry when ready.".
        std::rethrow_exception(error);
    } catch (const cloud::CloudError& cloudError) {
        if (!cloudError.userMessage().empty()) return cloudError.userMessage();
        switch (cloudError.codeValue()) {
            case 3:
            case 4:
                return "Offline. Your changes will sync when connected.";
            case 5:
            case 8:
            case 10:
                return "Sync is not configured for this build.";
            case 9:
                return "Sign in to the sync server to resume syncing.";
            case 25:
                return "The sync server is full. Your changes are saved on this device.";
            default:
                return "Sync failed (" + std::to_string(cloudError.codeValue()) + "). Retry when ready.";
        }
    } catch (const std::exception& other) {
        return plainMessage(other);
    } catch (...) {
        return "An unexpected error stopped sync.";
    }
}

std::string SyncCoordinator::plainMessage(const std::exception& error) {
    // Only decoding errors are replaced. Their detail goes to the log without the quoted input,
    // and the user sees one general sentence instead.
    if (!dynamic_cast<const json::DecodingError*>(&error)) return error.what();
    platform::log::detail("sync", "stored data does not decode: " + decoderDetail(error));
    return unreadableDataMessage;
}

void SyncCoordinator::refuseUndecodable(const json::DecodingError& error, const std::string& recordName) {
    platform::log::detail("sync", "the synced record \"" + recordName + "\" does not decode: " + decoderDetail(error));
    // The record name and the trimmed detail go to the log only; the thrown error carries a fixed
    // sentence that names no content.
    throw YelkError::unavailable("A synced record holds content that Yelk cannot read.");
}

// --- Construction ----------------------------------------------------------------

SyncCoordinator::SyncCoordinator(NoteRepository& repository, std::string containerIdentifier,
                                 cloud::CloudEnvironment environment, std::shared_ptr<Clock> clock,
                                 std::shared_ptr<KeyStore> keyStore)
    : repository_(repository),
      containerIdentifier_(containerIdentifier),
      container_(std::move(containerIdentifier), environment),
      clock_(std::move(clock)),
      encryption_(keyStore ? EncryptionService(std::move(keyStore)) : EncryptionService()),
      callbacks_(environment.callbacks) {
    try {
        // Payload files left by an earlier run are removed before anything else. A failure here is
        // swallowed and leaves the folder for the next start.
        files::removeRecursively(repository_.root() / uploadsFolder);
    } catch (...) {
        // Leftover payload files are removed at the next start.
    }
    // Restores the issue list from metadata so it is known before any sync runs.
    loadProtectionIssues();
}

void SyncCoordinator::loadProtectionIssues() {
    try {
        pendingProtectionIssues_.clear();
        if (auto stored = repository_.metadata("sync-protection-issues")) {
            pendingProtectionIssues_ = decodedList<ProtectionIssue>(json::parse(*stored));
        }
    } catch (...) {
        // A list that fails to parse or decode ends up empty rather than partly filled.
        pendingProtectionIssues_.clear();
    }
}

// Actions registered through whenCommitted while the body runs are held back until the transaction
// succeeds. If the body throws, they are dropped and never run.
void SyncCoordinator::inOneTransaction(const std::function<void()>& body) {
    std::vector<std::function<void()>> committed;
    whenCommitted_ = &committed;
    try {
        repository_.inOneTransaction(body);
    } catch (...) {
        whenCommitted_ = nullptr;
        // The list in memory may hold issues whose writing was rolled back.
        auto shown = pendingProtectionIssues_;
        // The list is reread from the store after the rollback, and the handler is told only when
        // the reread list differs from the one held before.
        loadProtectionIssues();
        if (shown != pendingProtectionIssues_ && onProtectionIssuesChange) onProtectionIssuesChange(pendingProtectionIssues_);
        throw;
    }
    whenCommitted_ = nullptr;
    // whenCommitted_ is cleared before the actions run, so an action that calls whenCommitted runs
    // its own action at once.
    for (const auto& action : committed) action();
}

void SyncCoordinator::whenCommitted(std::function<void()> action) {
    if (whenCommitted_) {
        whenCommitted_->push_back(std::move(action));
    } else {
        // Outside inOneTransaction there is nothing to wait for, so the action runs immediately.
        action();
    }
}

SyncCoordinator::~SyncCoordinator() {
    // life_ goes first, so any callback guarded by it that runs during or after the engine's reset
    // finds it expired and does nothing.
    life_.reset();
    engine_.reset();
}

// --- Helpers ---------------------------------------------------------------------

void SyncCoordinator::setStatus(Status status) {
    status_ = std::move(status);
    // Every status set is reported, even one equal to the last.
    if (onStatus) onStatus(status_);
}

void SyncCoordinator::fail(const std::exception_ptr& error) {
    // After stop() the disabled status stays, and later failures are not shown.
    if (!stopped_) setStatus(Status::failed(userMessage(error)));
}

// Any exception from the body becomes a failed status; the return value tells the caller whether
// to go on.
bool SyncCoordinator::attempt(const std::function<void()>& body) {
    try {
        body();
        return true;
    } catch (...) {
        fail(std::current_exception());
        return false;
    }
}

std::function<void()> SyncCoordinator::guarded(std::function<void()> then) {
    // Holds only a weak pointer to life_, so a callback that arrives after the coordinator is
    // destroyed does nothing.
    return [life = std::weak_ptr<Life>(life_), then = std::move(then)] {
        if (life.lock()) then();
    };
}

cloud::RecordID SyncCoordinator::recordID(const std::string& recordName) const {
    // Every record name is placed in the one zone zoneID_.
    return cloud::RecordID{recordName, zoneID_};
}

// Without a handler, remote changes are applied; with one, its answer decides.
bool SyncCoordinator::willApplyRemote() const { return !onWillApplyRemote || onWillApplyRemote(); }

// --- start -----------------------------------------------------------------------

void SyncCoordinator::start(Done done) {
    // Cleared first, so a start after stop() can reach syncNow.
    stopped_ = false;
    done = tracked(std::move(done));
    container_.accountStatus(guarded<cloud::AccountStatus>([this, done](cloud::Result<cloud::AccountStatus> result) {
        if (!result.succeeded()) {
            fail(result.error());
            return finish(done);
        }
        // An account that is not there asks to sign in even after a stop():
        // that is what the user must do, whoever stopped.
        if (result.value() != cloud::AccountStatus::available) {
            setStatus(Status::failed(signInMessage(container_.accountFile())));
            return finish(done);
        }
        // A stop during the account check ends the start here and leaves the status alone.
        if (stopped_) return finish(done);
        container_.userRecordID(guarded<cloud::RecordID>([this, done](cloud::Result<cloud::RecordID> user) {
            if (!user.succeeded()) {
                fail(user.error());
                return finish(done);
            }
            if (stopped_) return finish(done);
            const std::string identity = user.value().recordName;
            // Set only when the body runs to its end. An account change or a thrown error leaves
            // it false, and sync does not go on.
            bool proceed = false;
            attempt([&] {
                if (auto stored = repository_.metadata("cloud-account")) {
                    // The stored identity is compared as sanitized UTF-8 text. A mismatch stops
                    // sync, shows accountChanged and reports the new identity without storing it.
                    if (text::sanitizedUtf8(std::string_view(reinterpret_cast<const char*>(stored->data()), stored->size())) != identity) {
                        stopped_ = true;
                        setStatus(Status::accountChanged());
                        if (onAccountChange) onAccountChange(identity);
                        return;
                    }
                }
                identity_ = identity;
                // The first start records the identity; every later start compares against it.
                repository_.setMetadata("cloud-account", Data(identity.begin(), identity.end()));
                migrateLegacyDeferredAttachments();
                if (onAccountReady) onAccountReady(identity);
                // finishStart creates the engine, and without one syncNow returns at once.
                finishStart();
                proceed = true;
            });
            if (!proceed) return finish(done);
            // done is handed on, so it fires once at the end of the sync rather than at the end of
            // start.
            syncNow(done);
        }));
    }));
}

void SyncCoordinator::finishStart() {
    std::optional<cloud::SyncEngine::State::Serialization> state;
    // The engine resumes from its saved state when there is one; otherwise it is built without a
    // state.
    if (auto stored = repository_.metadata(NoteRepository::syncStateKey)) state = cloud::SyncEngine::State::Serialization::decode(*stored);
    cloud::SyncEngine::Configuration configuration{container_.privateCloudDatabase(), std::move(state), this};
    engine_ = std::make_unique<cloud::SyncEngine>(std::move(configuration));
    // A zone save is queued at every start, so the zone is asked for before any record is sent.
    engine_->state().add({cloud::PendingDatabaseChange::saveZone(cloud::RecordZone{zoneID_})});
    schedulePending();
}

// --- syncNow ---------------------------------------------------------------------

void SyncCoordinator::syncNow(Done done) {
    // Without an engine, or after a stop, done is called at once and nothing else happens.
    if (!engine_ || stopped_) return finish(done);
    // While this runs, the end of its fetch leaves the status to the send that follows.
    ++syncNowRunning_;
    // The counter is decremented only while the coordinator is still alive, and done is called
    // either way.
    done = tracked(Done([this, life = std::weak_ptr<Life>(life_), done = std::move(done)] {
        if (life.lock()) --syncNowRunning_;
        finish(done);
    }));
    setStatus(Status::syncing());
    // The order is: retry the held-back incoming records, fetch, schedule local changes, then
    // send. An error at any step shows as failed and ends with done.
    retryDeferredIncoming([this, done](std::exception_ptr error) {
        if (error) {
            fail(error);
            return finish(done);
        }
        if (stopped_ || !engine_) return finish(done);
        engine_->fetchChanges([this, done, life = std::weak_ptr<Life>(life_)](std::exception_ptr error) {
            // Once the coordinator is gone, nothing more is done in this callback.
            if (!life.lock()) return;
            if (error) {
                fail(error);
                return finish(done);
            }
            // A fetch that went through clears the message of a page that was refused earlier.
            unappliedPage_.reset();
            if (stopped_ || !engine_) return finish(done);
            // Scheduling after the fetch puts the local changes queued so far into the send that
            // follows.
            if (!attempt([&] { schedulePending(); })) return finish(done);
            engine_->sendChanges([this, done, life = std::weak_ptr<Life>(life_)](std::exception_ptr error) {
                if (!life.lock()) return;
                if (error) {
                    fail(error);
                } else {
                    // Only a send that went through settles the status by the closing rule.
                    closingStatus();
                }
                finish(done);
            });
        });
    });
}

void SyncCoordinator::closingStatus() {
    // The closing rule, in order: a refused page, then held-back incoming records, then a failure
    // already shown, then the pending count, then synced.
    std::vector<PendingChange> queue;
    std::set<std::string> heldBack;
    if (!attempt([&] {
            queue = repository_.pendingChanges();
            heldBack = deferredIncomingNames();
        })) {
        // If the store cannot be read, attempt has already shown the failure.
        return;
    }
    if (unappliedPage_) {
        // Records of a refused page wait for the next fetch; nothing is up to date.
        setStatus(Status::failed(*unappliedPage_));
    } else if (!heldBack.empty()) {
        // The error kept for the held-back records is shown when there is one; otherwise the
        // general sentence is used.
        setStatus(Status::failed(deferredError_.value_or(heldBackMessage)));
    } else if (status_.kind() == Status::Kind::failed) {
        // A failure stays until a fetch, a send or syncNow() moves on.
    } else if (!queue.empty()) {
        setStatus(Status::pending(static_cast<std::int64_t>(queue.size())));
    } else {
        // The time comes from the injected clock.
        setStatus(Status::synced(clock_->now()));
    }
}

// --- stop and local changes --------------------------------------------------------

void SyncCoordinator::stop(Done done) {
    // Set before anything else, so events and callbacks that arrive during cancellation are
    // ignored.
    stopped_ = true;
    auto finishStop = [this, done] {
        std::vector<std::string> names;
        // Names are collected before the cleanups run, so the loop does not walk uploadURLs_ while
        // cleanupUpload is called for its entries.
        for (const auto& entry : uploadURLs_) names.push_back(entry.first);
        for (const auto& name : names) cleanupUpload(name);
        inflight_.clear();
        setStatus(Status::disabled());
        // An operation still waiting for an answer ends when the answer comes.
        if (operations_ > 0) {
            // done waits in stopWaiters_ for operationEnded; an empty done is not kept.
            if (done) stopWaiters_.push_back(done);
            return;
        }
        finish(done);
    };
    // Without an engine there is nothing to cancel, so the stop finishes at once.
    if (!engine_) return finishStop();
    // The engine lives until its operations are cancelled; it is dropped
    // from inside that completion, which the engine allows.
    auto engine = std::shared_ptr<cloud::SyncEngine>(std::move(engine_));
    // The captured shared pointer keeps the engine alive until this completion resets it.
    engine->cancelOperations([engine, finishStop, life = std::weak_ptr<Life>(life_)]() mutable {
        bool alive = static_cast<bool>(life.lock());
        engine.reset();
        if (alive) finishStop();
    });
}

void SyncCoordinator::operationEnded() {
    // The count drops on every call. The waiters run only when it reaches zero and there are
    // waiters.
    if (--operations_ > 0 || stopWaiters_.empty()) return;
    // A waiter may drop the coordinator, so they are taken out first.
    auto waiters = std::exchange(stopWaiters_, {});
    for (const auto& waiter : waiters) finish(waiter);
}

void SyncCoordinator::localChangesAvailable() {
    // Local changes are scheduled only while sync runs with an engine; after a stop they stay
    // queued in the store.
    if (stopped_ || !engine_) return;
    attempt([&] { schedulePending(); });
}

// --- Events ------------------------------------------------------------------------

void SyncCoordinator::handleEvent(const cloud::SyncEngine::Event& event, cloud::SyncEngine& syncEngine) {
    // After a stop every event is ignored, state updates included.
    if (stopped_) return;
    using Engine = cloud::SyncEngine;
    std::visit(Overloaded{
                   [&](const Engine::StateUpdate& update) {
                       // Every state update is written, so a later start resumes from it.
                       attempt([&] { repository_.setMetadata(NoteRepository::syncStateKey, update.stateSerialization.encoded()); });
                   },
                   [&](const Engine::AccountChange& change) {
                       std::optional<std::string> identity;
                       // A sign-out, or a change that names no user, leaves the identity empty.
                       if (change.changeType != Engine::AccountChange::ChangeType::signOut && change.currentUser) {
                           identity = change.currentUser->recordName;
                       }
                       // The same identity as the one start recorded changes nothing.
                       if (identity == identity_) return;
                       stopped_ = true;
                       setStatus(Status::accountChanged());
                       if (onAccountChange) onAccountChange(identity);
                   },
                   [&](const Engine::FetchedDatabaseChanges& changes) { handleFetchedDatabaseChanges(changes); },
                   [&](const Engine::FetchedRecordZoneChanges& changes) {
                       handleFetchedRecordZoneChanges(changes, syncEngine);
                   },
                   [&](const Engine::SentDatabaseChanges& sent) {
                       if (!sent.failedZoneSaves.empty()) {
                           // Only the first failed zone save's error is shown.
                           fail(std::make_exception_ptr(sent.failedZoneSaves.front().error));
                       }
                   },
                   [&](const Engine::SentRecordZoneChanges& sent) { handleSentRecordZoneChanges(sent); },
                   [&](const Engine::WillFetchChanges&) { setStatus(Status::syncing()); },
                   [&](const Engine::WillSendChanges&) { setStatus(Status::syncing()); },
                   [&](const Engine::DidFetchRecordZoneChanges& fetched) {
                       if (fetched.error) fail(std::make_exception_ptr(*fetched.error));
                   },
                   [&](const Engine::DidFetchChanges& fetched) {
                       // The end of a fetch the engine ran on its own (after a push,
                       // say) settles the status as syncNow() settles its own: a
                       // failure shows, and a fetch that went through with nothing
                       // to send afterwards must not stay "syncing".
                       if (!fetched.error) unappliedPage_.reset();
                       // While syncNow runs, its own send settles the status.
                       if (syncNowRunning_ > 0) return;
                       if (fetched.error && unappliedPage_) {
                           setStatus(Status::failed(*unappliedPage_));
                       } else if (fetched.error) {
                           fail(std::make_exception_ptr(*fetched.error));
                       } else if (status_.kind() == Status::Kind::syncing) {
                           closingStatus();
                       }
                   },
                   [&](const Engine::DidSendChanges&) { closingStatus(); },
               },
               event);
}

void SyncCoordinator::handleFetchedDatabaseChanges(const cloud::SyncEngine::FetchedDatabaseChanges& changes) {
    bool zoneDeleted = false;
    // The zone counts as deleted only when a deletion has the same zone name as zoneID_.
    for (const auto& zone : changes.deletions) zoneDeleted |= zone.zoneName == zoneID_.zoneName;
    if (!zoneDeleted) return;
    attempt([&] {
        // The saved engine state is cleared and the whole library is queued again. The zone save
        // is queued anew and scheduling follows, so every note is sent again into a recreated
        // zone.
        repository_.setMetadata(NoteRepository::syncStateKey, std::nullopt);
        repository_.enqueueEntireLibrary();
        engine_->state().add({cloud::PendingDatabaseChange::saveZone(cloud::RecordZone{zoneID_})});
        schedulePending();
    });
}

// --- Protection issues (the stored form) ---------------------------------------------

json::Json SyncCoordinator::ProtectionIssue::toJson() const {
    // Stored under the same four names that fromJson reads, so a stored list reads back as it was
    // written.
    return json::Json{{"id", json::encode(id)},
                      {"title", title},
                      {"localProtected", localProtected},
                      {"remoteProtected", remoteProtected}};
}

SyncCoordinator::ProtectionIssue SyncCoordinator::ProtectionIssue::fromJson(const json::Json& object) {
    json::Reader reader(object, "ProtectionIssue");
    return ProtectionIssue{reader.uuid("id"), reader.string("title"), reader.boolean("localProtected"),
                           reader.boolean("remoteProtected")};
}

}  // namespace yelk
