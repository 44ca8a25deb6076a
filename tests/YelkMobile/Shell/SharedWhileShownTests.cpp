// Items shared while the app's window is shown arrive without the window
// being minimised and shown again: a capture landing in the inbox is taken
// in a moment later, once, and so are the captures waiting there when the
// window comes to the front or a later start asks for it; never while the
// app is not active.

#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWindow>

#include "Platform/Files.hpp"
#include "Platform/Json.hpp"
#include "Shell/YelkInstanceChannel.hpp"
#include "Shell/YelkSharedItemsWatch.hpp"
#include "YelkCore/Services/CaptureInbox.hpp"
#include "YelkMobile/AppWindowFixture.hpp"

namespace yelk {
namespace {

namespace fs = std::filesystem;

constexpr const char* group = "group.test";

class SharedWhileShown : public uitest::AppWindowFixture {
protected:
    void SetUp() override {
        AppWindowFixture::SetUp();
        info_ = json::Json{{"YelkAppGroup", group}};
        auto environment = this->environment();
        // Where the share program finds the group's container, for both programs.
        environment.appGroupContainer = [this](const std::string& asked) -> std::optional<fs::path> {
            const fs::path folder = dataHome() / "yelk-app-groups" / asked;
            fs::create_directories(folder);
            return folder;
        };
        library_ = std::make_unique<MobileLibrary>(std::move(environment), data() / "Lib" / "Local", false);
        MobileLibraryProbe::setTesting(*library_, false);
        makeApp(YelkMobileApp::servicesOf(*library_));
    }
    fs::path dataHome() const { return data() / "xdg-data"; }
    CaptureInbox inbox() const { return CaptureInbox(dataHome() / "yelk-app-groups" / group); }
    /// The window at `width`, once the import of its start is over.
    std::unique_ptr<uitest::QmlScreen> showSettled(int width) {
        auto screen = show(width, 760);
        EXPECT_TRUE(eventually([&] { return !library_->consumingCaptures(); }));
        return screen;
    }
    /// The notes made of shared items holding `text`.
    std::size_t arrived(const std::string& text) const {
        const std::string markdown = "# Shared to Yelk\n\n" + text + "\n\n#inbox\n";
        return std::ranges::count_if(library_->allNotes(), [&](const Note& note) { return note.markdown == markdown; });
    }
    /// Lets time pass as the app lives it, until `condition` holds.
    bool whileTimePasses(const std::function<bool()>& condition) {
        return eventually([&] {
            scheduler_->advance(YelkSharedItemsWatch::settlingSeconds);
            return condition();
        });
    }
};

#ifdef YELK_SHARE_PROGRAM
TEST_F(SharedWhileShown, AnItemSharedWhileTheWindowIsShownArrivesOnceWithinSeconds) {
    for (const int width : {1100, 390}) {
        SCOPED_TRACE(width);
        auto screen = showSettled(width);
        QSignalSpy imports(library_.get(), &MobileLibrary::consumingCapturesChanged);
        const std::string text = "Shared at " + std::to_string(width);

        // The share program, as the user runs it beside the window.
        const fs::path folder = data() / std::to_string(width);
        fs::create_directories(folder / "runtime");
        files::writeAtomically(folder / "info.json", json::Json{{"YelkAppGroup", group}}.dump());
        QProcess program;
        auto variables = QProcessEnvironment::systemEnvironment();
        variables.insert("XDG_DATA_HOME", QString::fromStdString(dataHome().string()));
        variables.insert("XDG_RUNTIME_DIR", QString::fromStdString((folder / "runtime").string()));
        variables.insert("YELK_INFO", QString::fromStdString((folder / "info.json").string()));
        variables.insert("QT_QPA_PLATFORM", "offscreen");
        program.setProcessEnvironment(variables);
        program.start(YELK_SHARE_PROGRAM, {"--post", "--text", QString::fromStdString(text)});
        ASSERT_TRUE(program.waitForFinished(60'000));
        ASSERT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();

        ASSERT_TRUE(whileTimePasses([&] { return arrived(text) == 1; })) << "the window never left the screen";
        EXPECT_TRUE(scenePhase_.isActive());
        EXPECT_TRUE(inbox().inspect().captures.empty());
        // The import's own removal of the capture starts no other.
        ASSERT_TRUE(eventually([&] { return !library_->consumingCaptures(); }));
        for (int i = 0; i < 5; ++i) {
            scheduler_->advance(YelkSharedItemsWatch::settlingSeconds);
            QTest::qWait(20);
        }
        EXPECT_EQ(imports.count(), 2) << "one import, on and off";
        EXPECT_EQ(arrived(text), 1u);
    }
}
#endif

TEST_F(SharedWhileShown, AnArrivalWaitsWhileTheAppIsNotActive) {
    auto screen = showSettled(1100);
    uitest::setScenePhase(scenePhase_, YelkScenePhase::background);
    inbox().stage("While away", {}, "Local");
    for (int i = 0; i < 5; ++i) {
        scheduler_->advance(YelkSharedItemsWatch::settlingSeconds);
        QTest::qWait(20);
    }
    EXPECT_EQ(arrived("While away"), 0u);
    EXPECT_FALSE(library_->consumingCaptures());
    uitest::setScenePhase(scenePhase_, YelkScenePhase::active);
    EXPECT_TRUE(eventually([&] { return arrived("While away") == 1; }));
}

// Captures the watch has not looked at yet (their moment to settle has not
// passed) come in at once when the window comes to the front and when a later
// plain start asks for the window.
TEST_F(SharedWhileShown, RaisingTheWindowAndAPlainStartTakeTheInboxIn) {
    auto screen = showSettled(1100);
    QWindow* window = screen->window();

    // Another program's window had the focus; the user comes back.
    QWindow elsewhere;
    elsewhere.resize(200, 200);
    elsewhere.show();
    elsewhere.requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&elsewhere));
    ASSERT_TRUE(eventually([&] { return !library_->consumingCaptures(); }));
    inbox().stage("Before raising", {}, "Local");
    window->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    EXPECT_TRUE(eventually([&] { return arrived("Before raising") == 1; }));
    elsewhere.close();

    // A later start with nothing to open hands over to this app.
    QTemporaryDir sockets;
    const QString name = sockets.filePath("yelk.instance");
    YelkInstanceChannel running(name);
    ASSERT_EQ(running.claim({}, "/"), YelkInstanceChannel::Role::first);
    QObject::connect(&running, &YelkInstanceChannel::received, window,
                     [&](const QStringList& urls) { app_->handOver(urls, *window); });
    ASSERT_TRUE(eventually([&] { return !library_->consumingCaptures(); }));
    inbox().stage("Before a start", {}, "Local");
    YelkInstanceChannel later(name);
    ASSERT_EQ(later.claim({}, "/"), YelkInstanceChannel::Role::handedOver);
    EXPECT_TRUE(eventually([&] { return arrived("Before a start") == 1; }));
    EXPECT_TRUE(app_->incoming()->urls().isEmpty());
}

}  // namespace
}  // namespace yelk
