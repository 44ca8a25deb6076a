#pragma once
// The app's whole window for the benchmarks that follow a user through it:
// Main.qml at 1024 x 768 (three columns), drawn headless with the software
// renderer by a program started through runHeadless (HeadlessWindowMain.hpp),
// over a library folder of the caller's, with the real controllers, list
// reads in the background as in the app, a light desktop and the scene
// active (as a shown window is, so nothing is covered).

#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QThreadPool>
#include <filesystem>
#include <memory>

#include "Appearance/YelkAppearance.hpp"
#include "Appearance/YelkSystemColorScheme.hpp"
#include "MobileLibraryBenchmarkSupport.hpp"
#include "Shell/MobileRootNavigation.hpp"
#include "Shell/YelkMobileApp.hpp"
#include "Shell/YelkScenePhase.hpp"

namespace yelk::benchmarks {

/// A light desktop that never changes.
class LightDesktop final : public YelkSystemColorScheme {
public:
    ColorScheme scheme() const override { return YelkColorScheme::light; }
};

class HeadlessAppWindow {
public:
    /// The window over the library at `library`; `scheduler` runs the
    /// controller's delayed work (none runs by default).
    explicit HeadlessAppWindow(const std::filesystem::path& library,
                               std::shared_ptr<MobileScheduler> scheduler = nullptr) {
        ::setenv("XDG_RUNTIME_DIR", runtime_.path().toUtf8().constData(), 1);
        // Active, as the app's shown window is: the root view is not covered.
        scenePhase_.setOverride(YelkScenePhase::active);
        auto settings = environment();
        if (scheduler) settings.scheduler = std::move(scheduler);
        settings.runInBackground = [](std::function<void()> work) {
            QThreadPool::globalInstance()->start(std::move(work));
        };
        library_ = std::make_unique<MobileLibrary>(settings, library, false);
        app_ = std::make_unique<YelkMobileApp>(YelkPreferences::standard(), appearance_, system_, scenePhase_,
                                               QStringLiteral("benchmark"));
        app_->attach(*library_, YelkMobileApp::servicesOf(*library_));
        engine_.setInitialProperties({{QStringLiteral("app"), QVariant::fromValue(app_.get())}});
        engine_.load(QUrl(QStringLiteral("qrc:/qt/qml/YelkMobile/Main.qml")));
        if (!engine_.rootObjects().isEmpty()) window_ = qobject_cast<QQuickWindow*>(engine_.rootObjects().first());
        if (window_) {
            window_->resize(1024, 768);
            window_->show();
        }
    }
    ~HeadlessAppWindow() {
        engine_.clearComponentCache();
        QThreadPool::globalInstance()->waitForDone();
    }
    HeadlessAppWindow(const HeadlessAppWindow&) = delete;
    HeadlessAppWindow& operator=(const HeadlessAppWindow&) = delete;

    bool shown() const { return window_ != nullptr; }
    QQuickWindow& window() { return *window_; }
    MobileLibrary& library() { return *library_; }

    /// The item named `name` in the window, the visible one when several
    /// share the name; null when none.
    QQuickItem* find(const QString& name) const {
        QQuickItem* found = nullptr;
        std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
            if (item->objectName() == name && item->isVisible() && (!found || !found->isVisible())) found = item;
            for (QQuickItem* child : item->childItems()) walk(child);
        };
        if (window_) walk(window_->contentItem());
        return found;
    }
    /// The root view's navigation, whose calls the list's clicks make.
    MobileRootNavigation* navigation() const {
        QQuickItem* root = find(QStringLiteral("rootView"));
        return root ? root->property("navigation").value<MobileRootNavigation*>() : nullptr;
    }

private:
    QTemporaryDir runtime_;
    LightDesktop system_;
    YelkScenePhase scenePhase_;
    YelkAppearance appearance_{YelkPreferences::standard()};
    std::unique_ptr<MobileLibrary> library_;
    std::unique_ptr<YelkMobileApp> app_;
    QQmlApplicationEngine engine_;
    QQuickWindow* window_ = nullptr;
};

}  // namespace yelk::benchmarks
