// Fetching: the database's changed zones, then each zone's changes page by
// page. A page's token is kept only after the delegate handled the page
// without refusing it, and the database's token only once every zone was
// fetched, so whatever a failure, a refusal or a crash interrupts is fetched
// again.
#include <utility>

#include "Platform/Cloud/SyncEngineCore.hpp"

namespace yelk::cloud {

void SyncEngine::Core::runFetch() {
    auto id = running_->id;
    FetchChangesContext context{running_->operation.reason, FetchChangesOptions{running_->operation.scope}};
    auto options = delegate_->nextFetchChangesOptions(context, *engine_);
    if (!proceed(id)) return;
    running_->operation.scope = std::move(options.scope);
    if (!deliver(WillFetchChanges{}) || !proceed(id)) return;
    fetchDatabaseChanges();
}

void SyncEngine::Core::fetchDatabaseChanges() {
    std::optional<ChangeToken> token;
    {
        std::lock_guard lock(state.contents_->mutex);
        token = state.contents_->databaseToken;
    }
    io<DatabaseChanges>(
        [session = database.session(), user = running_->user, token] {
            return session->backend().fetchDatabaseChanges(user, token);
        },
        [](Core& core, Result<DatabaseChanges> result) {
            if (!result.succeeded()) {
                core.fail(result.error());
                return core.finish();
            }
            const auto& changes = result.value();
            auto id = core.running_->id;
            if (!changes.modifiedZones.empty() || !changes.deletedZones.empty()) {
                FetchedDatabaseChanges event{changes.modifiedZones, changes.deletedZones};
                if (!core.deliver(event) || !core.proceed(id)) return;
            }
            if (!changes.deletedZones.empty()) {
                // A deleted zone's token points into records that are gone.
                {
                    std::lock_guard lock(core.state.contents_->mutex);
                    for (const auto& zone : changes.deletedZones) core.state.contents_->zoneTokens.erase(zone.zoneName);
                }
                core.stateChanged(false);
            }
            for (const auto& zone : changes.modifiedZones) {
                if (core.running_->operation.scope.contains(zone)) core.running_->zonesToFetch.push_back(zone);
            }
            core.running_->nextDatabaseToken = changes.token;
            core.fetchNextZone();
        });
}

void SyncEngine::Core::fetchNextZone() {
    if (running_->zonesToFetch.empty()) {
        // Only a fetch of every zone may move the database's token on.
        bool everyZone = !running_->failures && running_->nextDatabaseToken && running_->operation.scope.isAll();
        if (everyZone) {
            std::lock_guard lock(state.contents_->mutex);
            state.contents_->databaseToken = running_->nextDatabaseToken;
        }
        if (everyZone) stateChanged(false);
        return finish();
    }
    auto zone = running_->zonesToFetch.front();
    running_->zonesToFetch.pop_front();
    fetchZonePage(zone);
}

void SyncEngine::Core::fetchZonePage(const RecordZoneID& zone) {
    std::optional<ChangeToken> token;
    {
        std::lock_guard lock(state.contents_->mutex);
        auto it = state.contents_->zoneTokens.find(zone.zoneName);
        if (it != state.contents_->zoneTokens.end()) token = it->second;
    }
    io<ZoneChangesPage>(
        [session = database.session(), user = running_->user, zone, token, limit = timing_.fetchPageSize] {
            return session->backend().fetchZoneChanges(user, zone.zoneName, token, limit);
        },
        [zone](Core& core, Result<ZoneChangesPage> result) {
            auto id = core.running_->id;
            if (!result.succeeded()) {
                core.fail(result.error());
                if (!core.deliver(DidFetchRecordZoneChanges{zone, asCloudError(result.error())}) || !core.proceed(id)) {
                    return;
                }
                return core.fetchNextZone();
            }
            const auto& page = result.value();
            if (!page.modified.empty() || !page.deleted.empty()) {
                core.refusedPage = nullptr;
                if (!core.deliver(FetchedRecordZoneChanges{page.modified, page.deleted}) || !core.proceed(id)) return;
                // A refused page keeps the zone's token where it was: the
                // zone's fetch ends here and the next fetch starts with it.
                if (auto refusal = std::exchange(core.refusedPage, nullptr)) {
                    core.fail(refusal);
                    return core.fetchNextZone();
                }
            }
            {
                std::lock_guard lock(core.state.contents_->mutex);
                core.state.contents_->zoneTokens[zone.zoneName] = page.token;
            }
            core.stateChanged(false);
            if (page.moreComing) return core.fetchZonePage(zone);
            if (!core.deliver(DidFetchRecordZoneChanges{zone, std::nullopt}) || !core.proceed(id)) return;
            core.fetchNextZone();
        });
}

}  // namespace yelk::cloud
