#pragma once
// The end of the app's process: what is unsaved is saved before the library
// closes, however the end comes. Quitting (File > Quit, closing the window)
// and the desktop session's end save; SIGTERM, SIGINT and SIGHUP (what
// logout, shutdown and a terminal send) become a quit on the main thread. The
// signal handler only writes the signal's number to a pipe; a socket notifier
// reads it on the main thread, where everything else happens.

#include <QObject>
#include <QSocketNotifier>
#include <functional>
#include <memory>

namespace yelk {

class YelkShutdown : public QObject {
    Q_OBJECT
public:
    /// Runs `save` when the application is about to quit and when the desktop
    /// session asks it to save its data.
    explicit YelkShutdown(std::function<void()> save, QObject* parent = nullptr);
    /// Gives the three signals back to their default action.
    ~YelkShutdown() override;
    YelkShutdown(const YelkShutdown&) = delete;
    YelkShutdown& operator=(const YelkShutdown&) = delete;

    /// From now on SIGTERM, SIGINT and SIGHUP quit the application (which
    /// saves); false when they cannot be caught, or another object of the
    /// process catches them already.
    bool catchSignals();

signals:
    /// One of the signals arrived; the quit it asks for follows.
    void signalled(int signalNumber);

private:
    void readSignals();

    std::function<void()> save_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace yelk
