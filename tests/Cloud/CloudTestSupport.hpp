#pragma once
// Test devices on a test server: each device has its own account setting,
// connection and engine, and everything runs on one manual executor, so a
// test decides when any step happens.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Clock.hpp"
#include "Platform/Cloud/CloudBackend.hpp"
#include "Platform/Cloud/Container.hpp"
#include "Platform/Cloud/SyncEngine.hpp"
#include "Support/Cloud/FaultyBackend.hpp"
#include "Support/Cloud/TestServers.hpp"
#include "Support/TemporaryFolder.hpp"

namespace yelk::cloud::testing {

inline const RecordZoneID libraryZone{"YelkLibrary"};
/// The user record of the account the test devices sign in with.
inline const std::string owner = DeviceAccount::userRecordName("tester@example.com");
inline const std::string zone = libraryZone.zoneName;

/// Records events and hands out batches of the records it was given to send.
class RecordingDelegate final : public SyncEngineDelegate {
public:
    void handleEvent(const SyncEngine::Event& event, SyncEngine& engine) override;
    std::optional<SyncEngine::RecordZoneChangeBatch> nextRecordZoneChangeBatch(
        const SyncEngine::SendChangesContext& context, SyncEngine& engine) override;

    /// The events of one kind, in order.
    template <class E>
    std::vector<E> eventsOf() const {
        std::vector<E> out;
        for (const auto& event : events) {
            if (auto* e = std::get_if<E>(&event)) out.push_back(*e);
        }
        return out;
    }
    /// The names of the records fetched so far, in order.
    std::vector<std::string> fetchedNames() const;

    std::vector<SyncEngine::Event> events;
    /// Records to send, by id; a batch takes the pending saves found here.
    std::map<RecordID, Record> outbox;
    /// Runs after each event is recorded.
    std::function<void(const SyncEngine::Event&, SyncEngine&)> onEvent;
    /// Replaces the batch the outbox would give.
    std::function<std::optional<SyncEngine::RecordZoneChangeBatch>(const SyncEngine::SendChangesContext&)> batches;
    int batchRequests = 0;
};

/// One device: an account setting, a container and (once made) an engine.
class TestDevice {
public:
    TestDevice(TestServer& server, const std::filesystem::path& scratch, const std::string& name,
               std::shared_ptr<ManualExecutor> executor, std::string containerIdentifier = "cloud.app.yelk.tests");

    /// Makes (or remakes) the engine.
    void makeEngine(std::optional<SyncEngine::State::Serialization> state = std::nullopt, bool automatic = false,
                    SyncEngine::Timing timing = {});
    /// Runs a fetch or send to its end; its error, if any.
    std::exception_ptr fetch();
    std::exception_ptr send();
    /// Queues a record for sending (and a save of its zone).
    void save(const Record& record);
    /// Queues a record's deletion.
    void remove(const RecordID& recordID);
    /// The serialization of the latest state update.
    std::optional<SyncEngine::State::Serialization> lastState() const;
    /// A new file in the device's scratch folder holding `text`.
    std::filesystem::path file(const std::string& text);

    std::shared_ptr<ManualExecutor> executor;
    std::shared_ptr<DeviceAccount> account;
    std::unique_ptr<Container> container;
    RecordingDelegate delegate;
    std::unique_ptr<SyncEngine> engine;
    /// The device's own connection, for looking at the server directly and
    /// for making it fail.
    FaultyBackend* backend = nullptr;

private:
    std::exception_ptr run(const std::function<void(Done)>& operation);
    std::filesystem::path scratch_;
    int files_ = 0;
};

/// A note-like record with a text field, a number and a payload asset.
Record makeRecord(TestDevice& device, const std::string& name, const std::string& payload,
                  const std::string& type = "Note");
/// The text of a record's asset field, read from its file.
std::string assetText(const Record& record, const std::string& field = "payload");
/// The CloudError inside `error`; fails the test when it holds another.
CloudError cloudErrorOf(const std::exception_ptr& error);

}  // namespace yelk::cloud::testing
