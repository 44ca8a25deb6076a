// The app's window: drawn in the theme in force, with the brand mark and the
// build label on the Settings page, following the desktop's scheme while the
// appearance says so.

#include <QGuiApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "YelkMobile/MobileLibraryTestSupport.hpp"
#include "Support/Ui/UiTestHarness.hpp"
#include "Shell/YelkMobileApp.hpp"

namespace yelk {
namespace {

using uitest::ManualColorScheme;
using uitest::QmlScreen;

class MainWindow : public uitest::LibraryFixture {
protected:
    // The app state over a fresh store holding `theme` under "theme".
    std::unique_ptr<YelkMobileApp> makeApp(YelkTheme theme, YelkAppearance& appearance) {
        auto store = YelkPreferences::standard();
        store.setValue("theme", theme.rawValue());
        return std::make_unique<YelkMobileApp>(store, appearance, system_, scenePhase_, "2.1 (57)");
    }

    ManualColorScheme system_;
    YelkScenePhase scenePhase_;
};

QVariantMap withApp(YelkMobileApp& app) { return {{"app", QVariant::fromValue(&app)}}; }

TEST_F(MainWindow, ShowsTheMarkAndTheBuildLabelInTheSavedTheme) {
    for (const YelkTheme theme : {YelkTheme(YelkTheme::warmLight), YelkTheme(YelkTheme::forestDark)}) {
        SCOPED_TRACE(theme.rawValue().toStdString());
        YelkAppearance appearance(YelkPreferences::standard());
        auto app = makeApp(theme, appearance);
        const auto library = open({"--uitesting"}, data() / theme.rawValue().toStdString());
        app->attach(*library, {});
        uitest::setScenePhase(scenePhase_, YelkScenePhase::active);
        QmlScreen screen("Main.qml", withApp(*app));
        ASSERT_NE(screen.window(), nullptr);
        EXPECT_EQ(screen.window()->title(), "Yelk");
        EXPECT_EQ(screen.window()->color(), YelkColors(theme).canvas());
        ASSERT_TRUE(screen.click("mobile.settings"));

        QQuickItem* mark = screen.find("brandMark");
        ASSERT_NE(mark, nullptr);
        EXPECT_EQ(mark->width(), 96);
        EXPECT_TRUE(QmlScreen::accessibleIgnored(mark));
        EXPECT_EQ(screen.text("buildLabel"), "2.1 (57)");
        EXPECT_EQ(QmlScreen::accessibleName(screen.find("buildLabel")), "2.1 (57)");
        EXPECT_EQ(screen.find("buildLabel")->property("color").value<QColor>(), YelkColors(theme).secondary());

        const QImage grab = screen.grab();
        ASSERT_FALSE(grab.isNull());
        // The corner shows the canvas; the mark's face covers its centre.
        EXPECT_EQ(QColor(grab.pixel(5, 5)), YelkColors(theme).canvas());
        const QPointF face = mark->mapToScene(QPointF(mark->width() / 2, mark->height() * 0.3));
        const qreal ratio = grab.devicePixelRatio();
        EXPECT_EQ(QColor(grab.pixel((face * ratio).toPoint())), QColor(0x62, 0x69, 0x4F));
        screen.saveGrab(QStringLiteral("MainWindow-") + theme.rawValue());
    }
}

TEST_F(MainWindow, FollowsTheDesktopSchemeOnlyWhileTheAppearanceSaysSo) {
    YelkAppearance appearance(YelkPreferences::standard());
    appearance.setLightTheme(YelkTheme::coastalMist);
    appearance.setDarkTheme(YelkTheme::midnight);
    system_.set(YelkColorScheme::dark);
    auto app = makeApp(YelkTheme::roseClay, appearance);
    EXPECT_EQ(app->theme(), YelkTheme::roseClay);

    QmlScreen screen("Main.qml", withApp(*app));
    ASSERT_NE(screen.window(), nullptr);
    appearance.setFollowsSystem(true);
    EXPECT_EQ(app->theme(), YelkTheme::midnight);
    EXPECT_EQ(screen.window()->color(), YelkColors(YelkTheme::midnight).canvas());
    screen.saveGrab("MainWindow-followsSystem-midnight");

    system_.set(YelkColorScheme::light);
    EXPECT_EQ(app->theme(), YelkTheme::coastalMist);
    EXPECT_EQ(screen.window()->color(), YelkColors(YelkTheme::coastalMist).canvas());

    appearance.setFollowsSystem(false);
    system_.set(YelkColorScheme::dark);
    EXPECT_EQ(app->theme(), YelkTheme::coastalMist);
}

TEST_F(MainWindow, StartsInTheSystemThemeWhenFollowing) {
    YelkAppearance appearance(YelkPreferences::standard());
    appearance.setFollowsSystem(true);
    system_.set(YelkColorScheme::dark);
    EXPECT_EQ(makeApp(YelkTheme::paperWhite, appearance)->theme(), YelkTheme::forestDark);
    system_.set(YelkColorScheme::light);
    EXPECT_EQ(makeApp(YelkTheme::paperWhite, appearance)->theme(), YelkTheme::warmLight);
}

TEST_F(MainWindow, ScenePhaseCanBeSetOverTheApplicationState) {
    int notices = 0;
    QObject::connect(&scenePhase_, &YelkScenePhase::phaseChanged, [&] { ++notices; });
    uitest::setScenePhase(scenePhase_, YelkScenePhase::background);
    uitest::setScenePhase(scenePhase_, YelkScenePhase::background);
    EXPECT_EQ(scenePhase_.phase(), YelkScenePhase::background);
    uitest::setScenePhase(scenePhase_, YelkScenePhase::inactive);
    EXPECT_EQ(scenePhase_.phase(), YelkScenePhase::inactive);
    const int seen = notices;
    EXPECT_GE(seen, 1);
    EXPECT_LE(seen, 2);  // none for the first when the application was in the background already
    scenePhase_.setOverride(std::nullopt);
    EXPECT_EQ(scenePhase_.phase(), YelkScenePhase::fromApplicationState(QGuiApplication::applicationState()));
    EXPECT_EQ(YelkScenePhase::fromApplicationState(Qt::ApplicationInactive), YelkScenePhase::inactive);
    EXPECT_EQ(YelkScenePhase::fromApplicationState(Qt::ApplicationSuspended), YelkScenePhase::background);
}

}  // namespace
}  // namespace yelk
