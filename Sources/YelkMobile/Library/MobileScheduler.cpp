/*
 * Schedules one-shot work on a Linux CLOCK_BOOTTIME timer, which also counts time spent suspended.
 * Each BoottimeTask owns a timerfd that a QSocketNotifier watches in the event loop. While armed,
 * a task holds a reference to itself, so dropping the returned pointer does not stop it; `fire` or
 * `cancel` drops that reference. `now` reads the same clock, so delays and timestamps agree.
 */
#include "Library/MobileScheduler.hpp"

#include <QSocketNotifier>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <sys/timerfd.h>
#include <ctime>
#include <system_error>
#include <unistd.h>

namespace yelk {

namespace {

// One timer descriptor per task: its expiry makes the descriptor readable,
// which the event loop reports through a socket notifier.
class BoottimeTask final : public MobileTask, public std::enable_shared_from_this<BoottimeTask> {
public:
    // Throws std::system_error when the descriptor cannot be made or armed; nothing is watched yet
    // at that point.
    BoottimeTask(double seconds, std::function<void()> work) : work_(std::move(work)) {
        fd_ = ::timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
        if (fd_ < 0) {
            throw std::system_error(errno, std::generic_category(), "timerfd_create");
        }
        // A zero interval would disarm the timer; the shortest delay is 1 ns.
        const double delay = std::max(seconds, 1e-9);
        itimerspec spec{};
        // Split into whole seconds and nanoseconds: 2.5 s gives 2 s and 500000000 ns.
        spec.it_value.tv_sec = static_cast<time_t>(std::floor(delay));
        spec.it_value.tv_nsec = static_cast<long>((delay - std::floor(delay)) * 1e9);
        // 1e-9 can come out as 0 ns after the split; setting 1 ns keeps the timer armed.
        if (spec.it_value.tv_sec == 0 && spec.it_value.tv_nsec == 0) spec.it_value.tv_nsec = 1;
        if (::timerfd_settime(fd_, 0, &spec, nullptr) != 0) {
            const int error = errno;
            ::close(fd_);
            throw std::system_error(error, std::generic_category(), "timerfd_settime");
        }
    }
    ~BoottimeTask() override { release(); }

    void start() {
        notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
        // Set here and not in the constructor, because `shared_from_this` needs an owning
        // shared_ptr to exist first.
        self_ = shared_from_this();
        // The notifier is the connection's context, so the connection ends when the notifier is
        // deleted.
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { fire(); });
    }

    void cancel() override {
        cancelled_ = true;
        finish();
    }
    bool isCancelled() const override { return cancelled_; }

private:
    void fire() {
        std::uint64_t expirations = 0;
        // Reading the 8-byte expiry count clears readability; with a non-blocking descriptor, a
        // short or failed read means no expiry yet.
        if (::read(fd_, &expirations, sizeof expirations) != sizeof expirations) {
            return;  // woken without an expiry; wait for the real one
        }
        // Keeps the task alive through `work`, since `finish` drops `self_`, which may be the last
        // reference.
        auto keep = shared_from_this();
        // Moved out before `finish` clears `work_`, so the work runs at most once.
        auto work = std::move(work_);
        finish();
        if (!cancelled_ && work) {
            work();
        }
    }
    // Stops watching the descriptor and lets go of the scheduler's reference.
    void finish() {
        if (notifier_) {
            notifier_->setEnabled(false);
            // `deleteLater`, not delete: `fire` may be running inside this notifier's `activated`
            // signal.
            notifier_.release()->deleteLater();
        }
        work_ = nullptr;
        self_.reset();
    }
    void release() {
        if (notifier_) {
            notifier_->setEnabled(false);
            notifier_.reset();
        }
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

    int fd_ = -1;
    bool cancelled_ = false;
    std::function<void()> work_;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::shared_ptr<BoottimeTask> self_;
};

class BoottimeScheduler final : public MobileScheduler {
public:
    std::shared_ptr<MobileTask> schedule(double seconds, std::function<void()> work) override {
        // Construction may throw before `start`, so a failed task never watches its descriptor.
        auto task = std::make_shared<BoottimeTask>(seconds, std::move(work));
        task->start();
        return task;
    }
};

}  // namespace

double MobileScheduler::now() const {
    timespec time{};
    ::clock_gettime(CLOCK_BOOTTIME, &time);
    // Seconds as a double from the boot-time clock, the same clock the tasks wait on.
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9;
}

std::shared_ptr<MobileScheduler> MobileScheduler::continuous() {
    static const auto scheduler = std::make_shared<BoottimeScheduler>();
    return scheduler;
}

}  // namespace yelk
