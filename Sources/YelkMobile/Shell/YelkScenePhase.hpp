#pragma once
// The window scene's phase (active, inactive, background), taken from the
// application state; tests can put their own phase over it.

#include <QObject>
#include <QtQmlIntegration>
#include <optional>

namespace yelk {

class YelkScenePhase : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The scene phase belongs to the app")
    Q_PROPERTY(Phase phase READ phase NOTIFY phaseChanged)
    Q_PROPERTY(bool isActive READ isActive NOTIFY phaseChanged)
public:
    enum Phase { background, inactive, active };
    Q_ENUM(Phase)

    /// Follows QGuiApplication::applicationState.
    explicit YelkScenePhase(QObject* parent = nullptr);

    /// The override when one is set, else the application's state.
    Phase phase() const;
    /// The phase is active.
    bool isActive() const { return phase() == active; }
    /// Puts `phase` over the application's state; none follows it again.
    void setOverride(std::optional<Phase> phase);

    /// The phase for an application state.
    static Phase fromApplicationState(Qt::ApplicationState state);

signals:
    void phaseChanged();

private:
    void refresh();

    std::optional<Phase> override_;
    Phase phase_;
};

}  // namespace yelk
