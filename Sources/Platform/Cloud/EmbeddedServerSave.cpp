// Saving and deleting records on the embedded server.
#include <algorithm>
#include <iterator>

#include "Platform/Cloud/EmbeddedServerStore.hpp"

namespace yelk::cloud {

using namespace embedded;

using server::freshChangeTag;
using server::encodeFields;

// Saves as this device, with change-tag checks.
SaveResults EmbeddedServer::saveRecords(const std::string& owner, const std::string& zone,
                                        const std::vector<Record>& saves, const std::vector<RecordID>& deletions) {
    // take() consumes a failure set by failNextSave, which is then returned instead of a save;
    // only the next call sees it.
    if (auto failed = failNextSave_.take(saves, deletions)) return std::move(*failed);
    return save(owner, zone, saves, deletions, device_, true);
}

void EmbeddedServer::saveAsAnotherDevice(const std::string& owner, const std::string& zone,
                                         const std::vector<Record>& saves, const std::vector<RecordID>& deletions) {
    // Saves as the other device without tag checks, so its versions overwrite whatever is stored;
    // the first failed entry is thrown instead of returned.
    auto results = save(owner, zone, saves, deletions, otherDevice_, false);
    server::throwFirstFailure(results);
}

void EmbeddedServer::failNextSave(CloudError::Code code) { failNextSave_.set(code); }

SaveResults EmbeddedServer::save(const std::string& owner, const std::string& zone, const std::vector<Record>& saves,
                                 const std::vector<RecordID>& deletions, const std::string& device, bool checkTags) {
    SaveResults results;
    // Files are opened before the transaction, so a missing one fails only
    // its record; their bytes stream in inside it, never held whole.
    auto prepared = server::prepareSaves(saves, options_.assetLimit, results);
    // Tag conflicts are gathered apart and appended to results.failed after the transaction,
    // behind any failures that prepareSaves reported.
    std::vector<FailedRecordSave> conflicts;
    auto now = options_.clock->now();
    guarded([&] {
        database_->write([&](db::Connection& c) {
            auto zoneRow = readZone(c, owner, zone);
            // Without a live zone, every save and deletion fails with zoneNotFound and no position
            // is taken.
            if (!zoneRow || zoneRow->isDeleted) {
                CloudError missing(CloudError::Code::zoneNotFound, "Zone \"" + zone + "\".");
                server::failAll(prepared, deletions, missing, results);
                return;
            }
            // Positions are handed out here and the log catches up once at the end.
            const std::int64_t first = lastPosition(c);
            // Each change takes the next position in turn: with the log at 10, two saves and one
            // deletion take 11, 12 and 13, and both the log and the zone end at 13.
            std::int64_t position = first;
            for (const auto& entry : prepared) {
                const auto& record = *entry.record;
                auto existing = findRecord(c, owner, record.recordID(), false);
                bool live = existing && !existing->isDeleted;
                // A conflict needs a live stored version whose tag differs from the one the save
                // carries; a new record, or one replacing a tombstone, never conflicts. A
                // conflicting record takes no position.
                if (checkTags && live && record.recordChangeTag() != existing->changeTag) {
                    // Made here, where the server's version streams from.
                    conflicts.push_back(
                        {record, CloudError::serverRecordChanged(materialize(*findRecord(c, owner, record.recordID())))});
                    continue;
                }
                // Later than the version it replaces, even when the clock is not.
                Date modified = server::modificationAfter(now, existing ? existing->modified : std::nullopt);
                // A live version keeps its creation date; a new or revived record is created at
                // its modification date.
                Date created = live && existing->created ? *existing->created : modified;
                // A new tag for every saved version; it goes back to the caller on the saved
                // record.
                auto tag = freshChangeTag();
                ++position;
                // INSERT OR REPLACE overwrites a live version or a tombstone under the same name.
                c.execute("INSERT OR REPLACE INTO records (owner, zone, name, type, fields, changeTag, created, modified, "
                          "isDeleted, position, device) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 0, ?, ?)",
                          db::args(owner, zone, record.recordID().recordName, record.recordType(),
                                   json::dump(encodeFields(record)), tag, created.sinceReference,
                                   modified.sinceReference, position, device));
                if (existing) {
                    // The old version's assets go first, since a field that is saved again would
                    // clash on the assets primary key.
                    c.execute("DELETE FROM assets WHERE owner = ? AND zone = ? AND record = ?",
                              db::args(owner, zone, record.recordID().recordName));
                }
                for (const auto& asset : entry.assets) insertAsset(c, owner, zone, record.recordID().recordName, asset);
                Record saved = record;
                saved.setSystemFields(tag, created, modified);
                results.saved.push_back(std::move(saved));
            }
            // Deleting a missing or already deleted record still reports it deleted, but takes no
            // position.
            for (const auto& id : deletions) {
                auto existing = findRecord(c, owner, id, false);
                if (existing && !existing->isDeleted) {
                    ++position;
                    // The tombstone keeps the row with empty fields and no tag; its modification
                    // date never goes back behind the version it replaces.
                    c.execute("UPDATE records SET fields = '{}', changeTag = NULL, modified = ?, isDeleted = 1, "
                              "position = ?, device = ? WHERE owner = ? AND zone = ? AND name = ?",
                              db::args(std::max(now, existing->modified.value_or(now)).sinceReference, position,
                                       device, owner, zone, id.recordName));
                    c.execute("DELETE FROM assets WHERE owner = ? AND zone = ? AND record = ?",
                              db::args(owner, zone, id.recordName));
                }
                results.deleted.push_back(id);
            }
            if (position > first) {
                // Only when something changed, so the zone and log positions stay put for a batch
                // of conflicts or no-op deletions.
                c.execute("UPDATE zones SET position = ? WHERE owner = ? AND name = ?; UPDATE log SET position = ? WHERE id = 1",
                          db::args(position, owner, zone, position));
            }
        });
    });
    std::move(conflicts.begin(), conflicts.end(), std::back_inserter(results.failed));
    return results;
}

}  // namespace yelk::cloud
