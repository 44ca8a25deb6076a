// The program entry: reads the command-line flags once, clears the export
// leftovers of earlier runs, opens the library and shows the app's one window.

#include <QDir>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QtQml/QQmlExtensionPlugin>

#include "Library/MobileLibrary.hpp"
#include "Appearance/YelkAppearance.hpp"
#include "Shell/YelkBuildInfo.hpp"
#include "Shell/YelkInstanceChannel.hpp"
#include "Library/MobileLibrary.hpp"
#include "Shell/YelkLaunchArguments.hpp"
#include "Library/MobileSyncDelegate.hpp"
#include "Shell/YelkMobileApp.hpp"
#include "Shell/YelkScenePhase.hpp"
#include "Shell/YelkSessionLock.hpp"
#include "Shell/YelkShutdown.hpp"
#include "Appearance/YelkSystemColorScheme.hpp"

Q_IMPORT_QML_PLUGIN(YelkMobilePlugin)

int main(int argc, char* argv[]) {
    // File pickers are Qt's own dialogs inside the app: a desktop dialog would
    // make the app inactive, which covers the window and locks the open note.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    QGuiApplication application(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Yelk"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Yelk"));
    QGuiApplication::setDesktopFileName(QStringLiteral("app.yelk.Yelk"));
    // The app draws every control in its own theme's colours over the plain style.
    QQuickStyle::setStyle(QStringLiteral("Basic"));

    yelk::YelkLaunchArguments::install(yelk::YelkLaunchArguments::parse(QGuiApplication::arguments()));
    const auto& arguments = yelk::YelkLaunchArguments::current();
    // A second start hands its files and URLs to the running app and ends.
    const QString channelName = yelk::YelkInstanceChannel::defaultName();
    if (!arguments.opened.isEmpty() &&
        yelk::YelkInstanceChannel::handOff(channelName, arguments.opened, QDir::currentPath())) {
        return 0;
    }
    // Exports and backups handed over in an earlier run are not needed any more.
    yelk::MobileLibrary::clearExports();

    yelk::YelkScenePhase scenePhase;
    yelk::YelkDesktopColorScheme systemScheme;
    yelk::YelkMobileApp app(yelk::YelkTheme::preferences(), yelk::YelkAppearance::shared(), systemScheme,
                            scenePhase, yelk::YelkBuildInfo::label());
    // The one controller of the run, for the library of the current account scope.
    yelk::MobileLibrary library(yelk::MobileLibraryEnvironment::current());
    // The draft and the workflow document are saved before the library
    // closes: on quitting, closing the window, the session's end and SIGTERM,
    // SIGINT or SIGHUP.
    yelk::YelkShutdown shutdown([&library] { library.saveBeforeQuitting(); });
    shutdown.catchSignals();
    app.attach(library, yelk::YelkMobileApp::servicesOf(library));
    // Registers for push whenever sync starts, and syncs on each notification.
    yelk::MobileSyncDelegate syncDelegate(library);
    yelk::YelkSessionLock sessionLock;
    sessionLock.listenToDesktop();
    app.watchSessionLock(sessionLock);

    for (const QString& url : arguments.opened) app.incoming()->receive(url);
    yelk::YelkInstanceChannel channel(channelName, *app.incoming());
    channel.listen();

    QQmlApplicationEngine engine;
    engine.setInitialProperties({{QStringLiteral("app"), QVariant::fromValue(&app)}});
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/YelkMobile/Main.qml")));
    auto* window = engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    if (window == nullptr) {
        return 1;
    }
    QObject::connect(&channel, &yelk::YelkInstanceChannel::received, window, [window] {
        window->raise();
        window->requestActivate();
    });
    if (arguments.quitAfterFirstFrame) {
        QObject::connect(window, &QQuickWindow::frameSwapped, &application, [] { QCoreApplication::exit(0); },
                         Qt::QueuedConnection);
    }
    return QGuiApplication::exec();
}
