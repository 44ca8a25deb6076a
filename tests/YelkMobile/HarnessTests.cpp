// The window harness itself: loading a screen, finding, clicking, typing,
// reading accessibility names and saving grabs.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Support/Ui/UiTestHarness.hpp"

namespace yelk {
namespace {

using uitest::QmlScreen;

// The test data folder is joined to the file name at compile time, and the result is given as a
// file URL string, the form QmlScreen takes.
QString probe() { return QUrl::fromLocalFile(YELK_TEST_DATA "/HarnessProbe.qml").toString(); }

TEST(UiHarness, FindsClicksAndTypesIntoItemsByObjectName) {
    // No initial properties; the window is 400 by 300 logical pixels.
    QmlScreen screen(probe(), {}, 400, 300);
    ASSERT_NE(screen.window(), nullptr);
    // An unknown object name yields null from find and false from click, so a missing item does
    // not crash the test.
    EXPECT_EQ(screen.find("nothing"), nullptr);
    EXPECT_FALSE(screen.click("nothing"));

    ASSERT_TRUE(screen.click("button"));
    ASSERT_TRUE(screen.click("button"));
    // Each click is counted by the probe screen, so two clicks must read "2 presses".
    EXPECT_EQ(screen.text("count"), "2 presses");

    ASSERT_TRUE(screen.type("field", QStringLiteral("Grüße, 日本")));
    EXPECT_EQ(screen.text("field"), QStringLiteral("Grüße, 日本"));
    // Backspace takes off one character, the last "本", which shows that typing and erasing work
    // per character and not per byte.
    screen.key(Qt::Key_Backspace);
    EXPECT_EQ(screen.text("field"), QStringLiteral("Grüße, 日"));

    EXPECT_EQ(QmlScreen::accessibleName(screen.find("button")), "Press the button");
    EXPECT_FALSE(QmlScreen::accessibleIgnored(screen.find("button")));
}

TEST(UiHarness, SavesGrabsIntoTheFolderTheEnvironmentNames) {
    QTemporaryDir folder;
    // The variable's old value is kept and put back after each use, so that later tests see it as
    // before.
    const QByteArray previous = qgetenv("YELK_GRAB_DIR");
    qputenv("YELK_GRAB_DIR", QFile::encodeName(folder.path() + "/grabs"));
    QmlScreen screen(probe(), {}, 400, 300);
    const QString saved = screen.saveGrab("probe");
    qputenv("YELK_GRAB_DIR", previous);

    EXPECT_EQ(saved, folder.path() + "/grabs/probe.png");
    const QImage image(saved);
    ASSERT_FALSE(image.isNull());
    // Dividing by the device pixel ratio gives the logical size, so this holds on high-density
    // screens too.
    EXPECT_EQ(image.size() / image.devicePixelRatio(), QSize(400, 300));

    qunsetenv("YELK_GRAB_DIR");
    // Without the variable, saveGrab writes nothing and returns an empty string.
    EXPECT_EQ(screen.saveGrab("unsaved"), QString());
    qputenv("YELK_GRAB_DIR", previous);
}

// EXPECT_NONFATAL_FAILURE cannot use the test's local variables, so the failing body lives in its
// own function.
void loadBroken() {
    QmlScreen screen(QUrl::fromLocalFile(YELK_TEST_DATA "/HarnessBroken.qml").toString(), {{"anything", 1}}, 200, 200);
    EXPECT_EQ(screen.window(), nullptr);
}

TEST(UiHarness, AScreenThatCannotLoadFailsTheTestAndNamesTheError) {
    EXPECT_NONFATAL_FAILURE(loadBroken(), "NoSuchType");
}

/// The failures recorded while `body` ran, kept from failing this test.
std::vector<std::string> failuresOf(const std::function<void()>& body) {
    ::testing::TestPartResultArray results;
    {
        ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
        // While the reporter is in scope, failures from any thread are recorded into results
        // instead of failing the calling test.
        body();
    }
    std::vector<std::string> messages;
    for (int i = 0; i < results.size(); ++i) messages.push_back(results.GetTestPartResult(i).message());
    return messages;
}

TEST(UiHarness, AQmlWarningFailsTheTestAndIsNamed) {
    struct Case {
        const char* name;
        const char* body;
        const char* warning;  // none: nothing fails
    };
    const Case cases[] = {
        {"binding loop", "Item { width: height + 1; height: width + 1 }", "Binding loop detected for property"},
        {"TypeError", "Item { Component.onCompleted: { const none = null; none.x = 1 } }", "TypeError"},
        {"ReferenceError", "Item { width: noSuchName }", "ReferenceError: noSuchName is not defined"},
        {"unable to assign", "Item { property int count: undefined }", "Unable to assign [undefined] to int"},
        {"console.warn", "Item { Component.onCompleted: console.warn(\"careful\") }", "careful"},
        {"a clean screen", "Item { width: 10 }", nullptr},
    };
    QTemporaryDir folder;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // One file path is reused and truncated for each case.
        const QString file = folder.filePath(QStringLiteral("Warning.qml"));
        QFile qml(file);
        ASSERT_TRUE(qml.open(QIODevice::WriteOnly | QIODevice::Truncate));
        qml.write(QByteArray("import QtQuick\n") + test.body + "\n");
        qml.close();
        const auto failures = failuresOf([&] {
            QmlScreen screen(QUrl::fromLocalFile(file).toString(), {}, 200, 200);
            // Events are processed while the reporter still intercepts, so warnings that come
            // after loading are caught too.
            QCoreApplication::processEvents();
        });
        if (!test.warning) {
            // The streamed message is evaluated only when the expectation fails, so front() is
            // never reached on an empty vector.
            EXPECT_TRUE(failures.empty()) << failures.front();
            continue;
        }
        ASSERT_FALSE(failures.empty());
        for (const auto& failure : failures) {
            EXPECT_NE(failure.find("QML warning: "), std::string::npos) << failure;
            EXPECT_NE(failure.find("/Warning.qml:2"), std::string::npos) << "names the place: " << failure;
        }
        // Only the first failure must carry the case's own warning text; every failure must carry
        // the prefix and the place.
        EXPECT_NE(failures.front().find(test.warning), std::string::npos) << failures.front();
    }
    // Other programs' and Qt's own warnings are printed, and fail nothing.
    EXPECT_TRUE(failuresOf([] { qWarning("libpng error: Read Error"); }).empty());
}

}  // namespace
}  // namespace yelk
