/*
 * Wraps another CloudBackend and forwards each call to it, while tests can switch on three faults:
 * failing database-change fetches, losing the answer to one save, and failing watch registration.
 * The fault settings live in fields guarded by mutex_, so tests can change them from one thread
 * while an engine calls in from another. Forwarded server calls are made without holding mutex_.
 */
#include "Support/Cloud/FaultyBackend.hpp"

#include <utility>

namespace yelk::cloud::testing {

FaultyBackend::FaultyBackend(std::unique_ptr<CloudBackend> server) : server_(std::move(server)) {}

void FaultyBackend::failDatabaseFetches(std::optional<CloudError> error) {
    std::lock_guard lock(mutex_);
    databaseFetchFailure_ = std::move(error);
}

DatabaseChanges FaultyBackend::fetchDatabaseChanges(const std::string& owner, std::optional<ChangeToken> since) {
    {
        std::lock_guard lock(mutex_);
        // A copy of the stored error is thrown, so the same error keeps being thrown on every
        // fetch until it is cleared.
        if (databaseFetchFailure_) throw *databaseFetchFailure_;
    }
    return server_->fetchDatabaseChanges(owner, since);
}

ZoneChangesPage FaultyBackend::fetchZoneChanges(const std::string& owner, const std::string& zone,
                                                std::optional<ChangeToken> since, std::size_t limit) {
    return server_->fetchZoneChanges(owner, zone, since, limit);
}

void FaultyBackend::saveZone(const std::string& owner, const std::string& zone) { server_->saveZone(owner, zone); }

void FaultyBackend::deleteZone(const std::string& owner, const std::string& zone) { server_->deleteZone(owner, zone); }

void FaultyBackend::loseNextSaveAnswer() {
    std::lock_guard lock(mutex_);
    loseSaveAnswer_ = true;
}

SaveResults FaultyBackend::saveRecords(const std::string& owner, const std::string& zone,
                                       const std::vector<Record>& saves, const std::vector<RecordID>& deletions) {
    // The server carries out the save before the flag is checked, so a lost answer leaves the
    // records changed on the server while the caller sees a failure.
    auto results = server_->saveRecords(owner, zone, saves, deletions);
    std::lock_guard lock(mutex_);
    // std::exchange clears the flag as it reads it, so only the first save after
    // loseNextSaveAnswer() fails.
    if (std::exchange(loseSaveAnswer_, false)) {
        throw CloudError(CloudError::Code::networkFailure, "The answer to a save was lost.");
    }
    return results;
}

Record FaultyBackend::fetchRecord(const std::string& owner, const RecordID& recordID) {
    return server_->fetchRecord(owner, recordID);
}

void FaultyBackend::failWatchesWhile(std::function<bool()> failing) {
    std::lock_guard lock(mutex_);
    watchesFail_ = std::move(failing);
}

std::unique_ptr<ChangeWatch> FaultyBackend::watch(std::function<void(const std::set<std::string>& owners)> onChange) {
    // The predicate is copied under the lock and then called after the lock is released. The
    // predicate can therefore take time or call back into this object without blocking on the
    // non-recursive mutex_.
    std::function<bool()> failing;
    {
        std::lock_guard lock(mutex_);
        failing = watchesFail_;
    }
    if (failing && failing()) throw CloudError(CloudError::Code::serviceUnavailable, "The server cannot be reached.");
    return server_->watch(std::move(onChange));
}

void FaultyBackend::saveAsAnotherDevice(const std::string& owner, const std::string& zone,
                                        const std::vector<Record>& saves, const std::vector<RecordID>& deletions) {
    server_->saveAsAnotherDevice(owner, zone, saves, deletions);
}

// Forwarded as is: the fault is injected by the server, not here.
void FaultyBackend::failNextSave(CloudError::Code code) { server_->failNextSave(code); }

}  // namespace yelk::cloud::testing
