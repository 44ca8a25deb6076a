/*
 * Tracks whether the desktop session is locked by listening on D-Bus: logind's Lock and Unlock
 * signals for this process's session on the system bus, and the screen saver's ActiveChanged on
 * the session bus, which funnels into the same lock and unlock slots. Each lock notice first
 * raises willBecomeUnavailable and then sets the state. setLocked emits lockedChanged only when
 * the state actually flips.
 */
#include "Shell/YelkSessionLock.hpp"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <unistd.h>

#include <utility>

namespace yelk {

namespace {

constexpr const char* logindService = "org.freedesktop.login1";

// The object path of the logind session this process belongs to; empty when
// logind does not know it (no session, no system bus).
QString logindSessionPath(QDBusConnection& bus) {
    QDBusInterface manager(QLatin1String(logindService), QStringLiteral("/org/freedesktop/login1"),
                           QStringLiteral("org.freedesktop.login1.Manager"), bus);
    if (!manager.isValid()) return {};
    // logind's Manager maps this process id to its session object; a process outside any session
    // gets an error reply, which becomes an empty path, and no lock signals are connected.
    const QDBusReply<QDBusObjectPath> reply =
        manager.call(QStringLiteral("GetSessionByPID"), static_cast<quint32>(::getpid()));
    return reply.isValid() ? reply.value().path() : QString();
}

}  // namespace

YelkSessionLock::YelkSessionLock(QObject* parent) : QObject(parent) {}

void YelkSessionLock::listenToDesktop() { listen(QDBusConnection::systemBus(), QDBusConnection::sessionBus()); }

void YelkSessionLock::listen(QDBusConnection system, QDBusConnection sessionBus) {
    if (system.isConnected()) {
        const QString session = logindSessionPath(system);
        if (!session.isEmpty()) {
            const QString sessionInterface = QStringLiteral("org.freedesktop.login1.Session");
            system.connect(QLatin1String(logindService), session, sessionInterface, QStringLiteral("Lock"), this,
                           SLOT(lock()));
            system.connect(QLatin1String(logindService), session, sessionInterface, QStringLiteral("Unlock"), this,
                           SLOT(unlock()));
        }
    }
    if (sessionBus.isConnected()) {
        // An empty service name matches this signal from any sender on that path and interface.
        sessionBus.connect(QString(), QStringLiteral("/org/freedesktop/ScreenSaver"),
                           QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("ActiveChanged"), this,
                           SLOT(screenSaverActiveChanged(bool)));
    }
}

void YelkSessionLock::lock() {
    // Raised before the state is set and also when already locked, so a repeated lock notice still
    // asks for protected notes to be locked.
    emit willBecomeUnavailable();
    setLocked(true);
}

void YelkSessionLock::unlock() { setLocked(false); }

void YelkSessionLock::screenSaverActiveChanged(bool active) {
    if (active) {
        lock();
    } else {
        unlock();
    }
}

void YelkSessionLock::setLocked(bool locked) {
    // exchange stores the new value and returns the old one: a second unlock while unlocked gets
    // false back, equal to false, so nothing is emitted.
    if (std::exchange(locked_, locked) != locked) emit lockedChanged();
}

}  // namespace yelk
