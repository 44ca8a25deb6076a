// The window harness itself: loading a screen, finding, clicking, typing,
// reading accessibility names and saving grabs.

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "Support/Ui/UiTestHarness.hpp"

namespace yelk {
namespace {

using uitest::QmlScreen;

QString probe() { return QUrl::fromLocalFile(YELK_TEST_DATA "/HarnessProbe.qml").toString(); }

TEST(UiHarness, FindsClicksAndTypesIntoItemsByObjectName) {
    QmlScreen screen(probe(), {}, 400, 300);
    ASSERT_NE(screen.window(), nullptr);
    EXPECT_EQ(screen.find("nothing"), nullptr);
    EXPECT_FALSE(screen.click("nothing"));

    ASSERT_TRUE(screen.click("button"));
    ASSERT_TRUE(screen.click("button"));
    EXPECT_EQ(screen.text("count"), "2 presses");

    ASSERT_TRUE(screen.type("field", QStringLiteral("Grüße, 日本")));
    EXPECT_EQ(screen.text("field"), QStringLiteral("Grüße, 日本"));
    screen.key(Qt::Key_Backspace);
    EXPECT_EQ(screen.text("field"), QStringLiteral("Grüße, 日"));

    EXPECT_EQ(QmlScreen::accessibleName(screen.find("button")), "Press the button");
    EXPECT_FALSE(QmlScreen::accessibleIgnored(screen.find("button")));
}

TEST(UiHarness, SavesGrabsIntoTheFolderTheEnvironmentNames) {
    QTemporaryDir folder;
    const QByteArray previous = qgetenv("YELK_GRAB_DIR");
    qputenv("YELK_GRAB_DIR", QFile::encodeName(folder.path() + "/grabs"));
    QmlScreen screen(probe(), {}, 400, 300);
    const QString saved = screen.saveGrab("probe");
    qputenv("YELK_GRAB_DIR", previous);

    EXPECT_EQ(saved, folder.path() + "/grabs/probe.png");
    const QImage image(saved);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size() / image.devicePixelRatio(), QSize(400, 300));

    qunsetenv("YELK_GRAB_DIR");
    EXPECT_EQ(screen.saveGrab("unsaved"), QString());
    qputenv("YELK_GRAB_DIR", previous);
}

void loadBroken() {
    QmlScreen screen(QUrl::fromLocalFile(YELK_TEST_DATA "/HarnessBroken.qml").toString(), {{"anything", 1}}, 200, 200);
    EXPECT_EQ(screen.window(), nullptr);
}

TEST(UiHarness, AScreenThatCannotLoadFailsTheTestAndNamesTheError) {
    EXPECT_NONFATAL_FAILURE(loadBroken(), "NoSuchType");
}

}  // namespace
}  // namespace yelk
