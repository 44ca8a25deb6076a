/*
 * Opens the embedded server as a new device and answers its change fetches, its record fetch and
 * its zone saves and deletions. Each public call runs inside guarded; reads go through
 * database_->read and writes through database_->write. Every change takes a new position from the
 * log's single counter and stamps it, with this connection's device id, on the zone or record row.
 * Change fetches compare these positions with the caller's token: zones through
 * fetchDatabaseChanges, then each zone's records through pages of fetchZoneChanges.
 */
#include "Platform/Cloud/EmbeddedServer.hpp"

#include <map>

#include "Platform/AppFolders.hpp"
#include "Platform/Cloud/EmbeddedServerStore.hpp"

namespace yelk::cloud {

using namespace embedded;

EmbeddedServer::EmbeddedServer(Options options)
    : options_(std::move(options)), device_(Uuid::random().string()), otherDevice_(Uuid::random().string()) {
    // The database is opened before the downloads folder is made, so a file that cannot be opened
    // fails construction as networkFailure.
    database_ = openServerFile(options_.folder);
    try {
        files::createFolders(options_.downloads, 0700);
    } catch (const files::FileError& error) {
        // A downloads folder that cannot be made is an internalError, unlike the database file's
        // networkFailure.
        throw CloudError(CloudError::Code::internalError, error.what());
    }
}

EmbeddedServer::~EmbeddedServer() = default;

std::filesystem::path EmbeddedServer::defaultFolder(const std::string& containerIdentifier) {
    const auto data = platform::AppFolders::applicationSupport();
    if (!data) throw CloudError(CloudError::Code::internalError, "Neither XDG_DATA_HOME nor HOME names a folder.");
    return *data / "yelk-cloud" / containerIdentifier;
}

Record EmbeddedServer::materialize(StoredRecord stored) {
    // The stored record is moved into the materializer, which writes its assets into the downloads
    // folder.
    return guarded([&] { return server::materialize(std::move(stored), options_.downloads); });
}

DatabaseChanges EmbeddedServer::fetchDatabaseChanges(const std::string& owner, std::optional<ChangeToken> since) {
    return guarded([&] {
        return database_->read([&](db::Connection& c) {
            DatabaseChanges changes;
            // Without a token, zero stands for "from the start", so every zone whose position is
            // above zero qualifies.
            std::int64_t after = since ? since->position : 0;
            c.forEachRow("SELECT name, isDeleted, position, deletedAt FROM zones "
                         "WHERE owner = ? AND (position > ? OR deletedAt > ?) ORDER BY position",
                         db::args(owner, after, after), [&](const db::Row& row) {
                             RecordZoneID zone{row.text("name")};
                             // A first fetch learns the zones as they are; their past is not news.
                             if (since && row.optionalInteger("deletedAt").value_or(0) > after) {
                                 changes.deletedZones.push_back(zone);
                             }
                             if (row.integer("isDeleted") == 0 && row.integer("position") > after) {
                                 changes.modifiedZones.push_back(zone);
                             }
                         });
            // The token is the log's latest position, not the last zone's, so it also passes
            // record changes that moved no zone.
            changes.token = ChangeToken{lastPosition(c)};
            return changes;
        });
    });
}

ZoneChangesPage EmbeddedServer::fetchZoneChanges(const std::string& owner, const std::string& zone,
                                                 std::optional<ChangeToken> since, std::size_t limit) {
    return guarded([&] {
        // The page's records are made inside the read, which their assets stream from.
        return database_->read([&](db::Connection& c) {
            ZoneChangesPage page;
            std::vector<StoredRecord> stored;
            // A missing or deleted zone throws zoneNotFound before any row is read.
            requireZone(c, owner, zone);
            std::int64_t after = since ? since->position : 0;
            std::uint64_t bytes = 0;
            // A first fetch has no use for tombstones.
            auto rows = c.rows(std::string("SELECT ") + recordColumns +
                                   ", (SELECT total(length(bytes)) FROM assets AS a WHERE a.owner = records.owner "
                                   "AND a.zone = records.zone AND a.record = records.name) AS assetBytes "
                                   "FROM records WHERE owner = ? AND zone = ? AND position > ?" +
                                   (since ? "" : " AND isDeleted = 0") + " ORDER BY position LIMIT ?",
                               db::args(owner, zone, after, static_cast<std::int64_t>(limit) + 1));
            // Maps each taken record's name to its slot in `stored`, so the single asset query
            // below can attach assets to their records.
            std::map<std::string, std::size_t> index;
            for (const auto& row : rows) {
                // The query asks for limit + 1 rows, so a row left over after `limit` records
                // means more is coming. The byte check looks at the bytes taken so far, so the
                // first record always goes in, however large its assets, and only the record after
                // one that passed pageBytes ends the page.
                if (stored.size() == limit || (bytes > options_.pageBytes && !stored.empty())) {
                    page.moreComing = true;
                    break;
                }
                index[row.text("name")] = stored.size();
                // Read without assets; they are attached together by the query below.
                stored.push_back(readStoredRecord(c, owner, row, false));
                bytes += static_cast<std::uint64_t>(row.integer("assetBytes"));
                // The token follows each record taken, so a page cut short resumes right after its
                // last record.
                page.token = ChangeToken{row.integer("position")};
            }
            // The page's assets in one query: its records are those up to its token.
            if (!stored.empty()) {
                c.forEachRow("SELECT a.record, a.field, a.rowid AS assetRow FROM records AS r JOIN assets AS a "
                             "ON a.owner = r.owner AND a.zone = r.zone AND a.record = r.name "
                             "WHERE r.owner = ? AND r.zone = ? AND r.position > ? AND r.position <= ? ORDER BY a.field",
                             db::args(owner, zone, after, page.token.position), [&](const db::Row& asset) {
                                 auto it = index.find(asset.text("record"));
                                 // Asset rows of records that are not in the index are skipped.
                                 if (it == index.end()) return;
                                 stored[it->second].assets.emplace_back(asset.text("field"),
                                                                        storedAsset(c, asset.integer("assetRow")));
                             });
            }
            // A page that read the zone to its end moves the token to the zone's position; the max
            // keeps it from going back behind the caller's token.
            if (!page.moreComing) page.token = ChangeToken{std::max(after, readZone(c, owner, zone)->position)};
            server::fillPage(page, std::move(stored), [this](StoredRecord record) { return materialize(std::move(record)); });
            return page;
        });
    });
}

void EmbeddedServer::saveZone(const std::string& owner, const std::string& zone) {
    guarded([&] {
        database_->write([&](db::Connection& c) {
            auto row = readZone(c, owner, zone);
            // A live zone is left as it is, with no new position, so database changes do not
            // report it again.
            if (row && !row->isDeleted) return;
            auto position = takePosition(c);
            // The upsert also revives a deleted zone: it clears isDeleted and gives a new
            // position, while deletedAt keeps the deletion's position.
            c.execute("INSERT INTO zones (owner, name, isDeleted, position, deletedAt, device) VALUES (?, ?, 0, ?, NULL, ?) "
                      "ON CONFLICT (owner, name) DO UPDATE SET isDeleted = 0, position = excluded.position, "
                      "device = excluded.device",
                      db::args(owner, zone, position, device_));
        });
    });
}

void EmbeddedServer::deleteZone(const std::string& owner, const std::string& zone) {
    guarded([&] {
        database_->write([&](db::Connection& c) {
            auto row = readZone(c, owner, zone);
            // A missing or already deleted zone takes no position.
            if (!row || row->isDeleted) return;
            auto position = takePosition(c);
            // The zone's records and assets are removed outright, leaving no tombstones; deletedAt
            // tells fetchDatabaseChanges to report the deletion to tokens older than this
            // position.
            c.execute("DELETE FROM assets WHERE owner = ? AND zone = ?; DELETE FROM records WHERE owner = ? AND zone = ?; "
                      "UPDATE zones SET isDeleted = 1, position = ?, deletedAt = ?, device = ? WHERE owner = ? AND name = ?",
                      db::args(owner, zone, owner, zone, position, position, device_, owner, zone));
        });
    });
}

Record EmbeddedServer::fetchRecord(const std::string& owner, const RecordID& recordID) {
    return guarded([&] {
        return database_->read([&](db::Connection& c) {
            requireZone(c, owner, recordID.zoneID.zoneName);
            auto found = findRecord(c, owner, recordID);
            // A tombstone answers the same as a record that never existed.
            if (!found || found->isDeleted) {
                throw CloudError(CloudError::Code::unknownItem, "Record \"" + recordID.recordName + "\".");
            }
            // Made inside the read, since its assets stream from this connection.
            return materialize(std::move(*found));
        });
    });
}

}  // namespace yelk::cloud
