/*
 * Drives syncing for one engine. The public SyncEngine methods forward to a shared Core, which
 * queues fetch and send operations and runs them one at a time. Each start is posted to the
 * callbacks executor; it checks the device account, may report an account change, and then calls
 * runFetch or runSend, and finish hands back the result, schedules retries and posts the next
 * start. Posted tasks and timers hold the Core weakly and do nothing once detach has cleared the
 * delegate, which is also checked after every delegate call because the delegate may end the
 * engine.
 */
#include "Platform/Cloud/SyncEngine.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "Platform/Cloud/SyncEngineCore.hpp"

namespace yelk::cloud {

// Any exception becomes a CloudError: a CloudError as it is, another std::exception as
// internalError with its message, and anything else as a bare internalError.
CloudError asCloudError(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const CloudError& cloudError) {
        return cloudError;
    } catch (const std::exception& other) {
        return CloudError(CloudError::Code::internalError, other.what());
    } catch (...) {
        return CloudError(CloudError::Code::internalError);
    }
}

// --- SyncEngine ------------------------------------------------------------------

SyncEngine::SyncEngine(Configuration configuration) : core_(std::make_shared<Core>(*this, std::move(configuration))) {
    // start() takes weak_from_this, so it must run only after core_ owns the Core.
    core_->start();
}

// The Core can outlive the engine through pending tasks; detach makes those tasks do nothing.
SyncEngine::~SyncEngine() { core_->detach(); }

SyncEngine::State& SyncEngine::state() { return core_->state; }
const CloudDatabase& SyncEngine::database() const { return core_->database; }

void SyncEngine::fetchChanges(Done done) { fetchChanges(FetchChangesOptions{}, std::move(done)); }
void SyncEngine::fetchChanges(FetchChangesOptions options, Done done) {
    // A manual fetch is the point where a push registration that failed earlier is tried again.
    core_->registerAgainAfterFailure();
    core_->enqueueFetch(SyncReason::manual, std::move(options), std::move(done));
}
void SyncEngine::sendChanges(Done done) { sendChanges(SendChangesOptions{}, std::move(done)); }
void SyncEngine::sendChanges(SendChangesOptions options, Done done) {
    core_->enqueueSend(SyncReason::manual, std::move(options), std::move(done));
}
void SyncEngine::cancelOperations(std::function<void()> done) { core_->cancel(std::move(done)); }
// Only stored here, for the fetch code to pick up.
void SyncEngine::refuseFetchedChanges(std::exception_ptr reason) { core_->refusedPage = std::move(reason); }

// --- Core: life ------------------------------------------------------------------

SyncEngine::Core::Core(SyncEngine& engine, Configuration configuration)
    : database(std::move(configuration.database)),
      engine_(&engine),
      delegate_(configuration.delegate),
      automatic_(configuration.automaticallySync),
      timing_(configuration.timing) {
    // On a decode failure the user and the rest of the state are cleared, so a bad serialization
    // starts a fresh sync instead of failing construction.
    if (configuration.stateSerialization) {
        // A serialization decodes by construction; should its content still
        // not read, the engine starts afresh.
        try {
            state.contents_->decode(json::parse(configuration.stateSerialization->encoded(), 16));
        } catch (const json::DecodingError&) {
            state.contents_->user.reset();
            state.contents_->reset();
        }
    }
}

void SyncEngine::Core::start() {
    std::weak_ptr<Core> weak = weak_from_this();
    // The weak pointer keeps the state from holding the Core alive; changes reach it only while it
    // lives.
    state.onChange_ = [weak](bool pendingAdded) {
        if (auto core = weak.lock()) core->stateChanged(pendingAdded);
    };
    // Without automatic sync there are no pushes and no timers, and operations run only when asked
    // for.
    if (!automatic_) return;
    registerForPushes();
    // A first fetch is always scheduled, and a send only when the restored state already holds
    // pending changes.
    armFetch(timing_.fetchDelay);
    if (hasPendingChanges()) armSend(timing_.sendDelay);
}

void SyncEngine::Core::registerForPushes() {
    std::weak_ptr<Core> weak = weak_from_this();
    // Cleared before registering, so only a new failure sets it again.
    pushFailed_ = false;
    push_ = session().registerForPushes(
        [weak] {
            // Each push arms a fetch; armFetch ignores it while a fetch timer is armed, so a burst
            // of pushes leads to one fetch.
            if (auto core = weak.lock()) core->armFetch(core->timing_.fetchDelay);
        },
        // Without pushes the engine still syncs when asked and when saves are
        // added; the next fetch asked for registers again.
        [weak](const CloudError&) {
            if (auto core = weak.lock()) core->pushFailed_ = true;
        });
}

void SyncEngine::Core::registerAgainAfterFailure() {
    // Registers again only after a failure, and only while the engine is attached.
    if (pushFailed_ && delegate_) registerForPushes();
}

void SyncEngine::Core::detach() {
    // Clearing the delegate is what stops every posted step, timer and later delegate_ check; the
    // timers and the push registration are cancelled as well.
    delegate_ = nullptr;
    engine_ = nullptr;
    state.onChange_ = nullptr;
    if (sendTimer_) sendTimer_->cancel();
    if (fetchTimer_) fetchTimer_->cancel();
    push_.cancel();
}

// --- Core: operations ------------------------------------------------------------

void SyncEngine::Core::enqueueFetch(SyncReason reason, FetchChangesOptions options, Done done) {
    waiting_.push_back(Operation{Kind::fetch, reason, std::move(options.scope), std::move(done)});
    startNextSoon();
}

void SyncEngine::Core::enqueueSend(SyncReason reason, SendChangesOptions options, Done done) {
    waiting_.push_back(Operation{Kind::send, reason, std::move(options.scope), std::move(done)});
    startNextSoon();
}

void SyncEngine::Core::cancel(std::function<void()> done) {
    // Cancelling only marks the operations; startNext and proceed end them, and `done` waits until
    // the queue is empty.
    for (auto& operation : waiting_) operation.cancelled = true;
    if (running_) running_->operation.cancelled = true;
    if (done) cancelWaiters_.push_back(std::move(done));
    startNextSoon();
}

void SyncEngine::Core::post(std::function<void(Core&)> step) {
    session().environment().callbacks->post([weak = weak_from_this(), step = std::move(step)] {
        auto core = weak.lock();
        // A step runs only while the Core lives and is attached.
        if (core && core->delegate_) step(*core);
    });
}

// Operations start from a posted task, never inside the call that asked for
// them, so no event reaches the delegate while it is still in that call.
void SyncEngine::Core::startNextSoon() {
    // At most one start is posted at a time, and none while an operation runs, because finish
    // posts the next start itself.
    if (startPosted_ || running_) return;
    startPosted_ = true;
    post([](Core& core) {
        core.startPosted_ = false;
        core.startNext();
    });
}

void SyncEngine::Core::startNext() {
    // Cancelled operations at the front end with operationCancelled without running; any
    // completion may detach the engine, which stops the loop.
    while (!running_ && !waiting_.empty() && waiting_.front().cancelled) {
        auto operation = std::move(waiting_.front());
        waiting_.pop_front();
        if (operation.done) operation.done(std::make_exception_ptr(CloudError(CloudError::Code::operationCancelled)));
        if (!delegate_) return;
    }
    if (running_) return;
    // Cancel waiters are called only once the queue has drained, so they run after every cancelled
    // operation's completion.
    if (waiting_.empty()) {
        // Moved out before the calls, so a waiter that cancels again adds to a fresh list.
        auto waiters = std::move(cancelWaiters_);
        cancelWaiters_.clear();
        for (auto& waiter : waiters) {
            waiter();
            if (!delegate_) return;
        }
        return;
    }
    // Each operation gets a new id, so proceed can tell late callbacks of an earlier operation
    // apart.
    running_ = Running{nextID_++, std::move(waiting_.front()), {}, nullptr, false, {}, {}, {}, {}};
    waiting_.pop_front();
    auto kind = running_->operation.kind;
    // The account is checked before every operation; if that check fails, the operation finishes
    // without running.
    checkAccount([kind](Core& core) {
        if (kind == Kind::fetch) {
            core.runFetch();
        } else {
            core.runSend();
        }
    });
}

// Returns false for a detached engine, no running operation, or a callback with another id; a
// cancelled current operation is finished here with operationCancelled.
bool SyncEngine::Core::proceed(std::uint64_t id) {
    if (!delegate_ || !running_ || running_->id != id) return false;
    if (!running_->operation.cancelled) return true;
    running_->error = std::make_exception_ptr(CloudError(CloudError::Code::operationCancelled));
    finish();
    return false;
}

bool SyncEngine::Core::deliver(const Event& event) {
    if (!delegate_) return false;
    // The delegate may detach the engine while it handles the event; the result tells the caller
    // whether to go on.
    delegate_->handleEvent(event, *engine_);
    return delegate_ != nullptr;
}

void SyncEngine::Core::fail(std::exception_ptr error) {
    // The first error is kept; later ones only mark the operation as failed.
    if (!running_->error) running_->error = error;
    running_->failures = true;
}

void SyncEngine::Core::finish() {
    // running_ is cleared before any callback, so an operation enqueued from one of them can
    // start.
    auto running = std::move(*running_);
    running_.reset();
    // A state update held back during a send is posted now.
    if (std::exchange(stateUpdateDeferred_, false)) stateChanged(false);
    scheduleAfter(running.operation, running.failures || running.error);
    // Only a fetch that was not cancelled reports DidFetchChanges, carrying its error as a
    // CloudError.
    if (running.operation.kind == Kind::fetch && !running.operation.cancelled && delegate_) {
        std::optional<CloudError> error;
        if (running.error) error = asCloudError(running.error);
        deliver(DidFetchChanges{std::move(error)});
    }
    if (running.operation.done) running.operation.done(running.error);
    // The completion may have detached the engine.
    if (delegate_) startNextSoon();
}

SyncEngine::SendChangesContext SyncEngine::Core::sendContext() const {
    return SendChangesContext{running_->operation.reason, SendChangesOptions{running_->operation.scope}};
}

// --- Core: account ---------------------------------------------------------------

void SyncEngine::Core::checkAccount(std::function<void(Core&)> then) {
    // The first lambda, which requires a usable identifier and reads the current account, goes to
    // io; the second gets its Result together with the Core.
    io<DeviceAccount::Current>(
        [session = database.session()] {
            session->requireUsableIdentifier();
            return session->environment().account->current();
        },
        [then = std::move(then)](Core& core, Result<DeviceAccount::Current> result) {
            if (!result.succeeded()) {
                core.fail(result.error());
                return core.finish();
            }
            core.settleAccount(result.value(), then);
        });
}

void SyncEngine::Core::settleAccount(const DeviceAccount::Current& account, const std::function<void(Core&)>& then) {
    using ChangeType = AccountChange::ChangeType;
    // User record ids are placed in the default zone.
    auto userID = [](const std::string& name) { return RecordID{name, RecordZoneID{"_defaultZone"}}; };
    // Only a definite status is compared with the stored user; any other status leaves the stored
    // user as it is.
    bool known = account.status == AccountStatus::available || account.status == AccountStatus::noAccount;
    std::optional<AccountChange> change;
    if (known) {
        std::lock_guard lock(state.contents_->mutex);
        auto& previous = state.contents_->user;
        const auto& current = account.userRecordName;
        // No user before and a name now is signIn, a name before and none now is signOut, and one
        // name to another is switchAccounts.
        if (previous != current) {
            if (!previous) {
                change = AccountChange{ChangeType::signIn, std::nullopt, userID(*current)};
            } else if (!current) {
                change = AccountChange{ChangeType::signOut, userID(*previous), std::nullopt};
            } else {
                change = AccountChange{ChangeType::switchAccounts, userID(*previous), userID(*current)};
            }
            // What was kept for another account means nothing to this one.
            if (previous) state.contents_->reset();
            previous = current;
        }
    }
    if (change) {
        // The stored user changed, so a state update is posted.
        stateChanged(false);
        auto id = running_->id;
        // The delegate may end the engine or cancel the operation while it handles the change;
        // either one stops the operation here.
        if (!deliver(*change) || !proceed(id)) return;
    }
    if (!account.userRecordName) {
        // With no user record name, temporarilyUnavailable fails with
        // accountTemporarilyUnavailable and any other status fails with notAuthenticated.
        bool waiting = account.status == AccountStatus::temporarilyUnavailable;
        fail(std::make_exception_ptr(CloudError(
            waiting ? CloudError::Code::accountTemporarilyUnavailable : CloudError::Code::notAuthenticated)));
        return finish();
    }
    // The user is kept on the running operation for runFetch and runSend.
    running_->user = *account.userRecordName;
    then(*this);
}

// --- Core: scheduling ------------------------------------------------------------

void SyncEngine::Core::stateChanged(bool pendingAdded) {
    // Any number of changes in one turn lead to a single posted update.
    if (!stateUpdatePosted_) {
        stateUpdatePosted_ = true;
        post([](Core& core) { core.deliverStateUpdate(); });
    }
    // New pending changes arm a send unless a send timer is already armed; after failed sends the
    // send waits out the back-off, so 3 failures give firstRetry × 4.
    if (pendingAdded && automatic_ && !(sendTimer_ && !sendTimer_->cancelled())) {
        armSend(sendFailures_ > 0 ? retryDelay(sendFailures_) : timing_.sendDelay);
    }
}

void SyncEngine::Core::deliverStateUpdate() {
    stateUpdatePosted_ = false;
    // A send changes the state with every batch, and the state holds every
    // pending change, a whole library's at times: it is told once, when the
    // send has ended. A send cut short only leaves changes pending that were
    // sent, which the next send offers again.
    if (running_ && running_->operation.kind == Kind::send) {
        stateUpdateDeferred_ = true;
        return;
    }
    json::Json encoded;
    {
        std::lock_guard lock(state.contents_->mutex);
        // Encoded under the state's mutex.
        encoded = state.contents_->encode();
    }
    deliver(StateUpdate{State::Serialization(json::dumpData(encoded))});
}

void SyncEngine::Core::armSend(double delay) {
    // Rearming replaces any armed send timer, so the latest delay wins.
    if (sendTimer_) sendTimer_->cancel();
    sendTimer_ = session().environment().callbacks->postAfter(delay, [weak = weak_from_this()] {
        auto core = weak.lock();
        if (!core || !core->delegate_) return;
        core->sendTimer_.reset();
        // A scheduled send is queued only while changes are still pending and no send is waiting.
        if (core->hasPendingChanges() && !core->isWaiting(Kind::send)) core->enqueueSend(SyncReason::scheduled, {}, nullptr);
    });
}

void SyncEngine::Core::armFetch(double delay) {
    // Unlike armSend, an armed fetch timer is kept and the new delay is ignored.
    if (fetchTimer_ && !fetchTimer_->cancelled()) return;
    fetchTimer_ = session().environment().callbacks->postAfter(delay, [weak = weak_from_this()] {
        auto core = weak.lock();
        if (!core || !core->delegate_) return;
        core->fetchTimer_.reset();
        if (!core->isWaiting(Kind::fetch)) core->enqueueFetch(SyncReason::scheduled, {}, nullptr);
    });
}

bool SyncEngine::Core::hasPendingChanges() const {
    return !state.pendingRecordZoneChanges().empty() || !state.pendingDatabaseChanges().empty();
}

bool SyncEngine::Core::isWaiting(Kind kind) const {
    return std::any_of(waiting_.begin(), waiting_.end(), [kind](const Operation& operation) { return operation.kind == kind; });
}

double SyncEngine::Core::retryDelay(int failures) const {
    // The delay doubles with each failure from firstRetry, capped at longestRetry: with firstRetry
    // 1 and longestRetry 60, failures 1, 2, 3 and 7 give 1, 2, 4 and 60.
    return std::min(timing_.longestRetry, timing_.firstRetry * std::pow(2.0, std::max(0, failures - 1)));
}

void SyncEngine::Core::scheduleAfter(const Operation& operation, bool failed) {
    bool cancelled = operation.cancelled;
    if (operation.kind == Kind::fetch) {
        // A cancelled or successful fetch resets the count; a failure lengthens the back-off and
        // replaces any armed fetch timer.
        fetchFailures_ = failed && !cancelled ? fetchFailures_ + 1 : 0;
        if (automatic_ && fetchFailures_ > 0) {
            if (fetchTimer_) fetchTimer_->cancel();
            armFetch(retryDelay(fetchFailures_));
        }
        return;
    }
    sendFailures_ = failed && !cancelled ? sendFailures_ + 1 : 0;
    // Sends are rearmed only while changes are pending.
    if (!automatic_ || !hasPendingChanges()) return;
    // A failure waits out its back-off, also when saves were added meanwhile.
    if (sendFailures_ > 0) {
        armSend(retryDelay(sendFailures_));
    } else if (!(sendTimer_ && !sendTimer_->cancelled())) {
        armSend(timing_.sendDelay);
    }
}

}  // namespace yelk::cloud
