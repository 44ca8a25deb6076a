#include "Shell/YelkScenePhase.hpp"

#include <QGuiApplication>

namespace yelk {

YelkScenePhase::YelkScenePhase(QObject* parent)
    : QObject(parent), phase_(fromApplicationState(QGuiApplication::applicationState())) {
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, &YelkScenePhase::refresh);
}

YelkScenePhase::Phase YelkScenePhase::phase() const { return phase_; }

void YelkScenePhase::setOverride(std::optional<Phase> phase) {
    override_ = phase;
    refresh();
}

YelkScenePhase::Phase YelkScenePhase::fromApplicationState(Qt::ApplicationState state) {
    switch (state) {
    case Qt::ApplicationActive:
        return active;
    case Qt::ApplicationInactive:
        return inactive;
    case Qt::ApplicationHidden:
    case Qt::ApplicationSuspended:
        break;
    }
    return background;
}

void YelkScenePhase::refresh() {
    const Phase now = override_.value_or(fromApplicationState(QGuiApplication::applicationState()));
    if (std::exchange(phase_, now) != now) {
        emit phaseChanged();
    }
}

}  // namespace yelk
