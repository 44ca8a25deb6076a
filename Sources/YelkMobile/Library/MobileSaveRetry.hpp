#pragma once
// The open note's draft after a save of it failed, until it is saved: why it
// is not saved (the statuses' "Not saved: the disk is full"), which cause the
// user was told already, the next try due every `delay` seconds, and the one
// try running off the GUI thread. The controller says what a try saves and
// takes its outcome; a save on the GUI thread settles a running try first, so
// the two never write the note at once.

#include <QObject>
#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "Library/MobileSaveAttempt.hpp"
#include "Library/MobileScheduler.hpp"

namespace yelk {

class MobileSaveRetry final : public QObject {
    Q_OBJECT
public:
    /// Who tells a failed save of the draft, and how often.
    enum class Telling {
        alert,      ///< `tell`, every time: a command the user started
        alertOnce,  ///< `tell` when the cause is not the one told last: the app's own saves
        byCaller,   ///< the caller, in its own words or completion
    };
    /// One try: `save` runs off the GUI thread, `land` takes its outcome on it.
    struct Try {
        std::function<std::optional<Note>()> save;
        std::function<void(MobileSaveAttempt::Outcome)> land;
    };
    /// What the retries ask of the draft's owner, on the GUI thread.
    struct Hooks {
        /// Shows why a save failed in the app's alert: as the refusal of a
        /// command (`alert`), or as the app's own try (`alertOnce`).
        std::function<void(const std::exception&, Telling)> tell;
        /// `status` changed.
        std::function<void()> statusChanged;
        /// The try to start now; nothing when nothing is left to save. What
        /// it throws counts as a failed save, as the app's own saves tell it.
        std::function<std::optional<Try>()> prepare;
        /// Whether the library refuses writes, its file found damaged until a
        /// check says what the damage is; none: always.
        std::function<bool()> refusesWrites;
    };

    /// Tries run through `runner` (at once when it is empty), every `delay`
    /// seconds of `scheduler`.
    MobileSaveRetry(std::shared_ptr<MobileScheduler> scheduler, MobileSaveAttempt::Runner runner, double delay,
                    Hooks hooks);
    ~MobileSaveRetry() override;

    /// A save of the draft threw `error`: the status says why, the cause is
    /// told as `telling` says, and a try is due in `delay`; after damage in
    /// the file, only once the library no longer refuses writes (a check
    /// left it writable: the controller then tries at once).
    void failed(std::exception_ptr error, Telling telling);
    /// Nothing is left unsaved: the failure, its status, the cause told and
    /// the next try are forgotten. A try that runs still lands.
    void end();
    /// The next try in `delay`, unless one is due or runs.
    void schedule();
    /// Starts a try now, unless one runs (it goes on from its own outcome);
    /// a try that was due is not due any more.
    void tryNow();
    /// On the GUI thread: waits for a try that is writing and lands it now;
    /// one that has not begun never runs. Every save on the GUI thread calls
    /// it first.
    void settle();

    /// What the last failed save threw; null after a save.
    const std::exception_ptr& failure() const { return failure_; }
    /// What the statuses say of the unsaved draft ("Not saved: …"); empty while nothing failed.
    const QString& status() const { return status_; }
    /// A try runs and has not landed.
    bool running() const { return attempt_ && !attempt_->over(); }
    /// A try is due.
    bool due() const { return task_ != nullptr; }

private:
    void setStatus(const QString& status);
    void cancelTask();

    std::shared_ptr<MobileScheduler> scheduler_;
    MobileSaveAttempt::Runner runner_;
    double delay_;
    Hooks hooks_;
    std::exception_ptr failure_;
    QString status_;
    /// The status last told the user during this run of failures.
    QString told_;
    std::shared_ptr<MobileTask> task_;
    /// The last try, until it is over.
    std::shared_ptr<MobileSaveAttempt> attempt_;
};

}  // namespace yelk
