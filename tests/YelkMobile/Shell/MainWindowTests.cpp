// The app's window: drawn in the theme in force, with the brand mark and the
// build label on the Settings page, following the desktop's scheme while the
// appearance says so; and the scene phase the window and the session give.

#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>
#include <functional>
#include <gtest/gtest.h>

#include "YelkMobile/MobileLibraryTestSupport.hpp"
#include "Support/Ui/UiTestHarness.hpp"
#include "Shell/YelkMobileApp.hpp"
#include "Shell/YelkSessionLock.hpp"

namespace yelk {
namespace {

using uitest::ManualColorScheme;
using uitest::QmlScreen;

// The scheme the desktop reports and the scene phase live here, so every app made by makeApp in
// one test shares them and a test changes them through these fields.
class MainWindow : public uitest::LibraryFixture {
protected:
    // The app state over a fresh store holding `theme` under "theme".
    std::unique_ptr<YelkMobileApp> makeApp(YelkTheme theme, YelkAppearance& appearance) {
        // A standard store with the saved theme written into it before the app reads it.
        auto store = YelkPreferences::standard();
        store.setValue("theme", theme.rawValue());
        // The build label passed here comes back on the Settings page with " · Developer preview"
        // after it.
        return std::make_unique<YelkMobileApp>(store, appearance, system_, scenePhase_, "2.1 (57)");
    }

    ManualColorScheme system_;
    YelkScenePhase scenePhase_;
};

// The initial properties Main.qml is loaded with: the app under the name "app".
QVariantMap withApp(YelkMobileApp& app) { return {{"app", QVariant::fromValue(&app)}}; }

TEST_F(MainWindow, ShowsTheMarkAndTheBuildLabelInTheSavedTheme) {
    // One round per saved theme, each with its own appearance, app, library and window.
    for (const YelkTheme theme : {YelkTheme(YelkTheme::warmLight), YelkTheme(YelkTheme::forestDark)}) {
        SCOPED_TRACE(theme.rawValue().toStdString());
        YelkAppearance appearance(YelkPreferences::standard());
        auto app = makeApp(theme, appearance);
        // Each round opens a library folder named after the theme's raw value, so the two rounds
        // share no library.
        const auto library = open({"--uitesting"}, data() / theme.rawValue().toStdString());
        app->attach(*library, {});
        // The phase is made active before the window is built.
        uitest::setScenePhase(scenePhase_, YelkScenePhase::active);
        QmlScreen screen("Main.qml", withApp(*app));
        ASSERT_NE(screen.window(), nullptr);
        EXPECT_EQ(screen.window()->title(), "Yelk");
        EXPECT_EQ(screen.window()->color(), YelkColors(theme).canvas());
        // The brand mark and the build label are checked only after this click.
        ASSERT_TRUE(screen.click("mobile.settings"));

        QQuickItem* mark = screen.find("brandMark");
        ASSERT_NE(mark, nullptr);
        EXPECT_EQ(mark->width(), 46);
        EXPECT_TRUE(QmlScreen::accessibleIgnored(mark));
        EXPECT_EQ(screen.text("mobile.version"), "2.1 (57) · Developer preview");
        EXPECT_EQ(screen.find("mobile.version")->property("color").value<QColor>(), YelkColors(theme).secondary());

        const QImage grab = screen.grab();
        ASSERT_FALSE(grab.isNull());
        // The corner shows the canvas; the mark's face covers its centre.
        EXPECT_EQ(QColor(grab.pixel(5, 5)), YelkColors(theme).canvas());
        // The sample point is the mark's horizontal centre at 30% of its height, in mark
        // coordinates, mapped into the scene.
        const QPointF face = mark->mapToScene(QPointF(mark->width() / 2, mark->height() * 0.3));
        // The grab is in device pixels, so a scene point is scaled by the ratio: at a ratio of 2,
        // scene point (100, 50) is pixel (200, 100).
        const qreal ratio = grab.devicePixelRatio();
        EXPECT_EQ(QColor(grab.pixel((face * ratio).toPoint())), QColor(0x62, 0x69, 0x4F));
        screen.saveGrab(QStringLiteral("MainWindow-") + theme.rawValue());
    }
}

// The saved theme decides until following is turned on; the light and dark themes set here are the
// ones the scheme then picks.
TEST_F(MainWindow, FollowsTheDesktopSchemeOnlyWhileTheAppearanceSaysSo) {
    YelkAppearance appearance(YelkPreferences::standard());
    appearance.setLightTheme(YelkTheme::coastalMist);
    appearance.setDarkTheme(YelkTheme::midnight);
    system_.set(YelkColorScheme::dark);
    auto app = makeApp(YelkTheme::roseClay, appearance);
    EXPECT_EQ(app->theme(), YelkTheme::roseClay);

    QmlScreen screen("Main.qml", withApp(*app));
    ASSERT_NE(screen.window(), nullptr);
    // Following is turned on after the window exists, so the window's colour must change along
    // with the theme.
    appearance.setFollowsSystem(true);
    EXPECT_EQ(app->theme(), YelkTheme::midnight);
    EXPECT_EQ(screen.window()->color(), YelkColors(YelkTheme::midnight).canvas());
    screen.saveGrab("MainWindow-followsSystem-midnight");

    system_.set(YelkColorScheme::light);
    EXPECT_EQ(app->theme(), YelkTheme::coastalMist);
    EXPECT_EQ(screen.window()->color(), YelkColors(YelkTheme::coastalMist).canvas());

    // Once following is off, the theme stays the one the scheme last picked, coastalMist and not
    // the saved roseClay, and a later dark scheme leaves it so.
    appearance.setFollowsSystem(false);
    system_.set(YelkColorScheme::dark);
    EXPECT_EQ(app->theme(), YelkTheme::coastalMist);
}

TEST_F(MainWindow, StartsInTheSystemThemeWhenFollowing) {
    YelkAppearance appearance(YelkPreferences::standard());
    appearance.setFollowsSystem(true);
    system_.set(YelkColorScheme::dark);
    // When the app is made while following, the saved paperWhite is ignored; this appearance, with
    // no themes set on it, gives forestDark for dark and warmLight for light.
    EXPECT_EQ(makeApp(YelkTheme::paperWhite, appearance)->theme(), YelkTheme::forestDark);
    system_.set(YelkColorScheme::light);
    EXPECT_EQ(makeApp(YelkTheme::paperWhite, appearance)->theme(), YelkTheme::warmLight);
}

TEST(ScenePhase, FollowsTheWindowBeingShownAndTheSessionNotTheKeyboardFocus) {
    using Phases = std::vector<YelkScenePhase::Phase>;
    constexpr auto active = YelkScenePhase::active, inactive = YelkScenePhase::inactive,
                   background = YelkScenePhase::background;
    YelkScenePhase phase;
    EXPECT_EQ(phase.phase(), inactive) << "no window yet";
    Phases seen;
    QObject::connect(&phase, &YelkScenePhase::phaseChanged, [&] { seen.push_back(phase.phase()); });
    QWindow window;
    window.resize(300, 200);
    window.show();
    QWindow other;
    other.resize(200, 200);
    YelkSessionLock lock;
    // Following a window that is already shown reports active exactly once.
    phase.follow(window, lock);
    EXPECT_EQ(seen, Phases{active});

    // The keyboard moving to another window changes no phase, as the first step expects.
    const auto focusOther = [&] {
        other.show();
        other.requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
        EXPECT_FALSE(window.isActive());
    };
    // Each step lists the phases it reports, in order. A move between active and background passes
    // through inactive; an empty list means no change, as for maximizing, locking twice or
    // unlocking while minimized.
    const std::vector<std::tuple<const char*, std::function<void()>, Phases>> steps = {
        {"another window takes the keyboard", focusOther, {}},
        {"minimized", [&] { window.showMinimized(); }, {inactive, background}},
        {"restored", [&] { window.showNormal(); }, {inactive, active}},
        {"maximized", [&] { window.showMaximized(); }, {}},
        {"hidden", [&] { window.hide(); }, {inactive, background}},
        {"shown", [&] { window.show(); }, {inactive, active}},
        {"the session locks", [&] { lock.lock(); }, {inactive, background}},
        {"the session locks again", [&] { lock.lock(); }, {}},
        {"the session unlocks", [&] { lock.unlock(); }, {inactive, active}},
        {"minimized, then the session locks", [&] { window.showMinimized(); lock.lock(); }, {inactive, background}},
        {"unlocked while minimized", [&] { lock.unlock(); }, {}},
        {"restored after the unlock", [&] { window.showNormal(); }, {inactive, active}},
        // The override is reported as it is set, without steps between.
        {"put in the background", [&] { phase.setOverride(background); }, {background}},
        {"put inactive", [&] { phase.setOverride(inactive); }, {inactive}},
        {"put inactive again", [&] { phase.setOverride(inactive); }, {}},
        {"put in the background, then the window again", [&] {
             // The override reports background at once; clearing it reports inactive and then
             // active again, because the window is shown and the session is unlocked.
             phase.setOverride(background);
             phase.setOverride(std::nullopt);
         }, {background, inactive, active}},
    };
    for (const auto& [name, step, expected] : steps) {
        // Cleared before each step, so that only that step's changes are compared.
        seen.clear();
        step();
        // Window state changes arrive as events, so they are delivered before the comparison.
        QCoreApplication::processEvents();
        EXPECT_EQ(seen, expected) << name;
    }
}

}  // namespace
}  // namespace yelk
