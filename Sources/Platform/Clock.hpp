#pragma once
// The source of the current time. Everything that reads the time takes a
// Clock, so time rules are tested by moving a manual clock, never by sleeping.

#include <memory>
#include <mutex>

#include "Platform/Types.hpp"

namespace yelk {

class Clock {
public:
    virtual ~Clock() = default;
    /// The current time.
    virtual Date now() const = 0;

    /// The wall clock of the machine, shared.
    static std::shared_ptr<Clock> system();
};

/// A clock that stands still until told to move; for tests.
class ManualClock final : public Clock {
public:
    explicit ManualClock(Date start = Date{700000000}) : now_(start) {}
    Date now() const override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    void set(Date date) {
        std::lock_guard lock(mutex_);
        now_ = date;
    }
    void advance(double seconds) {
        std::lock_guard lock(mutex_);
        now_ = now_.adding(seconds);
    }

private:
    mutable std::mutex mutex_;
    Date now_;
};

}  // namespace yelk
