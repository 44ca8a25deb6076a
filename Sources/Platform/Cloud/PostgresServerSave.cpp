// Saving and deleting records on the PostgreSQL server.
#include "Platform/Cloud/PostgresServer.hpp"
#include "Platform/Cloud/PostgresServerStore.hpp"

#include <iterator>
#include <map>

namespace yelk::cloud {

using namespace pgstore;
using server::PreparedSave;
using server::StoredRecord;

SaveResults PostgresServer::saveRecords(const std::string& owner, const std::string& zone,
                                        const std::vector<Record>& saves, const std::vector<RecordID>& deletions) {
    if (auto failed = failNextSave_.take(saves, deletions)) return std::move(*failed);
    return save(owner, zone, saves, deletions, device_, true);
}

void PostgresServer::saveAsAnotherDevice(const std::string& owner, const std::string& zone,
                                         const std::vector<Record>& saves, const std::vector<RecordID>& deletions) {
    auto results = save(owner, zone, saves, deletions, otherDevice_, false);
    server::throwFirstFailure(results);
}

void PostgresServer::failNextSave(CloudError::Code code) { failNextSave_.set(code); }

namespace {

/// The asset files of a save request on their way up. A small file goes in
/// as a parameter of its insert; a large one is written beforehand into a
/// large object of the transaction's own, a chunk at a time, and the insert
/// takes its bytes from there on the server, so the request never holds it
/// whole. The large objects go when the transaction ends (release()).
class StagedAssets {
public:
    StagedAssets(postgres::Connection& c, const std::vector<PreparedSave>& prepared) {
        std::uint64_t inlined = 0;
        for (const auto& entry : prepared) {
            for (const auto& asset : entry.assets) {
                if (asset.size <= inlineAssetBytes && inlined + asset.size <= inlineRequestBytes) {
                    inlined += asset.size;
                    continue;
                }
                auto object = c.execute("SELECT lo_create(0)").integer(0, 0);
                asset.read(
                    [&](std::uint64_t offset, const std::uint8_t* bytes, std::size_t count) {
                        c.execute("SELECT lo_put($1::oid, $2, $3)",
                                  {object, static_cast<std::int64_t>(offset), Data(bytes, bytes + count)});
                    },
                    streamedAssetBytes);
                objects_.emplace(&asset, object);
            }
        }
    }

    /// The statement that stores `asset` of `record`.
    postgres::Statement insert(const std::string& owner, const std::string& zone, const std::string& record,
                               const server::PreparedAsset& asset) const {
        if (auto found = objects_.find(&asset); found != objects_.end()) {
            return {"INSERT INTO yelk.assets (owner, zone, record, field, bytes) VALUES ($1, $2, $3, $4, lo_get($5::oid))",
                    {owner, zone, record, asset.field, found->second}};
        }
        return {"INSERT INTO yelk.assets (owner, zone, record, field, bytes) VALUES ($1, $2, $3, $4, $5)",
                {owner, zone, record, asset.field, asset.bytes()}};
    }

    /// Adds the removal of every large object to `writes`, after the inserts.
    void release(std::vector<postgres::Statement>& writes) const {
        for (const auto& [asset, object] : objects_) writes.push_back({"SELECT lo_unlink($1::oid)", {object}});
    }

private:
    /// A file this small goes in as a parameter, while the request's
    /// parameters stay within inlineRequestBytes.
    static constexpr std::uint64_t inlineAssetBytes = 1 << 20;
    static constexpr std::uint64_t inlineRequestBytes = 16 << 20;
    std::map<const server::PreparedAsset*, std::int64_t> objects_;
};

}  // namespace

SaveResults PostgresServer::save(const std::string& owner, const std::string& zone, const std::vector<Record>& saves,
                                 const std::vector<RecordID>& deletions, const std::string& device, bool checkTags) {
    claim(owner);
    SaveResults unreadable;
    // Files are opened before the transaction, so a missing one fails only its record.
    auto prepared = server::prepareSaves(saves, options_.assetLimit, unreadable);
    auto now = options_.clock->now();
    auto& c = *connection_;
    return c.transaction("BEGIN", [&] {
        SaveResults results = unreadable;
        // Files go up before the account's lock is taken, so it is held only for database work.
        StagedAssets staged(c, prepared);
        const std::int64_t first = lockChangeLog();
        auto zoneRow = c.execute("SELECT 1 FROM yelk.zones WHERE owner = $1 AND name = $2 AND NOT is_deleted FOR UPDATE",
                                 {owner, zone});
        if (zoneRow.empty()) {
            CloudError missing(CloudError::Code::zoneNotFound, "Zone \"" + zone + "\".");
            server::failAll(prepared, deletions, missing, results);
            std::vector<postgres::Statement> removals;
            staged.release(removals);
            c.executeAll(removals);
            return results;
        }
        // The rows stay locked until the end, so no tag can change after its check.
        std::vector<std::string> names;
        for (const auto& entry : prepared) names.push_back(entry.record->recordID().recordName);
        for (const auto& id : deletions) names.push_back(id.recordName);
        auto existing = lockRecords(c, owner, zone, names);
        std::vector<postgres::Statement> writes;
        std::vector<FailedRecordSave> conflicts;
        std::int64_t position = first;
        for (const auto& entry : prepared) {
            const auto& record = *entry.record;
            const auto& name = record.recordID().recordName;
            auto found = existing.find(name);
            StoredRecord* current = found == existing.end() ? nullptr : &found->second;
            bool live = current && !current->isDeleted;
            if (checkTags && live && record.recordChangeTag() != current->changeTag) {
                // Made here, where the server's version streams from.
                auto conflict = *current;
                readAssets(c, owner, zone, {{name, &conflict}});
                conflicts.push_back({record, CloudError::serverRecordChanged(materialize(std::move(conflict)))});
                continue;
            }
            Date modified = server::modificationAfter(now, current ? current->modified : std::nullopt);
            Date created = live && current->created ? *current->created : modified;
            auto tag = server::freshChangeTag();
            ++position;
            writes.push_back(
                {"INSERT INTO yelk.records (owner, zone, name, type, fields, change_tag, created, modified, "
                 "is_deleted, position, device) VALUES ($1, $2, $3, $4, $5::jsonb, $6, $7, $8, false, $9, $10) "
                 "ON CONFLICT (owner, zone, name) DO UPDATE SET type = excluded.type, fields = excluded.fields, "
                 "change_tag = excluded.change_tag, created = excluded.created, modified = excluded.modified, "
                 "is_deleted = false, position = excluded.position, device = excluded.device",
                 {owner, zone, name, record.recordType(), json::dump(server::encodeFields(record)), tag,
                  created.sinceReference, modified.sinceReference, position, device}});
            if (current) {
                writes.push_back({"SELECT yelk.delete_assets($1, $2, $3)", {owner, zone, name}});
            }
            for (const auto& asset : entry.assets) writes.push_back(staged.insert(owner, zone, name, asset));
            // A later save or deletion of the same record in this request meets this version.
            StoredRecord version{record.recordType(), record.recordID(), tag, created, modified, false, {}, {}};
            existing.insert_or_assign(name, std::move(version));
            Record saved = record;
            saved.setSystemFields(tag, created, modified);
            results.saved.push_back(std::move(saved));
        }
        for (const auto& id : deletions) {
            auto found = existing.find(id.recordName);
            if (found != existing.end() && !found->second.isDeleted) {
                ++position;
                auto modified = std::max(now, found->second.modified.value_or(now));
                writes.push_back({"UPDATE yelk.records SET fields = '{}', change_tag = NULL, modified = $4, "
                                  "is_deleted = true, position = $5, device = $6 "
                                  "WHERE owner = $1 AND zone = $2 AND name = $3",
                                  {owner, zone, id.recordName, modified.sinceReference, position, device}});
                writes.push_back({"SELECT yelk.delete_assets($1, $2, $3)", {owner, zone, id.recordName}});
                found->second.isDeleted = true;
                found->second.modified = modified;
            }
            results.deleted.push_back(id);
        }
        if (position > first) finishWrite(writes, owner, zone, position);
        staged.release(writes);
        c.executeAll(writes);
        std::move(conflicts.begin(), conflicts.end(), std::back_inserter(results.failed));
        return results;
    });
}

}  // namespace yelk::cloud
