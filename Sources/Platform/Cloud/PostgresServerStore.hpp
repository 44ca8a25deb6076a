#pragma once
// Inside the PostgreSQL server: its schema and the statements its parts
// share. Not for use outside Platform/Cloud.
//
// yelk.accounts(role, owner, position): the role that claimed a user record
//   name, and the last position of that account's change log.
// yelk.zones: one row per owner and zone name, kept after a deletion, with
//   the position of its latest change (its own or a record's inside it), of
//   its latest deletion, and the device that last saved or deleted it.
// yelk.records: one row per record, kept as a tombstone after a deletion,
//   with its fields as JSON and the position of its latest change: the
//   change log, each record once in its latest state.
// yelk.assets: the bytes of records' asset fields.

#include <map>
#include <string>
#include <vector>

#include "Platform/Cloud/PostgresConnection.hpp"
#include "Platform/Cloud/ServerRecords.hpp"

namespace yelk::cloud::pgstore {

/// The columns every record query selects, in this order.
inline constexpr const char* recordColumns =
    "zone, name, type, fields::text, change_tag, created, modified, is_deleted, position";

/// The begin statement of a request that only reads: one snapshot throughout.
inline const std::string readOnly = "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY";

/// The record of row `row` of a result of `recordColumns`, without assets.
server::StoredRecord storedRecord(const postgres::Rows& rows, std::size_t row);
/// Assets larger than this are streamed, this many bytes at a time.
inline constexpr std::uint64_t streamedAssetBytes = 4 << 20;
/// Adds the assets of the records `records` (of `zone`, by name) to them.
/// Their sources are only valid inside the transaction, so records are
/// made inside it.
void readAssets(postgres::Connection& c, const std::string& owner, const std::string& zone,
                const std::map<std::string, server::StoredRecord*>& records);
/// The asset `field` of `record`, `size` bytes, read a chunk at a time.
server::AssetSource streamedAsset(postgres::Connection& c, const std::string& owner, const std::string& zone,
                                  const std::string& record, const std::string& field, std::int64_t size);
/// The stored record, tombstones included; nothing when there is no row.
std::optional<server::StoredRecord> findRecord(postgres::Connection& c, const std::string& owner, const RecordID& id,
                                               bool lock);
/// The stored records (tombstones included) named `names` in `zone`, by
/// name, their rows locked until the transaction ends.
std::map<std::string, server::StoredRecord> lockRecords(postgres::Connection& c, const std::string& owner,
                                                        const std::string& zone, const std::vector<std::string>& names);
/// Throws zoneNotFound unless the zone exists (visible to this role, not deleted).
void requireZone(postgres::Connection& c, const std::string& owner, const std::string& zone);

}  // namespace yelk::cloud::pgstore
