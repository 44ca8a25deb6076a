#pragma once
// Where the cloud layer's work and callbacks run. The owner picks an executor
// for everything it is told (the app's main thread; a manual executor in
// tests), and the layer does its server calls on another (a thread of its own;
// the same manual executor in tests, so a test decides when anything happens).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace yelk::cloud {

/// A delayed task that can be called off before it runs.
class Timer {
public:
    /// Stops the task from running if it has not started yet.
    void cancel() { cancelled_.store(true); }
    bool cancelled() const { return cancelled_.load(); }

private:
    std::atomic<bool> cancelled_{false};
};

/// Runs tasks one at a time, in the order they were posted.
class Executor {
public:
    using Task = std::function<void()>;
    virtual ~Executor() = default;

    /// Runs `task` after every task posted before it. Safe from any thread.
    virtual void post(Task task) = 0;
    /// Runs `task` once `seconds` have passed on this executor's clock, unless
    /// the returned timer is cancelled first. Safe from any thread.
    virtual std::shared_ptr<Timer> postAfter(double seconds, Task task) = 0;
};

/// An executor that runs nothing until told to, with a clock that moves only
/// when told to; for tests.
class ManualExecutor final : public Executor {
public:
    void post(Task task) override;
    std::shared_ptr<Timer> postAfter(double seconds, Task task) override;

    /// Runs the first waiting task, if any; whether one ran.
    bool runOne();
    /// Runs tasks until none is waiting (tasks they post included); the
    /// number run. Delayed tasks wait for advance().
    std::size_t runUntilIdle();
    /// Moves the clock forward by `seconds`, running every task as it comes
    /// due (and whatever those post) in time order.
    void advance(double seconds);
    /// Runs tasks as they arrive, also from other threads, until `done`
    /// holds or `timeout` of real time has passed; whether `done` held.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
    /// Seconds the clock has moved since the executor was made.
    double now() const;
    /// Delayed tasks not yet run or cancelled.
    std::size_t pendingTimers() const;

private:
    struct Delayed {
        std::shared_ptr<Timer> timer;
        Task task;
    };
    mutable std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<Task> ready_;
    std::multimap<std::pair<double, std::uint64_t>, Delayed> delayed_;
    std::uint64_t sequence_ = 0;
    double now_ = 0;
};

/// An executor with one thread of its own. Dropping it discards the tasks
/// still waiting and joins the thread (or lets it finish on its own when the
/// executor is dropped by one of its tasks: it is joined once it has ended).
/// endAll stops and joins every thread still running, so that none runs on
/// while the process comes apart.
class ThreadExecutor final : public Executor {
public:
    ThreadExecutor();
    ~ThreadExecutor() override;
    ThreadExecutor(const ThreadExecutor&) = delete;
    ThreadExecutor& operator=(const ThreadExecutor&) = delete;

    void post(Task task) override;
    std::shared_ptr<Timer> postAfter(double seconds, Task task) override;

    /// Stops every executor's thread after the task it runs, and joins it.
    /// A program calls it before it returns from main, while everything the
    /// tasks use is still there; the end of the process does it otherwise.
    static void endAll();

private:
    using Clock = std::chrono::steady_clock;
    struct Delayed {
        std::shared_ptr<Timer> timer;
        Task task;
    };
    struct Queue;
    class Threads;
    static void run(const std::shared_ptr<Queue>& queue);
    std::shared_ptr<Queue> queue_;
};

}  // namespace yelk::cloud
