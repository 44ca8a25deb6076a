// The engine's state: pending changes, change tokens, the user, and their
// serialization.
#include <algorithm>

#include "Platform/Cloud/SyncEngineCore.hpp"

namespace yelk::cloud {

namespace {

json::Json encodeZone(const RecordZoneID& zone) { return {{"zoneName", zone.zoneName}, {"ownerName", zone.ownerName}}; }

// context names this value in any error the reader raises, so a bad zone is reported under the
// change kind it belongs to.
RecordZoneID decodeZone(const json::Json& value, const std::string& context) {
    json::Reader reader(value, context);
    return RecordZoneID{reader.string("zoneName"), reader.string("ownerName")};
}

// encode writes this version; decode rejects any other value.
constexpr std::int64_t stateVersion = 1;

}  // namespace

// --- Contents --------------------------------------------------------------------

json::Json SyncEngine::State::Contents::encode() const {
    json::Json object = {{"version", stateVersion}};
    // user and databaseToken are written only when set. decode reads both as optional.
    if (user) object["user"] = *user;
    if (databaseToken) object["databaseToken"] = databaseToken->position;
    json::Json tokens = json::Json::object();
    // Only each token's position is stored. decode rebuilds each ChangeToken from that integer.
    for (const auto& [zone, token] : zoneTokens) tokens[zone] = token.position;
    object["zoneTokens"] = std::move(tokens);
    json::Json database = json::Json::array();
    for (const auto& change : pendingDatabase) database.push_back(json::enumCase("saveZone", encodeZone(change.zone.zoneID)));
    object["pendingDatabaseChanges"] = std::move(database);
    // Runs of changes of one kind in one zone share an entry: the list is
    // long while a whole library waits to be sent.
    json::Json records = json::Json::array();
    // Only adjacent changes merge into a run. For example, pending [save A in z1, save B in z1,
    // delete C in z1, save D in z2] encodes as three entries: saveRecord z1 [A, B], deleteRecord
    // z1 [C] and saveRecord z2 [D]. decode expands them back in the same order.
    json::Json* names = nullptr;
    const PendingRecordZoneChange* previous = nullptr;
    for (const auto& change : pendingRecords) {
        if (!previous || previous->kind != change.kind || previous->recordID.zoneID != change.recordID.zoneID) {
            auto run = encodeZone(change.recordID.zoneID);
            run["recordNames"] = json::Json::array();
            bool save = change.kind == PendingRecordZoneChange::Kind::saveRecord;
            records.push_back(json::enumCase(save ? "saveRecord" : "deleteRecord", std::move(run)));
            // names is taken again right after each push_back, since the push can move earlier
            // entries of the array. begin().value() reaches the payload of the case just pushed.
            names = &records.back().begin().value()["recordNames"];
        }
        // names is never null here: the first change always starts a run, because previous is
        // still null.
        names->push_back(change.recordID.recordName);
        previous = &change;
    }
    object["pendingRecordZoneChanges"] = std::move(records);
    return object;
}

// decode appends to whatever the Contents already holds. Serialization::decode calls it on a fresh
// Contents.
void SyncEngine::State::Contents::decode(const json::Json& object) {
    json::Reader reader(object, "sync engine state");
    if (reader.integer("version") != stateVersion) reader.fail("version", "is not one this build reads");
    user = reader.optionalString("user");
    if (auto token = reader.optionalInteger("databaseToken")) databaseToken = ChangeToken{*token};
    for (const auto& [zone, token] : reader.objectValue("zoneTokens").items()) {
        // The check runs before get, so a non-integer token is reported as a decoding failure for
        // zoneTokens.
        if (!token.is_number_integer()) reader.fail("zoneTokens", "holds a token that is not a number");
        zoneTokens[zone] = ChangeToken{token.get<std::int64_t>()};
    }
    for (const auto& change : reader.array("pendingDatabaseChanges")) {
        auto [name, payload] = json::decodeEnumCase(change, "pending database change");
        if (name != "saveZone") reader.fail("pendingDatabaseChanges", "holds an unknown change");
        pendingDatabase.push_back(PendingDatabaseChange::saveZone(RecordZone{decodeZone(*payload, name)}));
    }
    for (const auto& run : reader.array("pendingRecordZoneChanges")) {
        auto [name, payload] = json::decodeEnumCase(run, "pending record changes");
        // Any case name other than the two kinds fails the whole decode, not just that entry.
        if (name != "saveRecord" && name != "deleteRecord") reader.fail("pendingRecordZoneChanges", "holds an unknown change");
        auto kind = name == "saveRecord" ? PendingRecordZoneChange::Kind::saveRecord : PendingRecordZoneChange::Kind::deleteRecord;
        auto zone = decodeZone(*payload, name);
        // Each run expands to one pending change per record name, all in the run's zone and of the
        // run's kind.
        for (const auto& recordName : json::Reader(*payload, name).array("recordNames")) {
            pendingRecords.push_back(PendingRecordZoneChange{kind, RecordID{json::decodeString(recordName, name), zone}});
        }
    }
}

// The user is kept. Only the change tokens and the pending changes are cleared.
void SyncEngine::State::Contents::reset() {
    databaseToken.reset();
    zoneTokens.clear();
    pendingDatabase.clear();
    pendingRecords.clear();
}

// --- Serialization ---------------------------------------------------------------

std::optional<SyncEngine::State::Serialization> SyncEngine::State::Serialization::decode(const yelk::Data& bytes) {
    // The contents are decoded in full only to check them and are then discarded. The original
    // bytes are what is kept. Only json::DecodingError turns into nullopt; any other exception
    // propagates.
    try {
        Contents contents;
        contents.decode(json::parse(bytes, 16));
        return Serialization(bytes);
    } catch (const json::DecodingError&) {
        return std::nullopt;
    }
}

// --- State -----------------------------------------------------------------------

SyncEngine::State::State() : contents_(std::make_unique<Contents>()) {}
SyncEngine::State::~State() = default;

// A change equal to one already pending is skipped. onChange_(true) is called after the lock is
// released, and only if at least one change was added.
void SyncEngine::State::add(const std::vector<PendingDatabaseChange>& changes) {
    bool added = false;
    {
        std::lock_guard lock(contents_->mutex);
        auto& pending = contents_->pendingDatabase;
        for (const auto& change : changes) {
            if (std::find(pending.begin(), pending.end(), change) != pending.end()) continue;
            pending.push_back(change);
            added = true;
        }
    }
    if (added && onChange_) onChange_(true);
}

void SyncEngine::State::remove(const std::vector<PendingDatabaseChange>& changes) {
    bool removed = false;
    {
        std::lock_guard lock(contents_->mutex);
        // erase_if returns the number of entries removed, so onChange_(false) fires only when
        // something actually left the list.
        removed = std::erase_if(contents_->pendingDatabase, [&](const PendingDatabaseChange& change) {
                      return std::find(changes.begin(), changes.end(), change) != changes.end();
                  }) > 0;
    }
    if (removed && onChange_) onChange_(false);
}

// For example, take pending [save A, save B] and changes [delete A, save C, delete C]. A flips to
// delete in place and keeps its position. C is appended once, as a delete. The result is [delete
// A, save B, delete C].
void SyncEngine::State::add(const std::vector<PendingRecordZoneChange>& changes) {
    bool added = false;
    {
        std::lock_guard lock(contents_->mutex);
        auto& pending = contents_->pendingRecords;
        // The latest change of each record wins; the queue keeps first-added order.
        std::map<RecordID, PendingRecordZoneChange::Kind> latest;
        for (const auto& change : changes) latest[change.recordID] = change.kind;
        std::set<RecordID> present;
        // A record already pending keeps its slot. Only its kind is changed, and a change to the
        // same kind counts as nothing added.
        for (auto& change : pending) {
            auto it = latest.find(change.recordID);
            if (it == latest.end()) continue;
            present.insert(change.recordID);
            if (change.kind != it->second) {
                change.kind = it->second;
                added = true;
            }
        }
        for (const auto& change : changes) {
            // present also removes duplicates within changes. The appended kind is the latest one
            // given for the record, not the kind of the first change seen.
            if (present.insert(change.recordID).second) {
                pending.push_back(PendingRecordZoneChange{latest[change.recordID], change.recordID});
                added = true;
            }
        }
    }
    if (added && onChange_) onChange_(true);
}

void SyncEngine::State::remove(const std::vector<PendingRecordZoneChange>& changes) {
    bool removed = false;
    {
        std::lock_guard lock(contents_->mutex);
        // Entries are matched on record and kind together. A pending delete is not removed by a
        // settled save of the same record.
        std::set<std::pair<RecordID, PendingRecordZoneChange::Kind>> gone;
        for (const auto& change : changes) gone.emplace(change.recordID, change.kind);
        removed = std::erase_if(contents_->pendingRecords, [&](const PendingRecordZoneChange& change) {
                      return gone.count({change.recordID, change.kind}) > 0;
                  }) > 0;
    }
    if (removed && onChange_) onChange_(false);
}

// A copy taken under the lock is returned, so callers can iterate it while other threads add or
// remove changes.
std::vector<PendingDatabaseChange> SyncEngine::State::pendingDatabaseChanges() const {
    std::lock_guard lock(contents_->mutex);
    return contents_->pendingDatabase;
}

std::vector<PendingRecordZoneChange> SyncEngine::State::pendingRecordZoneChanges() const {
    std::lock_guard lock(contents_->mutex);
    return contents_->pendingRecords;
}

// --- Scope -----------------------------------------------------------------------

SyncEngine::Scope SyncEngine::Scope::zoneIDs(std::vector<RecordZoneID> zones) {
    // A scope made by neither factory has no list and contains everything.
    Scope scope;
    scope.zones_ = std::move(zones);
    return scope;
}

SyncEngine::Scope SyncEngine::Scope::recordIDs(std::vector<RecordID> records) {
    Scope scope;
    scope.records_ = std::move(records);
    return scope;
}

bool SyncEngine::Scope::contains(const RecordZoneID& zone) const {
    // A zone list takes precedence over a record list. A record scope contains a zone if any
    // listed record lies in it.
    if (zones_) return std::find(zones_->begin(), zones_->end(), zone) != zones_->end();
    if (records_) {
        return std::any_of(records_->begin(), records_->end(), [&](const RecordID& id) { return id.zoneID == zone; });
    }
    return true;
}

bool SyncEngine::Scope::contains(const RecordID& record) const {
    // A record scope needs an exact record match. A zone scope, or no scope, falls back to the
    // record's zone.
    if (records_) return std::find(records_->begin(), records_->end(), record) != records_->end();
    return contains(record.zoneID);
}

}  // namespace yelk::cloud
