#pragma once
// Inside the sync engine: its state's contents and the core that runs its
// operations. Not for use outside Platform/Cloud.
//
// An operation is a chain of steps. Server calls run on the work executor;
// every other step runs on the owner's executor, where the delegate is told
// things. Each step first checks that the engine still exists and that its
// operation was not cancelled meanwhile. One operation runs at a time; the
// others wait in line.

#include <deque>
#include <map>
#include <mutex>
#include <set>

#include "Platform/Cloud/CloudSession.hpp"
#include "Platform/Cloud/SyncEngine.hpp"
#include "Platform/Json.hpp"

namespace yelk::cloud {

struct SyncEngine::State::Contents {
    mutable std::mutex mutex;
    std::optional<std::string> user;  // the user record name last synced with
    std::optional<ChangeToken> databaseToken;
    std::map<std::string, ChangeToken> zoneTokens;
    std::vector<PendingDatabaseChange> pendingDatabase;
    std::vector<PendingRecordZoneChange> pendingRecords;

    json::Json encode() const;
    /// Throws json::DecodingError.
    void decode(const json::Json& object);
    /// Forgets the tokens and pending changes, as for another account.
    void reset();
};

class SyncEngine::Core : public std::enable_shared_from_this<Core> {
public:
    Core(SyncEngine& engine, Configuration configuration);
    /// Wires the state and, for an automatic engine, pushes and the first fetch.
    void start();
    /// Stops every delivery; the engine is going away.
    void detach();
    /// Registers an automatic engine for pushes, each of which arms a fetch.
    void registerForPushes();
    /// Registers again when the last registration failed; for a fetch asked for.
    void registerAgainAfterFailure();

    void enqueueFetch(SyncReason reason, FetchChangesOptions options, Done done);
    void enqueueSend(SyncReason reason, SendChangesOptions options, Done done);
    void cancel(std::function<void()> done);

    State state;
    CloudDatabase database;
    /// Set by the delegate while it handles a page of fetched changes it
    /// refuses (SyncEngine::refuseFetchedChanges).
    std::exception_ptr refusedPage;

private:
    enum class Kind { fetch, send };
    struct Operation {
        Kind kind;
        SyncReason reason;
        Scope scope;
        Done done;
        bool cancelled = false;
    };
    /// The operation under way and what it has learned so far.
    struct Running {
        std::uint64_t id = 0;
        Operation operation;
        std::string user;
        std::exception_ptr error;  // the first failure
        bool failures = false;     // a zone or record failed, or the operation did
        // Fetching:
        std::optional<ChangeToken> nextDatabaseToken;
        std::deque<RecordZoneID> zonesToFetch;
        // Sending:
        std::set<RecordID> attemptedRecords;
        std::set<RecordZoneID> attemptedZones;
    };

    CloudSession& session() { return *database.session(); }

    // Plumbing (SyncEngine.cpp).
    void startNextSoon();
    void startNext();
    /// Whether the step of operation `id` goes on; finishes it when cancelled.
    bool proceed(std::uint64_t id);
    /// Posts a step to the owner's executor.
    void post(std::function<void(Core&)> step);
    /// Runs `work` on the work executor, then `then` with its result on the
    /// owner's executor, as a step of the running operation.
    template <class T, class Work, class Then>
    void io(Work work, Then then);
    /// Tells the delegate; false when the engine is gone afterwards.
    bool deliver(const Event& event);
    void fail(std::exception_ptr error);
    void finish();
    SendChangesContext sendContext() const;

    // Account (SyncEngine.cpp): settles the user, then continues with `then`.
    void checkAccount(std::function<void(Core&)> then);
    void settleAccount(const DeviceAccount::Current& account, const std::function<void(Core&)>& then);

    // Fetching (SyncEngineFetch.cpp).
    void runFetch();
    void fetchDatabaseChanges();
    void fetchNextZone();
    void fetchZonePage(const RecordZoneID& zone);

    // Sending (SyncEngineSend.cpp).
    void runSend();
    void sendRound();
    void sendZones(std::vector<RecordZone> zones);
    void sendBatch(RecordZoneChangeBatch batch);
    void endSend();

    // Scheduling (SyncEngine.cpp).
    void stateChanged(bool pendingAdded);
    void deliverStateUpdate();
    void armSend(double delay);
    void armFetch(double delay);
    bool hasPendingChanges() const;
    bool isWaiting(Kind kind) const;
    double retryDelay(int failures) const;
    void scheduleAfter(const Operation& operation, bool failed);

    SyncEngine* engine_;
    SyncEngineDelegate* delegate_;
    bool automatic_;
    Timing timing_;
    std::deque<Operation> waiting_;
    std::optional<Running> running_;
    std::uint64_t nextID_ = 1;
    bool startPosted_ = false;
    bool stateUpdatePosted_ = false;
    /// A state update held back while a send runs.
    bool stateUpdateDeferred_ = false;
    std::vector<std::function<void()>> cancelWaiters_;
    std::shared_ptr<Timer> sendTimer_;
    std::shared_ptr<Timer> fetchTimer_;
    int sendFailures_ = 0;
    int fetchFailures_ = 0;
    PushRegistration push_;
    /// The last registration for pushes failed.
    bool pushFailed_ = false;
};

template <class T, class Work, class Then>
void SyncEngine::Core::io(Work work, Then then) {
    auto weak = weak_from_this();
    auto id = running_->id;
    session().perform<T>(std::move(work), [weak, id, then = std::move(then)](Result<T> result) mutable {
        auto core = weak.lock();
        if (!core || !core->proceed(id)) return;
        then(*core, std::move(result));
    });
}

/// The error as a CloudError (another failure becomes internalError).
CloudError asCloudError(const std::exception_ptr& error);

}  // namespace yelk::cloud
