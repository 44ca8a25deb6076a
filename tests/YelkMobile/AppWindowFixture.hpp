#pragma once
// The app's one window over a library controller, as the program entry makes
// it, in a scene phase and colour scheme the test sets.

#include <QTest>

#include "Shell/YelkMobileApp.hpp"
#include "Support/Ui/UiTestHarness.hpp"
#include "YelkMobile/ProtectedNoteFixture.hpp"

namespace yelk::uitest {

class AppWindowFixture : public ProtectedNoteFixture {
protected:
    void SetUp() override { setScenePhase(scenePhase_, YelkScenePhase::active); }

    /// The app over `library_` with `services`, labelled `buildLabel`.
    void makeApp(YelkMobileApp::LibraryServices services, const QString& buildLabel = QStringLiteral("2.1 (57)")) {
        app_ = std::make_unique<YelkMobileApp>(YelkPreferences::standard(), appearance_, system_, scenePhase_,
                                               buildLabel);
        app_->attach(*library_, std::move(services));
    }
    /// The app's window at `width` by `height`, active.
    std::unique_ptr<QmlScreen> showWindow(int width, int height) {
        auto screen = std::make_unique<QmlScreen>("Main.qml", QVariantMap{{"app", QVariant::fromValue(app_.get())}},
                                                  width, height);
        EXPECT_NE(screen->window(), nullptr);
        if (screen->window()) {
            screen->window()->requestActivate();
            EXPECT_TRUE(QTest::qWaitForWindowActive(screen->window()));
            QCoreApplication::processEvents();
        }
        return screen;
    }
    /// Whether the item `name` exists and is visible.
    static bool shown(QmlScreen& screen, const QString& name) {
        QQuickItem* item = screen.find(name);
        return item != nullptr && item->isVisible();
    }

    ManualColorScheme system_;
    YelkScenePhase scenePhase_;
    YelkAppearance appearance_{YelkPreferences::standard()};
    std::unique_ptr<MobileLibrary> library_;
    std::unique_ptr<YelkMobileApp> app_;
};

}  // namespace yelk::uitest
