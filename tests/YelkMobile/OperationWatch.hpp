#pragma once
// Watches a library operation of the controller from the window's thread:
// the operation's worker (the thread with a progress meter) is held at its
// first file access until the test lets it go, so the test can see the
// window's thread turn meanwhile or change what the operation started on;
// and every file the window's thread writes, moves or removes while the
// watch records is noted.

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

#include "Platform/Files.hpp"
#include "Platform/Progress.hpp"

namespace yelk::uitest {

class OperationWatch {
public:
    OperationWatch() : window_(std::this_thread::get_id()) {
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
        // Only an operation's worker carries a meter; other threads go on.
        if (!progress::current() || held_ || released_) return;
        held_ = true;
        changed_.wait_for(lock, std::chrono::minutes(1), [this] { return released_; });
    }

    const std::thread::id window_;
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

}  // namespace yelk::uitest
