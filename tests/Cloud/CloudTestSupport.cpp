#include "CloudTestSupport.hpp"

#include "Platform/Cloud/EmbeddedServer.hpp"
#include "Platform/Files.hpp"
#include "Support/TemporaryFolder.hpp"

namespace yelk::cloud::testing {

// --- RecordingDelegate ------------------------------------------------------------

void RecordingDelegate::handleEvent(const SyncEngine::Event& event, SyncEngine& engine) {
    events.push_back(event);
    if (onEvent) onEvent(event, engine);
}

std::optional<SyncEngine::RecordZoneChangeBatch> RecordingDelegate::nextRecordZoneChangeBatch(
    const SyncEngine::SendChangesContext& context, SyncEngine& engine) {
    ++batchRequests;
    if (batches) return batches(context);
    SyncEngine::RecordZoneChangeBatch batch;
    for (const auto& change : engine.state().pendingRecordZoneChanges()) {
        if (!context.options.scope.contains(change.recordID)) continue;
        if (change.kind == PendingRecordZoneChange::Kind::deleteRecord) {
            batch.recordIDsToDelete.push_back(change.recordID);
        } else if (auto it = outbox.find(change.recordID); it != outbox.end()) {
            batch.recordsToSave.push_back(it->second);
        }
        if (batch.recordsToSave.size() + batch.recordIDsToDelete.size() == 100) break;
    }
    return batch;
}

std::vector<std::string> RecordingDelegate::fetchedNames() const {
    std::vector<std::string> names;
    for (const auto& event : eventsOf<SyncEngine::FetchedRecordZoneChanges>()) {
        for (const auto& record : event.modifications) names.push_back(record.recordID().recordName);
    }
    return names;
}

// --- TestDevice --------------------------------------------------------------------

TestDevice::TestDevice(TestServer& server, const std::filesystem::path& scratch, const std::string& name,
                       std::shared_ptr<ManualExecutor> executor, std::string containerIdentifier)
    : executor(std::move(executor)), scratch_(scratch / ("device-" + name)) {
    files::createFolders(scratch_);
    account = std::make_shared<DeviceAccount>(scratch_ / "Account.json");
    account->setAccount("tester@example.com");
    auto faulty = std::make_unique<FaultyBackend>(server.connect(name));
    backend = faulty.get();
    auto connection = std::make_shared<std::unique_ptr<CloudBackend>>(std::move(faulty));
    CloudEnvironment environment;
    environment.callbacks = this->executor;
    environment.work = this->executor;
    environment.account = account;
    environment.connect = [connection](const std::string&) { return std::move(*connection); };
    container = std::make_unique<Container>(std::move(containerIdentifier), std::move(environment));
}

void TestDevice::makeEngine(std::optional<SyncEngine::State::Serialization> state, bool automatic,
                            SyncEngine::Timing timing) {
    engine.reset();
    SyncEngine::Configuration configuration{container->privateCloudDatabase(), std::move(state), &delegate, automatic,
                                            timing};
    engine = std::make_unique<SyncEngine>(std::move(configuration));
}

std::exception_ptr TestDevice::run(const std::function<void(Done)>& operation) {
    bool finished = false;
    std::exception_ptr outcome;
    operation([&](std::exception_ptr error) {
        finished = true;
        outcome = error;
    });
    executor->runUntilIdle();
    EXPECT_TRUE(finished) << "the operation did not finish";
    return outcome;
}

std::exception_ptr TestDevice::fetch() {
    return run([this](Done done) { engine->fetchChanges(std::move(done)); });
}

std::exception_ptr TestDevice::send() {
    return run([this](Done done) { engine->sendChanges(std::move(done)); });
}

void TestDevice::save(const Record& record) {
    delegate.outbox.insert_or_assign(record.recordID(), record);
    engine->state().add({PendingDatabaseChange::saveZone(RecordZone{record.recordID().zoneID})});
    engine->state().add({PendingRecordZoneChange::saveRecord(record.recordID())});
}

void TestDevice::remove(const RecordID& recordID) {
    delegate.outbox.erase(recordID);
    engine->state().add({PendingRecordZoneChange::deleteRecord(recordID)});
}

std::optional<SyncEngine::State::Serialization> TestDevice::lastState() const {
    auto updates = delegate.eventsOf<SyncEngine::StateUpdate>();
    if (updates.empty()) return std::nullopt;
    return updates.back().stateSerialization;
}

std::filesystem::path TestDevice::file(const std::string& text) {
    auto path = scratch_ / ("file-" + std::to_string(++files_));
    yelk::testing::writeText(path, text);
    return path;
}

Record makeRecord(TestDevice& device, const std::string& name, const std::string& payload, const std::string& type) {
    Record record(type, RecordID{name, libraryZone});
    record.set("title", "Title of " + name);
    record.set("deleted", std::int64_t{0});
    record.set("payload", Asset(device.file(payload)));
    return record;
}

std::string assetText(const Record& record, const std::string& field) {
    auto* asset = record.asset(field);
    if (!asset) return "<no asset>";
    return yelk::testing::readText(asset->fileURL());
}

CloudError cloudErrorOf(const std::exception_ptr& error) {
    if (!error) {
        ADD_FAILURE() << "no error";
        return CloudError(CloudError::Code::internalError, "none");
    }
    try {
        std::rethrow_exception(error);
    } catch (const CloudError& cloudError) {
        return cloudError;
    } catch (const std::exception& other) {
        ADD_FAILURE() << "not a CloudError: " << other.what();
    }
    return CloudError(CloudError::Code::internalError, "other");
}

}  // namespace yelk::cloud::testing
