#include "Library/MobileSaveRetry.hpp"

#include <QPointer>

#include "Library/MobileSaveFailure.hpp"
#include "Platform/StorageFailure.hpp"

namespace yelk {

MobileSaveRetry::MobileSaveRetry(std::shared_ptr<MobileScheduler> scheduler, MobileSaveAttempt::Runner runner,
                                 double delay, Hooks hooks)
    : scheduler_(std::move(scheduler)), runner_(std::move(runner)), delay_(delay), hooks_(std::move(hooks)) {}

MobileSaveRetry::~MobileSaveRetry() { cancelTask(); }

void MobileSaveRetry::failed(std::exception_ptr error, Telling telling) {
    failure_ = error;
    QString status;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        status = MobileSaveFailure::status(failure);
        if (platform::storageFailure(failure) == platform::StorageFailure::damaged) {
            // Never tried again into a file whose damage no check has named:
            // the store tells the damage, and the draft is kept or saved
            // from there. A check that left the file writable before this
            // failure landed lets it be tried again.
            setStatus(status);
            if (hooks_.refusesWrites && !hooks_.refusesWrites()) schedule();
            return;
        }
        // A command is told why every time; the app's own tries say a cause
        // once and leave it to the statuses while it lasts.
        if (telling == Telling::alert || (telling == Telling::alertOnce && status != told_)) {
            hooks_.tell(failure, telling);
        }
        told_ = status;
    }
    setStatus(status);
    schedule();
}

void MobileSaveRetry::end() {
    failure_ = nullptr;
    told_.clear();
    cancelTask();
    setStatus(QString());
}

void MobileSaveRetry::schedule() {
    if (task_ || running()) return;
    // Held weakly: retries that are gone try nothing.
    task_ = scheduler_->schedule(delay_, [retry = QPointer<MobileSaveRetry>(this)] {
        if (!retry) return;
        retry->task_.reset();
        retry->tryNow();
    });
}

void MobileSaveRetry::tryNow() {
    cancelTask();
    if (running()) return;
    std::optional<Try> next;
    try {
        next = hooks_.prepare();
    } catch (const std::exception&) {
        failed(std::current_exception(), Telling::alertOnce);
        return;
    }
    if (!next) return;
    // Without a runner the try lands before `start` returns, and may have
    // started the next one by then.
    auto attempt = MobileSaveAttempt::start(this, runner_, std::move(next->save), std::move(next->land));
    if (!attempt->over()) attempt_ = std::move(attempt);
}

void MobileSaveRetry::settle() {
    // Kept while it lands: landing may start the next try in its place.
    if (const auto attempt = attempt_) attempt->settle();
}

void MobileSaveRetry::setStatus(const QString& status) {
    if (status_ != status) {
        status_ = status;
        hooks_.statusChanged();
    }
}

void MobileSaveRetry::cancelTask() {
    if (task_) {
        task_->cancel();
        task_.reset();
    }
}

}  // namespace yelk
