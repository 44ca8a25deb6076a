#include "Shell/YelkSessionLock.hpp"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <unistd.h>

namespace yelk {

namespace {

constexpr const char* logindService = "org.freedesktop.login1";

// The object path of the logind session this process belongs to; empty when
// logind does not know it (no session, no system bus).
QString logindSessionPath(QDBusConnection& bus) {
    QDBusInterface manager(QLatin1String(logindService), QStringLiteral("/org/freedesktop/login1"),
                           QStringLiteral("org.freedesktop.login1.Manager"), bus);
    if (!manager.isValid()) return {};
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
            system.connect(QLatin1String(logindService), session, QStringLiteral("org.freedesktop.login1.Session"),
                           QStringLiteral("Lock"), this, SLOT(post()));
        }
    }
    if (sessionBus.isConnected()) {
        sessionBus.connect(QString(), QStringLiteral("/org/freedesktop/ScreenSaver"),
                           QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("ActiveChanged"), this,
                           SLOT(screenSaverActiveChanged(bool)));
    }
}

void YelkSessionLock::post() { emit willBecomeUnavailable(); }

void YelkSessionLock::screenSaverActiveChanged(bool active) {
    if (active) post();
}

}  // namespace yelk
