// Devices running as the app does (the coordinator on a thread of its own,
// server calls on another): a change saved on one device reaches the other
// through the server's push, without anyone asking the other to sync.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "SyncTestSupport.hpp"

namespace yelk::testing {
namespace {

/// Far longer than a push takes; only a lost push runs into it.
constexpr std::chrono::seconds patience{30};

class SyncPushTest : public TwoDevicesOnEachBackend {
protected:
    SyncPushTest() : TwoDevicesOnEachBackend(true) {}
};
INSTANTIATE_TEST_SUITE_P(Backends, SyncPushTest, ::testing::ValuesIn(cloud::testing::backendKinds()),
                         cloud::testing::backendName);

TEST_P(SyncPushTest, AChangeSavedOnOneDeviceIsPushedToTheOther) {
    Note first = a->write("First\n\nbefore b started");
    a->start();
    b->start();
    ASSERT_TRUE(b->onDevice([&] { return b->repository->note(first.id).has_value(); }));
    // Each engine also fetches once on its own half a second after it was
    // made; that fetch is over before the change below reaches the server
    // (a second later at the soonest), so only a push can bring it.
    std::this_thread::sleep_for(std::chrono::seconds(1));

    auto saved = std::chrono::steady_clock::now();
    Note note = a->write("Pushed\n\nfrom a");
    a->onDevice([&] { a->coordinator->localChangesAvailable(); });
    ASSERT_TRUE(b->waitFor([&] { return b->repository->note(note.id).has_value(); }, patience))
        << "the change never reached b";
    auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - saved).count();
    RecordProperty("secondsFromSaveToArrival", std::to_string(seconds));

    a->edit(note.id, "Pushed\n\nedited on a");
    a->onDevice([&] { a->coordinator->localChangesAvailable(); });
    EXPECT_TRUE(b->waitFor([&] { return b->repository->note(note.id)->markdown == "Pushed\n\nedited on a"; }, patience))
        << "a later change never reached b";
    EXPECT_TRUE(b->onDevice([&] { return b->repository->pendingChanges().empty() && b->conflictCopies.empty(); }));
    EXPECT_GE(b->onDevice([&] { return b->changes; }), 2);
}

}  // namespace
}  // namespace yelk::testing
