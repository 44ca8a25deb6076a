// The preference store a run uses, the launch flags behind it, the appearance
// settings kept in it and the stored theme read from it.

#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "Support/Ui/UiTestHarness.hpp"
#include "Appearance/YelkAppearance.hpp"
#include "Shell/YelkLaunchArguments.hpp"
#include "Appearance/YelkPreferences.hpp"
#include "Appearance/YelkTheme.hpp"

namespace yelk {
namespace {

// Every test keeps its stores in a config folder of its own.
class Preferences : public ::testing::Test {
protected:
    // The file that a store named `name` keeps in the test's config folder, as YelkPreferences'
    // filePath is expected to give it: the standard store is named "Yelk", and a suite is named by
    // its suite name.
    QString storePath(const QString& name) const { return config_.path() + "/Yelk/" + name + ".ini"; }
    // What another process (or the user) sees in a store's file.
    QVariant onDisk(const QString& storeName, const QString& key) const {
        // A new QSettings on the file reads what the file holds right now. A key that is absent
        // gives an invalid QVariant, which the suite test checks for on the standard store.
        return QSettings(storePath(storeName), QSettings::IniFormat).value(key);
    }
    // Writes straight to the file, past any YelkPreferences or YelkAppearance that the test holds.
    // The sync() call flushes the value before returning, so that a store or appearance opened
    // next sees it.
    void writeBehindItsBack(const QString& storeName, const QString& key, const QVariant& value) const {
        QSettings settings(storePath(storeName), QSettings::IniFormat);
        settings.setValue(key, value);
        settings.sync();
    }

    // Held for the whole life of the fixture; storePath builds every path under its path().
    uitest::ScopedConfigFolder config_;
};

// Puts a program name in front of the flags, because parse takes the first entry as the program's
// own and skips it, as the last check of the next test shows.
YelkLaunchArguments launch(const QStringList& flags) {
    return YelkLaunchArguments::parse(QStringList{QStringLiteral("yelk")} + flags);
}

TEST(YelkLaunchArguments, ReadsTheFlagsAndOnlyTheFirstLibraryPath) {
    const auto both = launch({"--uitesting", "--library-path", "/tmp/a", "--library-path", "/tmp/b"});
    EXPECT_TRUE(both.uiTesting);
    EXPECT_TRUE(both.libraryPathGiven);
    EXPECT_EQ(both.libraryPath, QStringLiteral("/tmp/a"));
    EXPECT_TRUE(both.isTestRun());

    // A trailing --library-path with no value still counts as given but leaves libraryPath empty;
    // the suite table below shows that such a launch gets no suite.
    const auto trailing = launch({"--uitesting", "--library-path"});
    EXPECT_TRUE(trailing.libraryPathGiven);
    EXPECT_EQ(trailing.libraryPath, std::nullopt);

    // A flag standing as the path's value still counts as given.
    const auto swallowed = launch({"--library-path", "--uitesting"});
    EXPECT_TRUE(swallowed.uiTesting);
    EXPECT_EQ(swallowed.libraryPath, QStringLiteral("--uitesting"));

    // Flags match only in their exact case and with their dashes, so neither "--UITESTING" nor
    // "library-path" sets anything.
    const auto none = launch({"--UITESTING", "library-path"});
    EXPECT_FALSE(none.isTestRun());
    EXPECT_FALSE(none.quitAfterFirstFrame);
    // quitAfterFirstFrame is set by its own flag alone, without --uitesting.
    EXPECT_TRUE(launch({"--quit-after-first-frame"}).quitAfterFirstFrame);
    // The program's own name is no flag.
    EXPECT_FALSE(YelkLaunchArguments::parse({"--uitesting"}).uiTesting);
}

TEST(YelkLaunchArguments, TheProgramsOwnArgumentsLeaveOutTheWindowSystemsOptions) {
    // Read before the app object exists, which takes these options for itself.
    const char* const argv[] = {"yelk", "-platform", "offscreen", "--display", ":1", "Trip.md",
                                "--library-path", "Lib", "-reverse", "yelk://capture"};
    // "-platform offscreen" and "--display :1" are dropped together with their values, and
    // "-reverse" is dropped on its own. "--library-path Lib" is taken as the path, so only the two
    // remaining entries count as opened.
    const auto parsed = YelkLaunchArguments::parse(int(std::size(argv)), argv);
    EXPECT_EQ(parsed.opened, (QStringList{"Trip.md", "yelk://capture"}));
    EXPECT_EQ(parsed.libraryPath, QStringLiteral("Lib"));
    // An option at the end, without its value, is left as it is.
    const char* const trailing[] = {"yelk", "Trip.md", "-platform"};
    // The dangling "-platform" does not end up among the opened entries; only "Trip.md" does.
    EXPECT_EQ(YelkLaunchArguments::parse(int(std::size(trailing)), trailing).opened, QStringList{"Trip.md"});
}

TEST_F(Preferences, TestRunsWithBothFlagsGetASuiteNamedAfterTheLibraryFolder) {
    struct Case {
        QStringList flags;
        std::optional<QString> suite;  // none: the standard store
    };
    // The suite name is "app.yelk.theme-tests." followed by the last folder of the path. A
    // trailing slash is ignored and the order of the flags does not matter, so both
    // "/tmp/run/Library/" and ".../Library" give "...Library". Both flags and a path with a folder
    // name are needed.
    const Case cases[] = {
        {{"--uitesting", "--library-path", "/tmp/run/Library/"}, "app.yelk.theme-tests.Library"},
        {{"--library-path", "/tmp/run/Library", "--uitesting"}, "app.yelk.theme-tests.Library"},
        {{"--uitesting", "--library-path", "relative/Books"}, "app.yelk.theme-tests.Books"},
        {{"--uitesting", "--library-path", "/tmp/first", "--library-path", "/tmp/second"},
         "app.yelk.theme-tests.first"},
        {{"--uitesting", "--library-path", "Plain"}, "app.yelk.theme-tests.Plain"},
        {{"--uitesting", "--library-path"}, std::nullopt},
        {{"--library-path", "/tmp/run/Library"}, std::nullopt},
        {{"--uitesting"}, std::nullopt},
        {{}, std::nullopt},
        // The root folder has no name of its own to give a suite.
        {{"--uitesting", "--library-path", "/"}, std::nullopt},
        {{"--uitesting", "--library-path", ""}, std::nullopt},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.flags.join(' ').toStdString());
        const auto store = YelkPreferences::forLaunch(launch(test.flags));
        // An empty suiteName stands for the standard store.
        EXPECT_EQ(store.suiteName(), test.suite.value_or(QString()));
        // The file is named after the suite, for example "app.yelk.theme-tests.Library.ini", and
        // "Yelk.ini" when there is no suite.
        EXPECT_EQ(store.filePath(), storePath(test.suite.value_or(QStringLiteral("Yelk"))));
    }
}

TEST_F(Preferences, SuitesKeepTheirValuesApartFromTheStandardStore) {
    auto suite = YelkPreferences::forLaunch(launch({"--uitesting", "--library-path", "/tmp/x/Library"}));
    // The value goes only into the suite's file. The standard store still holds no theme, so its
    // saved theme falls back to warmLight and its file has no key.
    suite.setValue("theme", "midnight");
    EXPECT_EQ(YelkTheme::saved(suite), YelkTheme::midnight);
    EXPECT_EQ(YelkTheme::saved(YelkPreferences::standard()), YelkTheme::warmLight);
    EXPECT_EQ(onDisk("app.yelk.theme-tests.Library", "theme").toString(), "midnight");
    EXPECT_FALSE(onDisk("Yelk", "theme").isValid());
}

TEST_F(Preferences, ThePreferencesOfTheRunFollowTheInstalledFlags) {
    const auto before = YelkLaunchArguments::current();
    // install sets launch arguments for the whole process, and YelkTheme::preferences() reads
    // them. The EXPECT below does not return early, so `before` is restored even when it fails,
    // and later tests keep their own arguments.
    YelkLaunchArguments::install(launch({"--uitesting", "--library-path", "/tmp/y/Shelf"}));
    EXPECT_EQ(YelkTheme::preferences().suiteName(), "app.yelk.theme-tests.Shelf");
    YelkLaunchArguments::install(before);
}

TEST_F(Preferences, SavedThemeFallsBackToWarmLightForAnythingButARawValue) {
    auto store = YelkPreferences::standard();
    EXPECT_EQ(YelkTheme::saved(store), YelkTheme::warmLight);
    // Matching is on exact raw values: "Dark" differs only by case, "sepia" is unknown, and the
    // empty string matches no raw value. A list that is not a string (set below) also falls back,
    // while "dark" is forestDark's raw value.
    for (const char* text : {"Dark", "sepia", ""}) {
        store.setValue("theme", QString::fromUtf8(text));
        EXPECT_EQ(YelkTheme::saved(store), YelkTheme::warmLight) << text;
    }
    store.setValue("theme", QStringList{"dark", "paper"});
    EXPECT_EQ(YelkTheme::saved(store), YelkTheme::warmLight);
    store.setValue("theme", "dark");
    EXPECT_EQ(YelkTheme::saved(store), YelkTheme::forestDark);
}

TEST_F(Preferences, AppearanceStartsFromDefaultsWhenNothingIsStored) {
    YelkAppearance appearance(YelkPreferences::standard());
    EXPECT_FALSE(appearance.followsSystem());
    EXPECT_EQ(appearance.lightTheme(), YelkTheme::warmLight);
    EXPECT_EQ(appearance.darkTheme(), YelkTheme::forestDark);
}

TEST_F(Preferences, AppearanceFallsBackForUnknownStoredThemes) {
    // "Paper" misses the raw value "paper" only by case, and it still falls back to the default.
    writeBehindItsBack("Yelk", "systemLightTheme", "Paper");
    writeBehindItsBack("Yelk", "systemDarkTheme", "sepia");
    YelkAppearance appearance(YelkPreferences::standard());
    EXPECT_EQ(appearance.lightTheme(), YelkTheme::warmLight);
    EXPECT_EQ(appearance.darkTheme(), YelkTheme::forestDark);
}

TEST_F(Preferences, AppearanceReadsItsStoreOnceOnly) {
    writeBehindItsBack("Yelk", "followsSystemAppearance", true);
    writeBehindItsBack("Yelk", "systemLightTheme", "rose");
    writeBehindItsBack("Yelk", "systemDarkTheme", "midnight");
    YelkAppearance appearance(YelkPreferences::standard());
    EXPECT_TRUE(appearance.followsSystem());
    EXPECT_EQ(appearance.lightTheme(), YelkTheme::roseClay);
    EXPECT_EQ(appearance.darkTheme(), YelkTheme::midnight);

    // These values are rewritten after the appearance was built. The checks below expect the
    // values it read when it was constructed, not the ones rewritten in its file.
    writeBehindItsBack("Yelk", "followsSystemAppearance", false);
    writeBehindItsBack("Yelk", "systemLightTheme", "paper");
    writeBehindItsBack("Yelk", "systemDarkTheme", "dark");
    EXPECT_TRUE(appearance.followsSystem());
    EXPECT_EQ(appearance.lightTheme(), YelkTheme::roseClay);
    EXPECT_EQ(appearance.darkTheme(), YelkTheme::midnight);
}

TEST_F(Preferences, EveryAppearanceAssignmentWritesButOnlyChangesNotify) {
    YelkAppearance appearance(YelkPreferences::standard());
    int notices = 0;
    QObject::connect(&appearance, &YelkAppearance::followsSystemChanged, [&] { ++notices; });
    QObject::connect(&appearance, &YelkAppearance::lightThemeChanged, [&] { ++notices; });
    QObject::connect(&appearance, &YelkAppearance::darkThemeChanged, [&] { ++notices; });

    // Each setter writes its key at once, because onDisk sees the value without the test calling
    // sync. Themes are stored as raw values such as "coastal". The counter is never reset, so the
    // second call still expects 3: assigning the same values again sends no notice.
    const auto assignAndCheck = [&] {
        appearance.setFollowsSystem(true);
        appearance.setLightTheme(YelkTheme::coastalMist);
        appearance.setDarkTheme(YelkTheme::midnight);
        EXPECT_EQ(notices, 3);
        EXPECT_EQ(onDisk("Yelk", "followsSystemAppearance").toBool(), true);
        EXPECT_EQ(onDisk("Yelk", "systemLightTheme").toString(), "coastal");
        EXPECT_EQ(onDisk("Yelk", "systemDarkTheme").toString(), "midnight");
    };
    assignAndCheck();

    // Assigning the current values writes them again, over what others stored.
    writeBehindItsBack("Yelk", "followsSystemAppearance", false);
    writeBehindItsBack("Yelk", "systemLightTheme", "paper");
    writeBehindItsBack("Yelk", "systemDarkTheme", "dark");
    assignAndCheck();

    // A new instance (the next launch) reads what was written.
    YelkAppearance next(YelkPreferences::standard());
    EXPECT_TRUE(next.followsSystem());
    EXPECT_EQ(next.lightTheme(), YelkTheme::coastalMist);
}

TEST_F(Preferences, ThemeForAPickedSchemeIgnoresFollowsSystem) {
    YelkAppearance appearance(YelkPreferences::standard());
    appearance.setLightTheme(YelkTheme::paperWhite);
    appearance.setDarkTheme(YelkTheme::midnight);
    // Setting the light and dark themes does not turn followsSystem on. themeFor picks the theme
    // by the scheme it is given, whatever followsSystem says.
    ASSERT_FALSE(appearance.followsSystem());
    EXPECT_EQ(appearance.themeFor(YelkColorScheme::dark), YelkTheme::midnight);
    EXPECT_EQ(appearance.themeFor(YelkColorScheme::light), YelkTheme::paperWhite);
}

}  // namespace
}  // namespace yelk
