/*
 * Keeps the app's theme in step with the system colour scheme while the appearance settings follow
 * the system. It starts from the saved theme and announces each real change through themeChanged.
 */
#include "YelkMobileApp.hpp"

namespace yelk {

YelkMobileApp::YelkMobileApp(const YelkPreferences& store, YelkAppearance& appearance,
                             YelkSystemColorScheme& system, YelkScenePhase& scenePhase, QString buildLabel,
                             QObject* parent)
    : QObject(parent),
      appearance_(appearance),
      system_(system),
      scenePhase_(scenePhase),
      buildLabel_(std::move(buildLabel)),
      theme_(YelkTheme::saved(store)) {
    // Runs once before the connections are made, so a start that follows the system replaces the
    // saved theme at once.
    followSystem();
    connect(&system_, &YelkSystemColorScheme::schemeChanged, this, &YelkMobileApp::followSystem);
    connect(&appearance_, &YelkAppearance::followsSystemChanged, this, &YelkMobileApp::followSystem);
}

void YelkMobileApp::followSystem() {
    if (!appearance_.followsSystem()) {
        return;
    }
    const YelkTheme now = appearance_.themeFor(system_.scheme());
    // exchange stores the new theme and returns the old one; the signal fires only when they
    // differ.
    if (!(std::exchange(theme_, now) == now)) {
        emit themeChanged();
    }
}

}  // namespace yelk
