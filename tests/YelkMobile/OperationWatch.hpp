#pragma once
// Watches a library operation of the controller from the window's thread:
// the operation's worker (the thread with a progress meter) is held at its
// first file access, or where the test calls `holdHere`, until the test lets
// it go, so the test can see the window's thread turn meanwhile or change
// what the operation started on; and every file the window's thread writes,
// moves or removes while the watch records is noted.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Library/MobileLibrary.hpp"
#include "Platform/Files.hpp"
#include "Platform/Progress.hpp"

namespace yelk::uitest {

class OperationWatch {
public:
    /// Holds the worker at its first file access, or only in `holdHere` when not `atFirstFile`.
    explicit OperationWatch(bool atFirstFile = true) : window_(std::this_thread::get_id()), atFirstFile_(atFirstFile) {
        QObject::connect(&ticker_, &QTimer::timeout, [this] { tick(); });
        ticker_.start(1);
        files::setAccessHook([this](const files::Access& access) { onAccess(access); });
    }
    ~OperationWatch() {
        files::setAccessHook({});
        release();
    }
    OperationWatch(const OperationWatch&) = delete;
    OperationWatch& operator=(const OperationWatch&) = delete;

    /// Notes the window thread's file work from now on (`true`) or no longer.
    void record(bool on) {
        std::lock_guard lock(mutex_);
        recording_ = on;
    }
    /// Runs the event loop until the worker is held; false after a minute.
    bool waitUntilHeld() {
        QElapsedTimer waited;
        waited.start();
        while (!held()) {
            if (waited.elapsed() > 60'000) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QThread::msleep(1);
        }
        return true;
    }
    /// Runs the event loop until the window's timer has fired `count` more times.
    void turn(int count) {
        const int until = ticks_ + count;
        while (ticks_ < until) {
            QCoreApplication::processEvents();
            QThread::msleep(1);
        }
    }
    /// Lets the held worker go on; later file accesses are not held.
    void release() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
    }
    /// Holds the calling thread, when it is an operation's worker (it carries
    /// a progress meter) and none was held yet, until `release`.
    void holdHere() {
        std::unique_lock lock(mutex_);
        hold(lock);
    }
    bool held() const {
        std::lock_guard lock(mutex_);
        return held_;
    }
    /// The files the window's thread wrote, moved or removed while recording.
    std::vector<std::string> windowThreadFiles() const {
        std::lock_guard lock(mutex_);
        return windowFiles_;
    }
    /// The longest time between two firings of the window's timer while
    /// recording, in milliseconds: for the record, not for a verdict.
    qint64 longestGap() const { return longestGap_; }

private:
    void tick() {
        ++ticks_;
        if (sinceTick_.isValid()) {
            std::lock_guard lock(mutex_);
            if (recording_) longestGap_ = std::max(longestGap_, sinceTick_.elapsed());
        }
        sinceTick_.restart();
    }
    void onAccess(const files::Access& access) {
        std::unique_lock lock(mutex_);
        if (std::this_thread::get_id() == window_) {
            if (recording_) windowFiles_.push_back(access.path.string());
            return;
        }
        if (atFirstFile_) hold(lock);
    }
    void hold(std::unique_lock<std::mutex>& lock) {
        // Only an operation's worker carries a meter; other threads go on.
        if (!progress::current() || held_ || released_) return;
        held_ = true;
        changed_.wait_for(lock, std::chrono::minutes(1), [this] { return released_; });
    }

    const std::thread::id window_;
    const bool atFirstFile_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool recording_ = false;
    bool held_ = false;
    bool released_ = false;
    std::vector<std::string> windowFiles_;
    int ticks_ = 0;
    QElapsedTimer sinceTick_;
    qint64 longestGap_ = 0;
    QTimer ticker_;
};

/// Runs `operation` of `library` (given its completion) to its end while
/// checking that it works off the window's thread: its worker is held at its
/// first file access while the window's thread turns, its progress shows a
/// measure short of the end meanwhile (when `measured`), and the window's
/// thread writes no file until it has ended, except those `allowed` names.
/// Returns the message it ended with, empty when it succeeded.
inline std::string runOffTheWindowsThread(MobileLibrary& library,
                                          const std::function<void(MobileLibrary::Completion)>& operation,
                                          bool measured = true,
                                          const std::function<bool(const std::string&)>& allowed = {}) {
    const auto until = [](const std::function<bool()>& condition) {
        QElapsedTimer waited;
        waited.start();
        while (!condition() && waited.elapsed() < 60'000) {
            QCoreApplication::processEvents();
            QThread::msleep(1);
        }
        return condition();
    };
    OperationWatch watch;
    std::optional<std::exception_ptr> outcome;
    operation([&](std::exception_ptr error) { outcome = error; });
    watch.record(true);
    EXPECT_TRUE(watch.waitUntilHeld()) << "the operation did its file work on its worker";
    EXPECT_TRUE(library.busy());
    EXPECT_FALSE(outcome.has_value());
    // The window's thread turns while the worker is in the middle of it.
    watch.turn(20);
    if (measured) {
        // Its progress shows a measure, short of the end.
        EXPECT_TRUE(until([&] { return library.progress() >= 0; }));
        EXPECT_LT(library.progress(), 1);
    }
    watch.release();
    EXPECT_TRUE(until([&] { return outcome.has_value(); }));
    watch.record(false);
    std::vector<std::string> written = watch.windowThreadFiles();
    if (allowed) std::erase_if(written, allowed);
    EXPECT_EQ(written, std::vector<std::string>{}) << "the window's thread wrote files while the operation ran";
    ::testing::Test::RecordProperty("longestWindowGapMilliseconds", static_cast<int>(watch.longestGap()));
    EXPECT_FALSE(library.busy());
    return outcome && *outcome ? MobileOperations::messageOf(*outcome).toStdString() : std::string();
}

}  // namespace yelk::uitest
