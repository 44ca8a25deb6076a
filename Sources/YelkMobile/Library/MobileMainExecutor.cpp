/*
 * Carries tasks into the Qt main event loop. `post` queues a functor on the application object.
 * `postAfter` first posts the timer's creation there, so the QTimer always lives on the main
 * thread. On timeout it runs the task only if the returned cloud::Timer was not cancelled.
 */
#include "Library/MobileMainExecutor.hpp"

#include <QCoreApplication>
#include <QTimer>
#include <cmath>

namespace yelk {

void MobileMainExecutor::post(Task task) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(task), Qt::QueuedConnection);
}

std::shared_ptr<cloud::Timer> MobileMainExecutor::postAfter(double seconds, Task task) {
    auto timer = std::make_shared<cloud::Timer>();
    // Rounds up to whole milliseconds, so 0.0012 s waits 2 ms; zero or negative delays wait 0 ms.
    const int milliseconds = seconds > 0 ? static_cast<int>(std::ceil(seconds * 1000)) : 0;
    // The Qt timer is made on the main thread, whichever thread asked.
    post([timer, milliseconds, task = std::move(task)]() mutable {
        QTimer::singleShot(milliseconds, QCoreApplication::instance(), [timer, task = std::move(task)] {
            if (!timer->cancelled()) task();
        });
    });
    return timer;
}

std::shared_ptr<MobileMainExecutor> MobileMainExecutor::shared() {
    // One instance for the process, made on the first call and shared by every caller after.
    static const auto executor = std::make_shared<MobileMainExecutor>();
    return executor;
}

}  // namespace yelk
