#pragma once
// Tells the app that protected data is about to become unavailable: the
// desktop session is being locked (logind's Lock signal for this session) or
// the screen saver turned active. Tests raise the notice themselves.

#include <QDBusConnection>
#include <QObject>

namespace yelk {

class YelkSessionLock : public QObject {
    Q_OBJECT
public:
    explicit YelkSessionLock(QObject* parent = nullptr);

    /// Listens on the system bus for logind locking this process's session and
    /// on the session bus for the screen saver turning active; a bus or
    /// service that is missing is skipped.
    void listenToDesktop();
    /// The same on the buses given.
    void listen(QDBusConnection system, QDBusConnection session);

public slots:
    /// Raises `willBecomeUnavailable` (what the desktop signals end in).
    void post();

signals:
    /// The session is about to lock: protected notes must be locked now.
    void willBecomeUnavailable();

private slots:
    void screenSaverActiveChanged(bool active);
};

}  // namespace yelk
