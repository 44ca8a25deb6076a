#pragma once
// A device's connection that passes every call on to the server's, except
// that fetching the database's changes fails with a chosen error while one is
// set (the server's database failing under a running engine), that the
// answer to a save can be lost after the server saved (the network failing
// on the way back), and that listening for changes can fail (no push).

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "Platform/Cloud/CloudBackend.hpp"

namespace yelk::cloud::testing {

class FaultyBackend final : public CloudBackend {
public:
    explicit FaultyBackend(std::unique_ptr<CloudBackend> server);

    /// From now on fetchDatabaseChanges() throws `error`; none lets it
    /// through again. May be called from any thread.
    void failDatabaseFetches(std::optional<CloudError> error);
    /// The next saveRecords() is carried out by the server, and then fails
    /// with networkFailure as if its answer never came back.
    void loseNextSaveAnswer();
    /// From now on watch() throws serviceUnavailable whenever `failing`
    /// answers true (asked on the registering thread); none lets every
    /// watch through again.
    void failWatchesWhile(std::function<bool()> failing);

    DatabaseChanges fetchDatabaseChanges(const std::string& owner, std::optional<ChangeToken> since) override;
    ZoneChangesPage fetchZoneChanges(const std::string& owner, const std::string& zone,
                                     std::optional<ChangeToken> since, std::size_t limit) override;
    void saveZone(const std::string& owner, const std::string& zone) override;
    void deleteZone(const std::string& owner, const std::string& zone) override;
    SaveResults saveRecords(const std::string& owner, const std::string& zone, const std::vector<Record>& saves,
                            const std::vector<RecordID>& deletions) override;
    Record fetchRecord(const std::string& owner, const RecordID& recordID) override;
    std::unique_ptr<ChangeWatch> watch(std::function<void(const std::set<std::string>& owners)> onChange) override;
    void saveAsAnotherDevice(const std::string& owner, const std::string& zone, const std::vector<Record>& saves,
                             const std::vector<RecordID>& deletions) override;
    void failNextSave(CloudError::Code code) override;

private:
    std::unique_ptr<CloudBackend> server_;
    std::mutex mutex_;
    std::optional<CloudError> databaseFetchFailure_;
    bool loseSaveAnswer_ = false;
    std::function<bool()> watchesFail_;
};

}  // namespace yelk::cloud::testing
