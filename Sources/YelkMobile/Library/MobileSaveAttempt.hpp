#pragma once
// One save of the open note's draft tried again off the GUI thread, after a
// save failed. Its outcome reaches the GUI thread once: through the event
// loop when the attempt ends, or sooner through `settle`, which a save on the
// GUI thread calls first, so that the two never write the note at once.

#include <QObject>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "YelkCore/Store/Models.hpp"

namespace yelk {

class MobileSaveAttempt : public std::enable_shared_from_this<MobileSaveAttempt> {
public:
    /// How an attempt ended: what it threw, else the saved note, or nothing
    /// when the stored note had moved on and nothing was written.
    struct Outcome {
        std::exception_ptr error;
        std::optional<Note> saved;
    };
    /// Runs work on another thread; empty to run it at once on this one.
    using Runner = std::function<void(std::function<void()> work)>;

    /// Starts `save` through `runner` and hands its outcome to `land` on
    /// `context`'s thread, unless `context` is gone by then. Without a
    /// runner (or an event loop) `save` runs and lands before this returns.
    static std::shared_ptr<MobileSaveAttempt> start(QObject* context, const Runner& runner,
                                                    std::function<std::optional<Note>()> save,
                                                    std::function<void(Outcome)> land);

    /// On `context`'s thread: waits for an attempt that has begun and lands
    /// it now; one that has not begun yet never runs and lands nothing.
    /// Harmless once the attempt landed.
    void settle();
    /// The attempt landed or was given up: nothing more comes of it.
    bool over() const { return over_; }

private:
    explicit MobileSaveAttempt(std::function<void(Outcome)> land) : land_(std::move(land)) {}
    /// On the runner's thread: the save, unless `settle` gave it up first.
    void run(const std::function<std::optional<Note>()>& save);
    /// On `context`'s thread: hands the outcome to `land` the first time.
    void deliver();

    std::function<void(Outcome)> land_;
    bool over_ = false;
    std::mutex mutex_;
    std::condition_variable finishedChanged_;
    bool begun_ = false;
    bool finished_ = false;
    bool givenUp_ = false;
    Outcome outcome_;
};

}  // namespace yelk
