#pragma once
// The app's window over a library, set up as the program sets it up, for a
// child process of the test program (see uitest::ChildProgram): the program's
// ending is wired (quitting, closing the window, signals), timers never fire
// and "Workflow.json" is written only when something flushes it, so what a
// test finds in the library afterwards was saved by the app's own steps.

#include <QQuickWindow>
#include <QTest>
#include <filesystem>
#include <memory>

#include "Appearance/YelkAppearance.hpp"
#include "Editor/MobileNoteView.hpp"
#include "Library/MobileUnsavedChanges.hpp"
#include "Shell/MobileRootNavigation.hpp"
#include "Shell/YelkMobileApp.hpp"
#include "Shell/YelkShutdown.hpp"
#include "Support/Ui/UiTestHarness.hpp"
#include "YelkCore/Services/LibraryWorkflow.hpp"
#include "YelkMobile/VirtualScheduler.hpp"

namespace yelk::uitest {

class AppInChild {
public:
    /// The window over the library in `root`; `failure()` says whether it came up.
    explicit AppInChild(const std::filesystem::path& root)
        : workflow_(LibraryWorkflow::open(root, std::make_shared<HeldWorkflowScheduler>())),
          library_(MobileLibraryEnvironment{YelkPreferences::standard(),
                                            YelkLaunchArguments::parse({"yelk", "--uitesting"}),
                                            std::nullopt,
                                            platform::InfoProperties(),
                                            std::make_shared<VirtualScheduler>(),
                                            Clock::system(),
                                            nullptr,
                                            std::make_shared<MemoryKeyStore>(),
                                            {},
                                            nullptr,
                                            keptPlaces()},
                   root, false),
          shutdown_([this] {
              if (app_) app_->quitGuard()->saveOrKeepBeforeEnding();
          }) {
        if (!shutdown_.catchSignals()) {
            failure_ = 3;
            return;
        }
        setScenePhase(scenePhase_, YelkScenePhase::active);
        app_ = std::make_unique<YelkMobileApp>(YelkPreferences::standard(), appearance_, system_, scenePhase_, "test");
        app_->attach(library_, YelkMobileApp::servicesOf(library_));
        screen_ = std::make_unique<QmlScreen>("Main.qml", QVariantMap{{"app", QVariant::fromValue(app_.get())}});
        if (screen_->window() == nullptr) {
            failure_ = 4;
            return;
        }
        screen_->window()->requestActivate();
        if (!QTest::qWaitForWindowActive(screen_->window())) failure_ = 5;
    }

    /// Where the app in a child keeps unsaved text: the app's own places,
    /// with a folder of the test run's private runtime folder standing for
    /// /var/tmp, so that test programs running side by side never bring back
    /// each other's kept text.
    static std::vector<std::filesystem::path> keptPlaces() {
        std::vector<std::filesystem::path> places = MobileUnsavedChanges::places(YelkLaunchArguments());
        places.back() = std::filesystem::path(qEnvironmentVariable("XDG_RUNTIME_DIR").toStdString()) / "var-tmp" /
                        places.back().filename();
        return places;
    }

    /// A non-zero exit status when the window did not come up, else 0.
    int failure() const { return failure_; }
    MobileLibrary& library() { return library_; }
    QQuickWindow* window() const { return screen_ ? screen_->window() : nullptr; }
    /// The window's items, to find, click and grab.
    QmlScreen& screen() { return *screen_; }

    /// Opens the note `id` and gives its text the keyboard; false when it does not show.
    bool openNote(const QString& id) {
        auto* navigation = screen_->find("rootView")->property("navigation").value<MobileRootNavigation*>();
        if (navigation == nullptr || !navigation->openNote(id)) return false;
        QQuickItem* editor = nullptr;
        const bool shown = QTest::qWaitFor([&] {
            editor = screen_->find("mobile.note.editor");
            return editor != nullptr && editor->isVisible();
        });
        if (!shown) return false;
        editor->forceActiveFocus();
        return true;
    }

private:
    /// Keeps every write it is given waiting for good.
    class HeldWorkflowScheduler final : public WorkflowScheduler {
    public:
        struct Held final : Task {
            void cancel() override {}
        };
        std::shared_ptr<Task> schedule(double, std::function<void()>) override { return std::make_shared<Held>(); }
    };

    std::shared_ptr<LibraryWorkflow> workflow_;
    MobileLibrary library_;
    YelkShutdown shutdown_;
    ManualColorScheme system_;
    YelkScenePhase scenePhase_;
    YelkAppearance appearance_{YelkPreferences::standard()};
    std::unique_ptr<YelkMobileApp> app_;
    std::unique_ptr<QmlScreen> screen_;
    int failure_ = 0;
};

}  // namespace yelk::uitest
