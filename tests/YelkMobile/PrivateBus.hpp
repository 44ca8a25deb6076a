#pragma once
// A D-Bus daemon of the test's own with one stand-in desktop service on it.
// The service answers from a thread of its own, so the blocking calls of the
// code under test get through; the app side connects as "app".

#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

namespace yelk::uitest {

class PrivateBus {
public:
    PrivateBus() = default;
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;
    ~PrivateBus() { stop(); }

    /// Starts the daemon; false when dbus-daemon is not installed or gives no address.
    bool start() {
        const QString daemon = QStandardPaths::findExecutable("dbus-daemon");
        if (daemon.isEmpty()) return false;
        daemon_.start(daemon, {"--session", "--nofork", "--print-address"});
        if (!daemon_.waitForReadyRead(10000)) return false;
        address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
        return !address_.isEmpty();
    }

    /// Exports `service`'s slots at `path` under the bus name `name`, from a thread of its own.
    void serve(QObject& service, const QString& path, const QString& name) {
        service_ = &service;
        thread_.start();
        service.moveToThread(&thread_);
        QMetaObject::invokeMethod(
            &service,
            [this, &service, path, name] {
                auto bus = QDBusConnection::connectToBus(address_, QStringLiteral("desktop"));
                bus.registerObject(path, &service, QDBusConnection::ExportAllSlots);
                bus.registerService(name);
            },
            Qt::BlockingQueuedConnection);
    }

    /// The connection the code under test uses.
    QDBusConnection appBus() const { return QDBusConnection::connectToBus(address_, QStringLiteral("app")); }

    /// Sends `message` from the service's side.
    void send(const QDBusMessage& message) {
        QMetaObject::invokeMethod(
            service_, [message] { QDBusConnection(QStringLiteral("desktop")).send(message); },
            Qt::BlockingQueuedConnection);
    }

    void stop() {
        if (thread_.isRunning()) {
            QMetaObject::invokeMethod(
                service_, [] { QDBusConnection::disconnectFromBus(QStringLiteral("desktop")); },
                Qt::BlockingQueuedConnection);
            thread_.quit();
            thread_.wait();
        }
        QDBusConnection::disconnectFromBus(QStringLiteral("app"));
        if (daemon_.state() != QProcess::NotRunning) {
            daemon_.kill();
            daemon_.waitForFinished();
        }
    }

private:
    QProcess daemon_;
    QString address_;
    QThread thread_;
    QObject* service_ = nullptr;
};

}  // namespace yelk::uitest
