#pragma once
// A scheduler whose clock moves only when a test advances it.

#include <algorithm>
#include <vector>

#include "Library/MobileScheduler.hpp"

namespace yelk::uitest {

class VirtualScheduler final : public MobileScheduler {
public:
    std::shared_ptr<MobileTask> schedule(double seconds, std::function<void()> work) override {
        auto task = std::make_shared<Task>();
        pending_.push_back({now_ + seconds, sequence_++, task, std::move(work)});
        return task;
    }

    /// Moves the clock by `seconds`, running every task that falls due on the
    /// way, in order of due time, at its due time.
    void advance(double seconds) {
        const double end = now_ + seconds;
        for (;;) {
            auto next = std::min_element(pending_.begin(), pending_.end(), [](const Entry& a, const Entry& b) {
                return a.due != b.due ? a.due < b.due : a.sequence < b.sequence;
            });
            if (next == pending_.end() || next->due > end + 1e-9) break;
            Entry entry = std::move(*next);
            pending_.erase(next);
            now_ = std::max(now_, entry.due);
            if (!entry.task->isCancelled()) entry.work();
        }
        now_ = end;
    }

    /// Moves the clock by `seconds` without running anything, as a machine
    /// that slept through its timers and has not delivered them yet.
    void sleep(double seconds) { now_ += seconds; }

    double now() const override { return now_; }
    /// Tasks neither run nor cancelled.
    std::size_t waiting() const {
        return std::count_if(pending_.begin(), pending_.end(), [](const Entry& e) { return !e.task->isCancelled(); });
    }

private:
    struct Task final : MobileTask {
        void cancel() override { cancelled = true; }
        bool isCancelled() const override { return cancelled; }
        bool cancelled = false;
    };
    struct Entry {
        double due;
        std::uint64_t sequence;
        std::shared_ptr<Task> task;
        std::function<void()> work;
    };

    double now_ = 0;
    std::uint64_t sequence_ = 0;
    std::vector<Entry> pending_;
};

}  // namespace yelk::uitest
