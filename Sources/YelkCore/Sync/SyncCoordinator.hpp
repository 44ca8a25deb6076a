#pragma once
// Keeps one open library in step with one record zone of the user's private
// cloud database. The coordinator is the delegate of the cloud layer's sync
// engine: the engine decides when to fetch and send; the coordinator turns the
// library's outgoing queue into records, applies fetched records to the
// library, and reports through a status value and seven callbacks.
//
// Everything runs on the owner's executor (the environment's callbacks
// executor, the app's main thread): every operation, every engine call and
// every callback. Operations that wait for the cloud take a completion that
// runs when they end; none runs after the coordinator is gone. The `stopped`
// flag, checked after every wait, keeps interleavings (a stop() during a
// fetch, say) safe.
//
// A fetched page is applied, and a sent batch's outcome stored, in one
// transaction of the library: every record in its turn, as the store's own
// operations would, at the cost of one commit. A page that cannot be applied
// or held back whole is refused, and the engine fetches it again.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Platform/Clock.hpp"
#include "Platform/Cloud/Container.hpp"
#include "Platform/Cloud/Record.hpp"
#include "Platform/Cloud/SyncEngine.hpp"
#include "Platform/KeyStore.hpp"
#include "YelkCore/Store/EncryptionService.hpp"
#include "YelkCore/Store/Models.hpp"
#include "YelkCore/Store/NoteRepository.hpp"

namespace yelk {

class SyncCoordinator final : public cloud::SyncEngineDelegate {
public:
    /// The sync state shown in the note footer, the list header and Settings.
    class Status {
    public:
        enum class Kind { pending, synced, failed, disabled, syncing, accountChanged };

        static Status pending(std::int64_t count) { return Status(Kind::pending, count, {}, {}); }
        static Status synced(Date date) { return Status(Kind::synced, 0, date, {}); }
        static Status failed(std::string message) { return Status(Kind::failed, 0, {}, std::move(message)); }
        static Status disabled() { return Status(Kind::disabled, 0, {}, {}); }
        static Status syncing() { return Status(Kind::syncing, 0, {}, {}); }
        static Status accountChanged() { return Status(Kind::accountChanged, 0, {}, {}); }

        Kind kind() const { return kind_; }
        /// The count of a pending status; 0 otherwise.
        std::int64_t count() const { return count_; }
        /// The date of a synced status.
        Date date() const { return date_; }
        /// The message of a failed status; empty otherwise.
        const std::string& message() const { return message_; }

        /// The text shown for the status ("3 changes pending", "Up to date on the server", ...).
        std::string label() const;

        friend bool operator==(const Status&, const Status&) = default;

    private:
        Status(Kind kind, std::int64_t count, Date date, std::string message)
            : kind_(kind), count_(count), date_(date), message_(std::move(message)) {}
        Kind kind_;
        std::int64_t count_;
        Date date_;
        std::string message_;
    };

    /// A note whose protection was changed on another device.
    struct ProtectionIssue {
        Uuid id;
        /// The local note's title when the issue was found.
        std::string title;
        bool localProtected = false;
        bool remoteProtected = false;

        /// Both sides are protected, under different keys.
        bool keyChanged() const { return localProtected && remoteProtected; }

        /// The issue of `remote` meeting `local`: their protection states
        /// differ, or both are protected under different key parameters
        /// (version, salt, rounds or wrapped key; the body is not compared).
        static std::optional<ProtectionIssue> detect(const Note& local, const Note& remote);

        json::Json toJson() const;
        /// Throws json::DecodingError unless all four keys are present and typed.
        static ProtectionIssue fromJson(const json::Json& object);

        friend bool operator==(const ProtectionIssue&, const ProtectionIssue&) = default;
    };

    /// Called when an operation has ended.
    using Done = std::function<void()>;
    /// Called when a throwing operation has ended: null, or what it threw.
    using Outcome = std::function<void(std::exception_ptr)>;

    /// The record zone of the library.
    static constexpr const char* zoneName = "YelkLibrary";
    /// The folder in the library root holding the payload files of records
    /// being uploaded.
    static constexpr const char* uploadsFolder = "SyncUploads";

    /// A coordinator of `repository` (which must outlive it) for the container
    /// `containerIdentifier` in `environment`. Deletes the uploads folder and
    /// loads the stored protection issues (an unreadable list counts as
    /// empty). Dates of the synced status come from `clock`; remembered note
    /// keys live in `keyStore` (the platform's key store when none is given).
    SyncCoordinator(NoteRepository& repository, std::string containerIdentifier, cloud::CloudEnvironment environment,
                    std::shared_ptr<Clock> clock = Clock::system(), std::shared_ptr<KeyStore> keyStore = nullptr);
    ~SyncCoordinator() override;
    SyncCoordinator(const SyncCoordinator&) = delete;
    SyncCoordinator& operator=(const SyncCoordinator&) = delete;

    /// Confirms the account, binds the library to it, makes the engine with
    /// its saved state and runs syncNow(); failures become the status.
    void start(Done done = {});
    /// Stops for good: cancels the engine's operations, deletes the payload
    /// files of unconfirmed records and sets the status to disabled. `done`
    /// runs after the completions of every operation under way, so an owner
    /// may drop the coordinator from it without losing one of them.
    void stop(Done done = {});
    /// Retries held-back records, fetches, schedules the queue and sends, then
    /// settles the status; does nothing without an engine or once stopped.
    void syncNow(Done done = {});
    /// Hands the queue to the engine after local edits, when running.
    void localChangesAvailable();
    /// Accepts the cloud's protection of the note `noteID` as the user
    /// answered its issue: the note takes the remote side, the local side is
    /// kept in its history, then syncNow() runs. Every refusal is an
    /// unavailable error with its sentence and changes nothing; wrong
    /// passwords give wrongPassword. The passwords are wiped after use.
    void resolveProtection(const Uuid& noteID, std::string localPassword, std::string remotePassword, Outcome done);
    /// Whether an engine exists and the coordinator is not stopped.
    bool isRunning() const { return engine_ && !stopped_; }

    const Status& status() const { return status_; }
    const std::vector<ProtectionIssue>& pendingProtectionIssues() const { return pendingProtectionIssues_; }
    NoteRepository& repository() const { return repository_; }
    const std::string& containerIdentifier() const { return containerIdentifier_; }
    /// The engine while one runs; for the owner's inspection.
    cloud::SyncEngine* engine() const { return engine_.get(); }

    /// The status changed (also to an equal value).
    std::function<void(const Status&)> onStatus;
    /// Fetched changes were applied to the library.
    std::function<void()> onChange;
    /// The account differs from the library's; the new user record name, none when signed out.
    std::function<void(const std::optional<std::string>&)> onAccountChange;
    /// The account was confirmed; its user record name.
    std::function<void(const std::string&)> onAccountReady;
    /// The protection issues changed; the full list.
    std::function<void(const std::vector<ProtectionIssue>&)> onProtectionIssuesChange;
    /// May fetched records be applied now? False holds them back; missing counts as true.
    std::function<bool()> onWillApplyRemote;
    /// A conflict copy was made of the note with that id; the copy.
    std::function<void(const Uuid&, const Note&)> onConflictCopy;
    /// Runs `work`, the slow local part of an operation (the two key
    /// derivations of a resolution and the re-sealing of the note's files),
    /// away from the owner's executor, then `then` on the owner's executor
    /// with what it threw, or null. Missing: the work runs in place.
    std::function<void(std::function<void()> work, std::function<void(std::exception_ptr)> then)> offload;

    // --- The engine's delegate ---------------------------------------------------

    /// Handles one engine event; ignored once stopped.
    void handleEvent(const cloud::SyncEngine::Event& event, cloud::SyncEngine& syncEngine) override;
    /// The next upload batch: up to 100 records built from the queue, leaving
    /// out held-back names and entries whose item is gone.
    std::optional<cloud::SyncEngine::RecordZoneChangeBatch> nextRecordZoneChangeBatch(
        const cloud::SyncEngine::SendChangesContext& context, cloud::SyncEngine& syncEngine) override;

    /// The sentence the user sees for an error: cloud errors by their code,
    /// others by their message (plainMessage).
    static std::string userMessage(const std::exception_ptr& error);
    /// An error's own message, except for data that does not decode: a
    /// plain sentence then, the decoder's detail going to the log.
    static std::string plainMessage(const std::exception& error);

private:
    struct Life {};

    // Life cycle and status (SyncCoordinator.cpp).
    void setStatus(Status status);
    /// Sets the failed status for `error` unless stopped.
    void fail(const std::exception_ptr& error);
    /// Runs `body`; an exception becomes the failed status (unless stopped).
    /// Whether it ran through.
    bool attempt(const std::function<void()>& body);
    void finishStart();
    void closingStatus();
    /// Runs `then` on the owner's executor later, if the coordinator lives.
    std::function<void()> guarded(std::function<void()> then);
    /// `done`, counted as an operation under way until it has run.
    template <class... Args>
    std::function<void(Args...)> tracked(std::function<void(Args...)> done);
    /// One operation under way has ended; the last one lets a waiting stop() finish.
    void operationEnded();
    template <class T>
    cloud::Completion<T> guarded(std::function<void(cloud::Result<T>)> then);
    void handleFetchedDatabaseChanges(const cloud::SyncEngine::FetchedDatabaseChanges& event);
    /// Runs `body` as one transaction of the library (a fetched page, a sent
    /// batch's outcome): what waits for its commit (whenCommitted) runs after
    /// it, and is dropped when it is rolled back, after which the issue list
    /// is read again from the library.
    void inOneTransaction(const std::function<void()>& body);
    /// Runs `action` (a callback to the owner, a file no longer needed) now,
    /// or once the transaction under way committed.
    void whenCommitted(std::function<void()> action);
    /// Reads the stored protection issues (an unreadable list counts as empty).
    void loadProtectionIssues();
    cloud::RecordID recordID(const std::string& recordName) const;

    // Upload (SyncCoordinatorUpload.cpp).
    /// A note version put into an upload batch: its revision and the digest
    /// of the payload sent, remembered until the server confirms it, so that
    /// the version coming back is known as this device's own.
    struct SentVersion {
        std::string recordName;
        std::int64_t revision = 0;
        std::string digest;
    };
    /// A record built for a batch, its payload not yet written to a file.
    struct BuiltRecord {
        cloud::Record record;
        Data payload;
        std::optional<SentVersion> sent;  // for a note
        std::uint64_t bytes = 0;          // of its files, the payload's too
    };
    void schedulePending();
    /// schedulePending() for the records `names` only: those still queued
    /// and not held back go to the engine again.
    void schedulePending(const std::vector<std::string>& names);
    /// The pending status of `queued` entries, unless something is held
    /// back or the status is a failure.
    void showPending(std::size_t queued, const std::set<std::string>& heldBack);
    /// The record of a queue entry; none when its item is gone.
    std::optional<BuiltRecord> makeRecord(const PendingChange& change);
    /// The versions of `recordName` remembered as sent, oldest first; none
    /// when the stored list does not read.
    std::vector<SentVersion> sentVersions(const std::string& recordName) const;
    static std::optional<Data> encodedVersions(const std::vector<SentVersion>& versions);
    /// Adds the versions to those remembered as sent ("sent-" + record name).
    void rememberSent(const std::vector<SentVersion>& versions);
    /// Forgets the versions of `recordName` up to `revision`, confirmed now.
    void forgetSent(const std::string& recordName, std::int64_t revision);
    /// Whether `payload` is a version of `recordName` this device sent.
    bool isOwnUpload(const std::string& recordName, const Data& payload) const;
    std::optional<cloud::Record> cachedRecord(const std::string& recordName) const;
    void cacheSystemFields(const cloud::Record& record);
    void cleanupUpload(const std::string& recordName) noexcept;
    void handleSentRecordZoneChanges(const cloud::SyncEngine::SentRecordZoneChanges& event);
    /// The outcome of one sent batch; `mayApply` is the owner's answer to
    /// applying the server's versions of records refused with them.
    void applySentRecordZoneChanges(const cloud::SyncEngine::SentRecordZoneChanges& event, bool mayApply);
    /// The payload file of `json` for `recordName`, written into the uploads folder.
    std::filesystem::path writePayload(const std::string& recordName, const Data& json);

    // Download (SyncCoordinatorDownload.cpp).
    /// The item a fetched record's payload holds; content that does not
    /// decode is refused with one plain sentence, the detail logged.
    template <class Item>
    static Item decodedContent(const Data& payload, const std::string& recordName) {
        try {
            return decodedRecord<Item>(payload);
        } catch (const json::DecodingError& error) {
            refuseUndecodable(error, recordName);
        }
    }
    [[noreturn]] static void refuseUndecodable(const json::DecodingError& error, const std::string& recordName);
    /// Applies a page of fetched changes; a page whose records could be
    /// neither applied nor held back is refused, so the engine fetches it again.
    void handleFetchedRecordZoneChanges(const cloud::SyncEngine::FetchedRecordZoneChanges& event,
                                        cloud::SyncEngine& engine);
    void applyFetchedPage(const cloud::SyncEngine::FetchedRecordZoneChanges& event);
    void receiveOrDefer(const cloud::Record& record);
    void receive(const cloud::Record& record);
    void receive(const cloud::Record& record, const std::optional<std::string>& changeTag,
                 const std::optional<std::string>& knownChangeTag, const std::optional<Date>& serverModifiedAt,
                 const std::optional<Date>& knownServerModifiedAt);
    void receiveNote(const cloud::Record& record, const Data& payload);
    void receiveAttachment(const cloud::Record& record, const Data& payload);
    std::set<std::string> deferredIncomingNames() const;
    /// The held-back set in its stored form.
    static std::set<std::string> deferredIncomingNames(const std::optional<Data>& stored);
    void deferIncomingRecordNames(const std::vector<std::string>& names);
    void removeDeferredIncoming(const std::string& name);
    void writeDeferredIncoming(const std::set<std::string>& names);
    void retryDeferredIncoming(std::function<void(std::exception_ptr)> done);
    void retryNext(std::shared_ptr<std::vector<std::string>> names, std::size_t index,
                   std::function<void(std::exception_ptr)> done);
    void migrateLegacyDeferredAttachments();
    bool willApplyRemote() const;

    // Protection issues (SyncCoordinatorProtection.cpp).
    /// The issue of a fetched note with the stored one; none for a note new here.
    std::optional<ProtectionIssue> protectionIssue(const Note& remote) const;
    /// Replaces or adds the issue, keeps the list in title order, stores it.
    void storeProtectionIssue(const ProtectionIssue& issue);
    /// Removes the note's issue; nothing is written when it has none.
    void removeProtectionIssue(const Uuid& id);
    void writeProtectionIssues(std::vector<ProtectionIssue> issues);
    struct Passwords;
    void resolveFetched(const Uuid& noteID, const std::optional<ProtectionIssue>& answered,
                        const std::shared_ptr<Passwords>& passwords, const cloud::Record& record, Outcome done);
    /// The last steps of a resolution: the record is no longer held back, the
    /// issue goes, the queue is scheduled and a sync runs.
    void finishResolution(const Uuid& noteID, const cloud::Record& record, Outcome done);

    NoteRepository& repository_;
    std::string containerIdentifier_;
    cloud::Container container_;
    cloud::RecordZoneID zoneID_{zoneName};
    std::shared_ptr<Clock> clock_;
    EncryptionService encryption_;
    std::shared_ptr<cloud::Executor> callbacks_;
    std::unique_ptr<cloud::SyncEngine> engine_;
    Status status_ = Status::disabled();
    std::vector<ProtectionIssue> pendingProtectionIssues_;
    std::map<std::string, PendingChange> inflight_;
    std::map<std::string, std::vector<std::filesystem::path>> uploadURLs_;
    std::optional<std::string> identity_;
    bool stopped_ = false;
    int syncNowRunning_ = 0;
    int operations_ = 0;
    std::vector<Done> stopWaiters_;
    std::optional<std::string> deferredError_;
    /// The sentence of the last page refused, until a fetch goes through.
    std::optional<std::string> unappliedPage_;
    /// Set when a conflict copy was made (and queued) while applying records.
    bool copiesQueued_ = false;
    /// What waits for the commit of the transaction under way; none outside one.
    std::vector<std::function<void()>>* whenCommitted_ = nullptr;
    std::shared_ptr<Life> life_ = std::make_shared<Life>();
};

template <class T>
cloud::Completion<T> SyncCoordinator::guarded(std::function<void(cloud::Result<T>)> then) {
    return [life = std::weak_ptr<Life>(life_), then = std::move(then)](cloud::Result<T> result) {
        if (life.lock()) then(std::move(result));
    };
}

template <class... Args>
std::function<void(Args...)> SyncCoordinator::tracked(std::function<void(Args...)> done) {
    ++operations_;
    return [this, life = std::weak_ptr<Life>(life_), done = std::move(done)](Args... args) {
        if (done) done(args...);
        if (!life.expired()) operationEnded();
    };
}

}  // namespace yelk
