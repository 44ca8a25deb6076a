#include "Platform/Cloud/Executor.hpp"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace yelk::cloud {

// --- ManualExecutor -------------------------------------------------------------

void ManualExecutor::post(Task task) {
    {
        std::lock_guard lock(mutex_);
        ready_.push_back(std::move(task));
    }
    posted_.notify_all();
}

std::shared_ptr<Timer> ManualExecutor::postAfter(double seconds, Task task) {
    auto timer = std::make_shared<Timer>();
    std::lock_guard lock(mutex_);
    delayed_.emplace(std::pair(now_ + (seconds > 0 ? seconds : 0), sequence_++), Delayed{timer, std::move(task)});
    return timer;
}

bool ManualExecutor::runOne() {
    Task task;
    {
        std::lock_guard lock(mutex_);
        if (ready_.empty()) return false;
        task = std::move(ready_.front());
        ready_.pop_front();
    }
    task();
    return true;
}

std::size_t ManualExecutor::runUntilIdle() {
    std::size_t count = 0;
    while (runOne()) ++count;
    return count;
}

void ManualExecutor::advance(double seconds) {
    double end;
    {
        std::lock_guard lock(mutex_);
        end = now_ + seconds;
    }
    runUntilIdle();
    while (true) {
        Delayed next;
        {
            std::lock_guard lock(mutex_);
            auto it = delayed_.begin();
            if (it == delayed_.end() || it->first.first > end) {
                now_ = end;
                return;
            }
            now_ = it->first.first;
            next = std::move(it->second);
            delayed_.erase(it);
        }
        if (!next.timer->cancelled()) next.task();
        runUntilIdle();
    }
}

bool ManualExecutor::runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        runUntilIdle();
        if (done()) return true;
        std::unique_lock lock(mutex_);
        if (!posted_.wait_until(lock, deadline, [&] { return !ready_.empty(); })) {
            lock.unlock();
            return done();
        }
    }
}

double ManualExecutor::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

std::size_t ManualExecutor::pendingTimers() const {
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    for (const auto& [key, delayed] : delayed_) count += delayed.timer->cancelled() ? 0 : 1;
    return count;
}

// --- ThreadExecutor -------------------------------------------------------------

struct ThreadExecutor::Queue {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Task> ready;
    std::multimap<std::pair<Clock::time_point, std::uint64_t>, Delayed> delayed;
    std::uint64_t sequence = 0;
    bool stopping = false;
    /// Its thread has left its loop.
    std::atomic<bool> ended = false;

    /// Stops the loop after the task it runs.
    void stop() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        changed.notify_all();
    }
};

/// The executors' threads, each with its queue, in one place for the whole
/// process.
class ThreadExecutor::Threads {
public:
    /// Never torn down itself, so an executor dropped late still finds it.
    /// Its threads are stopped and joined (endAll) at the latest as the
    /// process ends, by an object made with the first executor, which ends
    /// before the libraries the threads use are torn down (though after
    /// anything made later: hence endAll before main returns).
    static Threads& shared() {
        static Threads* const threads = new Threads;
        static const struct Ending {
            ~Ending() { threads->endAll(); }
        } ending;
        return *threads;
    }
    /// Starts the thread of `queue`. Threads that ended meanwhile are joined.
    void start(const std::shared_ptr<Queue>& queue) {
        std::vector<std::thread> ended;
        {
            std::lock_guard lock(mutex_);
            for (auto at = threads_.begin(); at != threads_.end();) {
                if (at->first->ended && at->second.get_id() != std::this_thread::get_id()) {
                    ended.push_back(std::move(at->second));
                    at = threads_.erase(at);
                } else {
                    ++at;
                }
            }
            threads_.emplace_back(queue, std::thread([queue] { run(queue); }));
        }
        for (auto& thread : ended) thread.join();
    }
    /// Joins the thread of `queue`, stopped already; on that thread itself
    /// it is left to end, and joined later.
    void join(const Queue* queue) {
        std::thread thread;
        {
            std::lock_guard lock(mutex_);
            const auto at = std::find_if(threads_.begin(), threads_.end(),
                                         [&](const auto& entry) { return entry.first.get() == queue; });
            if (at == threads_.end() || at->second.get_id() == std::this_thread::get_id()) return;
            thread = std::move(at->second);
            threads_.erase(at);
        }
        if (thread.joinable()) thread.join();
    }
    /// Stops every thread after the task it runs, and joins it.
    void endAll() {
        std::vector<std::pair<std::shared_ptr<Queue>, std::thread>> left;
        {
            std::lock_guard lock(mutex_);
            left.swap(threads_);
        }
        for (auto& [queue, thread] : left) queue->stop();
        for (auto& [queue, thread] : left) {
            if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
        }
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<std::shared_ptr<Queue>, std::thread>> threads_;
};

ThreadExecutor::ThreadExecutor() : queue_(std::make_shared<Queue>()) { Threads::shared().start(queue_); }

void ThreadExecutor::endAll() { Threads::shared().endAll(); }

ThreadExecutor::~ThreadExecutor() {
    std::deque<Task> dropped;
    std::multimap<std::pair<Clock::time_point, std::uint64_t>, Delayed> droppedDelayed;
    {
        std::lock_guard lock(queue_->mutex);
        queue_->stopping = true;
        // Released outside the lock: a task may own things whose release posts.
        dropped.swap(queue_->ready);
        droppedDelayed.swap(queue_->delayed);
    }
    queue_->changed.notify_all();
    Threads::shared().join(queue_.get());
}

void ThreadExecutor::post(Task task) {
    {
        std::lock_guard lock(queue_->mutex);
        if (queue_->stopping) return;
        queue_->ready.push_back(std::move(task));
    }
    queue_->changed.notify_all();
}

std::shared_ptr<Timer> ThreadExecutor::postAfter(double seconds, Task task) {
    auto timer = std::make_shared<Timer>();
    auto due = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                  std::chrono::duration<double>(seconds > 0 ? seconds : 0));
    {
        std::lock_guard lock(queue_->mutex);
        if (queue_->stopping) return timer;
        queue_->delayed.emplace(std::pair(due, queue_->sequence++), Delayed{timer, std::move(task)});
    }
    queue_->changed.notify_all();
    return timer;
}

void ThreadExecutor::run(const std::shared_ptr<Queue>& queue) {
    std::unique_lock lock(queue->mutex);
    while (!queue->stopping) {
        auto now = Clock::now();
        // Due timers join the ready tasks in time order.
        while (!queue->delayed.empty() && queue->delayed.begin()->first.first <= now) {
            auto delayed = std::move(queue->delayed.begin()->second);
            queue->delayed.erase(queue->delayed.begin());
            if (!delayed.timer->cancelled()) queue->ready.push_back(std::move(delayed.task));
        }
        if (!queue->ready.empty()) {
            Task task = std::move(queue->ready.front());
            queue->ready.pop_front();
            lock.unlock();
            task();
            task = nullptr;
            lock.lock();
            continue;
        }
        if (queue->delayed.empty()) {
            queue->changed.wait(lock);
        } else {
            queue->changed.wait_until(lock, queue->delayed.begin()->first.first);
        }
    }
    queue->ended = true;
}

}  // namespace yelk::cloud
