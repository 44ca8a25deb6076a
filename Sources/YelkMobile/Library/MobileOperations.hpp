#pragma once
// The library operations of the controller (restoring and writing backups,
// importing and exporting notes, attachments, protection changes) run one at
// a time on a worker of their own. While one runs, the window keeps drawing
// and shows it: what runs, on which note, and how far it has come where the
// work has a measure. An operation is a chain of steps: each runs on the
// worker and hands its result to the GUI thread, which checks that it still
// fits before going on; nothing is cancelled, a result that no longer fits
// is dropped there.

#include <QObject>
#include <QString>
#include <QTimer>
#include <atomic>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "Library/MobileWorker.hpp"
#include "Platform/Progress.hpp"
#include "Platform/Types.hpp"

namespace yelk {

/// How much of its measure a running operation has done: the bytes its
/// worker thread reads (counted by the platform's meter), or units the work
/// counts itself (files imported). Safe on any thread.
class MobileProgress final : public progress::Meter {
public:
    /// The work reads about `total` bytes; each byte read counts.
    void measureBytes(std::uint64_t total) noexcept;
    /// The work is `total` units, counted by `advance`; bytes read do not count.
    void measureUnits(std::uint64_t total) noexcept;
    /// One more unit of a measure in units is done.
    void advance() noexcept;
    void read(std::uint64_t bytes) noexcept override;
    /// The work found its own measure: measureBytes(total).
    void expect(std::uint64_t total) noexcept override;
    /// The share done, below 1 while the work runs (a measure is an
    /// estimate); negative while the work has no measure.
    double fraction() const noexcept;

    /// The bytes of the regular files in `folder` and the folders below it,
    /// links not followed; 0 when it cannot be read.
    static std::uint64_t bytesIn(const std::filesystem::path& folder) noexcept;
    /// The size of the regular file `file` (a link followed); 0 when there is none.
    static std::uint64_t bytesOf(const std::filesystem::path& file) noexcept;

private:
    std::atomic<std::uint64_t> total_{0};
    std::atomic<std::uint64_t> done_{0};
    std::atomic<bool> units_{false};
};

class MobileOperations final : public QObject {
    Q_OBJECT
public:
    /// How an operation ended: null, or what it threw.
    using Completion = std::function<void(std::exception_ptr)>;

    /// What the screens show while an operation runs.
    struct Task {
        /// What runs, as the busy state reads ("Restoring backup…").
        QString label;
        /// The note it runs on; none for the whole library.
        std::optional<Uuid> noteID;
        /// The window takes no input until it ends (a restore replaces what it shows).
        bool blocksWindow = false;
    };

    /// The message of `error`; empty for none.
    static QString messageOf(const std::exception_ptr& error);

    /// The message of an operation refused because another one runs.
    static constexpr const char* busyMessage = "Yelk is still working on another task. Try again when it finishes.";

    explicit MobileOperations(QObject* parent = nullptr);
    /// Waits for a step that is still running; its result is not delivered.
    ~MobileOperations() override;

    bool busy() const { return task_.has_value(); }
    /// The running task; empty values while none runs.
    QString label() const { return task_ ? task_->label : QString(); }
    std::optional<Uuid> noteID() const { return task_ ? task_->noteID : std::nullopt; }
    bool blocksWindow() const { return task_ && task_->blocksWindow; }
    /// The running operation's share done, from 0 up to 1 (reached once, when
    /// it ends well) and never falling while it runs; -1 without a measure.
    double progress() const { return progress_; }

    /// Starts `task`: false, changing nothing, while another operation runs.
    bool begin(Task task);
    /// What the running operation shows it does now; nothing while none runs.
    void relabel(const QString& label);
    /// Runs `work` on the worker, with the operation's progress as the meter
    /// of that thread, then `next` on the GUI thread with what it returned;
    /// the operation goes on until `finish`. Whatever `work` or `next` throws
    /// ends the operation and goes to `done`.
    template <typename T>
    void step(std::function<T(MobileProgress&)> work, std::function<void(T&&)> next, Completion done) {
        auto measured = meter_ ? meter_ : std::make_shared<MobileProgress>();
        worker_.run<T>(
            this,
            [work = std::move(work), measured] {
                const progress::Scope scope(measured.get());
                return work(*measured);
            },
            [this, next = std::move(next), done](T&& result) {
                try {
                    next(std::move(result));
                } catch (...) {
                    finish(done, std::current_exception());
                }
            },
            [this, done](std::exception_ptr error) { finish(done, error); });
    }
    /// Runs `work` on the worker, with the operation's progress as the meter
    /// of that thread, then `then` on the GUI thread with what it threw, or
    /// null; the operation goes on either way. For work a running operation
    /// hands to the engine, whose own completion ends the operation.
    void offload(std::function<void(MobileProgress&)> work, Completion then);
    /// Ends the running operation: when it ended well its progress reaches
    /// the total first. It is no longer busy when `done` gets `error`.
    void finish(const Completion& done, std::exception_ptr error = nullptr);

signals:
    void busyChanged();
    void progressChanged();

private:
    /// Shows the progress the worker has reached so far.
    void poll();
    void setProgress(double progress);

    std::optional<Task> task_;
    std::shared_ptr<MobileProgress> meter_;
    double progress_ = -1;
    QTimer poller_;
    // Last, so that it is gone (its running step awaited) before the rest.
    MobileWorker worker_{1};
};

}  // namespace yelk
