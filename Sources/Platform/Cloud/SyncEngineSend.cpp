// Sending: pending zone saves first, then batches of records the delegate
// builds, until nothing pending is left that this send has not tried yet.
// Saved and failed changes leave the pending set before the delegate hears of
// them, so what it adds again in answer stays for the next send.
#include <map>

#include "Platform/Cloud/SyncEngineCore.hpp"

namespace yelk::cloud {

// The running operation's id is read before the delegate hears of the send. proceed is then given
// that id. If the delivery or proceed returns false, this returns without starting a round and
// without sending DidSendChanges.
void SyncEngine::Core::runSend() {
    auto id = running_->id;
    if (!deliver(WillSendChanges{sendContext()}) || !proceed(id)) return;
    sendRound();
}

// Each completion callback below calls this again, so it runs once per round: one zone-save round
// or one record batch per call. A zone is sent at most once per send, because
// attemptedZones.insert returns false for a zone already tried. For example, with pending zones A
// (tried earlier) and B (new), only B is saved. Once every pending zone in scope is tried, the
// round goes on to records.
void SyncEngine::Core::sendRound() {
    const auto& scope = running_->operation.scope;
    std::vector<RecordZone> zones;
    for (const auto& change : state.pendingDatabaseChanges()) {
        if (scope.contains(change.zone.zoneID) && running_->attemptedZones.insert(change.zone.zoneID).second) {
            zones.push_back(change.zone);
        }
    }
    // Untried zone saves in scope go before any record. The zones' completion calls sendRound
    // again.
    if (!zones.empty()) return sendZones(std::move(zones));

    // Looked at in place: the list is long while a whole library waits to be sent.
    bool untried = false;
    {
        // The lock covers only this scan. The delegate call below runs without it.
        std::lock_guard lock(state.contents_->mutex);
        for (const auto& change : state.contents_->pendingRecords) {
            // Only the existence of one untried record in scope is checked here. Which records
            // make up the batch is left to the delegate.
            if (scope.contains(change.recordID) && !running_->attemptedRecords.count(change.recordID)) {
                untried = true;
                break;
            }
        }
    }
    if (!untried) return endSend();
    auto id = running_->id;
    auto batch = delegate_->nextRecordZoneChangeBatch(sendContext(), *engine_);
    // The id read before the delegate call is checked after it, since the delegate may have
    // changed what is running while it built the batch.
    if (!proceed(id)) return;
    if (!batch || (batch->recordsToSave.empty() && batch->recordIDsToDelete.empty())) return endSend();
    // A batch of nothing but records this send already tried ends it.
    bool fresh = false;
    // |= does not short-circuit, so every record and ID in the batch is marked tried, not just the
    // first new one. For example, a batch of {r1 already tried, r2 new} gives fresh == true and
    // adds r2 to attemptedRecords.
    for (const auto& record : batch->recordsToSave) fresh |= running_->attemptedRecords.insert(record.recordID()).second;
    for (const auto& recordID : batch->recordIDsToDelete) fresh |= running_->attemptedRecords.insert(recordID).second;
    if (!fresh) return endSend();
    sendBatch(std::move(*batch));
}

void SyncEngine::Core::sendZones(std::vector<RecordZone> zones) {
    io<std::vector<RecordZone>>(
        [session = database.session(), user = running_->user, zones] {
            // Zones are saved one at a time and by zone name only. The owner name in each zone ID
            // is not passed to the backend.
            for (const auto& zone : zones) session->backend().saveZone(user, zone.zoneID.zoneName);
            return zones;
        },
        [](Core& core, Result<std::vector<RecordZone>> result) {
            if (!result.succeeded()) {
                // The server could not be asked; the zones stay pending.
                core.fail(result.error());
                return core.endSend();
            }
            std::vector<PendingDatabaseChange> sent;
            // The saved zones are rebuilt as saveZone changes so that remove can match them by
            // equality against the pending list.
            for (const auto& zone : result.value()) sent.push_back(PendingDatabaseChange::saveZone(zone));
            core.state.remove(sent);
            auto id = core.running_->id;
            // The second list of the event is left empty.
            if (!core.deliver(SentDatabaseChanges{result.value(), {}}) || !core.proceed(id)) return;
            // The zones just sent are now in attemptedZones, so the next round moves to other
            // zones or to records.
            core.sendRound();
        });
}

void SyncEngine::Core::sendBatch(RecordZoneChangeBatch batch) {
    // Changes are grouped by zone name alone in an ordered map. The backend is therefore called
    // once per zone name, in name order, with that zone's saves and deletes together.
    std::map<std::string, std::pair<std::vector<Record>, std::vector<RecordID>>> byZone;
    for (auto& record : batch.recordsToSave) byZone[record.recordID().zoneID.zoneName].first.push_back(std::move(record));
    for (auto& recordID : batch.recordIDsToDelete) byZone[recordID.zoneID.zoneName].second.push_back(std::move(recordID));
    io<SaveResults>(
        [session = database.session(), user = running_->user, byZone = std::move(byZone)] {
            SaveResults all;
            for (const auto& [zone, changes] : byZone) {
                auto results = session->backend().saveRecords(user, zone, changes.first, changes.second);
                // Each zone's four result lists are appended to one combined result, so the
                // completion below sees the whole batch at once.
                std::move(results.saved.begin(), results.saved.end(), std::back_inserter(all.saved));
                std::move(results.failed.begin(), results.failed.end(), std::back_inserter(all.failed));
                std::move(results.deleted.begin(), results.deleted.end(), std::back_inserter(all.deleted));
                std::move(results.failedDeletes.begin(), results.failedDeletes.end(),
                          std::back_inserter(all.failedDeletes));
            }
            return all;
        },
        [](Core& core, Result<SaveResults> result) {
            if (!result.succeeded()) {
                // Nothing is known to be saved; the changes stay pending.
                core.fail(result.error());
                return core.endSend();
            }
            const auto& results = result.value();
            using Change = PendingRecordZoneChange;
            // Saved and failed changes are both settled, each with the kind it was sent as. Say
            // add turned a pending save of r into a delete while this batch was out. The
            // saveRecord(r) built here then no longer matches the (recordID, kind) pair, so the
            // delete stays pending.
            std::vector<Change> settled;
            for (const auto& record : results.saved) settled.push_back(Change::saveRecord(record.recordID()));
            for (const auto& failure : results.failed) settled.push_back(Change::saveRecord(failure.record.recordID()));
            for (const auto& recordID : results.deleted) settled.push_back(Change::deleteRecord(recordID));
            for (const auto& failure : results.failedDeletes) settled.push_back(Change::deleteRecord(failure.recordID));
            // A failed save or delete in any round marks the running operation as having failures.
            // The send still continues with the next round.
            if (!results.failed.empty() || !results.failedDeletes.empty()) core.running_->failures = true;
            core.state.remove(settled);
            auto id = core.running_->id;
            SentRecordZoneChanges event{results.saved, results.failed, results.deleted, results.failedDeletes};
            if (!core.deliver(event) || !core.proceed(id)) return;
            core.sendRound();
        });
}

// A delivery that returns false, or an operation that changed while the delegate ran, leaves
// finish uncalled.
void SyncEngine::Core::endSend() {
    auto id = running_->id;
    if (!deliver(DidSendChanges{sendContext()}) || !proceed(id)) return;
    finish();
}

}  // namespace yelk::cloud
