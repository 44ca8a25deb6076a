#pragma once
// The state the app's window is drawn from: the theme in force and its
// colours, the build label, the appearance settings and the scene phase.

#include <QObject>
#include <QtQmlIntegration>

#include "YelkAppearance.hpp"
#include "MobileKeyboardRouter.hpp"
#include "YelkColors.hpp"
#include "YelkScenePhase.hpp"
#include "YelkSystemColorScheme.hpp"

namespace yelk {

class YelkMobileApp : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The app state is made by the program entry")
    Q_PROPERTY(yelk::YelkTheme theme READ theme NOTIFY themeChanged)
    Q_PROPERTY(yelk::YelkColors colors READ colors NOTIFY themeChanged)
    Q_PROPERTY(QString buildLabel READ buildLabel CONSTANT)
    Q_PROPERTY(yelk::YelkAppearance* appearance READ appearance CONSTANT)
    Q_PROPERTY(yelk::YelkScenePhase* scenePhase READ scenePhase CONSTANT)
    Q_PROPERTY(yelk::MobileKeyboardRouter* keyboard READ keyboard CONSTANT)
public:
    /// Starts in the theme saved in `store`, or, while `appearance` follows the
    /// system, in its theme for `system`'s scheme, which it then keeps following.
    YelkMobileApp(const YelkPreferences& store, YelkAppearance& appearance, YelkSystemColorScheme& system,
                  YelkScenePhase& scenePhase, QString buildLabel, QObject* parent = nullptr);

    YelkTheme theme() const { return theme_; }
    YelkColors colors() const { return YelkColors(theme_); }
    const QString& buildLabel() const { return buildLabel_; }
    YelkAppearance* appearance() const { return &appearance_; }
    YelkScenePhase* scenePhase() const { return &scenePhase_; }
    /// The app's one keyboard router, kept for its lifetime.
    MobileKeyboardRouter* keyboard() const { return &keyboard_; }

signals:
    void themeChanged();

private:
    void followSystem();

    YelkAppearance& appearance_;
    YelkSystemColorScheme& system_;
    YelkScenePhase& scenePhase_;
    QString buildLabel_;
    YelkTheme theme_;
    mutable MobileKeyboardRouter keyboard_;
};

}  // namespace yelk
