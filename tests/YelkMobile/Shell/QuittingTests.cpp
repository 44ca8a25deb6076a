// However the app's process ends - SIGTERM (logout, shutdown), SIGINT, SIGHUP,
// closing the window or File > Quit - the word typed an instant before is in
// the library afterwards, and so is the pending write of "Workflow.json".
// Each ending runs in a child process of this program, with timers that never
// fire, so only the ending itself can have saved.

#include <QQuickWindow>
#include <QTest>
#include <cctype>
#include <csignal>
#include <gtest/gtest.h>

#include "Appearance/YelkAppearance.hpp"
#include "Shell/MobileRootNavigation.hpp"
#include "Shell/YelkMobileApp.hpp"
#include "Shell/YelkShutdown.hpp"
#include "Support/Ui/UiTestHarness.hpp"
#include "YelkMobile/MobileLibraryTestSupport.hpp"
#include "YelkCore/Services/LibraryWorkflow.hpp"
#include "YelkMobile/VirtualScheduler.hpp"

namespace yelk {
namespace {

namespace fs = std::filesystem;

constexpr const char* typedWord = "lastword";
constexpr const char* childName = "type-then-end";

/// Keeps every write it is given waiting for good.
class HeldWorkflowScheduler final : public WorkflowScheduler {
public:
    struct Held final : Task {
        void cancel() override {}
    };
    std::shared_ptr<Task> schedule(double, std::function<void()>) override { return std::make_shared<Held>(); }
};

/// The child: the app's window on the library YELK_TEST_LIBRARY, wired to end
/// as the program does; opens the note YELK_TEST_NOTE, types the word at its
/// end, says "typed" on standard output and ends as YELK_TEST_ENDING says
/// ("signal": the parent sends one; "close": the window closes; "quit": Ctrl+Q).
int typeThenEnd() {
    const fs::path root = qEnvironmentVariable("YELK_TEST_LIBRARY").toStdString();
    const QString noteID = qEnvironmentVariable("YELK_TEST_NOTE");
    const QString ending = qEnvironmentVariable("YELK_TEST_ENDING");
    LibraryWorkflow::open(root, std::make_shared<HeldWorkflowScheduler>());
    MobileLibraryEnvironment environment{YelkPreferences::standard(),
                                         YelkLaunchArguments::parse({"yelk", "--uitesting"}),
                                         std::nullopt,
                                         platform::InfoProperties(),
                                         std::make_shared<uitest::VirtualScheduler>(),
                                         Clock::system(),
                                         nullptr,
                                         std::make_shared<MemoryKeyStore>()};
    MobileLibrary library(std::move(environment), root, false);
    YelkShutdown shutdown([&library] { library.saveBeforeQuitting(); });
    if (!shutdown.catchSignals()) return 3;

    uitest::ManualColorScheme system;
    YelkScenePhase scenePhase;
    uitest::setScenePhase(scenePhase, YelkScenePhase::active);
    YelkAppearance appearance(YelkPreferences::standard());
    YelkMobileApp app(YelkPreferences::standard(), appearance, system, scenePhase, "test");
    app.attach(library, YelkMobileApp::servicesOf(library));
    uitest::QmlScreen screen("Main.qml", {{"app", QVariant::fromValue(&app)}});
    QQuickWindow* window = screen.window();
    if (window == nullptr) return 4;
    window->requestActivate();
    QTest::qWaitForWindowActive(window);

    auto* navigation = screen.find("rootView")->property("navigation").value<MobileRootNavigation*>();
    if (navigation == nullptr || !navigation->openNote(noteID)) return 5;
    QQuickItem* editor = nullptr;
    QTest::qWaitFor([&] {
        editor = screen.find("mobile.note.editor");
        return editor != nullptr && editor->isVisible();
    });
    if (editor == nullptr) return 6;
    editor->forceActiveFocus();
    QTest::keyClick(window, Qt::Key_End, Qt::ControlModifier);
    for (const char letter : std::string_view(typedWord)) {
        QTest::sendKeyEvent(QTest::Click, window, Qt::Key(std::toupper(letter)), QString(QChar(letter)), Qt::NoModifier);
    }
    if (!QTest::qWaitFor([&] { return library.draft().contains(QString::fromLatin1(typedWord)); })) return 7;

    std::fputs("typed\n", stdout);
    std::fflush(stdout);
    if (ending == u"close") {
        QMetaObject::invokeMethod(window, &QWindow::close, Qt::QueuedConnection);
    } else if (ending == u"quit") {
        QMetaObject::invokeMethod(
            window, [window] { QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier); }, Qt::QueuedConnection);
    }
    return QGuiApplication::exec();
}

const uitest::ChildProgram child(childName, typeThenEnd);

class Quitting : public uitest::LibraryFixture {};

TEST_F(Quitting, TheLastEditAndThePendingWorkflowWriteOutliveEveryEnding) {
    struct Case {
        const char* name;
        const char* ending;
        int signal;
    } const cases[] = {
        {"SIGTERM", "signal", SIGTERM},           {"SIGINT", "signal", SIGINT}, {"SIGHUP", "signal", SIGHUP},
        {"closing the window", "close", 0}, {"File > Quit", "quit", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path root = data() / c.name / "Local";
        Note note = [&] {
            NoteRepository repository(root);
            return repository.save(Note(Uuid::random(), "# Plan\n\nfirst", clock_->now()), true);
        }();
        const auto process = uitest::ChildProgram::make(childName, [&] {
            QProcessEnvironment variables;
            variables.insert("YELK_TEST_LIBRARY", QString::fromStdString(root.string()));
            variables.insert("YELK_TEST_NOTE", QString::fromStdString(note.id.string()));
            variables.insert("YELK_TEST_ENDING", QString::fromLatin1(c.ending));
            return variables;
        }());
        process->start();
        ASSERT_TRUE(process->waitForStarted());
        QByteArray said;
        while (!said.contains("typed\n") && process->waitForReadyRead(60'000)) said += process->readAllStandardOutput();
        ASSERT_TRUE(said.contains("typed\n")) << process->readAllStandardError().toStdString();
        if (c.signal != 0) ::kill(static_cast<pid_t>(process->processId()), c.signal);
        ASSERT_TRUE(process->waitForFinished(60'000));
        EXPECT_EQ(process->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process->exitCode(), 0) << process->readAllStandardError().toStdString();

        NoteRepository reopened(root);
        EXPECT_EQ(reopened.note(note.id).value_or(Note()).markdown, std::string("# Plan\n\nfirst") + typedWord);
        const auto recent = LibraryWorkflow::make(root)->recent();
        EXPECT_TRUE(!recent.empty() && recent.front().id == note.id) << "opening the note waited to be written";
    }
}

}  // namespace
}  // namespace yelk
