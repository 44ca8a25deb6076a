#pragma once
// The embedded server: a SQLite database "Cloud.sqlite" (WAL, owner-only) in a
// folder that several libraries, or several apps running on this machine,
// share; every connection is one device. Other devices' changes are noticed
// by watching the file's data version.

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Platform/Clock.hpp"
#include "Platform/Cloud/CloudBackend.hpp"
#include "Platform/Cloud/ServerRecords.hpp"

namespace yelk::db {
class Connection;
class Database;
}  // namespace yelk::db

namespace yelk::cloud {


class EmbeddedServer final : public CloudBackend {
public:
    struct Options {
        /// The shared folder holding "Cloud.sqlite"; made (0700) when missing.
        std::filesystem::path folder;
        /// Where fetched assets are written; made (0700) when missing.
        std::filesystem::path downloads;
        std::shared_ptr<Clock> clock = Clock::system();
        /// The largest asset file a save takes, in bytes.
        std::uint64_t assetLimit = maximumAssetBytes;
        /// Seconds between two looks at the file's data version while watching.
        double pollInterval = 0.2;
        /// Asset bytes after which a page of fetched changes ends early.
        std::uint64_t pageBytes = 64'000'000;
    };

    static constexpr const char* fileName = "Cloud.sqlite";

    /// Opens (creating) the server file as a new device. Throws
    /// CloudError(networkFailure) when the file cannot be opened.
    explicit EmbeddedServer(Options options);
    ~EmbeddedServer() override;

    /// The folder of a container's server: $XDG_DATA_HOME (or ~/.local/share)
    /// + "yelk-cloud" + the identifier.
    static std::filesystem::path defaultFolder(const std::string& containerIdentifier);
    /// This connection's device id.
    const std::string& device() const { return device_; }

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
    class Watch;

    SaveResults save(const std::string& owner, const std::string& zone, const std::vector<Record>& saves,
                     const std::vector<RecordID>& deletions, const std::string& device, bool checkTags);
    /// Writes the assets of a stored record to files and makes the record.
    Record materialize(server::StoredRecord stored);

    Options options_;
    std::string device_;
    std::string otherDevice_;
    std::unique_ptr<db::Database> database_;
    server::SaveFailureHook failNextSave_;
};

}  // namespace yelk::cloud
