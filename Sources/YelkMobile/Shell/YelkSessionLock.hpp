#pragma once
// Whether the desktop session is locked, and the notice that protected data
// is about to become unavailable: logind's Lock and Unlock signals for this
// process's session, and the screen saver turning active or inactive. Tests
// lock and unlock it themselves.

#include <QDBusConnection>
#include <QObject>

namespace yelk {

class YelkSessionLock : public QObject {
    Q_OBJECT
public:
    explicit YelkSessionLock(QObject* parent = nullptr);

    /// Listens on the system bus for logind locking and unlocking this
    /// process's session and on the session bus for the screen saver turning
    /// active and inactive; a bus or service that is missing is skipped.
    void listenToDesktop();
    /// The same on the buses given.
    void listen(QDBusConnection system, QDBusConnection session);

    /// The session is locked: the last notice was a lock or the screen saver
    /// turning active, not an unlock or the screen saver going away.
    bool isLocked() const { return locked_; }

public slots:
    /// The session is locking: raises `willBecomeUnavailable` (on every
    /// notice), then counts the session as locked.
    void lock();
    /// The session is unlocked again.
    void unlock();

signals:
    /// The session is about to lock: protected notes must be locked now.
    void willBecomeUnavailable();
    /// `isLocked` changed.
    void lockedChanged();

private slots:
    void screenSaverActiveChanged(bool active);

private:
    void setLocked(bool locked);

    bool locked_ = false;
};

}  // namespace yelk
