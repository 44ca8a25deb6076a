/*
 * Runs one save on a runner thread and hands its outcome to the GUI thread at most once. `run` and
 * `settle` share `begun_`, `finished_` and `givenUp_` under the mutex. `settle` either gives up an
 * attempt that has not begun, or waits on the condition variable until it finishes and then
 * delivers it. The queued delivery later finds `over_` set and does nothing.
 */
#include "Library/MobileSaveAttempt.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

namespace yelk {

std::shared_ptr<MobileSaveAttempt> MobileSaveAttempt::start(QObject* context, const Runner& runner,
                                                            std::function<std::optional<Note>()> save,
                                                            std::function<void(Outcome)> land) {
    std::shared_ptr<MobileSaveAttempt> attempt(new MobileSaveAttempt(std::move(land)));
    // No runner, or no application to queue on: the save runs and lands on this thread before
    // returning.
    if (!runner || !QCoreApplication::instance()) {
        attempt->run(save);
        attempt->deliver();
        return attempt;
    }
    // The lambda holds the attempt, so the attempt lives until its delivery even if the caller
    // drops its pointer.
    runner([attempt, save = std::move(save), context = QPointer<QObject>(context)] {
        attempt->run(save);
        // Dropped with the context: a controller that is gone takes no outcome.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [attempt, context] {
            if (context) attempt->deliver();
        }, Qt::QueuedConnection);
    });
    return attempt;
}

void MobileSaveAttempt::run(const std::function<std::optional<Note>()>& save) {
    {
        const std::lock_guard lock(mutex_);
        // `settle` gave this attempt up: the save never runs and `finished_` stays false.
        if (givenUp_) return;
        begun_ = true;
    }
    Outcome outcome;
    try {
        outcome.saved = save();
    } catch (...) {
        // An exception from `save` becomes the outcome's error instead of escaping on the runner's
        // thread.
        outcome.error = std::current_exception();
    }
    const std::lock_guard lock(mutex_);
    outcome_ = std::move(outcome);
    finished_ = true;
    finishedChanged_.notify_all();
}

void MobileSaveAttempt::settle() {
    // `over_` is read and written only on the context's thread, so it needs no lock.
    if (over_) return;
    {
        std::unique_lock lock(mutex_);
        if (!begun_) {
            // Still waiting for a thread: the caller saves in its place.
            givenUp_ = true;
            over_ = true;
            return;
        }
        // Begun: blocks the GUI thread until `run` stores the outcome.
        finishedChanged_.wait(lock, [this] { return finished_; });
    }
    deliver();
}

void MobileSaveAttempt::deliver() {
    // The second caller, whether `settle` or the queued delivery, finds the attempt over and
    // returns.
    if (over_) return;
    over_ = true;
    Outcome outcome;
    {
        const std::lock_guard lock(mutex_);
        outcome = std::move(outcome_);
    }
    // `land` may start the next attempt, which replaces this one where it is kept.
    const auto keep = shared_from_this();
    land_(std::move(outcome));
}

}  // namespace yelk
