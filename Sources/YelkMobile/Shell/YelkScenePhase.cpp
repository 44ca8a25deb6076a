#include "Shell/YelkScenePhase.hpp"

#include "Shell/YelkSessionLock.hpp"

namespace yelk {

YelkScenePhase::YelkScenePhase(QObject* parent) : QObject(parent) {}

void YelkScenePhase::setOverride(std::optional<Phase> phase) {
    override_ = phase;
    refresh();
}

void YelkScenePhase::follow(QWindow& window, YelkSessionLock& lock) {
    if (window_) disconnect(window_, nullptr, this, nullptr);
    if (lock_) disconnect(lock_, nullptr, this, nullptr);
    following_ = true;
    window_ = &window;
    lock_ = &lock;
    // Minimizing and restoring change the visibility as showing and hiding do.
    connect(&window, &QWindow::visibilityChanged, this, &YelkScenePhase::refresh);
    connect(&lock, &YelkSessionLock::lockedChanged, this, &YelkScenePhase::refresh);
    refresh();
}

YelkScenePhase::Phase YelkScenePhase::settled() const {
    if (override_) return *override_;
    if (!following_) return inactive;
    const bool shown = window_ && window_->visibility() != QWindow::Hidden &&
                       window_->visibility() != QWindow::Minimized;
    return shown && !(lock_ && lock_->isLocked()) ? active : background;
}

void YelkScenePhase::refresh() {
    // A listener may change what the phase follows meanwhile: each step heads
    // for where it rests at that moment.
    for (Phase target = settled(); target != phase_; target = settled()) {
        const bool across = phase_ != inactive && target != inactive;
        phase_ = across && !override_ ? inactive : target;
        emit phaseChanged();
    }
}

}  // namespace yelk
