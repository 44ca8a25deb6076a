#include "Shell/YelkShutdown.hpp"

#include <QGuiApplication>
#include <QSessionManager>
#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace yelk {

namespace {

constexpr std::array<int, 3> caughtSignals{SIGTERM, SIGINT, SIGHUP};

/// The pipe the handler writes to and the notifier reads from; -1 while no
/// object catches the signals.
int signalPipe[2] = {-1, -1};

// Only async-signal-safe calls here: the number goes into the pipe, and
// errno is left as the interrupted code had it.
void onSignal(int number) {
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
    errno = savedErrno;
}

void restoreDefaults() {
    for (const int number : caughtSignals) {
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        ::sigaction(number, &action, nullptr);
    }
}

}  // namespace

YelkShutdown::YelkShutdown(std::function<void()> save, QObject* parent) : QObject(parent), save_(std::move(save)) {
    connect(qGuiApp, &QCoreApplication::aboutToQuit, this, [this] { save_(); });
    // The session manager waits for this before the session ends; it is
    // answered at once, on the main thread.
    connect(
        qGuiApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) { save_(); },
        Qt::DirectConnection);
}

YelkShutdown::~YelkShutdown() {
    if (!notifier_) return;
    restoreDefaults();
    notifier_.reset();
    ::close(signalPipe[0]);
    ::close(signalPipe[1]);
    signalPipe[0] = signalPipe[1] = -1;
}

bool YelkShutdown::catchSignals() {
    if (signalPipe[0] >= 0) return false;
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        signalPipe[0] = signalPipe[1] = -1;
        return false;
    }
    notifier_ = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &YelkShutdown::readSignals);
    for (const int number : caughtSignals) {
        struct sigaction action {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        if (::sigaction(number, &action, nullptr) != 0) {
            restoreDefaults();
            return false;
        }
    }
    return true;
}

void YelkShutdown::readSignals() {
    unsigned char numbers[16];
    ssize_t count = 0;
    while ((count = ::read(signalPipe[0], numbers, sizeof numbers)) > 0) {
        for (ssize_t i = 0; i < count; ++i) emit signalled(numbers[i]);
    }
    // Saved or kept first, so that the window closes without asking; quitting
    // closes it, then saves again (aboutToQuit).
    save_();
    QCoreApplication::quit();
}

}  // namespace yelk
