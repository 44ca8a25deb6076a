#pragma once
// The window scene's phase on a desktop. Active while the app's window is
// shown (not minimized, not hidden) on an unlocked session, whichever window
// has the keyboard focus, so the app can be read beside another program;
// background while the window is minimized or hidden or the session is
// locked; inactive on the way between the two, and before there is a window
// to follow. Tests can put their own phase over it.

#include <QObject>
#include <QPointer>
#include <QWindow>
#include <QtQmlIntegration>
#include <optional>

namespace yelk {

class YelkSessionLock;

class YelkScenePhase : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The scene phase belongs to the app")
    Q_PROPERTY(Phase phase READ phase NOTIFY phaseChanged)
    Q_PROPERTY(bool isActive READ isActive NOTIFY phaseChanged)
public:
    enum Phase { background, inactive, active };
    Q_ENUM(Phase)

    /// Inactive until it follows a window.
    explicit YelkScenePhase(QObject* parent = nullptr);

    /// The override when one is set, else the phase of the followed window and session.
    Phase phase() const { return phase_; }
    /// The phase is active.
    bool isActive() const { return phase_ == active; }
    /// Puts `phase` over the followed window and session, reported as it is;
    /// none follows them again.
    void setOverride(std::optional<Phase> phase);

    /// Follows `window`'s visibility and `lock`'s state from now on. A change
    /// between active and background passes through inactive, each step
    /// reported on its own: leaving reports inactive then background, coming
    /// back inactive then active.
    void follow(QWindow& window, YelkSessionLock& lock);

signals:
    void phaseChanged();

private:
    /// Where the phase comes to rest now.
    Phase settled() const;
    void refresh();

    std::optional<Phase> override_;
    bool following_ = false;
    QPointer<QWindow> window_;
    QPointer<YelkSessionLock> lock_;
    Phase phase_ = inactive;
};

}  // namespace yelk
