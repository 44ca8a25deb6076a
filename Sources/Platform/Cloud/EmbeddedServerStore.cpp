/*
 * Opens the embedded server's SQLite file and holds the row-level helpers that its fetches and
 * saves share. openServerFile makes the folder, runs the schema migration, sets the file's mode
 * and WAL mode, and turns any failure into networkFailure. The log table's one row is the change
 * counter: takePosition raises it, lastPosition reads it, and each zone and record row keeps the
 * position of its last change. Record rows become StoredRecords whose assets stay in the database
 * as sources that stream their blob in chunks when called.
 */
#include "Platform/Cloud/EmbeddedServerStore.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

namespace yelk::cloud::embedded {

namespace {

const std::vector<db::Migration>& migrations() {
    static const std::vector<db::Migration> list = {
        {"v1", [](db::Connection& c) {
             // The CHECK pins the log to the row with id 1, and INSERT OR IGNORE seeds it at zero
             // only once; IF NOT EXISTS lets the statements meet tables already there.
             c.execute(R"sql(
                 CREATE TABLE IF NOT EXISTS log (
                     id INTEGER PRIMARY KEY CHECK (id = 1),
                     position INTEGER NOT NULL);
                 INSERT OR IGNORE INTO log (id, position) VALUES (1, 0);
                 CREATE TABLE IF NOT EXISTS zones (
                     owner TEXT NOT NULL,
                     name TEXT NOT NULL,
                     isDeleted INTEGER NOT NULL,
                     position INTEGER NOT NULL,
                     deletedAt INTEGER,
                     device TEXT NOT NULL,
                     PRIMARY KEY (owner, name));
                 CREATE TABLE IF NOT EXISTS records (
                     owner TEXT NOT NULL,
                     zone TEXT NOT NULL,
                     name TEXT NOT NULL,
                     type TEXT NOT NULL,
                     fields TEXT NOT NULL,
                     changeTag TEXT,
                     created REAL,
                     modified REAL,
                     isDeleted INTEGER NOT NULL,
                     position INTEGER NOT NULL,
                     device TEXT NOT NULL,
                     PRIMARY KEY (owner, zone, name));
                 CREATE INDEX IF NOT EXISTS records_changes ON records (owner, zone, position);
                 CREATE INDEX IF NOT EXISTS records_position ON records (position);
                 CREATE TABLE IF NOT EXISTS assets (
                     owner TEXT NOT NULL,
                     zone TEXT NOT NULL,
                     record TEXT NOT NULL,
                     field TEXT NOT NULL,
                     bytes BLOB NOT NULL,
                     PRIMARY KEY (owner, zone, record, field));
             )sql");
         }},
    };
    return list;
}

// Masking with 0xff keeps SQLite's primary result code, so extended constraint codes count too.
bool isConstraintFailure(const db::DatabaseError& error) { return (error.code() & 0xff) == 19; }  // SQLITE_CONSTRAINT
bool isBusy(const db::DatabaseError& error) { return error.failure() == platform::StorageFailure::busy; }

std::string journalMode(db::Connection& c) { return c.row("PRAGMA journal_mode")->text("journal_mode"); }

/// Puts the file in WAL mode once. Switching needs the file to itself, and
/// SQLite answers a connection that finds another one switching with "busy"
/// at once, without its busy timeout; so the switch is tried again for a
/// while, until this or another connection made it.
void switchToWriteAheadLog(db::Connection& c) {
    // After five seconds of busy answers the error is passed on.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The mode is read again on each pass, so the loop also ends when another connection made the
    // switch.
    while (journalMode(c) != "wal") {
        try {
            c.execute("PRAGMA journal_mode = WAL");
        } catch (const db::DatabaseError& error) {
            if (!isBusy(error) || std::chrono::steady_clock::now() > deadline) throw;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
}

}  // namespace

std::unique_ptr<db::Database> openServerFile(const std::filesystem::path& folder) {
    try {
        files::createFolders(folder, 0700);
        auto path = folder / EmbeddedServer::fileName;
        // The path is captured by value, so the lambda keeps its own copy while the database is
        // built.
        auto prepare = [path](db::Connection& c) {
            // Before the journal is switched, so the WAL files take the same mode.
            files::setMode(path, 0600);
            switchToWriteAheadLog(c);
        };
        // Two processes opening a new file at once may both try its first
        // migration; the one that loses finds it recorded on the next try.
        for (int attempt = 1;; ++attempt) {
            try {
                return std::make_unique<db::Database>(path, migrations(), prepare);
            } catch (const db::DatabaseError& error) {
                // Only a constraint failure, as from a first migration that another process
                // recorded at the same time, is retried, at most three attempts in all; any other
                // error is thrown at once.
                if (!isConstraintFailure(error) || attempt == 3) throw;
            }
        }
    } catch (const std::exception& error) {
        throw CloudError(CloudError::Code::networkFailure, error.what());
    }
}

// Must be called from inside a catch handler: the bare throw rethrows the exception being handled.
// Exceptions of any other type pass on unchanged.
void rethrowAsCloudError() {
    try {
        throw;
    } catch (const db::DatabaseError& error) {
        // A busy database becomes serviceUnavailable; every other database error becomes
        // internalError.
        throw CloudError(isBusy(error) ? CloudError::Code::serviceUnavailable : CloudError::Code::internalError,
                         error.what());
    } catch (const json::DecodingError& error) {
        throw CloudError(CloudError::Code::internalError, error.what());
    } catch (const files::FileError& error) {
        throw CloudError(CloudError::Code::internalError, error.what());
    }
}

std::optional<ZoneRow> readZone(db::Connection& c, const std::string& owner, const std::string& zone) {
    auto row = c.row("SELECT isDeleted, position, deletedAt FROM zones WHERE owner = ? AND name = ?",
                     db::args(owner, zone));
    if (!row) return std::nullopt;
    // A null deletedAt stays empty.
    return ZoneRow{row->integer("isDeleted") != 0, row->integer("position"), row->optionalInteger("deletedAt")};
}

void requireZone(db::Connection& c, const std::string& owner, const std::string& zone) {
    auto row = readZone(c, owner, zone);
    if (!row || row->isDeleted) throw CloudError(CloudError::Code::zoneNotFound, "Zone \"" + zone + "\".");
}

std::int64_t takePosition(db::Connection& c) {
    // The counter moves up one; with the log at 7 this returns 8.
    c.execute("UPDATE log SET position = position + 1 WHERE id = 1");
    return lastPosition(c);
}

std::int64_t lastPosition(db::Connection& c) {
    auto row = c.row("SELECT position FROM log WHERE id = 1");
    // Without the log row, zero.
    return row ? row->integer("position") : 0;
}

StoredRecord readStoredRecord(db::Connection& c, const std::string& owner, const db::Row& row,
                                              bool withAssets) {
    StoredRecord stored;
    stored.type = row.text("type");
    stored.recordID = RecordID{row.text("name"), RecordZoneID{row.text("zone")}};
    // A tombstone's NULL tag and a row's NULL dates stay empty.
    stored.changeTag = row.optionalText("changeTag");
    if (!row.isNull("created")) stored.created = Date{row.real("created")};
    if (!row.isNull("modified")) stored.modified = Date{row.real("modified")};
    stored.isDeleted = row.integer("isDeleted") != 0;
    stored.fields = json::parse(row.text("fields"));
    // Tombstones keep no assets, so they skip the query.
    if (withAssets && !stored.isDeleted) {
        c.forEachRow("SELECT field, rowid AS assetRow FROM assets WHERE owner = ? AND zone = ? AND record = ? "
                     "ORDER BY field",
                     db::args(owner, stored.recordID.zoneID.zoneName, stored.recordID.recordName),
                     [&](const db::Row& asset) {
                         stored.assets.emplace_back(asset.text("field"), storedAsset(c, asset.integer("assetRow")));
                     });
    }
    return stored;
}

server::AssetSource storedAsset(db::Connection& c, std::int64_t rowid) {
    // The source reads nothing until it is called; it holds the connection by reference, so it can
    // only be used while that connection is.
    return [&c, rowid](const files::ChunkWriter& write) {
        db::Blob blob(c, "assets", "bytes", rowid, false);
        const auto size = blob.size();
        // The buffer is at most one chunk; an empty blob gets an empty buffer, the loop never runs
        // and the writer is never called.
        std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::int64_t>(size, server::assetChunkBytes)));
        for (std::int64_t offset = 0; offset < size;) {
            // Each pass reads a full chunk or what is left: a blob of two and a half chunks gives
            // two full writes and a half one.
            auto count = static_cast<std::size_t>(std::min<std::int64_t>(size - offset, static_cast<std::int64_t>(buffer.size())));
            blob.read(offset, buffer.data(), count);
            write(buffer.data(), count);
            offset += static_cast<std::int64_t>(count);
        }
    };
}

void insertAsset(db::Connection& c, const std::string& owner, const std::string& zone, const std::string& record,
                 const server::PreparedAsset& asset) {
    // A small file goes in as it is; a large one is made at its full size
    // and streamed in, so the request never holds it whole.
    constexpr std::uint64_t inlineBytes = 64 * 1024;
    // Up to 64 KiB the bytes go in with the insert.
    if (asset.size <= inlineBytes) {
        c.execute("INSERT INTO assets (owner, zone, record, field, bytes) VALUES (?, ?, ?, ?, ?)",
                  db::args(owner, zone, record, asset.field, asset.bytes()));
        return;
    }
    c.execute("INSERT INTO assets (owner, zone, record, field, bytes) VALUES (?, ?, ?, ?, zeroblob(?))",
              db::args(owner, zone, record, asset.field, static_cast<std::int64_t>(asset.size)));
    // The new row's blob is opened for writing at the row just inserted, and each piece lands at
    // the offset the asset reports.
    db::Blob blob(c, "assets", "bytes", c.lastInsertRowid(), true);
    asset.read([&](std::uint64_t offset, const std::uint8_t* bytes, std::size_t count) {
        blob.write(static_cast<std::int64_t>(offset), bytes, count);
    });
}

std::optional<StoredRecord> findRecord(db::Connection& c, const std::string& owner,
                                                       const RecordID& recordID, bool withAssets) {
    // Uses the same columns as fetchZoneChanges, so readStoredRecord reads both kinds of row.
    auto row = c.row(std::string("SELECT ") + recordColumns + " FROM records WHERE owner = ? AND zone = ? AND name = ?",
                     db::args(owner, recordID.zoneID.zoneName, recordID.recordName));
    if (!row) return std::nullopt;
    return readStoredRecord(c, owner, *row, withAssets);
}

}  // namespace yelk::cloud::embedded
