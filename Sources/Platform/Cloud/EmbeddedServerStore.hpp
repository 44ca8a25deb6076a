#pragma once
// Inside the embedded server: its schema and the rows it keeps. Not for use
// outside Platform/Cloud.
//
// log(position): the last position handed out; every change takes the next.
// zones: one row per owner and zone name, kept after a deletion (isDeleted),
//   with the position of its latest change (its own or a record's inside it),
//   of its latest deletion, and the device that last saved or deleted it.
// records: one row per record, kept as a tombstone after a deletion, with its
//   fields as JSON (assets marked there, their bytes in assets).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Cloud/CloudError.hpp"
#include "Platform/Cloud/EmbeddedServer.hpp"
#include "Platform/Cloud/ServerRecords.hpp"
#include "Platform/Database.hpp"
#include "Platform/Files.hpp"
#include "Platform/Json.hpp"

namespace yelk::cloud {

namespace embedded {

using server::StoredRecord;

/// Opens (creating and migrating) the server file in `folder`.
std::unique_ptr<db::Database> openServerFile(const std::filesystem::path& folder);

/// Runs `block`, turning failures of the file or database into CloudErrors.
template <class F>
auto guarded(F&& block) -> decltype(block());
[[noreturn]] void rethrowAsCloudError();

template <class F>
auto guarded(F&& block) -> decltype(block()) {
    try {
        return block();
    } catch (const CloudError&) {
        throw;
    } catch (...) {
        rethrowAsCloudError();
    }
}

struct ZoneRow {
    bool isDeleted = false;
    std::int64_t position = 0;
    std::optional<std::int64_t> deletedAt;
};

std::optional<ZoneRow> readZone(db::Connection& c, const std::string& owner, const std::string& zone);
/// Throws zoneNotFound unless the zone exists.
void requireZone(db::Connection& c, const std::string& owner, const std::string& zone);
/// Takes the next position of the change log.
std::int64_t takePosition(db::Connection& c);
/// The last position handed out.
std::int64_t lastPosition(db::Connection& c);

/// The columns every record query selects.
inline constexpr const char* recordColumns =
    "zone, name, type, fields, changeTag, created, modified, isDeleted, position";
/// A record from a row of `recordColumns`, with its assets when `withAssets`.
StoredRecord readStoredRecord(db::Connection& c, const std::string& owner, const db::Row& row,
                              bool withAssets = true);
/// The stored record, tombstones included; nothing when there is no row.
std::optional<StoredRecord> findRecord(db::Connection& c, const std::string& owner, const RecordID& recordID,
                                       bool withAssets = true);
/// The bytes of the asset in row `rowid` of "assets", read as a stream. Only
/// valid inside the block of `c`, so records are made inside it.
server::AssetSource storedAsset(db::Connection& c, std::int64_t rowid);
/// Stores an asset of a record being saved, streaming a large file in.
void insertAsset(db::Connection& c, const std::string& owner, const std::string& zone, const std::string& record,
                 const server::PreparedAsset& asset);

}  // namespace embedded
}  // namespace yelk::cloud
