#pragma once
// The sync engine: keeps one device's changes in step with the private
// database. Its owner adds pending saves of zones and records to its state; the
// engine fetches and sends when asked, and on its own (shortly after saves are
// added, when another device changed something, with back-off after a
// failure). It tells its delegate everything through events, one at a time,
// in order, on the owner's executor, never from inside a call the owner made,
// and asks the delegate for the records to send in batches. The state is told
// after each fetched page it took, and after a send as a whole.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Platform/Cloud/CloudBackend.hpp"
#include "Platform/Cloud/CloudError.hpp"
#include "Platform/Cloud/Container.hpp"
#include "Platform/Cloud/Record.hpp"
#include "Platform/Cloud/Result.hpp"

namespace yelk::cloud {

class SyncEngineDelegate;

/// A change of the database waiting to be sent: saving a zone.
struct PendingDatabaseChange {
    RecordZone zone;

    static PendingDatabaseChange saveZone(RecordZone zone) { return {std::move(zone)}; }
    friend bool operator==(const PendingDatabaseChange&, const PendingDatabaseChange&) = default;
};

/// A change of a record waiting to be sent: saving or deleting it.
struct PendingRecordZoneChange {
    enum class Kind { saveRecord, deleteRecord };
    Kind kind = Kind::saveRecord;
    RecordID recordID;

    static PendingRecordZoneChange saveRecord(RecordID id) { return {Kind::saveRecord, std::move(id)}; }
    static PendingRecordZoneChange deleteRecord(RecordID id) { return {Kind::deleteRecord, std::move(id)}; }
    friend bool operator==(const PendingRecordZoneChange&, const PendingRecordZoneChange&) = default;
};

class SyncEngine {
public:
    class Core;

    /// What the engine keeps between runs: tokens, pending changes, the user.
    class State {
    public:
        /// The state as an opaque value for its owner to store.
        class Serialization {
        public:
            /// The serialization held in `bytes`; nothing when they hold none
            /// (the engine then starts afresh).
            static std::optional<Serialization> decode(const Data& bytes);
            /// JSON bytes that decode() reads again.
            const Data& encoded() const { return bytes_; }
            friend bool operator==(const Serialization&, const Serialization&) = default;

        private:
            friend class State;
            friend class Core;
            explicit Serialization(Data bytes) : bytes_(std::move(bytes)) {}
            Data bytes_;
        };

        /// Adds zone saves (each once).
        void add(const std::vector<PendingDatabaseChange>& changes);
        void remove(const std::vector<PendingDatabaseChange>& changes);
        /// Adds record saves and deletions (each once; a save replaces a
        /// deletion of the same record and the other way round).
        void add(const std::vector<PendingRecordZoneChange>& changes);
        void remove(const std::vector<PendingRecordZoneChange>& changes);
        std::vector<PendingDatabaseChange> pendingDatabaseChanges() const;
        std::vector<PendingRecordZoneChange> pendingRecordZoneChanges() const;

        /// What the state holds; inside the engine.
        struct Contents;

    private:
        friend class Core;
        State();
        ~State();
        std::unique_ptr<Contents> contents_;
        std::function<void(bool pendingAdded)> onChange_;
    };

    /// Which zones, or records, an operation covers.
    class Scope {
    public:
        static Scope all() { return Scope(); }
        static Scope zoneIDs(std::vector<RecordZoneID> zones);
        static Scope recordIDs(std::vector<RecordID> records);
        bool contains(const RecordZoneID& zone) const;
        bool contains(const RecordID& record) const;
        /// Whether the scope covers every zone.
        bool isAll() const { return !zones_ && !records_; }

    private:
        std::optional<std::vector<RecordZoneID>> zones_;
        std::optional<std::vector<RecordID>> records_;
    };

    enum class SyncReason { scheduled, manual };

    struct FetchChangesOptions {
        Scope scope = Scope::all();
    };
    struct SendChangesOptions {
        Scope scope = Scope::all();
    };
    struct FetchChangesContext {
        SyncReason reason = SyncReason::manual;
        FetchChangesOptions options;
    };
    struct SendChangesContext {
        SyncReason reason = SyncReason::manual;
        SendChangesOptions options;
    };

    /// The records the delegate hands over for one request.
    struct RecordZoneChangeBatch {
        std::vector<Record> recordsToSave;
        std::vector<RecordID> recordIDsToDelete;
        bool atomicByZone = false;
    };

    // --- Events -------------------------------------------------------------------

    struct StateUpdate {
        State::Serialization stateSerialization;
    };
    struct AccountChange {
        enum class ChangeType { signIn, signOut, switchAccounts };
        ChangeType changeType;
        std::optional<RecordID> previousUser;  // sign-out and switch
        std::optional<RecordID> currentUser;   // sign-in and switch
    };
    struct FetchedDatabaseChanges {
        std::vector<RecordZoneID> modifications;
        std::vector<RecordZoneID> deletions;
    };
    struct FetchedRecordZoneChanges {
        std::vector<Record> modifications;
        std::vector<RecordDeletion> deletions;
    };
    struct FailedZoneSave {
        RecordZone zone;
        CloudError error;
    };
    struct SentDatabaseChanges {
        std::vector<RecordZone> savedZones;
        std::vector<FailedZoneSave> failedZoneSaves;
    };
    struct SentRecordZoneChanges {
        std::vector<Record> savedRecords;  // with the server's new system fields
        std::vector<FailedRecordSave> failedRecordSaves;
        std::vector<RecordID> deletedRecordIDs;
        std::vector<FailedRecordDelete> failedRecordDeletes;
    };
    struct WillFetchChanges {};
    struct WillSendChanges {
        SendChangesContext context;
    };
    struct DidFetchRecordZoneChanges {
        RecordZoneID zoneID;
        std::optional<CloudError> error;
    };
    /// A fetch has ended, with or without changes or errors (a cancelled one
    /// excepted). `error` is its first failure, wherever it happened (the
    /// account, the database's changes, a zone); none when it went through.
    struct DidFetchChanges {
        std::optional<CloudError> error;
    };
    struct DidSendChanges {
        SendChangesContext context;
    };
    using Event = std::variant<StateUpdate, AccountChange, FetchedDatabaseChanges, FetchedRecordZoneChanges,
                               SentDatabaseChanges, SentRecordZoneChanges, WillFetchChanges, WillSendChanges,
                               DidFetchRecordZoneChanges, DidFetchChanges, DidSendChanges>;

    /// Delays of the engine's own scheduling, in seconds of the owner's executor.
    struct Timing {
        double sendDelay = 1.0;       // after pending changes were added
        double fetchDelay = 0.5;      // after the engine was made, or a push arrived
        double firstRetry = 2.0;      // after the first failure; doubles with each further one
        double longestRetry = 300.0;
        std::size_t fetchPageSize = 200;  // records per fetched page
    };

    struct Configuration {
        CloudDatabase database;
        /// The state stored from an earlier run; none starts afresh.
        std::optional<State::Serialization> stateSerialization;
        /// Told everything; must outlive the engine.
        SyncEngineDelegate* delegate = nullptr;
        /// Whether the engine also fetches and sends on its own.
        bool automaticallySync = true;
        Timing timing{};
    };

    /// An engine over `configuration.database`. Make, use and drop it on the
    /// owner's executor.
    explicit SyncEngine(Configuration configuration);
    /// Ends every delivery to the delegate; operations under way stop
    /// without calling their completions.
    ~SyncEngine();
    SyncEngine(const SyncEngine&) = delete;
    SyncEngine& operator=(const SyncEngine&) = delete;

    State& state();
    const CloudDatabase& database() const;

    /// Fetches what changed on the server since the last fetch; `done` runs
    /// after every event of the fetch. An automatic engine whose registration
    /// for pushes failed registers again first.
    void fetchChanges(Done done);
    void fetchChanges(FetchChangesOptions options, Done done);
    /// Sends the pending changes in batches the delegate builds; `done` runs
    /// after every event of the send.
    void sendChanges(Done done);
    void sendChanges(SendChangesOptions options, Done done);
    /// Stops the operation under way at its next step and drops the waiting
    /// ones (their completions get operationCancelled); `done` runs after.
    void cancelOperations(std::function<void()> done);
    /// Refuses the page of fetched changes the delegate is being told of
    /// (called from inside handleEvent for a FetchedRecordZoneChanges event):
    /// its zone's token stays where it was, so a later fetch brings the page
    /// again, and the fetch ends with `reason` as its failure. For a delegate
    /// that could neither apply nor put aside every record of the page.
    void refuseFetchedChanges(std::exception_ptr reason);

private:
    std::shared_ptr<Core> core_;
};

class SyncEngineDelegate {
public:
    virtual ~SyncEngineDelegate() = default;
    /// Handles one event.
    virtual void handleEvent(const SyncEngine::Event& event, SyncEngine& syncEngine) = 0;
    /// The next records to send within the context's scope; nothing, or an
    /// empty batch, ends the send.
    virtual std::optional<SyncEngine::RecordZoneChangeBatch> nextRecordZoneChangeBatch(
        const SyncEngine::SendChangesContext& context, SyncEngine& syncEngine) = 0;
    /// The options of a fetch about to start; by default the context's own.
    virtual SyncEngine::FetchChangesOptions nextFetchChangesOptions(const SyncEngine::FetchChangesContext& context,
                                                                    SyncEngine& syncEngine) {
        (void)syncEngine;
        return context.options;
    }
};

}  // namespace yelk::cloud
