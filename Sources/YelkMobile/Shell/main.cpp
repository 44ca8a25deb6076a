// The program entry: reads the command-line flags once (answering "--help"
// and "--version" before anything needs a display), hands its files and URLs
// to an app of the user that already runs (also without a display), or else
// connects to the display, clears the export leftovers of earlier runs, opens
// the library, shows the app's one window and saves what is unsaved however
// the process is asked to end.

#include <QDir>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QtQml/QQmlExtensionPlugin>
#include <cstdlib>
#include <iostream>

#include "Library/MobileLibrary.hpp"
#include "Platform/Cloud/Executor.hpp"
#include "Workflow/MobileFiles.hpp"
#include "Appearance/YelkAppearance.hpp"
#include "Shell/YelkBuildInfo.hpp"
#include "Shell/YelkInstanceChannel.hpp"
#include "Shell/YelkLaunchArguments.hpp"
#include "Library/MobileSyncDelegate.hpp"
#include "Shell/YelkMobileApp.hpp"
#include "Shell/YelkScenePhase.hpp"
#include "Shell/YelkSessionLock.hpp"
#include "YelkControls.hpp"
#include "Shell/YelkShutdown.hpp"
#include "Appearance/YelkSystemColorScheme.hpp"

Q_IMPORT_QML_PLUGIN(YelkMobilePlugin)
Q_IMPORT_QML_PLUGIN(YelkControlsPlugin)

namespace {

/// The message handler in force before `displayMissing`.
QtMessageHandler forwardedMessages = nullptr;

/// In force while the app object connects to the window system, whose one
/// fatal message there is that no display could be reached: instead of an
/// abort, the start says so and leaves with status 1 (the instance lock goes
/// with the process).
void displayMissing(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type != QtFatalMsg) {
        if (forwardedMessages) {
            forwardedMessages(type, context, message);
        } else {
            std::cerr << qPrintable(qFormatLogMessage(type, context, message)) << '\n';
        }
        return;
    }
    std::cerr << "yelk: Yelk cannot open its window: no display could be reached.\n";
    std::_Exit(1);
}

}  // namespace

int main(int argc, char* argv[]) {
    const auto early = yelk::YelkLaunchArguments::parse(argc, argv);
    if (early.help || early.version) {
        std::cout << (early.help ? yelk::YelkLaunchArguments::usage()
                                 : yelk::YelkLaunchArguments::versionLine(yelk::YelkBuildInfo::label()))
                         .toStdString();
        return 0;
    }
    // A later start hands its files and URLs (or only a request for the
    // window) to the app that runs and ends; it never opens the library
    // itself, and needs no display: the hand-over comes before the app object.
    yelk::YelkInstanceChannel channel(yelk::YelkInstanceChannel::defaultName(early));
    switch (channel.settle(early.opened, QDir::currentPath())) {
    case yelk::YelkInstanceChannel::Role::first:
        break;
    case yelk::YelkInstanceChannel::Role::handedOver:
        return 0;
    case yelk::YelkInstanceChannel::Role::unanswered:
        std::cerr << "yelk: Yelk is already running but does not answer; nothing was opened.\n";
        return 1;
    }
    // Any dialog Qt draws stays inside the app's window, in the app's style.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    // Only the start that opens the window needs a display.
    forwardedMessages = qInstallMessageHandler(displayMissing);
    QGuiApplication application(argc, argv);
    // Once everything made below has gone, server calls still running end
    // before the app object and what the process keeps go.
    const auto endServerCalls = qScopeGuard([] { yelk::cloud::ThreadExecutor::endAll(); });
    qInstallMessageHandler(forwardedMessages);
    channel.listen();
    // The listener ends before the app object does.
    const auto stopListening = qScopeGuard([&channel] { channel.close(); });
    QGuiApplication::setApplicationName(QStringLiteral("Yelk"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Yelk"));
    QGuiApplication::setDesktopFileName(QStringLiteral("app.yelk.Yelk"));
    // The app draws every control in its own theme's colours over the plain style.
    yelk::YelkControls::useStyle();

    yelk::YelkLaunchArguments::install(yelk::YelkLaunchArguments::parse(QGuiApplication::arguments()));
    const auto& arguments = yelk::YelkLaunchArguments::current();
    // The draft and the workflow document are saved before the library
    // closes, and the copies handed to other applications go: on quitting,
    // closing the window, the session's end and SIGTERM, SIGINT or SIGHUP;
    // a draft that cannot be saved when the end cannot wait is kept in a
    // file of its own, and so are the words of Quick Capture. The signals are
    // caught from here on, so that one arriving while the library opens still
    // ends the app through a quit.
    yelk::YelkQuitGuard* guard = nullptr;
    yelk::YelkShutdown shutdown([&guard] {
        if (guard) guard->saveOrKeepBeforeEnding();
        yelk::MobileFiles::removeHandOffs();
    });
    shutdown.catchSignals();
    // Exports, backups and copies handed over in an earlier run are not needed any more.
    yelk::MobileFiles::cleanExports();
    yelk::MobileFiles::removeHandOffs();

    yelk::YelkScenePhase scenePhase;
    yelk::YelkDesktopColorScheme systemScheme;
    yelk::YelkMobileApp app(yelk::YelkTheme::preferences(), yelk::YelkAppearance::shared(), systemScheme,
                            scenePhase, yelk::YelkBuildInfo::label());
    // The one controller of the run, for the library of the current account scope.
    yelk::MobileLibrary library(yelk::MobileLibraryEnvironment::current());
    app.attach(library, yelk::YelkMobileApp::servicesOf(library));
    guard = app.quitGuard();
    // Registers for push whenever sync starts, and syncs on each notification.
    yelk::MobileSyncDelegate syncDelegate(library);
    yelk::YelkSessionLock sessionLock;
    sessionLock.listenToDesktop();
    app.watchSessionLock(sessionLock);

    app.incoming()->receiveAll(arguments.opened);

    QQmlApplicationEngine engine;
    yelk::YelkControls::prepare(engine);
    engine.setInitialProperties({{QStringLiteral("app"), QVariant::fromValue(&app)}});
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/YelkMobile/Main.qml")));
    auto* window = engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    if (window == nullptr) {
        return 1;
    }
    scenePhase.follow(*window, sessionLock);
    QObject::connect(&channel, &yelk::YelkInstanceChannel::received, window,
                     [&app, window](const QStringList& urls) { app.handOver(urls, *window); });
    if (arguments.quitAfterFirstFrame) {
        QObject::connect(window, &QQuickWindow::frameSwapped, &application, [] { QCoreApplication::exit(0); },
                         Qt::QueuedConnection);
    }
    return QGuiApplication::exec();
}
