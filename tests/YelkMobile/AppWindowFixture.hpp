#pragma once
// The app's whole window (Main.qml) over a library of the test's own, as the
// program shows it: the app around the controller, shown active at a size;
// the root view's navigation is at hand.

#include <QCoreApplication>
#include <QTest>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Appearance/YelkAppearance.hpp"
#include "Shell/MobileRootNavigation.hpp"
#include "Shell/YelkMobileApp.hpp"
#include "Support/Ui/UiTestHarness.hpp"
#include "YelkMobile/ProtectedNoteFixture.hpp"

namespace yelk::uitest {

class AppWindowFixture : public ProtectedNoteFixture {
protected:
    /// One way the window can look, for grabs: a light or dark theme at a
    /// regular or compact width.
    struct Look {
        const char* name;
        YelkTheme::Case theme;
        QSize size;
    };
    /// The four looks every sheet is grabbed in; light themes differ, so that
    /// a colour taken from the wrong theme shows.
    static constexpr Look looks[] = {
        {"light-regular", YelkTheme::warmLight, {1024, 768}},
        {"dark-regular", YelkTheme::forestDark, {1024, 768}},
        {"light-compact", YelkTheme::coastalMist, {390, 844}},
        {"dark-compact", YelkTheme::midnight, {390, 844}},
    };
    /// The window in `look`, its theme chosen first.
    std::unique_ptr<QmlScreen> show(const Look& look) {
        library_->setTheme(look.theme);
        return show(look.size.width(), look.size.height());
    }

    void SetUp() override { setScenePhase(scenePhase_, YelkScenePhase::active); }

    /// The app over `library_` with `services`, labelled `buildLabel`.
    void makeApp(YelkMobileApp::LibraryServices services, const QString& buildLabel = QStringLiteral("2.1 (57)")) {
        app_ = std::make_unique<YelkMobileApp>(YelkPreferences::standard(), appearance_, system_, scenePhase_,
                                               buildLabel);
        app_->attach(*library_, std::move(services));
    }
    /// The app over `library`, recording what the life cycle asks of it.
    void attach(std::unique_ptr<MobileLibrary> library) {
        library_ = std::move(library);
        makeApp({[this] { calls_.push_back("lock"); }, [this] { calls_.push_back("resume"); }});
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
    /// Runs `body` over the window in each of `looks`, named for grabs.
    void inEveryLook(const std::function<void(QmlScreen& screen, const QString& look)>& body) {
        for (const Look& look : looks) {
            SCOPED_TRACE(look.name);
            auto screen = show(look);
            body(*screen, QString::fromLatin1(look.name));
        }
    }
    /// Whether the item `name` exists and is visible.
    static bool shown(QmlScreen& screen, const QString& name) {
        QQuickItem* item = screen.find(name);
        return item != nullptr && item->isVisible();
    }
    /// The menus open over the window.
    static QList<QObject*> openMenus(QmlScreen& screen) {
        QList<QObject*> open;
        const std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
            QObject* popup = item->parent();
            if (item->inherits("QQuickPopupItem") && item->isVisible() && popup && popup->inherits("QQuickMenu"))
                open << popup;
            for (QQuickItem* child : item->childItems()) walk(child);
        };
        walk(screen.window()->contentItem());
        return open;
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
