// The Settings page in the window: the appearance paths, the writing
// preferences, the sync and capture rows and the version, in the cover of a
// regular-width window and in the Settings tab of a compact one.

#include <QClipboard>
#include <QGuiApplication>
#include <QQmlListReference>
#include <QPointer>
#include <QTest>
#include <gmock/gmock.h>
#include <algorithm>

#include "Settings/MobileSettings.hpp"
#include "Workflow/MobileFiles.hpp"
#include "Shell/MobileRootNavigation.hpp"
#include "Shell/YelkBuildInfo.hpp"
#include "Support/DesktopWording.hpp"
#include "Support/Ui/PressKeys.hpp"
#include "YelkMobile/AppWindowFixture.hpp"
#include "YelkMobile/FocusFrames.hpp"
#include "YelkMobile/ReadableControls.hpp"

namespace yelk {
namespace {

using uitest::QmlScreen;
using uitest::showsFocusFrame;

/// The texts, titles and accessibility names of `item` and everything in it.
QStringList textsOf(QQuickItem* item) {
    // Gathers the visible words of a subtree: non-empty string values of text, title and
    // placeholderText, then the accessible name, then the same for every child, depth first.
    QStringList texts;
    for (const char* property : {"text", "title", "placeholderText"}) {
        const QVariant value = item->property(property);
        // Only string values count. A missing property gives an invalid variant and a non-string
        // property a different type, and both are skipped.
        if (value.userType() == QMetaType::QString && !value.toString().isEmpty()) texts << value.toString();
    }
    // The accessible name is added even when it is empty.
    texts << QmlScreen::accessibleName(item);
    for (QQuickItem* child : item->childItems()) texts << textsOf(child);
    return texts;
}

class SettingsView : public uitest::AppWindowFixture {
protected:
    /// The window at `size` with Settings on screen: the cover in regular
    /// width, the Settings tab in compact width.
    std::unique_ptr<QmlScreen> showSettings(QSize size = {1024, 768}) {
        auto screen = show(size.width(), size.height());
        MobileRootNavigation* nav = navigation(*screen);
        // A regular-width window opens Settings as a cover from its button. A compact one switches
        // to the Settings tab.
        if (nav->regular()) {
            EXPECT_TRUE(screen->click("mobile.settings"));
        } else {
            nav->setTab(MobileRootNavigation::settingsTab);
        }
        EXPECT_TRUE(eventually([&] { return shown(*screen, "mobile.settings.page"); }));
        return screen;
    }
    /// Opens `note` (whose text holds "Do it") in `screen` and puts the
    /// caret after "Do it", in the middle of the text, once its editor has
    /// the keyboard; the editor in `editor`, the caret in `caret`.
    void openAfterDoIt(QmlScreen& screen, const Note& note, QPointer<QQuickItem>& editor, int& caret) {
        ASSERT_TRUE(navigation(screen)->openNote(QString::fromStdString(note.id.string())));
        // The wait lasts until the editor is shown, has the keyboard and holds the note's text, so
        // the caret is set on the editor the user types into.
        ASSERT_TRUE(eventually([&] {
            editor = screen.find("mobile.note.editor");
            return editor != nullptr && editor->isVisible() && editor->hasActiveFocus() &&
                   editor->property("text").toString().contains("Do it");
        }));
        // The caret goes just after "Do it". For "# Plans\n\nDo it later", "Do it" starts at 9 (7
        // characters and two newlines), so the caret is at 14, before " later".
        caret = int(editor->property("text").toString().indexOf("Do it") + 5);
        editor->setProperty("cursorPosition", caret);
        QCoreApplication::processEvents();
        // The position is read back to show the editor kept it and nothing moved it on focus.
        ASSERT_EQ(editor->property("cursorPosition").toInt(), caret);
    }
    /// Runs `body` over Settings shown in each of `looks`.
    void inEveryLookOfSettings(const std::function<void(QmlScreen& screen, const Look& look)>& body) {
        // The library must already be attached. Its theme is set before each window is shown, and
        // each window is freed when its pass ends.
        for (const Look& look : looks) {
            SCOPED_TRACE(look.name);
            library_->setTheme(look.theme);
            auto screen = showSettings(look.size);
            body(*screen, look);
        }
    }
    /// Chooses `index` in the picker `name` as a user does.
    static void choose(QmlScreen& screen, const QString& name, int index) {
        QQuickItem* box = screen.find(name + ".box");
        ASSERT_NE(box, nullptr);
        // Setting currentIndex alone does not emit activated, the signal a user's choice emits, so
        // it is invoked as well with the same index.
        box->setProperty("currentIndex", index);
        QMetaObject::invokeMethod(box, "activated", Q_ARG(int, index));
    }
    /// Scrolls the page so that `name` is on screen; the item, null when none.
    static QQuickItem* scrollTo(QmlScreen& screen, const QString& name) {
        QQuickItem* page = screen.find("mobile.settings.page");
        QQuickItem* item = screen.find(name);
        if (page == nullptr || item == nullptr) return nullptr;
        // The item's top in the Flickable content's coordinates. contentY goes 40 above it,
        // clamped between 0 and contentHeight minus the page height. For example, an item at 1200
        // with content 1800 high in a 768 page gives at most 1032, so 1160 is clamped to 1032.
        const QPointF inContent = item->mapToItem(page->property("contentItem").value<QQuickItem*>(), QPointF(0, 0));
        const double most = std::max(0.0, page->property("contentHeight").toDouble() - page->height());
        page->setProperty("contentY", std::clamp(inContent.y() - 40, 0.0, most));
        QCoreApplication::processEvents();
        return item;
    }
    /// Scrolls the page so that `name` is on screen, then clicks it.
    static bool clickOnPage(QmlScreen& screen, const QString& name) {
        // Clicks only when both the page and the item exist, so a missing name returns false
        // instead of clicking.
        return scrollTo(screen, name) != nullptr && screen.click(name);
    }
    // The picker's model as names, empty when the picker's box is not found.
    static QStringList pickerNames(QmlScreen& screen, const QString& name) {
        QQuickItem* box = screen.find(name + ".box");
        return box ? box->property("model").toStringList() : QStringList();
    }
};

TEST_F(SettingsView, EachAppearancePathChangesWhatItShould) {
    struct Case {
        const char* name;
        bool followsBefore;
        ColorScheme system;
        std::function<void(QmlScreen&)> act;
        bool followsAfter;
        YelkTheme::Case themeAfter;
    };
    // Each case gives following before, the system scheme, one action, and the expected following
    // and theme after. The light and dark themes start as Coastal Mist and Midnight.
    const Case cases[] = {
        {"switch on in dark mode takes the dark theme", false, YelkColorScheme::dark,
         [](QmlScreen& s) { ASSERT_TRUE(clickOnPage(s, "mobile.follow-system-theme")); }, true,
         YelkTheme::midnight},
        {"switch off keeps the theme", true, YelkColorScheme::light,
         [](QmlScreen& s) { ASSERT_TRUE(clickOnPage(s, "mobile.follow-system-theme")); }, false,
         YelkTheme::coastalMist},
        {"light picker in light mode shows at once", true, YelkColorScheme::light,
         [](QmlScreen& s) { choose(s, "mobile.light-theme", 1); }, true, YelkTheme::paperWhite},
        {"dark picker in light mode changes nothing visible", true, YelkColorScheme::light,
         [](QmlScreen& s) { choose(s, "mobile.dark-theme", 0); }, true, YelkTheme::coastalMist},
        {"a card turns following off", true, YelkColorScheme::light,
         [](QmlScreen& s) { ASSERT_TRUE(clickOnPage(s, "mobile.theme." + YelkTheme(YelkTheme::roseClay).rawValue())); }, false,
         YelkTheme::roseClay},
        {"a scheme change while following", true, YelkColorScheme::light,
         [this](QmlScreen&) { system_.set(YelkColorScheme::dark); }, true, YelkTheme::midnight},
        {"a scheme change while not following", false, YelkColorScheme::light,
         [this](QmlScreen&) { system_.set(YelkColorScheme::dark); }, false, YelkTheme::coastalMist},
    };
    // Each case opens its own library under a directory named for the case. Appearance starts not
    // following, with Coastal Mist for light and Midnight for dark.
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        appearance_.setFollowsSystem(false);
        appearance_.setLightTheme(YelkTheme::coastalMist);
        appearance_.setDarkTheme(YelkTheme::midnight);
        system_.set(test.system);
        attach(open({"--uitesting"}, data() / "Lib" / test.name));
        // The starting theme is Midnight only when the system is dark and the case follows it.
        // Otherwise it is Coastal Mist, which matches what following would show in light mode.
        library_->setTheme(test.system == YelkColorScheme::dark && test.followsBefore ? YelkTheme::midnight
                                                                                      : YelkTheme::coastalMist);
        appearance_.setFollowsSystem(test.followsBefore);
        auto screen = showSettings();
        // The light and dark pickers show only while following the system.
        EXPECT_EQ(shown(*screen, "mobile.light-theme"), test.followsBefore);
        EXPECT_EQ(shown(*screen, "mobile.dark-theme"), test.followsBefore);

        // Light picker index 1 is Paper White, and dark index 0 is Forest Dark (per the picker
        // lists checked below). The dark choice in light mode leaves the shown theme at Coastal
        // Mist.
        test.act(*screen);
        QCoreApplication::processEvents();
        EXPECT_EQ(appearance_.followsSystem(), test.followsAfter);
        EXPECT_EQ(library_->theme().value(), test.themeAfter);
        EXPECT_EQ(shown(*screen, "mobile.light-theme"), test.followsAfter);
        EXPECT_EQ(shown(*screen, "mobile.dark-theme"), test.followsAfter);
        // The switch's checked state must match the stored following flag after the action.
        EXPECT_TRUE(screen->find("mobile.follow-system-theme")->property("checked").toBool() == test.followsAfter);
        screen.reset();
        app_.reset();
        library_.reset();
    }
}

TEST_F(SettingsView, PickersListTheirModesThemesAndCardsTellTheSelection) {
    appearance_.setFollowsSystem(true);
    attach(open({"--uitesting"}, data() / "Lib" / "Local"));
    auto screen = showSettings();
    EXPECT_EQ(pickerNames(*screen, "mobile.light-theme"),
              (QStringList{"Warm Light", "Paper White", "Coastal Mist", "Rose Clay"}));
    EXPECT_EQ(pickerNames(*screen, "mobile.dark-theme"), (QStringList{"Forest Dark", "Midnight"}));
    // With following turned off, the theme set stands as chosen, so exactly one card, Midnight,
    // reads Selected.
    appearance_.setFollowsSystem(false);
    library_->setTheme(YelkTheme::midnight);
    QCoreApplication::processEvents();
    for (const YelkTheme& theme : YelkTheme::allCases()) {
        const QString name = "mobile.theme." + theme.rawValue();
        SCOPED_TRACE(name.toStdString());
        QQuickItem* card = screen->find(name);
        ASSERT_NE(card, nullptr);
        const bool selected = theme == YelkTheme(YelkTheme::midnight);
        EXPECT_EQ(card->property("accessibleValue").toString(), selected ? "Selected" : "Not selected");
        EXPECT_EQ(QmlScreen::accessibleName(card), theme.name());
        // Only the selected card shows its mark.
        EXPECT_EQ(shown(*screen, name + ".mark"), selected);
    }
}

TEST_F(SettingsView, TextSizeStepsWholePointsWithinItsBoundsAndShowsAnyStoredSize) {
    attach(open({"--uitesting"}, data() / "Lib" / "Local"));
    struct Case {
        double stored;
        const char* label;
        bool down, up;
        double afterUp;
    } const cases[] = {
        {17.5, "Text size: 17 pt", true, true, 18.5},
        {15, "Text size: 15 pt", false, true, 16},
        {28, "Text size: 28 pt", true, false, 28},
        {30, "Text size: 30 pt", true, false, 30},
        {13, "Text size: 13 pt", false, true, 14},
    };
    auto screen = showSettings();
    for (const Case& test : cases) {
        SCOPED_TRACE(test.label);
        library_->setFontSize(test.stored);
        QCoreApplication::processEvents();
        EXPECT_EQ(screen->text("mobile.text-size.label"), test.label);
        EXPECT_EQ(screen->find("mobile.text-size.decrement")->isEnabled(), test.down);
        EXPECT_EQ(screen->find("mobile.text-size.increment")->isEnabled(), test.up);
        if (test.up) {
            ASSERT_TRUE(clickOnPage(*screen, "mobile.text-size.increment"));
        }
        // When the increment is disabled, nothing is clicked and the size stays as stored.
        EXPECT_DOUBLE_EQ(library_->fontSize(), test.afterUp);
    }
}

TEST_F(SettingsView, CompactNoteListIsStoredAtOnceAndTheRowsFollow) {
    attach(open({"--uitesting"}, data() / "Lib" / "Local"));
    auto screen = showSettings();
    // The preference starts off, so the first click turns it on.
    ASSERT_FALSE(navigation(*screen)->compactRows());
    ASSERT_TRUE(clickOnPage(*screen, "mobile.compact-note-rows"));
    EXPECT_TRUE(navigation(*screen)->compactRows());
    // The preference is written at once on the click, not when Settings closes.
    EXPECT_TRUE(YelkPreferences::standard().flag("compactNoteRows"));
    EXPECT_TRUE(screen->find("mobile.note-list")->property("compactRows").toBool());
    ASSERT_TRUE(clickOnPage(*screen, "mobile.compact-note-rows"));
    EXPECT_FALSE(YelkPreferences::standard().flag("compactNoteRows"));
    EXPECT_FALSE(screen->find("mobile.note-list")->property("compactRows").toBool());
}

// A switch that has the keyboard is pressed by Return and Enter as by Space:
// each key turns it over, and what it stands for follows.
TEST_F(SettingsView, ReturnEnterAndSpaceTurnOverTheSwitchThatHasTheKeyboard) {
    attach(open({"--uitesting"}, data() / "Lib" / "Local"));
    auto screen = showSettings();
    // Each switch is pressed with every key in turn, so each key flips it from wherever the
    // previous key left it.
    for (const char* name : {"mobile.compact-note-rows", "mobile.follow-system-theme"}) {
        for (const uitest::PressKey& key : uitest::pressKeys) {
            SCOPED_TRACE(std::string(key.name) + " on " + name);
            QQuickItem* toggle = scrollTo(*screen, name);
            ASSERT_NE(toggle, nullptr);
            // Focus is given for a Tab reason, as if the keyboard had reached the switch.
            toggle->forceActiveFocus(Qt::TabFocusReason);
            ASSERT_TRUE(toggle->hasActiveFocus());
            const bool before = toggle->property("checked").toBool();
            screen->key(key.key, key.modifiers);
            EXPECT_NE(toggle->property("checked").toBool(), before);
            // Only the compact-rows switch is checked against the stored preference as well.
            if (std::string_view(name) == "mobile.compact-note-rows") {
                EXPECT_EQ(YelkPreferences::standard().flag("compactNoteRows"), !before);
            }
        }
    }
}

// Capture from other apps tells how this desktop shares into Yelk and when
// what is shared arrives: within a moment while the app is open.
TEST_F(SettingsView, CaptureFromOtherAppsTellsHowAndWhenOnThisDesktop) {
    attach(open({"--uitesting"}, data() / "Lib" / "Local"));
    auto screen = showSettings();
    // The right single quotation mark is spelled as a Unicode escape so the comparison matches the
    // page's typographic apostrophe.
    EXPECT_EQ(screen->text("mobile.capture-how"),
              QString::fromUtf8("Save to Yelk from a file\u2019s Open With menu, or with yelk-share"));
    EXPECT_EQ(screen->text("mobile.capture-when"),
              "Shared text, links, photos, and files arrive in Inbox within a moment while Yelk is open, or the next "
              "time you open it.");
}

TEST_F(SettingsView, SyncNoteFitsTheContainerAndSyncNowNeedsSyncOn) {
    struct Case {
        std::string container;
        bool configured;
    } const cases[] = {{"iCloud.app.yelk.test", true},
                       {"", false},
                       {"$(CLOUD_CONTAINER)", false},
                       // The build as compiled syncs.
                       {YelkBuildInfo::compiledIn().text("YelkCloudContainer").value_or(""), true}};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.container);
        // The build info is overridden before the library opens, so the page reads this case's
        // container.
        info_["YelkCloudContainer"] = test.container;
        attach(open({"--uitesting"}, data() / "Lib" / "Local"));
        auto screen = showSettings();
        EXPECT_EQ(shown(*screen, "mobile.sync-note.configured"), test.configured);
        EXPECT_EQ(shown(*screen, "mobile.sync-note.local"), !test.configured);
        const QString note = screen->text(test.configured ? "mobile.sync-note.configured" : "mobile.sync-note.local");
        EXPECT_TRUE(note.startsWith(test.configured ? "Sync keeps this account’s Yelk library" : "This build saves locally."));
        // Sync is off in every case, so Sync Now stays disabled whether or not the build is
        // configured.
        ASSERT_FALSE(library_->cloudEnabled());
        EXPECT_FALSE(screen->find("mobile.sync-now")->isEnabled());
        EXPECT_FALSE(screen->find("mobile.icloud-enabled")->property("checked").toBool());
        EXPECT_EQ(screen->text("mobile.sync-status"), library_->syncLabel());
        // Every text of the page speaks of this desktop, not of a phone's services.
        for (const QString& text : textsOf(screen->window()->contentItem())) {
            EXPECT_THAT(testing::phoneServicesNamedIn(text.toStdString()), ::testing::IsEmpty()) << text.toStdString();
        }
        screen.reset();
        app_.reset();
        library_.reset();
    }
}

TEST_F(SettingsView, VersionAndLayoutFollowTheWidth) {
    attach(open({"--uitesting"}, data() / "Lib" / "Local"));
    struct Case {
        QSize size;
        double miniature, padding;
    } const cases[] = {{{1024, 768}, 64, 0}, {{390, 844}, 56, 88}};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.size.width());
        auto screen = showSettings(test.size);
        // The version row's text is expected exactly, build number and channel included.
        EXPECT_EQ(screen->text("mobile.version"), "2.1 (57) · Developer preview");
        EXPECT_EQ(screen->find("mobile.theme.midnight.miniature")->height(), test.miniature);
        EXPECT_EQ(screen->find("mobile.settings.page")->property("bottomPadding").toDouble(), test.padding);
    }
}

TEST_F(SettingsView, TheVersionRowAndItsLinkDoNotOverlapInAnyLook) {
    attach(open({"--uitesting"}, data() / "Lib" / "Local"));
    inEveryLookOfSettings([](QmlScreen& screen, const Look& look) {
        const QRectF label = uitest::sceneRect(*screen.find("mobile.version.label"));
        const QRectF value = uitest::sceneRect(*screen.find("mobile.version"));
        const QRectF link = uitest::sceneRect(*screen.find("mobile.visit-website"));
        // A labelled value: the label leading, the value trailing, on one line.
        EXPECT_LE(label.right(), value.left());
        // The centres may differ by up to 2 px and still count as one line.
        EXPECT_NEAR(label.center().y(), value.center().y(), 2);
        // The link below both, nothing outside the window's width.
        EXPECT_GE(link.top(), std::max(label.bottom(), value.bottom()));
        for (const QRectF& rect : {label, value, link}) {
            // Every rect must lie within the window's width, since nothing may stick out at either
            // side.
            EXPECT_GE(rect.left(), 0);
            EXPECT_LE(rect.right(), look.size.width());
        }
    });
}

TEST_F(SettingsView, SteppersAreCompactPairsBesideTheirLabelsInEveryLook) {
    struct Stepper {
        const char* name;
        const char* decrement;
        const char* increment;
    } const steppers[] = {
        {"mobile.text-size", "Decrease text size", "Increase text size"},
        {"automatic-backup-retention", "Keep fewer backups", "Keep more backups"},
    };
    attach(open({"--uitesting"}, data() / "Lib" / "Local"));
    inEveryLookOfSettings([&](QmlScreen& screen, const Look& look) {
        for (const Stepper& stepper : steppers) {
            SCOPED_TRACE(stepper.name);
            const QString name = QString::fromLatin1(stepper.name);
            // The page is waited on until the stepper shows before it is measured.
            ASSERT_TRUE(eventually([&] { return shown(screen, name); }));
            QQuickItem* minus = screen.find(name + ".decrement");
            QQuickItem* plus = screen.find(name + ".increment");
            ASSERT_NE(minus, nullptr);
            ASSERT_NE(plus, nullptr);
            EXPECT_EQ(QmlScreen::accessibleName(minus), stepper.decrement);
            EXPECT_EQ(QmlScreen::accessibleName(plus), stepper.increment);
            const QRectF label = uitest::sceneRect(*screen.find(name + ".label"));
            const QRectF less = uitest::sceneRect(*minus);
            const QRectF more = uitest::sceneRect(*plus);
            // Each segment must be between 32 and 56 wide and at least 28 high, and must end
            // inside the window.
            for (const QRectF& segment : {less, more}) {
                EXPECT_LE(segment.width(), 56) << "a stepper's segment is about a finger wide";
                EXPECT_GE(segment.width(), 32);
                EXPECT_GE(segment.height(), 28);
                EXPECT_LE(segment.right(), look.size.width());
            }
            // Order on the line: label, then minus, then plus.
            EXPECT_LE(less.right(), more.left());
            EXPECT_LE(label.right(), less.left());
        }
    });
}

TEST_F(SettingsView, PickersTakeAThemeChosenWhileSettingsIsOpen) {
    attach(open({"--uitesting"}, data() / "Lib" / "Local"));
    library_->setTheme(YelkTheme::warmLight);
    auto screen = showSettings();
    // The backup frequency picker is waited for, so all three boxes exist before themes change.
    ASSERT_TRUE(eventually([&] { return shown(*screen, "automatic-backup-frequency"); }));
    // Each theme is set while Settings stays open, so the pickers must follow without being
    // rebuilt.
    for (const YelkTheme::Case theme : {YelkTheme::forestDark, YelkTheme::midnight, YelkTheme::roseClay}) {
        SCOPED_TRACE(YelkTheme(theme).rawValue().toStdString());
        library_->setTheme(theme);
        QCoreApplication::processEvents();
        const YelkColors colors = library_->colors();
        for (const char* name : {"automatic-backup-frequency", "mobile.light-theme.box", "mobile.dark-theme.box"}) {
            SCOPED_TRACE(name);
            QQuickItem* box = screen->find(name);
            ASSERT_NE(box, nullptr);
            auto colorOf = [&](const char* part) {
                // Each box part is an item whose color property is read directly.
                return box->property(part).value<QQuickItem*>()->property("color").value<QColor>();
            };
            EXPECT_EQ(colorOf("background"), colors.canvas());
            EXPECT_EQ(colorOf("contentItem"), colors.ink());
            EXPECT_EQ(colorOf("indicator"), colors.ink()) << "the arrows show on every theme";
        }
    }
}

// Every control that shows text over colours of its own (the drop-downs and
// their open lists, the switches, a menu) is read off a grab of the window in
// every theme at both widths.
TEST_F(SettingsView, DropDownsMenusAndSwitchesAreReadableInEveryTheme) {
    attach(open({"--uitesting"}, data() / "Lib" / "Local"));
    appearance_.setFollowsSystem(true);
    for (const YelkTheme& theme : YelkTheme::allCases()) {
        for (const QSize& size : uitest::readableSizes) {
            // The look's name joins the theme and width class, e.g. "midnight-regular" for a
            // window wider than 500.
            const QString look = theme.rawValue() + (size.width() > 500 ? "-regular" : "-compact");
            SCOPED_TRACE(look.toStdString());
            library_->setTheme(theme);
            auto screen = showSettings(size);
            // Waiting for the backup picker ensures the whole page has been built before it is
            // read.
            ASSERT_TRUE(eventually([&] { return shown(*screen, "automatic-backup-frequency"); }));
            for (const char* name : {"mobile.follow-system-theme", "mobile.compact-note-rows",
                                     "automatic-backups-enabled", "mobile.icloud-enabled"}) {
                ASSERT_NE(scrollTo(*screen, name), nullptr) << name;
                uitest::expectReadableControl(*screen, name, look);
            }
            for (const char* name : {"automatic-backup-frequency", "mobile.light-theme.box", "mobile.dark-theme.box"}) {
                ASSERT_NE(scrollTo(*screen, name), nullptr) << name;
                // Only the backup frequency picker's open list is grabbed under its own name. The
                // other two pass an empty name.
                uitest::expectReadableDropDown(
                    *screen, name, look,
                    QString(name) == "automatic-backup-frequency" ? "Readable-frequency-" + look : QString());
            }
            // The menu bar's first menu is opened so its text can be read over its own colours.
            QObject* menu = QQmlListReference(screen->find("menuBar"), "menus").at(0);
            QMetaObject::invokeMethod(menu, "open");
            uitest::expectReadableMenu(*screen, menu, look, "Readable-menu-" + look);
        }
    }
}

TEST_F(SettingsView, VisitYelkOpensTheBuildsAddress) {
    std::vector<QUrl> opened;
    // The opener is replaced so the click records the address instead of starting a browser. It is
    // cleared after the click, so later tests get the default back.
    MobileFiles::setOpener([&](const QUrl& url) {
        opened.push_back(url);
        return true;
    });
    attach(open({"--uitesting"}, data() / "Lib" / "Local"));
    auto screen = showSettings();
    ASSERT_TRUE(clickOnPage(*screen, "mobile.visit-website"));
    MobileFiles::setOpener({});
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened.front(), MobileSettings::website());
    EXPECT_FALSE(opened.front().isEmpty());
}

// When no web browser takes the address, or none may have, the page says so
// and shows the address to copy.
TEST_F(SettingsView, VisitYelkShowsTheAddressToCopyWhenNoBrowserOpensIt) {
    attach(open({"--uitesting"}, data() / "Lib" / "Local"));
    const QString address = MobileSettings::website().toString();
    // Both outcomes end with the address shown to copy. Only the wording differs, depending on
    // whether the desktop accepted the request.
    for (const bool opens : {false, true}) {
        SCOPED_TRACE(opens ? "the desktop took it" : "nothing could open it");
        MobileFiles::setOpener([&](const QUrl&) { return opens; });
        auto screen = showSettings();
        EXPECT_FALSE(shown(*screen, "mobile.visit-website.address"));
        ASSERT_TRUE(clickOnPage(*screen, "mobile.visit-website"));
        MobileFiles::setOpener({});
        ASSERT_TRUE(eventually([&] { return shown(*screen, "mobile.visit-website.address"); }));
        EXPECT_EQ(screen->text("mobile.visit-website.told"),
                  opens ? "Yelk asked your desktop to open the address in a web browser. If none opened, copy it:"
                        : "No web browser could open the address. Copy it and open it where you can:");
        EXPECT_EQ(screen->text("mobile.visit-website.address"), address);
        // The clipboard is cleared first, so the check proves the copy button put the address
        // there.
        QGuiApplication::clipboard()->clear();
        ASSERT_TRUE(clickOnPage(*screen, "mobile.visit-website.copy"));
        EXPECT_EQ(QGuiApplication::clipboard()->text(), address);
        if (!opens) screen->saveGrab("Settings-website-unopened");
    }
}

/// Tab over Settings: what it reached, in the order it reached it, and
/// whether each showed the keyboard's frame where the user sees it.
struct TabWalk {
    QList<QQuickItem*> reached;
    QStringList unframed;
    QStringList offScreen;
};

/// The controls of Settings a user presses: its buttons, switches, cards and
/// pop-up buttons that are shown and enabled, and "Done" when there is one.
QList<QQuickItem*> pressableControls(QQuickItem* item) {
    QList<QQuickItem*> controls;
    // A hidden or disabled item cuts off its whole subtree, so nothing inside a hidden row counts.
    if (!item->isVisible() || !item->isEnabled()) return controls;
    // Abstract buttons cover the buttons, switches and cards. Combo boxes are the pop-up pickers.
    // The list is built in tree order, depth first.
    if (item->inherits("QQuickAbstractButton") || item->inherits("QQuickComboBox")) controls << item;
    for (QQuickItem* child : item->childItems()) controls << pressableControls(child);
    return controls;
}

QString nameOf(QQuickItem* item) {
    // Names a control for messages: its objectName, else its accessible name, else its class name.
    const QString name = item->objectName().isEmpty() ? QmlScreen::accessibleName(item) : item->objectName();
    return name.isEmpty() ? QString::fromLatin1(item->metaObject()->className()) : name;
}

/// Whether `a` comes before `b` as a page is read: a line above, or on the
/// same line further left.
bool readsBefore(const QRectF& a, const QRectF& b) {
    // a reads first when it ends above b's top, with 1 px of slack: a ending at 30 and b starting
    // at 29.5 still counts.
    if (a.bottom() <= b.top() + 1) return true;
    // Two rects share a line when each starts more than 1 px above the other's end. Then the one
    // further left reads first.
    const bool sameLine = a.top() < b.bottom() - 1 && b.top() < a.bottom() - 1;
    return sameLine && a.left() < b.left();
}

// From Settings just opened, Tab takes the keyboard through every control in
// reading order ("Done" first, then the page from its top), scrolling each
// into view with the keyboard's frame round it; Return, Enter and Space press
// the control that has it.
TEST_F(SettingsView, TabReachesEveryControlInReadingOrderWithAFrame) {
    attach(open({"--uitesting"}, data() / "Lib" / "Local"));
    inEveryLookOfSettings([&](QmlScreen& screen, const Look& look) {
        QQuickItem* page = screen.find("mobile.settings.page");
        ASSERT_NE(page, nullptr);
        QList<QQuickItem*> expected = pressableControls(page);
        // "Done" lies outside the page, so it is added at the front, where reading order puts it.
        if (QQuickItem* done = screen.find("mobile.settings.done")) expected.prepend(done);
        // More than 20 controls, so an empty or half-built page cannot pass.
        ASSERT_GT(expected.size(), 20);

        const QStringList grabbed = {"mobile.settings.done", "mobile.follow-system-theme",
                                     "mobile.theme." + YelkTheme(YelkTheme::roseClay).rawValue(),
                                     "mobile.text-size.increment", "automatic-backup-frequency", "mobile.visit-website"};
        TabWalk walk;
        QQuickItem* first = nullptr;
        // Up to four Tabs per control bound the walk if focus never comes back round to the first
        // control.
        for (int tabs = 0; tabs < 4 * expected.size(); ++tabs) {
            screen.key(Qt::Key_Tab);
            QQuickItem* now = screen.window()->activeFocusItem();
            if (now == nullptr) continue;
            // Focus back on the first control reached means Tab has gone all the way round.
            if (now == first) break;
            if (first == nullptr) first = now;
            // Items Tab reaches that are not expected controls, such as fields, are skipped. Later
            // visits to a control already reached are not counted again.
            if (!expected.contains(now) || walk.reached.contains(now)) continue;
            walk.reached << now;
            if (grabbed.contains(now->objectName()))
                screen.saveGrab(QStringLiteral("Settings-tab-") + now->objectName() + "-" + look.name);
            if (page->isAncestorOf(now)) {
                const QRectF view = uitest::sceneRect(*page);
                // The control's rect is shrunk by 1 px on each side, so an edge rounded onto the
                // page's border still counts as in view.
                if (!view.contains(uitest::sceneRect(*now).adjusted(1, 1, -1, -1))) walk.offScreen << nameOf(now);
            }
            if (!showsFocusFrame(screen, now, page)) walk.unframed << nameOf(now);
        }
        QStringList missed;
        for (QQuickItem* control : expected)
            if (!walk.reached.contains(control)) missed << nameOf(control);
        EXPECT_TRUE(missed.isEmpty()) << "Tab never reached these: " << missed.join(", ").toStdString();
        EXPECT_TRUE(walk.unframed.isEmpty()) << "no frame shows round these: " << walk.unframed.join(", ").toStdString();
        EXPECT_TRUE(walk.offScreen.isEmpty()) << "these had the keyboard out of view: " << walk.offScreen.join(", ").toStdString();

        // The page is scrolled back to its top, so every page control's scene rect is measured at
        // one scroll position before the order is compared.
        page->setProperty("contentY", 0);
        QCoreApplication::processEvents();
        for (qsizetype i = 1; i < walk.reached.size(); ++i) {
            EXPECT_TRUE(readsBefore(uitest::sceneRect(*walk.reached[i - 1]), uitest::sceneRect(*walk.reached[i])))
                << nameOf(walk.reached[i - 1]).toStdString() << " then " << nameOf(walk.reached[i]).toStdString();
        }
    });
}

// Return, Enter and Space press the card, the stepper's button and "Done"
// that has the keyboard, as a click would.
TEST_F(SettingsView, ReturnEnterAndSpacePressTheCardStepperAndDoneThatHaveTheKeyboard) {
    attach(open({"--uitesting"}, data() / "Lib" / "Local"));
    for (const uitest::PressKey& key : uitest::pressKeys) {
        SCOPED_TRACE(key.name);
        // Each key starts from Warm Light and 15 pt with a fresh window, so each press has a
        // visible effect to check.
        library_->setTheme(YelkTheme::warmLight);
        library_->setFontSize(15);
        auto screen = showSettings();
        const auto press = [&](const QString& name) {
            QQuickItem* control = scrollTo(*screen, name);
            ASSERT_NE(control, nullptr) << name.toStdString();
            control->forceActiveFocus(Qt::TabFocusReason);
            ASSERT_TRUE(control->hasActiveFocus()) << name.toStdString();
            screen->key(key.key, key.modifiers);
        };
        press("mobile.theme." + YelkTheme(YelkTheme::forestDark).rawValue());
        EXPECT_EQ(library_->theme().value(), YelkTheme::forestDark);
        press("mobile.text-size.increment");
        // One press of the increment takes 15 to 16.
        EXPECT_EQ(library_->fontSize(), 16);
        // Pressing "Done" closes Settings, which ends this key's pass.
        press("mobile.settings.done");
        EXPECT_TRUE(eventually([&] { return !navigation(*screen)->showSettings(); }));
        screen.reset();
    }
}

// Settings closed by keys with no note open hands the keyboard to the search
// field: what is typed next is searched for, not dropped.
TEST_F(SettingsView, WordsTypedAfterSettingsClosesLandInTheSearchField) {
    attach(open({"--uitesting"}, data() / "Lib" / "Local"));
    // Settings is closed both by Escape and by Return on "Done" that has the keyboard.
    const std::pair<const char*, std::function<void(QmlScreen&)>> closes[] = {
        {"Escape", [](QmlScreen& screen) { screen.key(Qt::Key_Escape); }},
        {"Return on Done", [](QmlScreen& screen) {
             QQuickItem* done = screen.find("mobile.settings.done");
             ASSERT_NE(done, nullptr);
             done->forceActiveFocus(Qt::TabFocusReason);
             screen.key(Qt::Key_Return);
         }},
    };
    for (const auto& [name, close] : closes) {
        SCOPED_TRACE(name);
        auto screen = showSettings();
        close(*screen);
        ASSERT_TRUE(eventually([&] { return !navigation(*screen)->showSettings(); }));
        ASSERT_TRUE(eventually([&] { return uitest::keyboardIn(*screen, "mobile.note.search"); }))
            << "the keyboard is not in the search field";
        // The letters go to the window, which sends them to whatever item has the keyboard.
        for (const char letter : std::string_view("yak")) QTest::keyClick(screen->window(), letter);
        EXPECT_TRUE(eventually([&] { return screen->text("mobile.note.search").contains("yak"); }))
            << screen->text("mobile.note.search").toStdString();
    }
}

// With a note open, the words typed once Settings has gone go on in the
// note at the caret, however Settings was opened and closed: the cover of a
// desktop-wide window, and the Settings tab of a phone-wide one, which the
// Notes tab leaves.
TEST_F(SettingsView, WordsTypedAfterSettingsClosesGoOnInTheOpenNoteAtTheCaret) {
    attach(openEmpty());
    const Note note = add(*library_, "# Plans\n\nDo it later");
    library_->refresh();
    using Step = std::function<void(QmlScreen&)>;
    const Step button = [](QmlScreen& screen) { ASSERT_TRUE(screen.click("mobile.settings")); };
    const Step keyCommand = [](QmlScreen& screen) { screen.key(Qt::Key_Comma, Qt::ControlModifier); };
    const Step escape = [](QmlScreen& screen) { screen.key(Qt::Key_Escape); };
    const Step done = [](QmlScreen& screen) { ASSERT_TRUE(screen.click("mobile.settings.done")); };
    const Step notesTab = [](QmlScreen& screen) { ASSERT_TRUE(screen.click("tab.notes")); };
    struct Case {
        const char* name;
        QSize size;
        Step open;
        Step close;
    };
    // Regular width opens Settings by its button or Ctrl+Comma and closes it by Escape or "Done".
    // Compact width leaves it by the Notes tab.
    const Case cases[] = {
        {"1280: the Settings button, then Escape", {1280, 800}, button, escape},
        {"1280: the Settings button, then Done", {1280, 800}, button, done},
        {"1280: the key command, then Escape", {1280, 800}, keyCommand, escape},
        {"1280: the key command, then Done", {1280, 800}, keyCommand, done},
        {"390: the key command, then the Notes tab", {390, 844}, keyCommand, notesTab},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        auto screen = show(test.size.width(), test.size.height());
        QPointer<QQuickItem> editor;
        int caret = 0;
        // The note is opened fresh in each case's window, with the caret after "Do it".
        ASSERT_NO_FATAL_FAILURE(openAfterDoIt(*screen, note, editor, caret));
        test.open(*screen);
        ASSERT_TRUE(eventually([&] { return shown(*screen, "mobile.settings.page"); }));
        test.close(*screen);
        ASSERT_TRUE(eventually([&] { return !shown(*screen, "mobile.settings.page"); }));
        EXPECT_TRUE(eventually([&] { return editor->hasActiveFocus(); })) << "the keyboard is not in the note";
        EXPECT_EQ(editor->property("cursorPosition").toInt(), caret);
        // Flushing first makes the stored text current, so the expected text is built from what is
        // saved.
        ASSERT_TRUE(library_->flush());
        std::string expected = storedText(*library_, note.id);
        // " QQX" goes in at the caret, turning "Do it later" into "Do it QQX later".
        expected.insert(expected.find("Do it") + 5, " QQX");
        for (const char letter : std::string_view(" QQX")) QTest::keyClick(screen->window(), letter);
        EXPECT_TRUE(eventually([&] { return library_->flush() && storedText(*library_, note.id) == expected; }))
            << storedText(*library_, note.id);
    }
}

// In a phone-wide window the Settings and Browse tabs take the keyboard
// from the note the Notes tab keeps open: what is typed there never reaches
// the hidden note, and the Notes tab gives the keyboard back to the note at
// its caret.
// In a phone-wide window the Settings and Browse tabs take the keyboard
// from the note the Notes tab keeps open: what is typed there never reaches
// the hidden note. The Notes tab gives the keyboard back to the note at its
// caret, or to the search field when the way there closed the note (Browse's
// key command shows the list).
TEST_F(SettingsView, KeysTypedInTheSettingsOrBrowseTabNeverReachTheHiddenNote) {
    attach(openEmpty());
    const Note note = add(*library_, "# Plans\n\nDo it later");
    library_->refresh();
    using Step = std::function<void(QmlScreen&)>;
    // Settings opens by Ctrl+Comma or its tab, and Browse by Ctrl+2 or its tab.
    const std::pair<const char*, Step> opens[] = {
        {"Settings by its key command", [](QmlScreen& screen) { screen.key(Qt::Key_Comma, Qt::ControlModifier); }},
        {"Browse by its key command", [](QmlScreen& screen) { screen.key(Qt::Key_2, Qt::ControlModifier); }},
        {"the Settings tab", [](QmlScreen& screen) { ASSERT_TRUE(screen.click("tab.settings")); }},
        {"the Browse tab", [](QmlScreen& screen) { ASSERT_TRUE(screen.click("tab.browse")); }},
    };
    for (const auto& [name, openTab] : opens) {
        SCOPED_TRACE(name);
        auto screen = show(390, 844);
        MobileRootNavigation* nav = navigation(*screen);
        QPointer<QQuickItem> editor;
        int caret = 0;
        ASSERT_NO_FATAL_FAILURE(openAfterDoIt(*screen, note, editor, caret));
        ASSERT_TRUE(library_->flush());
        const std::string before = storedText(*library_, note.id);

        openTab(*screen);
        ASSERT_TRUE(eventually([&] { return nav->tab() != MobileRootNavigation::notesTab; }));
        QQuickItem* notes = screen->find("notesStack");
        // The keyboard must move to a visible item outside the notes stack, so keys cannot reach
        // the note left open there.
        ASSERT_TRUE(eventually([&] {
            QQuickItem* focused = screen->window()->activeFocusItem();
            return focused != nullptr && focused->isVisible() && !notes->isAncestorOf(focused);
        })) << "the keyboard stayed with the hidden note";
        for (const char letter : std::string_view("ZZQ")) QTest::keyClick(screen->window(), letter);
        QCoreApplication::processEvents();
        // The editor may be gone by now, since the pointer empties if it was destroyed. Only a
        // living editor is checked.
        if (editor) {
            EXPECT_FALSE(editor->property("text").toString().contains("ZZQ"));
        }
        ASSERT_TRUE(library_->flush());
        EXPECT_EQ(storedText(*library_, note.id), before);

        // Whether the note stays open is read from the navigation path before the Notes tab is
        // clicked.
        const bool noteStaysOpen = !nav->path().isEmpty();
        ASSERT_TRUE(screen->click("tab.notes"));
        std::string expected = before;
        // With the note still open, " QQX" lands at the old caret. Otherwise it goes into the
        // search field, and the stored note is expected unchanged.
        if (noteStaysOpen) {
            ASSERT_TRUE(editor);
            EXPECT_TRUE(eventually([&] { return editor->hasActiveFocus(); })) << "the keyboard is not in the note";
            EXPECT_EQ(editor->property("cursorPosition").toInt(), caret);
            expected.insert(expected.find("Do it") + 5, " QQX");
        } else {
            EXPECT_TRUE(eventually([&] { return uitest::keyboardIn(*screen, "mobile.note.search"); }))
                << "the keyboard is not in the search field";
        }
        for (const char letter : std::string_view(" QQX")) QTest::keyClick(screen->window(), letter);
        if (!noteStaysOpen) {
            EXPECT_TRUE(eventually([&] { return screen->text("mobile.note.search").contains("QQX"); }));
        }
        EXPECT_TRUE(eventually([&] { return library_->flush() && storedText(*library_, note.id) == expected; }))
            << storedText(*library_, note.id);
    }
}

TEST_F(SettingsView, GrabsInALightAndADarkTheme) {
    attach(open({"--uitesting"}, data() / "Lib" / "Local"));
    inEveryLookOfSettings([](QmlScreen& screen, const Look& look) {
        screen.saveGrab(QStringLiteral("Settings-") + look.name);
        QQuickItem* page = screen.find("mobile.settings.page");
        // The second grab scrolls the page to its end: contentHeight minus the page height, or 0
        // when the page does not scroll.
        page->setProperty("contentY", std::max(0.0, page->property("contentHeight").toDouble() - page->height()));
        QCoreApplication::processEvents();
        screen.saveGrab(QStringLiteral("Settings-end-") + look.name);
    });
}

}  // namespace
}  // namespace yelk
