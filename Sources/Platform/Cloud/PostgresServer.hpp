#pragma once
// The PostgreSQL server: devices on different machines share one database,
// named by a PostgreSQL connection URI; every connection is one device.
//
// Accounts: each account signs in as a PostgreSQL role of its own (a member
// of "yelk_account"), authenticated by the server (password file, client
// certificate), which the database owner binds to the account's user record
// name (yelk.add_account). A connection's first request checks that its
// login role serves the user record name it comes with (a role it sets
// serves nothing): a role bound to no account, or to another one, is refused
// (permissionFailure). Row-level security then shows and changes only that
// owner's zones and records, whatever a request names. No account holds a
// privilege that locks a whole table against another's reads or writes.
//
// Order: positions of an account's change log are handed out while its
// account row is locked, which every write (and the zone's row) holds until
// it commits; so positions follow commit order and a reader never sees a
// later position before an earlier one.
//
// Push: a save notifies the account's channel inside its transaction, so the
// notice goes out when, and only if, it commits. The channel's name is a
// random secret kept in the account's own row; the notice carries nothing,
// and a watch believes only the change log.
//
// Schema: the first connection of the database owner makes the tables, or
// brings them from an earlier version to this one (currentSchemaVersion).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Clock.hpp"
#include "Platform/Cloud/CloudBackend.hpp"
#include "Platform/Cloud/PostgresConnection.hpp"
#include "Platform/Cloud/ServerRecords.hpp"

namespace yelk::cloud {

class PostgresServer final : public CloudBackend {
public:
    struct Options {
        /// The server: "postgresql://user@host:port/database" (no password).
        std::string uri;
        /// libpq parameters that override the URI's.
        postgres::Settings overrides;
        /// Where fetched assets are written; made (0700) when missing.
        std::filesystem::path downloads;
        std::shared_ptr<Clock> clock = Clock::system();
        /// The largest asset file a save takes, in bytes.
        std::uint64_t assetLimit = 250'000'000;
        /// Asset bytes after which a page of fetched changes ends early.
        std::uint64_t pageBytes = 64'000'000;
        /// The longest wait, in seconds, between a watch's attempts to connect again.
        double longestRetry = 5;
    };

    /// Connects as a new device, creating the server's tables when they are
    /// missing (which needs a role allowed to create them). Throws a CloudError.
    explicit PostgresServer(Options options);
    ~PostgresServer() override;

    /// The version of the server's schema this code speaks.
    static constexpr int currentSchemaVersion = 3;
    /// The version of the schema `connection` finds (0 when there is none).
    static int schemaVersion(postgres::Connection& connection);
    /// Creates the server's schema, tables, policies and the "yelk_account"
    /// role, or updates them, up to `version`; run by the database owner.
    static void installSchema(postgres::Connection& connection, int version = currentSchemaVersion);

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

    /// Checks on this connection's first request that its role serves `owner`.
    void claim(const std::string& owner);
    SaveResults save(const std::string& owner, const std::string& zone, const std::vector<Record>& saves,
                     const std::vector<RecordID>& deletions, const std::string& device, bool checkTags);
    /// Takes the account's change-log lock; the last position handed out.
    std::int64_t lockChangeLog();
    /// Adds the end of a write to `writes`: the zone's and the account's last
    /// position, and the notice.
    static void finishWrite(std::vector<postgres::Statement>& writes, const std::string& owner, const std::string& zone,
                            std::int64_t position);
    Record materialize(server::StoredRecord stored);

    Options options_;
    postgres::Settings settings_;
    std::unique_ptr<postgres::Connection> connection_;
    std::optional<std::string> claimed_;
    std::string device_;
    std::string otherDevice_;
    server::SaveFailureHook failNextSave_;
};

}  // namespace yelk::cloud
