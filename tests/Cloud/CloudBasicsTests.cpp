// Executors, records' system fields and error codes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <mutex>
#include <vector>

#include "Platform/Cloud/CloudError.hpp"
#include "Platform/Cloud/Executor.hpp"
#include "Platform/Cloud/Record.hpp"

namespace yelk::cloud {
namespace {

TEST(ManualExecutor, RunsTasksInOrderAndTimersWhenTheirTimeComes) {
    ManualExecutor executor;
    std::vector<std::string> ran;
    executor.postAfter(2, [&] { ran.push_back("at 2"); });
    auto cancelled = executor.postAfter(1, [&] { ran.push_back("cancelled"); });
    executor.postAfter(1, [&] {
        ran.push_back("at 1");
        executor.post([&] { ran.push_back("posted at 1"); });
    });
    executor.post([&] { ran.push_back("first"); });
    executor.post([&] { ran.push_back("second"); });
    cancelled->cancel();
    EXPECT_TRUE(ran.empty()) << "nothing runs until told";
    EXPECT_EQ(executor.runUntilIdle(), 2u);
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second"}));
    executor.advance(1.5);
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second", "at 1", "posted at 1"}));
    EXPECT_EQ(executor.pendingTimers(), 1u);
    executor.advance(0.5);
    EXPECT_EQ(ran.back(), "at 2");
    EXPECT_DOUBLE_EQ(executor.now(), 2.0);
}

TEST(ManualExecutor, RunUntilTakesTasksFromOtherThreads) {
    ManualExecutor executor;
    std::atomic<bool> done{false};
    std::thread other([&] { executor.post([&] { done = true; }); });
    EXPECT_TRUE(executor.runUntil([&] { return done.load(); }, std::chrono::seconds(5)));
    other.join();
    EXPECT_FALSE(executor.runUntil([] { return false; }, std::chrono::milliseconds(20)));
}

TEST(ThreadExecutor, RunsTasksInOrderOnItsThreadAndTimersLater) {
    ThreadExecutor executor;
    std::mutex mutex;
    std::vector<int> ran;
    std::promise<void> finished;
    auto cancelled = executor.postAfter(0.01, [&] {
        std::lock_guard lock(mutex);
        ran.push_back(-1);
    });
    cancelled->cancel();
    executor.postAfter(0.05, [&] {
        std::lock_guard lock(mutex);
        ran.push_back(99);
        finished.set_value();
    });
    for (int i = 0; i < 50; ++i) {
        executor.post([&, i] {
            std::lock_guard lock(mutex);
            ran.push_back(i);
        });
    }
    ASSERT_EQ(finished.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    std::lock_guard lock(mutex);
    ASSERT_EQ(ran.size(), 51u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(ran[static_cast<std::size_t>(i)], i);
    EXPECT_EQ(ran.back(), 99);
}

TEST(ThreadExecutor, MayBeDroppedByItsOwnTask) {
    auto executor = std::make_shared<ThreadExecutor>();
    std::promise<void> dropped;
    auto* raw = executor.get();
    raw->post([holder = std::move(executor), &dropped]() mutable {
        holder.reset();
        dropped.set_value();
    });
    EXPECT_EQ(dropped.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

// A program's end waits for the task an executor runs, also one whose own
// task let it go (the last owner of a session, say): nothing of it runs on
// while the program tears down what the task uses. Before that, it ran on
// detached, and a push registration crashed the end of a test program.
TEST(ThreadExecutor, EndAllWaitsForTheRunningTaskOfAnExecutorItsTaskLetGo) {
    auto executor = std::make_shared<ThreadExecutor>();
    std::promise<void> started;
    std::atomic<bool> finished = false;
    auto* raw = executor.get();
    raw->post([holder = std::move(executor), &started, &finished]() mutable {
        holder.reset();
        started.set_value();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        finished = true;
    });
    ASSERT_EQ(started.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    ThreadExecutor::endAll();
    EXPECT_TRUE(finished);

    // Executors made afterwards run as before.
    ThreadExecutor later;
    std::promise<void> ran;
    later.post([&] { ran.set_value(); });
    EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

TEST(Record, SystemFieldsEncodeAndDecodeAgain) {
    Record record("Note", RecordID{"note-1", RecordZoneID{"YelkLibrary"}});
    record.set("title", "Title");
    record.setSystemFields("ab12", Date{100.5}, Date{200.25});
    auto decoded = Record::decodeSystemFields(record.encodeSystemFields());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->recordType(), "Note");
    EXPECT_EQ(decoded->recordID(), record.recordID());
    EXPECT_EQ(decoded->recordChangeTag(), "ab12");
    EXPECT_EQ(decoded->creationDate(), Date{100.5});
    EXPECT_EQ(decoded->modificationDate(), Date{200.25});
    EXPECT_TRUE(decoded->fields().empty()) << "only the system fields travel";

    Record fresh("Note", RecordID{"note-2", RecordZoneID{"YelkLibrary"}});
    auto unsaved = Record::decodeSystemFields(fresh.encodeSystemFields());
    ASSERT_TRUE(unsaved);
    EXPECT_FALSE(unsaved->recordChangeTag());
    EXPECT_FALSE(unsaved->modificationDate());

    for (const std::string garbage : {"", "bplist00", "{}", "{\"v\":2,\"recordType\":\"Note\"}", "[]",
                                      "{\"v\":1,\"recordType\":\"\",\"recordName\":\"n\",\"zoneName\":\"z\",\"ownerName\":\"o\"}"}) {
        EXPECT_FALSE(Record::decodeSystemFields(Data(garbage.begin(), garbage.end()))) << garbage;
    }
}

TEST(Record, FieldsReadByKind) {
    Record record("Note", RecordID{"note-1", RecordZoneID{"YelkLibrary"}});
    record.set("title", "Title");
    record.set("deleted", std::int64_t{1});
    record.set("ratio", 2.75);
    record.set("payload", Asset("/some/file"));
    EXPECT_EQ(record.string("title"), "Title");
    EXPECT_FALSE(record.string("deleted"));
    EXPECT_EQ(record.integer("deleted"), 1);
    EXPECT_EQ(record.integer("ratio"), 2);
    EXPECT_FALSE(record.integer("title"));
    ASSERT_NE(record.asset("payload"), nullptr);
    EXPECT_EQ(record.asset("payload")->fileURL(), "/some/file");
    EXPECT_EQ(record.asset("title"), nullptr);
    record.remove("title");
    EXPECT_EQ(record.value("title"), nullptr);
}

TEST(CloudError, CodesKeepThePlatformsNumbersAndDescribeThemselves) {
    using Code = CloudError::Code;
    const std::pair<Code, int> codes[] = {
        {Code::networkUnavailable, 3}, {Code::networkFailure, 4},    {Code::badContainer, 5},
        {Code::requestRateLimited, 7}, {Code::missingEntitlement, 8}, {Code::notAuthenticated, 9},
        {Code::permissionFailure, 10}, {Code::unknownItem, 11},      {Code::serverRecordChanged, 14},
        {Code::quotaExceeded, 25},     {Code::zoneNotFound, 26},
    };
    for (const auto& [code, number] : codes) {
        CloudError error(code, "Detail.");
        EXPECT_EQ(error.codeValue(), number);
        EXPECT_FALSE(CloudError::description(code).empty());
        EXPECT_EQ(std::string(error.what()), CloudError::description(code) + " Detail.");
        EXPECT_EQ(error.serverRecord(), nullptr);
    }
    EXPECT_EQ(std::string(CloudError(static_cast<Code>(99)).what()), "The cloud operation failed (99).");
    auto changed = CloudError::serverRecordChanged(Record("Note", RecordID{"note-1", RecordZoneID{"YelkLibrary"}}));
    EXPECT_EQ(changed.codeValue(), 14);
    ASSERT_NE(changed.serverRecord(), nullptr);
    EXPECT_EQ(changed.serverRecord()->recordID().recordName, "note-1");
}

}  // namespace
}  // namespace yelk::cloud
