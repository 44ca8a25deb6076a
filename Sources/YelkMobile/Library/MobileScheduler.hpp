#pragma once
// Delayed work of the library controller (the search delay, autosave, the
// automatic lock): one-shot tasks on the GUI thread that a new trigger
// cancels. Production runs them on a clock that keeps counting while the
// machine sleeps; tests move a virtual clock instead.

#include <functional>
#include <memory>

namespace yelk {

/// One pending piece of delayed work.
class MobileTask {
public:
    virtual ~MobileTask() = default;
    /// Makes sure the work never runs; harmless once it ran or was cancelled.
    virtual void cancel() = 0;
    /// Whether `cancel` was called.
    virtual bool isCancelled() const = 0;
};

class MobileScheduler {
public:
    virtual ~MobileScheduler() = default;
    /// Runs `work` once on the calling (GUI) thread after `seconds`, unless the
    /// returned task is cancelled first. The scheduler keeps the task alive
    /// until it ran or was cancelled, whether or not the caller keeps it.
    virtual std::shared_ptr<MobileTask> schedule(double seconds, std::function<void()> work) = 0;
    /// Seconds on the scheduler's clock, for deadlines checked against it;
    /// by default the clock of `continuous`, which counts through suspend.
    virtual double now() const;

    /// Timers on CLOCK_BOOTTIME (a monotonic clock that includes suspended
    /// time), delivered through the GUI thread's event loop.
    static std::shared_ptr<MobileScheduler> continuous();
};

}  // namespace yelk
