// The desktop's colour scheme: the portal's setting over D-Bus, its changes,
// and the palette's lightness where the desktop states no preference.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include "YelkMobile/PrivateBus.hpp"
#include "Appearance/YelkSystemColorScheme.hpp"

namespace yelk {
namespace {

// Sets only the window background and the window text, the two roles in which the light and dark
// test palettes differ.
QPalette paletteOf(QColor window, QColor text) {
    QPalette palette;
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    return palette;
}

TEST(YelkDesktopColorScheme, PortalPreferenceWinsAndThePaletteDecidesOtherwise) {
    const QPalette lightPalette = paletteOf(QColor(0xF0, 0xF0, 0xF0), Qt::black);
    const QPalette darkPalette = paletteOf(QColor(0x20, 0x20, 0x20), QColor(0xEE, 0xEE, 0xEE));
    struct Case {
        std::optional<uint> portal;
        const QPalette& palette;
        ColorScheme expected;
    };
    // Portal value 1 gives dark and 2 gives light, even against a palette of the other lightness.
    // A value of 0, an unknown number such as 7, or no reading at all leaves the choice to the
    // palette: the 0x20 window with light text gives dark.
    const Case cases[] = {
        {1u, lightPalette, YelkColorScheme::dark},  {2u, darkPalette, YelkColorScheme::light},
        {0u, darkPalette, YelkColorScheme::dark},   {0u, lightPalette, YelkColorScheme::light},
        {7u, darkPalette, YelkColorScheme::dark},   {std::nullopt, darkPalette, YelkColorScheme::dark},
        {std::nullopt, lightPalette, YelkColorScheme::light},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(YelkDesktopColorScheme::resolve(test.portal, test.palette), test.expected)
            << test.portal.value_or(99);
    }
}

// portalNumber unwraps QDBusVariant layers until it reaches the number. A string inside, or an
// empty QVariant, gives nullopt.
TEST(YelkDesktopColorScheme, PortalNumbersAreFoundInsideNestedVariants) {
    const QVariant plain = QVariant::fromValue(1u);
    const QVariant once = QVariant::fromValue(QDBusVariant(plain));
    const QVariant twice = QVariant::fromValue(QDBusVariant(once));
    EXPECT_EQ(YelkDesktopColorScheme::portalNumber(plain), 1u);
    EXPECT_EQ(YelkDesktopColorScheme::portalNumber(once), 1u);
    EXPECT_EQ(YelkDesktopColorScheme::portalNumber(twice), 1u);
    EXPECT_EQ(YelkDesktopColorScheme::portalNumber(QVariant::fromValue(QDBusVariant(QString("dark")))),
              std::nullopt);
    EXPECT_EQ(YelkDesktopColorScheme::portalNumber(QVariant()), std::nullopt);
}

TEST(YelkDesktopColorScheme, WithoutABusThePaletteDecides) {
    // A connection under a name that was never opened is not connected, so the reader has no
    // portal to ask and resolves against the application palette.
    const YelkDesktopColorScheme reader(QDBusConnection(QStringLiteral("not connected")));
    EXPECT_EQ(reader.scheme(), YelkDesktopColorScheme::resolve(std::nullopt, QGuiApplication::palette()));
}

// A stand-in for the desktop portal's settings, on a bus of the test's own;
// it answers from a thread of its own, so the reader's blocking call gets through.
class FakePortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    // The number that ReadOne answers for the colour-scheme key; tests set it before building a
    // reader.
    uint value = 1;
    bool hasReadOne = true;

public slots:
    // Wraps ReadOne's answer in one more QDBusVariant, which gives the nested form that
    // portalNumber is tested to unwrap.
    QDBusVariant Read(const QString& settingNamespace, const QString& key) {
        return QDBusVariant(QVariant::fromValue(ReadOne(settingNamespace, key)));
    }
    QDBusVariant ReadOne(const QString& settingNamespace, const QString& key) {
        // Any other namespace or key gets an empty string, which portalNumber turns into nullopt.
        if (settingNamespace != "org.freedesktop.appearance" || key != "color-scheme") {
            return QDBusVariant(QString());
        }
        return QDBusVariant(QVariant::fromValue(value));
    }
};

class PortalBus : public ::testing::Test {
protected:
    void SetUp() override {
        if (!bus_.start()) GTEST_SKIP() << "dbus-daemon is not installed";
        // Serves portal_ at the portal's object path under the portal's service name, on the
        // private bus.
        bus_.serve(portal_, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Desktop");
    }
    void TearDown() override { bus_.stop(); }

    QDBusConnection readerBus() { return bus_.appBus(); }

    // Sends SettingChanged with the namespace, the key and the number wrapped in a QDBusVariant.
    void announce(uint value) {
        auto signal = QDBusMessage::createSignal("/org/freedesktop/portal/desktop",
                                                 "org.freedesktop.portal.Settings", "SettingChanged");
        signal << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme")
               << QVariant::fromValue(QDBusVariant(QVariant::fromValue(value)));
        bus_.send(signal);
    }

    FakePortal portal_;
    uitest::PrivateBus bus_;
};

TEST_F(PortalBus, ReadsThePortalAndFollowsItsChanges) {
    portal_.value = 1;
    YelkDesktopColorScheme reader(readerBus(), 5000);
    EXPECT_EQ(reader.scheme(), YelkColorScheme::dark);

    QSignalSpy changes(&reader, &YelkSystemColorScheme::schemeChanged);
    announce(2);
    ASSERT_TRUE(changes.wait(5000));
    EXPECT_EQ(reader.scheme(), YelkColorScheme::light);

    // "No preference" hands the decision to the palette.
    announce(0);
    // The result of this wait is not asserted, because the palette may resolve to the scheme
    // already in force.
    changes.wait(1000);
    EXPECT_EQ(reader.scheme(), YelkDesktopColorScheme::resolve(std::nullopt, QGuiApplication::palette()));
}

}  // namespace
}  // namespace yelk

#include "SystemColorSchemeTests.moc"
