// The share program: saves what it is given as one capture in Yelk's inbox,
// at once with --post or after the compose window's "Save".

#include <unistd.h>

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QtQml/QQmlExtensionPlugin>
#include <exception>
#include <iostream>

#include "ShareArguments.hpp"
#include "SharePost.hpp"
#include "ShareViewController.hpp"
#include "YelkControls.hpp"

// Links the QML modules into the program so that the engine can resolve the share window's and the
// controls' imports from the resources.
Q_IMPORT_QML_PLUGIN(YelkSharePlugin)
Q_IMPORT_QML_PLUGIN(YelkControlsPlugin)

namespace {

using yelk::ShareViewController;

// Prints the message with the program's prefix and returns the failed status (2), so callers can
// return its result directly.
int fail(const std::string& message) {
    std::cerr << "yelk-share: " << message << '\n';
    return ShareViewController::failed;
}

// Runs the compose window's event loop and returns the outcome recorded from the controller's
// finished signal, which stays cancelled (1) when the loop ends without that signal.
int showWindow(int argc, char* argv[], yelk::ShareArguments arguments) {
    QGuiApplication application(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Yelk"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Save to Yelk"));
    QGuiApplication::setDesktopFileName(QStringLiteral("app.yelk.Share"));
    yelk::YelkControls::useStyle();

    // Passes ShareSetup::standard without calling it, so the controller builds a fresh setup for
    // each post, whereas the --post path calls it once.
    ShareViewController controller(QString::fromStdString(arguments.text), std::move(arguments.items),
                                   yelk::ShareSetup::standard);
    int outcome = ShareViewController::cancelled;
    // The outcome is recorded before quitting because exec's return value is discarded below; a
    // non-empty message, such as that of a failed post, goes to standard error.
    QObject::connect(&controller, &ShareViewController::finished, &application,
                     [&outcome](int result, const QString& message) {
                         outcome = result;
                         if (!message.isEmpty()) std::cerr << "yelk-share: " << message.toStdString() << '\n';
                         QCoreApplication::exit(result);
                     });

    QQmlApplicationEngine engine;
    yelk::YelkControls::prepare(engine);
    // Set before load so that the root object has its controller when it is created.
    engine.setInitialProperties({{QStringLiteral("controller"), QVariant::fromValue(&controller)}});
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/YelkShare/ShareWindow.qml")));
    // A load error leaves no root object; a root that is not a window also counts as a failure.
    auto* window = engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    if (window == nullptr) return fail("The compose window could not be shown.");
    // Closing the window is cancelling.
    QGuiApplication::exec();
    return outcome;
}

}  // namespace

int main(int argc, char* argv[]) {
    std::vector<std::string> given(argv + 1, argv + argc);
    yelk::ShareArguments arguments;
    try {
        arguments = yelk::ShareArguments::parse(given);
        if (arguments.help) {
            std::cout << yelk::ShareArguments::usage();
            return 0;
        }
        if (arguments.standardInputPosition) {
            // The position indexes the other items, so position 1 over [a, b] gives [a, stdin, b].
            auto position = arguments.items.begin() + static_cast<std::ptrdiff_t>(*arguments.standardInputPosition);
            arguments.items.insert(position, yelk::readStandardInput(STDIN_FILENO, arguments.standardInputType));
        }
    } catch (const yelk::ShareUsageError& error) {
        // Unlike other failures, a usage error also prints the usage text, with status 2.
        std::cerr << "yelk-share: " << error.what() << '\n' << yelk::ShareArguments::usage();
        return ShareViewController::failed;
    } catch (const std::exception& error) {
        return fail(error.what());
    }

    // The arguments are moved only on the window path; the --post path still reads them.
    if (!arguments.post) return showWindow(argc, argv, std::move(arguments));
    try {
        yelk::SharePost::run(arguments.text, arguments.items, yelk::ShareSetup::standard());
    } catch (const std::exception& error) {
        return fail(error.what());
    }
    return ShareViewController::saved;
}
