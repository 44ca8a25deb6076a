#pragma once
// The server behind the cloud layer, as one device's connection to it. Every
// backend (the embedded server, the PostgreSQL server) keeps these rules, and
// one contract test suite checks them:
// - Each user's private database (named by the user record name, the owner)
//   holds record zones, and zones hold records.
// - A change token is a position in the server's change log; fetching with a
//   token returns what changed after that position.
// - A zone that does not exist gives zoneNotFound (26) on fetch and save.
// - Saving an existing record without a change tag, or with another one than
//   the server's, fails with serverRecordChanged (14) carrying the server's
//   record. A record that does not exist is created, even when the save
//   carries a stale tag (as after its zone was deleted and saved again).
// - A successful save gets a fresh random change tag and a modification date
//   later than the previous one.
// - Assets over the size limit are refused before they are read; an asset
//   file that is missing fails that record's save and nothing else.
// Calls block; a connection is used by one thread at a time (watches run on
// threads of their own). Failures of the connection itself are CloudErrors.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Platform/Cloud/CloudError.hpp"
#include "Platform/Cloud/Record.hpp"

namespace yelk::cloud {

/// A position in the server's change log.
struct ChangeToken {
    std::int64_t position = 0;
    friend bool operator==(const ChangeToken&, const ChangeToken&) = default;
};

/// The zones that changed in one database since a token.
struct DatabaseChanges {
    std::vector<RecordZoneID> modifiedZones;  // zones that exist and changed
    std::vector<RecordZoneID> deletedZones;   // zones deleted since the token (perhaps saved again since)
    ChangeToken token;
};

/// A record deletion as a fetch reports it.
struct RecordDeletion {
    RecordID recordID;
    std::string recordType;
};

/// One page of a zone's changes since a token.
struct ZoneChangesPage {
    std::vector<Record> modified;
    std::vector<RecordDeletion> deleted;
    ChangeToken token;         // where the next page starts
    bool moreComing = false;   // whether another page follows
};

/// A failed save or deletion of one record.
struct FailedRecordSave {
    Record record;
    CloudError error;
};
struct FailedRecordDelete {
    RecordID recordID;
    CloudError error;
};

/// The outcome of one save request, per record.
struct SaveResults {
    std::vector<Record> saved;  // with their new system fields
    std::vector<FailedRecordSave> failed;
    std::vector<RecordID> deleted;
    std::vector<FailedRecordDelete> failedDeletes;
};

/// A running watch; dropping it ends the watch (waiting for a callback that runs).
class ChangeWatch {
public:
    virtual ~ChangeWatch() = default;
};

class CloudBackend {
public:
    virtual ~CloudBackend() = default;

    /// The zones of `owner`'s database that changed or were deleted after
    /// `since` (everything when none), and the token to fetch from next.
    virtual DatabaseChanges fetchDatabaseChanges(const std::string& owner, std::optional<ChangeToken> since) = 0;
    /// Up to `limit` changed or deleted records of zone `zone` after `since`
    /// (all when none), in change order, each once in its latest state.
    /// Throws zoneNotFound when the zone does not exist.
    virtual ZoneChangesPage fetchZoneChanges(const std::string& owner, const std::string& zone,
                                             std::optional<ChangeToken> since, std::size_t limit) = 0;
    /// Creates zone `zone` (again, empty, after a deletion); an existing zone is kept.
    virtual void saveZone(const std::string& owner, const std::string& zone) = 0;
    /// Deletes zone `zone` with every record in it; a missing zone is fine.
    virtual void deleteZone(const std::string& owner, const std::string& zone) = 0;
    /// Saves and deletes records of zone `zone` (every id must name it) in one
    /// request, with results per record; deleting a missing record succeeds.
    virtual SaveResults saveRecords(const std::string& owner, const std::string& zone,
                                    const std::vector<Record>& saves, const std::vector<RecordID>& deletions) = 0;
    /// The server's current version of one record. Throws unknownItem when it
    /// does not exist, zoneNotFound when its zone does not.
    virtual Record fetchRecord(const std::string& owner, const RecordID& recordID) = 0;
    /// Calls `onChange` with the owners whose databases another device
    /// changed, soon after each such change, on a thread of the watch's own,
    /// until the returned watch is dropped.
    virtual std::unique_ptr<ChangeWatch> watch(std::function<void(const std::set<std::string>& owners)> onChange) = 0;

    // --- Test hooks ---------------------------------------------------------------

    /// Saves and deletes records of `zone` as another device would, without
    /// checking change tags (each save gets a fresh tag and date).
    virtual void saveAsAnotherDevice(const std::string& owner, const std::string& zone,
                                     const std::vector<Record>& saves, const std::vector<RecordID>& deletions) = 0;
    /// Makes the next saveRecords() of this connection fail every record in it
    /// with `code`, saving nothing.
    virtual void failNextSave(CloudError::Code code) = 0;
};

}  // namespace yelk::cloud
