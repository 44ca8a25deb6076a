// Saving and deleting records on the PostgreSQL server.
#include "Platform/Cloud/PostgresServer.hpp"
#include "Platform/Cloud/PostgresServerStore.hpp"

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

SaveResults PostgresServer::save(const std::string& owner, const std::string& zone, const std::vector<Record>& saves,
                                 const std::vector<RecordID>& deletions, const std::string& device, bool checkTags) {
    claim(owner);
    SaveResults unreadable;
    // Files are read before the transaction, so it holds its locks only for database work.
    auto prepared = server::prepareSaves(saves, options_.assetLimit, unreadable);
    std::vector<StoredRecord> conflicts;
    std::vector<const Record*> conflicting;
    auto now = options_.clock->now();
    auto& c = *connection_;
    auto results = c.transaction("BEGIN", [&] {
        SaveResults results = unreadable;
        conflicts.clear();
        conflicting.clear();
        const std::int64_t first = lockChangeLog();
        auto zoneRow = c.execute("SELECT 1 FROM yelk.zones WHERE owner = $1 AND name = $2 AND NOT is_deleted FOR UPDATE",
                                 {owner, zone});
        if (zoneRow.empty()) {
            CloudError missing(CloudError::Code::zoneNotFound, "Zone \"" + zone + "\".");
            server::failAll(prepared, deletions, missing, results);
            return results;
        }
        // The rows stay locked until the end, so no tag can change after its check.
        std::vector<std::string> names;
        for (const auto& entry : prepared) names.push_back(entry.record->recordID().recordName);
        for (const auto& id : deletions) names.push_back(id.recordName);
        auto existing = lockRecords(c, owner, zone, names);
        std::vector<postgres::Statement> writes;
        std::int64_t position = first;
        for (const auto& entry : prepared) {
            const auto& record = *entry.record;
            const auto& name = record.recordID().recordName;
            auto found = existing.find(name);
            StoredRecord* current = found == existing.end() ? nullptr : &found->second;
            bool live = current && !current->isDeleted;
            if (checkTags && live && record.recordChangeTag() != current->changeTag) {
                auto conflict = *current;
                readAssets(c, owner, conflict);
                conflicts.push_back(std::move(conflict));
                conflicting.push_back(&record);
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
            for (const auto& [field, bytes] : entry.assets) {
                writes.push_back({"INSERT INTO yelk.assets (owner, zone, record, field, bytes) VALUES ($1, $2, $3, $4, $5)",
                                  {owner, zone, name, field, bytes}});
            }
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
        c.executeAll(writes);
        return results;
    });
    for (std::size_t i = 0; i < conflicts.size(); ++i) {
        results.failed.push_back({*conflicting[i], CloudError::serverRecordChanged(materialize(std::move(conflicts[i])))});
    }
    return results;
}

}  // namespace yelk::cloud
