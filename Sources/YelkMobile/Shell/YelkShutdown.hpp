#pragma once
// The end of the app's process: what is unsaved is saved before the library
// closes, however the end comes. Quitting (File > Quit, closing the window)
// saves as the window closes, and asks when that fails (YelkQuitGuard). The
// desktop session's end and SIGTERM, SIGINT and SIGHUP (what logout, shutdown
// and a terminal send) cannot wait for an answer: they save, or keep what
// cannot be saved in a file of its own, and the signals then become a quit
// on the main thread, which no longer needs to ask. The signal handler only
// writes the signal's number to a pipe; a socket notifier reads it on the
// main thread, where everything else happens.

#include <QObject>
#include <QSocketNotifier>
#include <functional>
#include <memory>

namespace yelk {

class YelkShutdown : public QObject {
    Q_OBJECT
public:
    /// Runs `save` when the application is about to quit, when the desktop
    /// session asks it to save its data and when a signal asks it to end:
    /// it saves what is unsaved, or keeps what cannot be saved, without asking.
    explicit YelkShutdown(std::function<void()> save, QObject* parent = nullptr);
    /// Gives the three signals back to their default action.
    ~YelkShutdown() override;
    YelkShutdown(const YelkShutdown&) = delete;
    YelkShutdown& operator=(const YelkShutdown&) = delete;

    /// From now on SIGTERM, SIGINT and SIGHUP save (as `save` does) and quit
    /// the application; false when they cannot be caught, or another object
    /// of the process catches them already.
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
