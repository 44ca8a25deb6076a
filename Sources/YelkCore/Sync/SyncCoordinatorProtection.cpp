// Protection changes made on another device: the issue value, its detection
// and the persisted issue list.
#include <algorithm>

#include "Platform/Crypto.hpp"
#include "Platform/Files.hpp"
#include "Platform/Text.hpp"
#include "YelkCore/Sync/SyncCoordinator.hpp"

namespace yelk {

namespace {

constexpr const char* issuesKey = "sync-protection-issues";

// Overwrites the bytes with crypto::wipe before clearing, so a password or opened note text does
// not stay readable in the string's buffer; an empty string is only cleared.
void wipeText(std::string& text) noexcept {
    if (!text.empty()) crypto::wipe(text.data(), text.size());
    text.clear();
}

/// The note key of `note`'s envelope opened with `password`, when the note is
/// protected; the opened text is wiped at once.
std::optional<SymmetricKey> openedKey(const EncryptionService& encryption, const Note& note,
                                      const std::string& password) {
    // An unprotected note gives no key, so resolveRemoteProtection receives nullopt for that side.
    if (!note.isProtected()) return std::nullopt;
    auto unlocked = encryption.unlock(*note.encryption, password);
    // Only the key is wanted here; the decrypted markdown is wiped at once.
    wipeText(unlocked.markdown);
    return std::move(unlocked.key);
}

}  // namespace

/// The two passwords of a resolution, wiped when it ends however it ends.
struct SyncCoordinator::Passwords {
    std::string local;
    std::string remote;
    // Runs when the last shared_ptr copy goes; the lambdas in resolveProtection and applyRemote
    // hold copies, so both passwords live until the resolution ends.
    ~Passwords() {
        wipeText(local);
        wipeText(remote);
    }
};

// There is an issue when exactly one side is protected, or when both are protected under different
// keys. For example, local protected and remote plain gives {id, title, true, false}, while both
// plain, or both protected with the same key, gives nothing.
std::optional<SyncCoordinator::ProtectionIssue> SyncCoordinator::ProtectionIssue::detect(const Note& local,
                                                                                        const Note& remote) {
    bool keyChanged =
        local.isProtected() && remote.isProtected() && !local.encryption->hasSameKey(*remote.encryption);
    if (local.isProtected() == remote.isProtected() && !keyChanged) return std::nullopt;
    return ProtectionIssue{local.id, local.title, local.isProtected(), remote.isProtected()};
}

std::optional<SyncCoordinator::ProtectionIssue> SyncCoordinator::protectionIssue(const Note& remote) const {
    auto stored = repository_.note(remote.id);
    // A note this device has not stored has no local protection to conflict with.
    if (!stored) return std::nullopt;
    return ProtectionIssue::detect(*stored, remote);
}

void SyncCoordinator::storeProtectionIssue(const ProtectionIssue& issue) {
    // Works on a copy, so pendingProtectionIssues_ changes only in writeProtectionIssues, after
    // the list is persisted. Any earlier issue for the same id is replaced, and the stable sort
    // keeps notes with equal titles in their order.
    auto issues = pendingProtectionIssues_;
    std::erase_if(issues, [&](const ProtectionIssue& other) { return other.id == issue.id; });
    issues.push_back(issue);
    std::stable_sort(issues.begin(), issues.end(), [](const ProtectionIssue& a, const ProtectionIssue& b) {
        return text::localizedStandardCompare(a.title, b.title) < 0;
    });
    writeProtectionIssues(std::move(issues));
}

void SyncCoordinator::removeProtectionIssue(const Uuid& id) {
    auto issues = pendingProtectionIssues_;
    // Nothing removed means no metadata write and no change callback.
    if (std::erase_if(issues, [&](const ProtectionIssue& issue) { return issue.id == id; }) == 0) return;
    writeProtectionIssues(std::move(issues));
}

void SyncCoordinator::resolveProtection(const Uuid& noteID, std::string localPassword, std::string remotePassword,
                                        Outcome done) {
    done = tracked(std::move(done));
    auto passwords = std::make_shared<Passwords>();
    passwords->local = std::move(localPassword);
    passwords->remote = std::move(remotePassword);
    // Moved-from strings are in an unspecified state and may still hold bytes, so they are wiped
    // too.
    wipeText(localPassword);
    wipeText(remotePassword);
    auto refuse = [done](const char* message) { done(std::make_exception_ptr(YelkError::unavailable(message))); };
    if (!engine_ || stopped_) return refuse("Enable sync and retry syncing before resolving this change.");
    if (!willApplyRemote()) return refuse("Save the current draft before resolving this change.");
    // This is the issue the user answered. It is compared later with a freshly detected one, so a
    // remote change made meanwhile is not resolved blindly. Because storeProtectionIssue keeps one
    // issue per id, at most one entry matches.
    std::optional<ProtectionIssue> answered;
    for (const auto& issue : pendingProtectionIssues_) {
        if (issue.id == noteID) answered = issue;
    }
    container_.userRecordID(guarded<cloud::RecordID>([=, this](cloud::Result<cloud::RecordID> user) {
        if (!user.succeeded()) return done(user.error());
        // The account may have changed during the asynchronous call; its record name must still
        // equal the identity the coordinator was opened with.
        if (stopped_ || !identity_ || *identity_ != user.value().recordName) {
            return refuse("The Sync account changed. Reopen its library before resolving this change.");
        }
        container_.privateCloudDatabase().fetchRecord(
            recordID("note-" + noteID.string()),
            guarded<cloud::Record>([=, this](cloud::Result<cloud::Record> fetched) {
                if (!fetched.succeeded()) return done(fetched.error());
                try {
                    resolveFetched(noteID, answered, passwords, fetched.value(), done);
                } catch (...) {
                    // Any exception thrown by resolveFetched reaches the caller through done
                    // instead of escaping the callback.
                    done(std::current_exception());
                }
            }));
    }));
}

void SyncCoordinator::resolveFetched(const Uuid& noteID, const std::optional<ProtectionIssue>& answered,
                                     const std::shared_ptr<Passwords>& passwords, const cloud::Record& record,
                                     Outcome done) {
    const auto* payload = record.asset("payload");
    if (stopped_ || record.recordType() != "Note" || !payload) {
        throw YelkError::unavailable("This remote note is not available. Retry syncing.");
    }
    Note remote = decodedContent<Note>(files::readChecked(payload->fileURL(), cloud::maximumAssetBytes),
                                      record.recordID().recordName);
    auto stored = repository_.note(noteID);
    if (remote.id != noteID || !stored) throw YelkError::unavailable("This note is no longer available.");

    // When local and remote protection now agree, the record is received like any other.
    if (auto current = protectionIssue(remote)) {
        storeProtectionIssue(*current);
        // The fresh issue is stored first, so the user sees the new details even when this call
        // refuses. When no issue was pending at the start, any issue found now also refuses.
        if (current != answered) {
            throw YelkError::unavailable(
                "This note changed again. Review its updated protection details before continuing.");
        }
        // The slow part, which touches only the store and the key store,
        // may run elsewhere; the rest goes on here once it is done.
        auto applyRemote = [this, noteID, passwords, stored = *stored, remote] {
            auto localKey = openedKey(encryption_, stored, passwords->local);
            auto remoteKey = openedKey(encryption_, remote, passwords->remote);
            repository_.resolveRemoteProtection(remote, localKey, remoteKey);
            // Drops the cached key for the note so it is not used after the resolution.
            encryption_.forgetKey(noteID);
        };
        auto finish = [this, noteID, record, done, life = std::weak_ptr<Life>(life_)](std::exception_ptr error) {
            // If the coordinator has gone, done is never called.
            if (!life.lock()) return;
            if (error) return done(error);
            try {
                cacheSystemFields(record);
                // Attachments this device sent in the old protection would
                // otherwise stay on the server in it, held back by the other
                // device for good: they go up again in the new one.
                for (const auto& attachment : repository_.attachments(noteID)) {
                    repository_.saveAttachment(attachment, true);
                }
                finishResolution(noteID, record, done);
            } catch (...) {
                done(std::current_exception());
            }
        };
        // Without offload, both steps run synchronously on this thread.
        if (!offload) {
            applyRemote();
            return finish(nullptr);
        }
        return offload(std::move(applyRemote), std::move(finish));
    }
    receive(record);
    finishResolution(noteID, record, done);
}

void SyncCoordinator::finishResolution(const Uuid& noteID, const cloud::Record& record, Outcome done) {
    // The note is released from the held-back set before rescheduling, so its queued changes go up
    // again. done is called with no error only after syncNow completes.
    removeDeferredIncoming(record.recordID().recordName);
    removeProtectionIssue(noteID);
    schedulePending();
    if (onChange) onChange();
    setStatus(Status::pending(static_cast<std::int64_t>(repository_.pendingChanges().size())));
    syncNow([done] { done(nullptr); });
}

void SyncCoordinator::writeProtectionIssues(std::vector<ProtectionIssue> issues) {
    // The list is persisted before the in-memory copy changes, and observers are told only after
    // the commit.
    repository_.setMetadata(issuesKey, json::dumpData(encodedList(issues)));
    pendingProtectionIssues_ = std::move(issues);
    whenCommitted([this] {
        if (onProtectionIssuesChange) onProtectionIssuesChange(pendingProtectionIssues_);
    });
}

}  // namespace yelk
