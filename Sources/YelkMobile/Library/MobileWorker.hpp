#pragma once
// Slow work of the library controller runs here, off the GUI thread, so the
// interface keeps turning while it runs: key derivation and key-store calls,
// and the library operations (backup, restore, import, export, attachments,
// protection changes). Each result comes back to the GUI thread through the
// event loop of the object that asked for it.

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace yelk {

/// A password held only as long as the work that needs it: its bytes are
/// wiped when the last holder lets go.
class MobilePassword {
public:
    explicit MobilePassword(const QString& password);
    ~MobilePassword();
    MobilePassword(const MobilePassword&) = delete;
    MobilePassword& operator=(const MobilePassword&) = delete;

    const std::string& text() const { return text_; }

private:
    std::string text_;
};

class MobileWorker {
public:
    /// A worker running at most `threads` pieces of work at once.
    explicit MobileWorker(int threads);
    /// Waits for work that is still running; its results are not delivered.
    ~MobileWorker();
    MobileWorker(const MobileWorker&) = delete;
    MobileWorker& operator=(const MobileWorker&) = delete;

    /// Runs `work` on a worker thread, then on `context`'s thread either
    /// `done` with what it returned or `failed` with what it threw. Nothing
    /// is delivered once `context` is gone.
    template <typename T>
    void run(QObject* context, std::function<T()> work, std::function<void(T&&)> done,
             std::function<void(std::exception_ptr)> failed) {
        start([context, work = std::move(work), done = std::move(done), failed = std::move(failed)]() mutable {
            auto result = std::make_shared<std::optional<T>>();
            std::exception_ptr error;
            try {
                result->emplace(work());
            } catch (...) {
                error = std::current_exception();
            }
            // The work and what it captured (a password) are released here, on the worker.
            work = nullptr;
            QMetaObject::invokeMethod(
                context,
                [result, error, done = std::move(done), failed = std::move(failed)]() mutable {
                    if (error) {
                        failed(error);
                    } else {
                        done(std::move(**result));
                    }
                },
                Qt::QueuedConnection);
        });
    }

private:
    void start(std::function<void()> task);

    QThreadPool pool_;
};

}  // namespace yelk
