#pragma once
// The app's whole window over a library of the test's own: the app is
// attached to the controller, shown at a given size and active; the root
// view's navigation is at hand.

#include <QCoreApplication>
#include <QTest>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Appearance/YelkAppearance.hpp"
#include "Shell/MobileRootNavigation.hpp"
#include "Shell/YelkMobileApp.hpp"
#include "YelkMobile/ProtectedNoteFixture.hpp"

namespace yelk::uitest {

class AppWindowFixture : public ProtectedNoteFixture {
protected:
    void SetUp() override { setScenePhase(scenePhase_, YelkScenePhase::active); }

    /// The app over `library`, recording what the life cycle asks of it.
    void attach(std::unique_ptr<MobileLibrary> library) {
        library_ = std::move(library);
        app_ = std::make_unique<YelkMobileApp>(YelkPreferences::standard(), appearance_, system_, scenePhase_,
                                               "2.1 (57)");
        app_->attach(*library_, {[this] { calls_.push_back("lock"); }, [this] { calls_.push_back("resume"); }});
    }
    /// The window at `width` by `height`, active.
    std::unique_ptr<QmlScreen> show(int width, int height) {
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
    /// Whether `condition` comes true within five seconds (see uitest::eventually).
    template <class Condition>
    static bool eventually(Condition condition) {
        return uitest::eventually(condition);
    }
    /// Runs `body` over the window in a light and a dark theme, each at a
    /// regular and at a compact width; `look` names the combination
    /// ("regular-light", "compact-dark", ...) for grabs.
    void inEveryLook(const std::function<void(QmlScreen& screen, const QString& look)>& body) {
        for (const YelkTheme theme : {YelkTheme::warmLight, YelkTheme::midnight}) {
            for (const QSize size : {QSize(1024, 768), QSize(390, 844)}) {
                library_->setTheme(theme);
                auto screen = show(size.width(), size.height());
                const QString look = QStringLiteral("%1-%2").arg(size.width() >= 700 ? "regular" : "compact",
                                                                 library_->colors().dark() ? "dark" : "light");
                SCOPED_TRACE(look.toStdString());
                body(*screen, look);
            }
        }
    }
    static bool shown(QmlScreen& screen, const QString& name) {
        QQuickItem* item = screen.find(name);
        return item != nullptr && item->isVisible();
    }
    MobileRootNavigation* navigation(QmlScreen& screen) const {
        return screen.find("rootView")->property("navigation").value<MobileRootNavigation*>();
    }

    ManualColorScheme system_;
    YelkScenePhase scenePhase_;
    YelkAppearance appearance_{YelkPreferences::standard()};
    std::unique_ptr<MobileLibrary> library_;
    std::unique_ptr<YelkMobileApp> app_;
    std::vector<std::string> calls_;
};

}  // namespace yelk::uitest
