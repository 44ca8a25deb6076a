// The app's window around the controller: the root layouts at regular and
// compact widths with the note list, the notice without a library, the
// Settings cover, the one alert, the remembered column widths, opening notes
// and following conflict copies, and the scene's life cycle with its privacy
// cover, locking and resuming.

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QQmlListReference>
#include <QSignalSpy>
#include <QStyleHints>
#include <QTest>

#include "Platform/Files.hpp"
#include "YelkMobile/PrivateBus.hpp"
#include "YelkMobile/AppWindowFixture.hpp"
#include "YelkCore/Services/CaptureInbox.hpp"
#include "Shell/MobileRootNavigation.hpp"
#include "YelkCore/Services/LibraryWorkflow.hpp"
#include "Shell/YelkMobileApp.hpp"
#include "Shell/YelkPrivacyShield.hpp"
#include "Shell/YelkSessionLock.hpp"
#include "Keyboard/MobileKeyboardCommands.hpp"
#include "Editor/MobileNoteView.hpp"
#include "Editor/MobileEditorController.hpp"
#include "Editor/MobileTextView.hpp"
#include "Workflow/MobileFiles.hpp"
#include "Workflow/YelkFilePickerModel.hpp"
#include "Settings/MobileLibraryTools.hpp"
#include "Support/TemporaryFolder.hpp"

namespace yelk {
namespace {

namespace fs = std::filesystem;
using uitest::QmlScreen;

// Builds on uitest::AppWindowFixture. The tests below use its library_, app_, scenePhase_, calls_,
// open, show, navigation and shown. This class adds a setup with a protected note and three
// helpers for finding rows, checking the error alert and sampling screen colours.
class AppShell : public uitest::AppWindowFixture {
protected:
    /// The app, with the program's services, over a library holding the
    /// protected note "# Secret\n\nbody" with its key in the unlock session.
    Note attachWithSecret() {
        // The library is opened and stored first because add, protect and setSessionKey all work
        // on it. The app is made only after the key is in the unlock session, so the app starts
        // with the protected note already readable.
        library_ = open({"--uitesting"}, data() / "Lib" / "Local");
        const Note secret = protect(*library_, add(*library_, "# Secret\n\nbody"));
        MobileLibraryProbe::setSessionKey(*library_, secret.id, keyOf(secret));
        // Making the app last means its services come from a library that already holds the
        // protected note and its key.
        makeApp(YelkMobileApp::servicesOf(*library_), "1");
        return secret;
    }
    /// The object name of the list row of `note`.
    static QString row(const Note& note) { return "mobile.note.row." + QString::fromStdString(note.id.string()); }
    // Reads the visible flag of the object held in the window's errorAlert property. The error
    // alert test reads that same object directly.
    static bool alertShown(QmlScreen& screen) {
        return screen.window()->property("errorAlert").value<QObject*>()->property("visible").toBool();
    }
    /// The colour on screen at `item`'s point `x` of its width across, half its height down.
    QColor pixelAt(QmlScreen& screen, QQuickItem* item, double x = 0.5) {
        // The grab is taken in device pixels, while mapToScene works in logical scene units. The
        // point is therefore scaled by the image's device pixel ratio before it is read.
        const QImage image = screen.grab();
        // With x = 0.5 the point is the item's centre. With x = 0.1 it is a tenth of the way
        // across. The vertical position is always half the height.
        const QPointF centre = item->mapToScene(QPointF(item->width() * x, item->height() / 2));
        // For example, with a ratio of 2, a scene point of (100, 50) is read from image pixel
        // (200, 100).
        return QColor(image.pixel((centre * image.devicePixelRatio()).toPoint()));
    }
};

// Checks the layout chosen at each window size. The regular layout is a split view with three
// columns. The compact layout is a tab bar. Both carry the real note list and no privacy cover
// while the scene is active.
TEST_F(AppShell, RegularWidthShowsThreeColumnsAndCompactWidthThreeTabs) {
    attach(open({"--uitesting"}, data() / "Lib" / "Local"));
    ASSERT_TRUE(library_->hasLibrary());
    struct Case {
        int width, height;
        bool regular;
        const char* grab;
    };
    // The 700 and 699 cases sit on either side of the threshold: 700 wide is still regular, and
    // one pixel less is compact.
    for (const Case& test : {Case{1024, 768, true, "AppShell-regular-1024x768"},
                             Case{390, 844, false, "AppShell-compact-390x844"},
                             Case{700, 600, true, "AppShell-regular-700"},
                             Case{699, 600, false, "AppShell-compact-699"}}) {
        SCOPED_TRACE(test.grab);
        // Each case gets a freshly shown screen at its own size, so nothing carries over from the
        // case before.
        auto screen = show(test.width, test.height);
        EXPECT_EQ(navigation(*screen)->regular(), test.regular);
        EXPECT_EQ(shown(*screen, "splitView"), test.regular);
        EXPECT_EQ(shown(*screen, "tabBar"), !test.regular);
        if (test.regular) {
            for (const char* column : {"sidebarColumn", "noteListColumn", "detailColumn"}) {
                EXPECT_TRUE(shown(*screen, column)) << column;
            }
            // At the narrowest the sidebar and the list give way to the note column.
            EXPECT_EQ(screen->find("sidebarColumn")->width(), test.width > 700 ? 250 : 210);
            // Above 700 the columns get their defaults of 250 and 330. At exactly 700 they are cut
            // to 210 and 280, which leaves the rest of the width to the note column.
            EXPECT_EQ(screen->find("noteListColumn")->width(), test.width > 700 ? 330 : 280);
            // With nothing selected, the detail column shows the empty-state title, text and
            // symbol name instead of a note.
            EXPECT_EQ(screen->text("emptyDetail.title"), "A little room to think");
            EXPECT_EQ(screen->text("emptyDetail.description"), "Pick a note, or begin a new one.");
            EXPECT_EQ(screen->find("emptyDetail.image")->property("name").toString(), "square.and.pencil");
            // In regular width the Settings button is part of the layout. In compact width
            // Settings is reached through its tab instead.
            EXPECT_TRUE(shown(*screen, "mobile.settings"));
        } else {
            // Each tab is checked by both its visible text and its accessible name, so the label
            // and what is read out must agree.
            const std::pair<const char*, const char*> tabs[] = {
                {"tab.notes", "Notes"}, {"tab.browse", "Browse"}, {"tab.settings", "Settings"}};
            for (const auto& [name, label] : tabs) {
                EXPECT_EQ(screen->text(name), label);
                EXPECT_EQ(QmlScreen::accessibleName(screen->find(name)), label);
            }
        }
        // The real note list, with its search row and a row per note.
        EXPECT_TRUE(shown(*screen, "mobile.note-list"));
        EXPECT_TRUE(shown(*screen, "searchRow"));
        // The first note of the controller's list must have its row on screen at both layouts.
        EXPECT_TRUE(shown(*screen, row(library_->notes()[0])));
        // The list's title follows the controller's current filter rather than being fixed text.
        EXPECT_EQ(screen->text("navigationTitle"), QString::fromStdString(library_->filter().title()));
        // While the scene is active, neither the privacy shield nor the scene cover may be shown.
        EXPECT_FALSE(shown(*screen, "mobile.privacy-shield"));
        EXPECT_FALSE(shown(*screen, "sceneCover"));
        screen->saveGrab(test.grab);
    }
}

TEST_F(AppShell, WithoutALibraryOnlyTheNoticeShows) {
    // A file where the library folder should be cannot be opened.
    const fs::path blocked = data() / "Blocked";
    // A one-byte file is written where the library folder would go. Opening that path as a library
    // therefore fails, which produces the open-failure message.
    files::writeAtomically(blocked, Data{'x'});
    attach(open({"--uitesting"}, blocked));
    ASSERT_FALSE(library_->hasLibrary());
    const QString message = library_->errorMessage();
    // The failure message begins with the library's fixed prefix. The notice below shows only what
    // follows that prefix.
    ASSERT_TRUE(message.startsWith(QString::fromUtf8(MobileLibrary::openFailurePrefix)));

    // Both layouts are checked. In each, the notice replaces the split view and the tab bar
    // entirely.
    for (const QSize size : {QSize(1024, 768), QSize(390, 844)}) {
        auto screen = show(size.width(), size.height());
        EXPECT_EQ(screen->text("noLibraryNotice.title"), "Your library couldn\u2019t open");
        // Said once: the title says the library couldn't open, the text why.
        EXPECT_EQ(screen->text("noLibraryNotice.description"),
                  message.mid(QString::fromUtf8(MobileLibrary::openFailurePrefix).size()));
        EXPECT_EQ(screen->find("noLibraryNotice.image")->property("name").toString(),
                  "externaldrive.badge.exclamationmark");
        EXPECT_FALSE(shown(*screen, "splitView"));
        EXPECT_FALSE(shown(*screen, "tabBar"));
        // The notice says it: no alert says it again over it, and the
        // message counts as told.
        QCoreApplication::processEvents();
        EXPECT_FALSE(alertShown(*screen));
        // Showing the notice clears the controller's error message. That is why the message is put
        // back at the end of each case.
        EXPECT_TRUE(library_->errorMessage().isEmpty()) << library_->errorMessage().toStdString();
        screen->saveGrab(QStringLiteral("AppShell-no-library-%1").arg(size.width()));
        // Restores the message that was just consumed, so the next window size opens in the same
        // failed state with the same text.
        library_->setErrorMessage(message);
    }
}

// The single error alert follows the controller's message. A non-empty message shows it, and OK or
// Escape hides it and empties the message, ready for the next one.
TEST_F(AppShell, TheErrorAlertShowsEachMessageAndClearsItOnOK) {
    attach(open({"--uitesting"}, data() / "Lib" / "Local"));
    auto screen = show(1024, 768);
    // The alert is reached through the window's errorAlert property rather than by object name,
    // and it starts hidden.
    QObject* alert = screen->window()->property("errorAlert").value<QObject*>();
    ASSERT_NE(alert, nullptr);
    EXPECT_FALSE(alert->property("visible").toBool());

    library_->setErrorMessage("The disk is full.");
    // The alert responds to setErrorMessage only after events are processed, hence the call before
    // each visibility check.
    QCoreApplication::processEvents();
    EXPECT_TRUE(alert->property("visible").toBool());
    EXPECT_EQ(alert->property("title").toString(), "Something needs your attention");
    EXPECT_EQ(screen->text("errorAlertMessage"), "The disk is full.");
    EXPECT_EQ(screen->text("errorAlertOK"), "OK");
    screen->saveGrab("AppShell-error-alert");

    ASSERT_TRUE(screen->click("errorAlertOK"));
    // Closing can take time to finish, so the test waits for the alert to hide before checking
    // that the message was cleared.
    ASSERT_TRUE(uitest::eventually([&] { return !alert->property("visible").toBool(); }));
    EXPECT_EQ(library_->errorMessage(), "");

    // The next message brings the alert back.
    library_->setErrorMessage("Another thing.");
    QCoreApplication::processEvents();
    EXPECT_TRUE(alert->property("visible").toBool());
    EXPECT_EQ(screen->text("errorAlertMessage"), "Another thing.");
    // Escape closes it as the button does.
    screen->key(Qt::Key_Escape);
    ASSERT_TRUE(uitest::eventually([&] { return !alert->property("visible").toBool(); }));
    EXPECT_EQ(library_->errorMessage(), "");
}

// In regular width Settings is a cover with a title, a Done button and a version line. Both Escape
// and Done close it and lower the navigation's showSettings flag.
TEST_F(AppShell, SettingsOpensAsACoverInRegularWidthAndEscapeClosesIt) {
    attach(open({"--uitesting"}, data() / "Lib" / "Local"));
    auto screen = show(1024, 768);
    ASSERT_TRUE(screen->click("mobile.settings"));
    QCoreApplication::processEvents();
    // The flag is raised as soon as the button is clicked and events are processed.
    EXPECT_TRUE(navigation(*screen)->showSettings());
    EXPECT_TRUE(shown(*screen, "mobile.settings.title"));
    QQuickItem* title = screen->find("mobile.settings.title");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(screen->text("mobile.settings.title"), "Settings");
    // The title is drawn in the theme's ink colour, compared with the controller's colours.
    EXPECT_EQ(title->property("color").value<QColor>(), library_->colors().ink());
    QQuickItem* done = screen->find("mobile.settings.done");
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(screen->text("mobile.settings.done"), "Done");
    // Done must be at least 44 high.
    EXPECT_GE(done->height(), 44);
    // The sampled point is half the button's height across and 3 down from its top. For a button
    // 44 high that is (22, 3), inside the capsule's filled edge, which must carry the accent
    // colour.
    const QPointF capsuleEdge = done->mapToScene(QPointF(done->height() / 2, 3));
    const QImage image = screen->grab();
    // As in pixelAt, the logical scene point is scaled by the device pixel ratio before reading
    // the grabbed image.
    EXPECT_EQ(QColor(image.pixel((capsuleEdge * image.devicePixelRatio()).toPoint())), library_->colors().accent());
    EXPECT_EQ(screen->text("mobile.version"), "2.1 (57) · Developer preview");
    screen->saveGrab("AppShell-settings-cover");

    // The cover's closing may be animated, so the test waits for the title to leave the screen
    // before checking the flag.
    screen->key(Qt::Key_Escape);
    ASSERT_TRUE(uitest::eventually([&] { return !shown(*screen, "mobile.settings.title"); }));
    EXPECT_FALSE(navigation(*screen)->showSettings());

    // The same cover is then opened again and closed with Done, which must leave the flag lowered
    // just as Escape did.
    ASSERT_TRUE(screen->click("mobile.settings"));
    ASSERT_TRUE(uitest::eventually([&] { return shown(*screen, "mobile.settings.title"); }));
    ASSERT_TRUE(screen->click("mobile.settings.done"));
    ASSERT_TRUE(uitest::eventually([&] { return !shown(*screen, "mobile.settings.title"); }));
    EXPECT_FALSE(navigation(*screen)->showSettings());
}

// Each presentation flag of the root view and the open note screen, and
// whether what it presents is on screen. A flag without a presentation the
// window can show must never be raised: it would hold every library command
// back for good.
struct Presentation {
    // The name used in failure messages, such as showSettings or a picker name.
    QString flag;
    // Whether the state that asks for the presentation is set: a flag, a non-empty string or a
    // non-null value.
    bool raised;
    // Whether the object that presents it is actually visible.
    bool shown;
};

// Collects every presentation flag with its on-screen counterpart. The root entries come from
// rootView's navigation, its rootActions child and its importer. Settings tool entries are added
// only while the library tools item is found, and note entries only while a note screen with a
// view exists.
std::vector<Presentation> presentationsOf(QmlScreen& screen) {
    QObject* rootView = screen.find("rootView");
    auto* navigation = rootView->property("navigation").value<MobileRootNavigation*>();
    QObject* actions = rootView->findChild<QObject*>("rootActions");
    // An item that cannot be found counts as not shown rather than failing, since most
    // presentations are absent most of the time.
    const auto visible = [&](const char* name) {
        QQuickItem* item = screen.find(name);
        return item != nullptr && item->isVisible();
    };
    const auto importer = rootView->property("importer").value<QObject*>();
    // searchToEdit counts as raised only when its variant is both valid and non-null. An empty
    // QVariant therefore means nothing is being edited.
    std::vector<Presentation> all = {
        {"showSettings", navigation->showSettings(), visible("mobile.settings.title")},
        {"showImport", navigation->showImport(), importer->property("visible").toBool()},
        {"incomingBackup", !actions->property("incomingBackup").toString().isEmpty(),
         visible("mobile.restoreConfirmation.message")},
        {"showTemplates", navigation->showTemplates(), visible("template-blank")},
        {"showCapture", navigation->showCapture(), visible("mobile.capture.text")},
        {"searchToEdit", navigation->searchToEdit().isValid() && !navigation->searchToEdit().isNull(),
         visible("saved-search-name")},
    };
    // The library tools of Settings, while its page is there.
    if (QQuickItem* sections = screen.find("mobile.library-tools")) {
        // The tools are reached through the sections item's model property, the same object the
        // Settings page binds to.
        auto* tools = sections->property("model").value<MobileLibraryTools*>();
        // Popups are looked up as children of the tools item and judged by their visible property.
        // A popup that is not found counts as not shown.
        const auto popupShown = [&](const char* name) {
            const QObject* popup = sections->findChild<QObject*>(name);
            return popup != nullptr && popup->property("visible").toBool();
        };
        all.push_back({"showRestore", tools->showRestore(), popupShown("mobile.restorePicker")});
        all.push_back({"showBackupFolder", tools->showBackupFolder(), popupShown("mobile.backupFolderPicker")});
        all.push_back({"restoreURL", !tools->restoreURL().isEmpty(), visible("mobile.settingsRestore.message")});
        all.push_back({"backup share", !tools->shareValue().isEmpty(), popupShown("mobile.share.sheet")});
    }
    if (QQuickItem* note = screen.find("noteScreen")) {
        // The note screen can exist before its view is set. In that case no note presentations are
        // added.
        if (auto* view = note->property("view").value<QObject*>()) {
            all.push_back({"showInfo", view->property("showInfo").toBool(), visible("inspector.done")});
            all.push_back({"showHistory", view->property("showHistory").toBool(), visible("history.done")});
            all.push_back({"passwordAction", !view->property("passwordAction").toString().isEmpty(),
                           visible("mobile.note.passwordCancel")});
            all.push_back({"asset", view->property("asset").isValid(), visible("attachment.done")});
            all.push_back({"share", !view->property("share").toMap().isEmpty(), visible("mobile.share.close")});
            // The table and link state live on sub-objects of the view. Each is read through its
            // own properties.
            const auto* table = view->property("table").value<QObject*>();
            all.push_back({"table", table->property("hasDraft").toBool(), visible("mobile.table.save")});
            // The file, photo and note-chooser pickers are properties of the note screen item
            // itself. Each is judged by its own visible flag.
            const auto opened = [&](const char* picker) {
                const auto* popup = note->property(picker).value<QObject*>();
                return popup != nullptr && popup->property("visible").toBool();
            };
            all.push_back({"showFiles", view->property("showFiles").toBool(), opened("filePicker")});
            all.push_back({"showPhotos", view->property("showPhotos").toBool(), opened("photoPicker")});
            const auto* links = view->property("links").value<QObject*>();
            all.push_back({"showLinks", links->property("showLinks").toBool(), visible("mobile.linkPicker.cancel")});
            // The note chooser counts as raised when the links object holds a non-empty list of
            // ambiguous matches.
            all.push_back({"ambiguous", !links->property("ambiguous").toList().isEmpty(), opened("noteChooser")});
        }
    }
    return all;
}

void clickItem(QmlScreen& screen, QQuickItem* item) {
    // Clicks the item's centre in window coordinates. The events are then processed so that
    // whatever the click opens exists before the next step looks for it.
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(screen.window(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    QCoreApplication::processEvents();
}

/// The visible, enabled menu items under the window's overlay.
std::vector<QPointer<QQuickItem>> openMenuItems(QmlScreen& screen) {
    std::vector<QPointer<QQuickItem>> items;
    // A depth-first walk from the window's content item. Items are collected in tree order, and
    // the menu paths below rely on that order as indices. QPointer lets a later step notice an
    // item that was destroyed in the meantime.
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
        if (item->inherits("QQuickMenuItem") && item->isVisible() && item->isEnabled()) items.emplace_back(item);
        for (QQuickItem* child : item->childItems()) walk(child);
    };
    walk(screen.window()->contentItem());
    return items;
}

// Gathers every control the app offers: the library and note menus with their submenus, the
// Settings button, the Quick Capture button, the saved-search row menu, the Settings library
// tools, the menu bar and every key command. Each control is used in turn. A raised flag must have
// its presentation on screen, Escape must clear everything, and the library's key commands must
// stay available.
TEST_F(AppShell, EveryControlThatRaisesAFlagPresentsItAndEveryWayOutClearsIt) {
    attach(open({"--uitesting"}, data() / "Lib" / "Local"));
    // A saved search, so that the sidebar's row menu is walked too.
    const SavedSearch saved{Uuid::random(), "Walked", "", LibraryFilter::all()};
    LibraryWorkflow::open(library_->repository()->root())->saveSearch(saved);
    const QString savedID = QString::fromStdString(saved.id.string());
    for (const QSize size : {QSize(1024, 768), QSize(390, 844)}) {
        SCOPED_TRACE(size.width());
        auto screen = show(size.width(), size.height());
        MobileRootNavigation* nav = navigation(*screen);
        // A note is open, so that the note's own commands and menu are walked too.
        ASSERT_TRUE(nav->openNote(QString::fromStdString(library_->notes()[0].id.string())));
        QCoreApplication::processEvents();
        // Brings the window back to a known state before each control. The first note is reopened
        // if nothing is open, which means an empty selection in regular width or an empty path in
        // compact width. The Notes tab is then shown.
        const auto noteOpen = [&] {
            if (nav->regular() ? nav->selection().isEmpty() : nav->path().isEmpty())
                nav->openNote(QString::fromStdString(library_->notes()[0].id.string()));
            nav->setTab(MobileRootNavigation::notesTab);
            QCoreApplication::processEvents();
        };

        // Every control: the menus of the note list and the note, the
        // Settings button, and every key command.
        struct Control {
            // The path-like name shown in the trace, such as "mobile.note.more/Export note/PDF".
            QString name;
            // Performs the control from the current window state.
            std::function<void()> use;
        };
        std::vector<Control> controls;
        // Opens the menu of `menuButton` and follows `path` through its
        // submenus; the items of the menu opened last.
        const auto openMenu = [&](const QString& menuButton, bool needsList, const std::vector<int>& path) {
            std::vector<QPointer<QQuickItem>> items;
            if (needsList) nav->showNotesList();
            QCoreApplication::processEvents();
            // A button that isn't on screen yields no items, and so no controls, instead of
            // failing.
            if (!screen->click(menuButton)) return items;
            QCoreApplication::processEvents();
            screen->grab();  // lays the menu out where its items will be clicked
            items = openMenuItems(*screen);
            for (const int step : path) {
                if (step >= int(items.size())) return std::vector<QPointer<QQuickItem>>{};
                const auto before = items;
                clickItem(*screen, items[step]);
                screen->grab();  // and the submenu
                items.clear();
                // After each step, only the items that were not there before are kept, so the list
                // holds just the submenu that opened. QPointer compares by the item it points to.
                for (const auto& item : openMenuItems(*screen)) {
                    if (std::find(before.begin(), before.end(), item) == before.end()) items.push_back(item);
                }
            }
            return items;
        };
        // Records each entry's text and whether it has a submenu, then closes the menus. Submenu
        // entries are recursed into with their longer path. Leaf entries become controls that
        // reopen the menu along the same path and click that index, so every use starts from a
        // fresh menu.
        std::function<void(const QString&, bool, const std::vector<int>&, const QString&)> menuControls =
            [&](const QString& menuButton, bool needsList, const std::vector<int>& path, const QString& title) {
                const auto items = openMenu(menuButton, needsList, path);
                std::vector<std::pair<QString, bool>> entries;
                for (const auto& item : items) {
                    entries.emplace_back(item->property("text").toString(),
                                         item->property("subMenu").value<QObject*>() != nullptr);
                }
                // One Escape per open menu level. A path of length 1 has opened a menu and a
                // submenu, so it takes two presses.
                for (std::size_t level = 0; level <= path.size(); ++level) screen->key(Qt::Key_Escape);
                QCoreApplication::processEvents();
                for (int index = 0; index < int(entries.size()); ++index) {
                    const QString name = title + "/" + entries[index].first;
                    std::vector<int> itemPath = path;
                    itemPath.push_back(index);
                    if (entries[index].second) {
                        menuControls(menuButton, needsList, itemPath, name);
                        continue;
                    }
                    // The button, path and index are captured by value because this lambda runs
                    // later, after the loop has moved on. An ASSERT_LT inside it returns only from
                    // this lambda.
                    controls.push_back({name, [&, menuButton, needsList, path, index] {
                                            const auto again = openMenu(menuButton, needsList, path);
                                            ASSERT_LT(index, int(again.size()));
                                            clickItem(*screen, again[index]);
                                        }});
                }
            };
        // In compact width the notes list is shown first, so the library menu's button is on
        // screen. In regular width it already is.
        menuControls("mobile.library-actions", !nav->regular(), {}, "mobile.library-actions");
        // The note is reopened before walking its menu, because walking the library menu may have
        // left nothing open.
        noteOpen();
        menuControls("mobile.note.more", false, {}, "mobile.note.more");
        // Only the regular layout has a Settings button. The compact layout reaches Settings
        // through its tab.
        if (nav->regular()) controls.push_back({"Settings button", [&] { screen->click("mobile.settings"); }});
        // The bottom bar's button and the sidebar's saved-search row menu.
        controls.push_back({"Quick Capture button", [&] {
                                nav->showNotesList();
                                QCoreApplication::processEvents();
                                ASSERT_TRUE(screen->click("mobile.quick-capture"));
                            }});
        // In compact width the sidebar lives on the Browse tab, so that tab is shown first. The
        // row is waited for, then right-clicked to open its menu, and the menu's Edit entry is
        // clicked.
        controls.push_back({"saved search row/Edit saved search", [&] {
                                if (!nav->regular()) nav->showNotesList(MobileRootNavigation::browseTab);
                                QQuickItem* row = nullptr;
                                ASSERT_TRUE(eventually([&] {
                                    row = screen->find("mobile.sidebar.search." + savedID);
                                    return row != nullptr && row->isVisible();
                                }));
                                screen->grab();  // lays the row out where it will be clicked
                                const QPointF centre = row->mapToScene(QPointF(row->width() / 2, row->height() / 2));
                                // A right click on the row opens its context menu, where the Edit
                                // entry is then clicked.
                                QTest::mouseClick(screen->window(), Qt::RightButton, Qt::NoModifier, centre.toPoint());
                                QCoreApplication::processEvents();
                                ASSERT_TRUE(screen->click("mobile.sidebar.editSearch"));
                            }});
        // The library tools of Settings.
        for (const QString name : {"mobile.import-notes", "mobile.create-backup", "mobile.restore-backup",
                                   "automatic-backup-choose-folder"}) {
            // Opens Settings, waits for the tool's item, scrolls it into view and clicks it. Each
            // Settings tool becomes one control.
            controls.push_back({"Settings/" + name, [&, name] {
                                    nav->openSettings();
                                    QQuickItem* item = nullptr;
                                    ASSERT_TRUE(eventually([&] {
                                        item = screen->find(name);
                                        return item != nullptr && item->isVisible();
                                    }));
                                    // Scrolled into view, then pressed.
                                    QQuickItem* page = screen->find("mobile.settings.page");
                                    auto* content = page->property("contentItem").value<QQuickItem*>();
                                    // The farthest the page can scroll is its content height less
                                    // its own height.
                                    const double most = page->property("contentHeight").toDouble() - page->height();
                                    // The item is scrolled to 40 above the page's top and clamped
                                    // to the scroll range. For an item at 900 in content 1500 high
                                    // on a page 700 high, 860 is clamped to 800. A page whose
                                    // content is shorter than itself stays at 0.
                                    page->setProperty("contentY", std::clamp(item->mapToItem(content, {0, 0}).y() - 40,
                                                                             0.0, std::max(0.0, most)));
                                    QCoreApplication::processEvents();
                                    ASSERT_TRUE(screen->click(name));
                                }});
        }
        // The menu bar's items, Quit aside.
        QQuickItem* bar = screen->find("menuBar");
        ASSERT_NE(bar, nullptr);
        // The menus are read through the menu bar's menus list property, one QQmlListReference
        // entry per menu.
        const QQmlListReference menus(bar, "menus");
        for (qsizetype m = 0; m < menus.count(); ++m) {
            QObject* menu = menus.at(m);
            for (int index = 0; index < menu->property("count").toInt(); ++index) {
                QQuickItem* item = nullptr;
                // itemAt is a QML-side method, so it is called through the meta-object system.
                // Entries that aren't menu items, such as separators, are skipped.
                QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem*, item), Q_ARG(int, index));
                if (!item || !item->inherits("QQuickMenuItem")) continue;
                const QString title = item->property("text").toString();
                if (title == "Quit") continue;
                // The item is held by QPointer. A menu item destroyed before its turn is then
                // skipped rather than touched, and a disabled one is not triggered.
                controls.push_back({menu->property("title").toString() + " menu/" + title, [item = QPointer(item)] {
                                        if (item && item->isEnabled()) QMetaObject::invokeMethod(item, "triggered");
                                        QCoreApplication::processEvents();
                                    }});
            }
        }
        // Adds a key chord as a control. For the note text's own commands the editor takes focus
        // first, because the text view handles those chords before the window does.
        const auto chordControl = [&](const QString& title, const QKeySequence& chord, bool inNoteText) {
            controls.push_back({title + (inNoteText ? " in the note text" : ""), [&, chord, inNoteText] {
                                    if (inNoteText) {
                                        auto* view = screen->find("noteScreen")->property("view").value<MobileNoteView*>();
                                        ASSERT_NE(view, nullptr);
                                        view->editor()->focus();
                                        QCoreApplication::processEvents();
                                    }
                                    QTest::keySequence(screen->window(), chord);
                                    QCoreApplication::processEvents();
                                }});
        };
        for (const auto& entry : MobileKeyboardCommands::entries()) {
            // Commands without a chord are reachable only through menus, which are walked above.
            if (entry.chord.isEmpty()) continue;
            chordControl(QString::fromUtf8(entry.title), entry.chord, false);
        }
        // The note text's own commands, which it takes before the window does.
        auto* noteView = screen->find("noteScreen")->property("view").value<MobileNoteView*>();
        ASSERT_NE(noteView, nullptr);
        ASSERT_NE(noteView->editor()->textView(), nullptr);
        for (const auto& command : noteView->editor()->textView()->keyCommands()) {
            chordControl(command.title, command.chord, true);
        }
        // Guards against a walk that found almost nothing, for example when a menu button wasn't
        // on screen.
        ASSERT_GE(controls.size(), 10u);
        // Submenus are walked too: the note's export formats each present the share sheet.
        ASSERT_TRUE(std::any_of(controls.begin(), controls.end(), [](const Control& control) {
            return control.name == "mobile.note.more/Export note/PDF";
        }));

        for (const Control& control : controls) {
            SCOPED_TRACE(control.name.toStdString());
            // Every control starts from the same state, with the first note open on the Notes tab.
            noteOpen();
            control.use();
            // What the control started on the library's worker ends first.
            ASSERT_TRUE(eventually([&] { return !library_->busy(); }));
            QCoreApplication::processEvents();
            for (const Presentation& presentation : presentationsOf(*screen)) {
                // A flag may only be raised while what it asks for is on screen. Not raised, or
                // raised and shown, both pass.
                EXPECT_TRUE(!presentation.raised || presentation.shown)
                    << presentation.flag.toStdString() << " raised with nothing presented";
            }
            // Escape is a way out of everything presented.
            for (int press = 0; press < 3; ++press) {
                screen->key(Qt::Key_Escape);
                QCoreApplication::processEvents();
            }
            for (const Presentation& presentation : presentationsOf(*screen)) {
                EXPECT_FALSE(presentation.raised) << presentation.flag.toStdString() << " left raised";
                EXPECT_FALSE(presentation.shown) << presentation.flag.toStdString() << " left shown";
            }
            // After each control the library's key commands must be present and not held back by a
            // flag left raised.
            ASSERT_TRUE(app_->keyboard()->library().has_value());
            EXPECT_TRUE(app_->keyboard()->library()->isAvailable) << "the library commands are held back";
        }

        // And the library commands still work: a new note comes with Ctrl+N.
        const auto before = library_->notes().size();
        // Ctrl+N through the window adds a note. The note count rising by one shows the library
        // commands still reach the controller.
        screen->key(Qt::Key_N, Qt::ControlModifier);
        ASSERT_TRUE(uitest::eventually([&] { return library_->notes().size() == before + 1; }));
        EXPECT_EQ(library_->notes().size(), before + 1);
    }
}

// The note actions menu is opened from the button, with focus either elsewhere or in the note
// text. Escape must close it in both layouts, and from the text the keyboard must return to the
// editor.
TEST_F(AppShell, EscapeClosesTheNoteActionsMenuWhereverTheKeyboardWas) {
    attach(open({"--uitesting"}, data() / "Lib" / "Local"));
    for (const QSize size : {QSize(1024, 768), QSize(390, 844)}) {
        for (const bool fromText : {false, true}) {
            SCOPED_TRACE(std::to_string(size.width()) + (fromText ? " from the note text" : ""));
            auto screen = show(size.width(), size.height());
            ASSERT_TRUE(navigation(*screen)->openNote(QString::fromStdString(library_->notes()[0].id.string())));
            QCoreApplication::processEvents();
            QQuickItem* note = screen->find("noteScreen");
            ASSERT_NE(note, nullptr);
            // In the fromText case the editor holds the keyboard when the menu is opened, to test
            // Escape from there.
            if (fromText) note->property("view").value<MobileNoteView*>()->editor()->focus();
            QObject* menu = note->findChild<QObject*>("mobile.note.moreMenu");
            ASSERT_NE(menu, nullptr);
            // Apart from the last click, so that this one is no double click.
            QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval());
            ASSERT_TRUE(screen->click("mobile.note.more"));
            // The menu's opened flag is set only after it has finished opening, so Escape is sent
            // to a fully open menu.
            ASSERT_TRUE(QTest::qWaitFor([&] { return menu->property("opened").toBool(); }));
            screen->key(Qt::Key_Escape);
            // Closing is judged by the visible flag, which drops once the closing finishes.
            EXPECT_TRUE(QTest::qWaitFor([&] { return !menu->property("visible").toBool(); }));
            QCoreApplication::processEvents();
            if (fromText) {
                // The active focus item must be the editor again. Otherwise typing after closing
                // the menu would go elsewhere.
                EXPECT_EQ(screen->window()->activeFocusItem(), screen->find("mobile.note.editor"))
                    << "the keyboard goes back to the note text";
            }
        }
    }
}

// Drives the picker model alone on a temporary folder. It covers sorting and filtering, multiple
// and single picks, toggling, opening folders, going up and an unreadable folder.
TEST(FilePicker, ListsFoldersThenTheFilesItOffersAndPicksSeveral) {
    testing::TemporaryFolder temporary;
    const fs::path folder = temporary.path();
    // A .textbundle folder with an assets folder inside. With the package suffixes set, it is
    // listed and picked as one file.
    files::createFolders(folder / "Trip.textbundle" / "assets");
    files::createFolders(folder / "archive 10");
    files::createFolders(folder / "Archive 9");
    // The hidden folder and the hidden .md file, along with photo.jpg, are absent from the
    // expected list below.
    files::createFolders(folder / ".hidden");
    for (const char* name : {"b.md", "A.MARKDOWN", "notes.txt", "photo.jpg", ".secret.md"}) {
        files::writeAtomically(folder / name, std::string_view("# x"));
    }
    YelkFilePickerModel picker;
    // Only files with the import suffixes are listed. Folders with the package suffixes are listed
    // as files.
    picker.setSuffixes(MobileFiles::importSuffixes());
    picker.setPackageSuffixes(MobileFiles::importPackageSuffixes());
    picker.show(QString::fromStdString(folder.string()));
    QStringList names;
    for (int row = 0; row < picker.rowCount(); ++row) {
        names << picker.data(picker.index(row), YelkFilePickerModel::NameRole).toString();
    }
    // Folders first, in numeric order; a bundle is a file; hidden and other files are left out.
    EXPECT_EQ(names, (QStringList{"Archive 9", "archive 10", "A.MARKDOWN", "b.md", "notes.txt", "Trip.textbundle"}));
    picker.choose(names.indexOf("b.md"));
    picker.choose(names.indexOf("Trip.textbundle"));
    picker.choose(names.indexOf("notes.txt"));
    // Choosing notes.txt a second time unpicks it, so two files remain picked.
    picker.choose(names.indexOf("notes.txt"));
    EXPECT_EQ(picker.pickedCount(), 2);
    const auto url = [&](const fs::path& path) { return QUrl::fromLocalFile(QString::fromStdString(path.string())); };
    // The picked URLs keep the order of picking, as local file URLs.
    EXPECT_EQ(picker.pickedUrls(), (QList<QUrl>{url(folder / "b.md"), url(folder / "Trip.textbundle")}));
    // One at a time when asked.
    picker.setMultiple(false);
    // In single mode, choosing a file replaces the previous picks, so only A.MARKDOWN remains.
    picker.choose(names.indexOf("A.MARKDOWN"));
    EXPECT_EQ(picker.pickedUrls(), (QList<QUrl>{url(folder / "A.MARKDOWN")}));
    // A folder opens, with nothing picked; up goes back.
    picker.choose(names.indexOf("Archive 9"));
    EXPECT_EQ(picker.folderName(), "Archive 9");
    EXPECT_EQ(picker.rowCount(), 0);
    EXPECT_EQ(picker.pickedCount(), 0);
    // goUp returns to the parent, which is the temporary folder again.
    picker.goUp();
    EXPECT_EQ(fs::path(picker.folder().toStdString()), folder);
    // A folder that doesn't exist sets the picker's error text.
    picker.show(QString::fromStdString((folder / "missing").string()));
    EXPECT_EQ(picker.error(), QString::fromUtf8("This folder can\u2019t be read."));
}

// Imports a plain Markdown file and a text bundle picked in the importer, in both layouts. The
// last file picked becomes the open note. Cancel imports nothing, and a file that can't be
// imported becomes the error message.
TEST_F(AppShell, TheImporterTakesSeveralPickedFilesAndOpensTheLastOne) {
    attach(open({"--uitesting"}, data() / "Lib" / "Local"));
    const fs::path folder = data() / "Picked";
    files::createFolders(folder / "Trip.textbundle" / "assets");
    files::writeAtomically(folder / "Groceries.md", std::string_view("# Groceries\n\nMilk"));
    // The bundle's text.md holds its note. info.json sits beside it.
    files::writeAtomically(folder / "Trip.textbundle" / "text.md", std::string_view("# Trip\n\nBring a map"));
    files::writeAtomically(folder / "Trip.textbundle" / "info.json", std::string_view("{\"version\": 2}"));

    for (const QSize size : {QSize(1024, 768), QSize(390, 844)}) {
        SCOPED_TRACE(size.width());
        auto screen = show(size.width(), size.height());
        MobileRootNavigation* nav = navigation(*screen);
        // The importer is a property of rootView, and its folderModel is a YelkFilePickerModel.
        auto* importer = screen->find("rootView")->property("importer").value<QObject*>();
        ASSERT_NE(importer, nullptr);
        const auto before = library_->notes().size();

        // The library menu's "Import notes", then two files picked and imported.
        nav->showNotesList();
        QCoreApplication::processEvents();
        ASSERT_TRUE(screen->click("mobile.library-actions"));
        ASSERT_TRUE(uitest::eventually([&] { return shown(*screen, "menu.import-notes"); }));
        ASSERT_TRUE(screen->click("menu.import-notes"));
        ASSERT_TRUE(uitest::eventually([&] { return importer->property("opened").toBool(); }));
        // The picker is pointed straight at the test folder instead of being navigated there.
        importer->property("folderModel").value<YelkFilePickerModel*>()->show(QString::fromStdString(folder.string()));
        QCoreApplication::processEvents();
        EXPECT_FALSE(screen->find("filePicker.accept")->isEnabled()) << "nothing picked yet";
        // Entry object names are "filePicker.entry." followed by the file name. Each click picks
        // one entry, and the accept button counts them.
        ASSERT_TRUE(screen->click("filePicker.entry.Groceries.md"));
        ASSERT_TRUE(screen->click("filePicker.entry.Trip.textbundle"));
        EXPECT_EQ(screen->text("filePicker.accept"), "Import 2");
        screen->saveGrab(size.width() > 700 ? "AppShell-importer" : "AppShell-importer-compact");
        ASSERT_TRUE(screen->click("filePicker.accept"));
        ASSERT_TRUE(uitest::eventually([&] { return !importer->property("visible").toBool(); }));
        EXPECT_FALSE(nav->showImport());
        ASSERT_TRUE(uitest::eventually([&] { return !library_->busy(); }));
        // Each of the two picked files becomes one note, so the count rises by two.
        ASSERT_EQ(library_->notes().size(), before + 2);
        // The last file picked is the note shown.
        EXPECT_EQ(library_->selectedNote()->title, "Trip");
        // In compact width the open note is the top of the path. QList::value returns an empty
        // string when the path is empty, since the index is then -1.
        const QString shownNote = nav->regular() ? nav->selection() : nav->path().value(nav->path().size() - 1);
        EXPECT_EQ(shownNote, library_->selectedIDText());

        // Cancel picks nothing and clears the flag.
        nav->setShowImport(true);
        ASSERT_TRUE(uitest::eventually([&] { return importer->property("opened").toBool(); }));
        ASSERT_TRUE(screen->click("filePicker.cancel"));
        ASSERT_TRUE(uitest::eventually([&] { return !nav->showImport(); }));
        EXPECT_EQ(library_->notes().size(), before + 2);
    }
    // A file that cannot be imported becomes the message.
    auto screen = show(1024, 768);
    MobileRootNavigation* nav = navigation(*screen);
    const auto count = library_->notes().size();
    // importFiles is called directly with a path that doesn't exist. The failure is reported
    // through the error message, and no note is added.
    nav->importFiles({QUrl::fromLocalFile(QString::fromStdString((folder / "missing.md").string()))});
    ASSERT_TRUE(uitest::eventually([&] { return !library_->busy(); }));
    EXPECT_FALSE(library_->errorMessage().isEmpty());
    EXPECT_EQ(library_->notes().size(), count);
}

// In compact width Settings is a tab. Opening it empties the Notes stack back to its list without
// raising the regular width's cover flag.
TEST_F(AppShell, CompactSettingsIsATabAndLeavesTheNotesStackAtItsList) {
    attach(open({"--uitesting"}, data() / "Lib" / "Local"));
    // At least two notes are needed so that one note can be stacked on another.
    ASSERT_GE(library_->notes().size(), 2u);
    auto screen = show(390, 844);
    MobileRootNavigation* nav = navigation(*screen);
    auto* stack = screen->find("notesStack");
    ASSERT_NE(stack, nullptr);

    const QString first = QString::fromStdString(library_->notes()[0].id.string());
    const QString second = QString::fromStdString(library_->notes()[1].id.string());
    ASSERT_TRUE(screen->click(row(library_->notes()[0])));
    // In compact width an opened note goes on the path while the selection stays empty. The stack
    // then holds the list and the note.
    EXPECT_EQ(nav->path(), QStringList{first});
    EXPECT_EQ(nav->selection(), "");
    EXPECT_EQ(stack->property("depth").toInt(), 2);
    EXPECT_EQ(library_->selectedID(), library_->notes()[0].id);
    EXPECT_TRUE(nav->openNote(second));
    // Opening a second note pushes it on top, making a depth of 3.
    EXPECT_EQ(stack->property("depth").toInt(), 3);
    EXPECT_EQ(library_->selectedID(), library_->notes()[1].id);
    screen->saveGrab("AppShell-compact-note");
    // Closing pops only the top note, leaving the first one open.
    nav->closeNote();
    EXPECT_EQ(nav->path(), QStringList{first});
    EXPECT_EQ(stack->property("depth").toInt(), 2);

    nav->openSettings();
    EXPECT_EQ(nav->tab(), MobileRootNavigation::settingsTab);
    EXPECT_TRUE(nav->path().isEmpty());
    // The Settings cover's flag stays down in compact width, because Settings shows as a tab.
    EXPECT_FALSE(nav->showSettings());
    EXPECT_EQ(stack->property("depth").toInt(), 1);
    EXPECT_TRUE(shown(*screen, "settingsStack"));
    screen->saveGrab("AppShell-compact-settings");

    ASSERT_TRUE(screen->click("tab.notes"));
    EXPECT_EQ(nav->tab(), MobileRootNavigation::notesTab);
    EXPECT_TRUE(shown(*screen, "mobile.note-list"));
}

// A filter chosen in Browse applies to the controller, switches to the Notes tab and empties the
// stack, so the list is shown rather than the note that was open.
TEST_F(AppShell, AFilterChosenInTheBrowseTabShowsTheNotesListWithoutTheOpenNote) {
    attach(open({"--uitesting"}, data() / "Lib" / "Local"));
    auto screen = show(390, 844);
    MobileRootNavigation* nav = navigation(*screen);
    ASSERT_TRUE(screen->click(row(library_->notes()[0])));
    ASSERT_EQ(nav->path().size(), 1);
    ASSERT_TRUE(screen->click("tab.browse"));
    ASSERT_EQ(nav->tab(), MobileRootNavigation::browseTab);
    ASSERT_TRUE(screen->click("mobile.sidebar.filter.archive"));
    EXPECT_EQ(library_->filter(), LibraryFilter::archive());
    EXPECT_EQ(nav->tab(), MobileRootNavigation::notesTab);
    EXPECT_TRUE(nav->path().isEmpty());
    // The stack pops with a transition, so its depth is awaited before it is checked.
    ASSERT_TRUE(uitest::eventually([&] { return screen->find("notesStack")->property("depth").toInt() == 1; }));
    EXPECT_EQ(screen->find("notesStack")->property("depth").toInt(), 1);
    EXPECT_TRUE(shown(*screen, "mobile.note-list"));
}

// In regular width, opening a note sets the selection, not the path. It fills the detail column,
// highlights the row and records the note in the workflow's recent list. The workflow is written
// when the scene leaves the active phase.
TEST_F(AppShell, OpeningANoteFillsTheDetailColumnInRegularWidth) {
    attach(open({"--uitesting"}, data() / "Lib" / "Local"));
    auto screen = show(1024, 768);
    MobileRootNavigation* nav = navigation(*screen);
    const Note note = library_->notes()[0];
    const QString id = QString::fromStdString(note.id.string());
    ASSERT_TRUE(screen->click(row(note)));
    EXPECT_EQ(nav->selection(), id);
    EXPECT_TRUE(nav->path().isEmpty());
    // The controller opened it: its selection and the draft the editor shows.
    EXPECT_EQ(library_->selectedID(), note.id);
    // The editor's draft is the note's stored Markdown, which shows the controller actually opened
    // it.
    EXPECT_EQ(library_->draft().toStdString(), note.markdown);
    EXPECT_TRUE(screen->find(row(note))->property("highlighted").toBool());
    EXPECT_TRUE(shown(*screen, "noteScreen"));
    EXPECT_FALSE(shown(*screen, "emptyDetail"));
    // The opening is recorded in the library's workflow.
    const auto recent = nav->workflow()->recent();
    ASSERT_FALSE(recent.empty());
    EXPECT_EQ(recent.front().id, library_->notes()[0].id);
    // Unknown ids are refused.
    EXPECT_FALSE(nav->openNote("not an id"));
    EXPECT_EQ(nav->selection(), id);

    // Leaving the active phase writes the workflow document at once.
    uitest::setScenePhase(scenePhase_, YelkScenePhase::inactive);
    const fs::path document = library_->repository()->root() / LibraryWorkflow::fileName;
    ASSERT_TRUE(fs::exists(document));
    const Data bytes = files::readFile(document);
    // The written document must mention the opened note's id somewhere in its bytes.
    EXPECT_NE(std::string(bytes.begin(), bytes.end()).find(library_->notes()[0].id.string()), std::string::npos);
}

TEST_F(AppShell, AWorkflowDocumentThatCannotBeReadBecomesTheAlert) {
    const fs::path folder = data() / "Lib" / "Local";
    files::createFolders(folder);
    // A workflow document that isn't JSON is written before the library opens. Loading it fails
    // with the workflow's own prefix.
    files::writeAtomically(folder / LibraryWorkflow::fileName, std::string_view("{ not json"));
    attach(open({"--uitesting"}, folder));
    ASSERT_TRUE(library_->hasLibrary());
    auto screen = show(1024, 768);
    EXPECT_TRUE(library_->errorMessage().startsWith(QString::fromUtf8(LibraryWorkflow::loadFailurePrefix)))
        << library_->errorMessage().toStdString();
    // The failure is shown through the ordinary error alert.
    EXPECT_TRUE(alertShown(*screen));
}

// Leaving the active phase locks at once and raises the privacy cover over everything, the error
// alert included. Further non-active phases lock again, and returning to active resumes only after
// the event loop runs.
TEST_F(AppShell, LeavingActiveLocksAtOnceAndCoversEverythingIncludingTheAlert) {
    attach(open({"--uitesting"}, data() / "Lib" / "Local"));
    auto screen = show(1024, 768);
    QCoreApplication::processEvents();
    // calls_ records what the fixture's program saw. At start there is exactly one resume.
    EXPECT_EQ(calls_, std::vector<std::string>{"resume"})
        << "the start task resumes once; the first phase calls nothing";
    calls_.clear();

    library_->setErrorMessage("Sync is paused.");
    QCoreApplication::processEvents();
    QQuickItem* alertMessage = screen->find("errorAlertMessage");
    ASSERT_TRUE(alertMessage->isVisible());

    // Before covering, the OK button's pixel a tenth of the way across differs from the canvas.
    // The later equality therefore shows the cover hides it.
    ASSERT_NE(pixelAt(*screen, screen->find("errorAlertOK"), 0.1), library_->colors().canvas());
    uitest::setScenePhase(scenePhase_, YelkScenePhase::inactive);
    // Locked before the phase change is handled any further.
    EXPECT_EQ(calls_, std::vector<std::string>{"lock"});
    QQuickItem* shield = screen->find("mobile.privacy-shield");
    ASSERT_NE(shield, nullptr);
    EXPECT_TRUE(shield->isVisible());
    EXPECT_EQ(QmlScreen::accessibleName(screen->find("privacyWordmark")), "Yelk private preview");
    // The lock symbol is hidden from accessibility. The cover as a whole carries the description.
    EXPECT_TRUE(QmlScreen::accessibleIgnored(screen->find("privacyLock")));
    EXPECT_EQ(QmlScreen::accessibleName(screen->find("sceneCover")), "Yelk is locked while in the background");
    EXPECT_EQ(screen->text("privacyWordmark"), "yelk");
    // Nothing of the content is left to see or read out, the alert's text included.
    EXPECT_FALSE(screen->find("rootView")->isVisible());
    EXPECT_FALSE(alertMessage->isVisible());
    // Both the alert button and the note list column sample as plain canvas, so nothing of either
    // shows through.
    EXPECT_EQ(pixelAt(*screen, screen->find("errorAlertOK"), 0.1), library_->colors().canvas());
    EXPECT_EQ(pixelAt(*screen, screen->find("noteListColumn")), library_->colors().canvas());
    screen->saveGrab("AppShell-covered-over-alert");

    uitest::setScenePhase(scenePhase_, YelkScenePhase::background);
    uitest::setScenePhase(scenePhase_, YelkScenePhase::inactive);
    // Every non-active phase locks again, giving three locks in all.
    EXPECT_EQ(calls_, (std::vector<std::string>{"lock", "lock", "lock"}));
    uitest::setScenePhase(scenePhase_, YelkScenePhase::active);
    // Returning to active schedules the resume on the event loop instead of calling it during the
    // phase change.
    EXPECT_EQ(calls_.size(), 3u) << "resuming waits for the event loop";
    QCoreApplication::processEvents();
    EXPECT_EQ(calls_, (std::vector<std::string>{"lock", "lock", "lock", "resume"}));

    // Back in front: the content and the alert come back as they were.
    EXPECT_FALSE(shield->isVisible());
    EXPECT_TRUE(screen->find("rootView")->isVisible());
    EXPECT_TRUE(alertMessage->isVisible());
    // Covering leaves the error message as it was, so the alert returns with the same text.
    EXPECT_EQ(library_->errorMessage(), "Sync is paused.");
    screen->saveGrab("AppShell-uncovered");
}

// An open Settings cover is hidden, not closed, by the privacy cover. It returns with its flag
// still raised when the scene is active again.
TEST_F(AppShell, TheSettingsCoverStaysOpenUnderThePrivacyCover) {
    attach(open({"--uitesting"}, data() / "Lib" / "Local"));
    auto screen = show(1024, 768);
    ASSERT_TRUE(screen->click("mobile.settings"));
    ASSERT_TRUE(uitest::eventually([&] { return shown(*screen, "mobile.settings.title"); }));
    uitest::setScenePhase(scenePhase_, YelkScenePhase::background);
    EXPECT_FALSE(shown(*screen, "mobile.settings.title"));
    EXPECT_TRUE(shown(*screen, "privacyWordmark"));
    // The Done button's point samples as canvas, so the privacy cover lies over the Settings
    // cover.
    EXPECT_EQ(pixelAt(*screen, screen->find("mobile.settings.done")), library_->colors().canvas());
    uitest::setScenePhase(scenePhase_, YelkScenePhase::active);
    EXPECT_TRUE(shown(*screen, "mobile.settings.title"));
    EXPECT_TRUE(navigation(*screen)->showSettings());
}

// The theme follows the system scheme only while the appearance says so. It switches between the
// light and dark choices as either choice or the scheme changes. Once following stops, the theme
// stays at the last one applied.
TEST_F(AppShell, TheControllersThemeFollowsTheSystemOnlyWhileAskedTo) {
    appearance_.setLightTheme(YelkTheme::coastalMist);
    appearance_.setDarkTheme(YelkTheme::midnight);
    system_.set(YelkColorScheme::dark);
    attach(open({"--uitesting"}, data() / "Lib" / "Local"));
    // Set directly, while not following, the theme is exactly what was set.
    library_->setTheme(YelkTheme::roseClay);
    EXPECT_EQ(app_->theme(), YelkTheme::roseClay);

    // Turning following on with a dark system applies the dark choice at once.
    appearance_.setFollowsSystem(true);
    EXPECT_EQ(library_->theme(), YelkTheme::midnight);
    EXPECT_EQ(app_->theme(), YelkTheme::midnight);
    appearance_.setDarkTheme(YelkTheme::forestDark);
    EXPECT_EQ(library_->theme(), YelkTheme::forestDark);
    system_.set(YelkColorScheme::light);
    // With the system now light, the light choice applies.
    EXPECT_EQ(library_->theme(), YelkTheme::coastalMist);

    appearance_.setFollowsSystem(false);
    appearance_.setLightTheme(YelkTheme::paperWhite);
    system_.set(YelkColorScheme::dark);
    // Following has stopped, so neither the new light choice nor the dark system changes the theme
    // from coastalMist.
    EXPECT_EQ(library_->theme(), YelkTheme::coastalMist);
    // The app's colours are derived from the theme in effect.
    EXPECT_EQ(app_->colors().canvas(), YelkColors(YelkTheme::coastalMist).canvas());
}

// A watched session lock locks in any phase. Together with the background phase, two session locks
// give three lock calls.
TEST_F(AppShell, ASessionLockLocksWhateverThePhase) {
    attach(open({"--uitesting"}, data() / "Lib" / "Local"));
    YelkSessionLock lock;
    app_->watchSessionLock(lock);
    // The start's resume is processed and then cleared, so only the locks remain to count.
    QCoreApplication::processEvents();
    calls_.clear();
    lock.lock();
    uitest::setScenePhase(scenePhase_, YelkScenePhase::background);
    lock.lock();
    EXPECT_EQ(calls_, (std::vector<std::string>{"lock", "lock", "lock"}));
}

TEST_F(AppShell, TheProgramsLockingSavesTheOpenDraftSynchronously) {
    library_ = open({"--uitesting"}, data() / "Lib" / "Local");
    // The app is built and attached by hand here, with standard preferences, instead of through
    // makeApp.
    app_ = std::make_unique<YelkMobileApp>(YelkPreferences::standard(), appearance_, system_, scenePhase_, "1");
    app_->attach(*library_, YelkMobileApp::servicesOf(*library_));
    const Note note = add(*library_, "# Plan\n\nfirst");
    // The note is opened with unsaved edits, so the controller is dirty before the phase change.
    MobileLibraryProbe::openWithEdits(*library_, note, "# Plan\n\nsecond");
    // No events are processed after the phase change. The save must therefore happen inside it,
    // leaving nothing dirty and the repository holding the edit.
    uitest::setScenePhase(scenePhase_, YelkScenePhase::inactive);
    EXPECT_FALSE(library_->dirty());
    EXPECT_EQ(library_->repository()->note(note.id)->markdown, "# Plan\n\nsecond");
}

// With the protected note open and edited, leaving active saves the edit under its key, drops the
// key, locks the library and empties the draft. The selection stays on the note.
TEST_F(AppShell, LeavingActiveLocksTheOpenProtectedNote) {
    const Note secret = attachWithSecret();
    auto screen = show(1024, 768);
    ASSERT_TRUE(screen->click(row(secret)));
    // The note is readable because its key was placed in the unlock session by attachWithSecret.
    ASSERT_EQ(library_->draft(), "# Secret\n\nbody");
    library_->edit("# Secret\n\nbody, edited");

    uitest::setScenePhase(scenePhase_, YelkScenePhase::inactive);
    // Locked at once: the edit saved under the key, the key gone, the text off screen.
    EXPECT_EQ(MobileLibraryProbe::sessionCount(*library_), 0u);
    EXPECT_TRUE(library_->isLocked());
    EXPECT_EQ(library_->draft(), "");
    // storedText reads the protected note back with the fixture's help and finds the edit saved
    // before the key went away.
    EXPECT_EQ(storedText(*library_, secret.id), "# Secret\n\nbody, edited");
    EXPECT_EQ(navigation(*screen)->selection(), QString::fromStdString(secret.id.string()));
}

// The scene phase follows a real window and session lock. Losing focus to another window leaves
// the note readable. Minimizing or locking the session covers the window and locks the note, and
// restoring or unlocking uncovers it.
TEST_F(AppShell, OnlyPuttingTheWindowAwayOrLockingTheSessionCoversItAndLocksTheNote) {
    const Note secret = attachWithSecret();
    YelkSessionLock session;
    app_->watchSessionLock(session);
    auto screen = show(1024, 768);
    QQuickWindow* window = screen->window();
    // The phase now follows the window's state and the session. Removing the override means the
    // test no longer sets the phase itself.
    scenePhase_.follow(*window, session);
    scenePhase_.setOverride(std::nullopt);
    ASSERT_TRUE(scenePhase_.isActive());
    ASSERT_TRUE(screen->click(row(secret)));
    ASSERT_EQ(library_->draft(), "# Secret\n\nbody");
    QQuickItem* shield = screen->find("mobile.privacy-shield");
    ASSERT_NE(shield, nullptr);
    // Readable means no cover, the root view visible and the protected note's text in the draft.
    const auto readable = [&] {
        return !shield->isVisible() && !screen->find("sceneCover")->isVisible() &&
               screen->find("rootView")->isVisible() && library_->draft() == "# Secret\n\nbody";
    };
    // Covered means the shield and scene cover are shown, the root view is hidden, the library is
    // locked and no key is left in the session.
    const auto covered = [&] {
        return shield->isVisible() && screen->find("sceneCover")->isVisible() &&
               !screen->find("rootView")->isVisible() && library_->isLocked() &&
               MobileLibraryProbe::sessionCount(*library_) == 0;
    };

    // Reading beside another program: the note stays open and uncovered.
    QQuickWindow other;
    other.resize(200, 200);
    other.show();
    other.requestActivate();
    // Another window taking focus makes this one inactive without minimizing it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    ASSERT_FALSE(window->isActive());
    QCoreApplication::processEvents();
    // Losing focus alone must not cover or lock.
    EXPECT_TRUE(readable());
    screen->saveGrab("AppShell-beside-another-window");
    other.hide();

    // Minimized: covered and locked; restored: uncovered, the note waits for its password.
    window->showMinimized();
    // Minimizing covers and locks at once.
    EXPECT_TRUE(covered());
    screen->saveGrab("AppShell-minimized");
    window->showNormal();
    QCoreApplication::processEvents();
    EXPECT_FALSE(shield->isVisible());
    EXPECT_TRUE(screen->find("rootView")->isVisible());
    // Restoring removes the cover, but the note stays locked until a password unlocks it.
    EXPECT_TRUE(library_->isLocked());

    // The session locking covers and locks as well, until it unlocks.
    bool unlocked = false;
    // The unlock completes through a callback. A null exception pointer means success.
    library_->unlock(password, false, [&](std::exception_ptr error) { unlocked = !error; });
    // The wait is long because the unlock's callback is only polled for.
    ASSERT_TRUE(QTest::qWaitFor([&] { return unlocked; }, 60'000));
    ASSERT_TRUE(readable());
    session.lock();
    // The session's lock alone must cover and lock, with the window still in front.
    EXPECT_TRUE(covered());
    session.unlock();
    QCoreApplication::processEvents();
    EXPECT_FALSE(shield->isVisible());
    EXPECT_TRUE(screen->find("rootView")->isVisible());
}

// A shared item staged before the app starts is imported at start. One staged while in the
// background waits until the scene is active again, then arrives with the inbox tag and leaves the
// inbox empty.
TEST_F(AppShell, ComingBackImportsAWaitingSharedItem) {
    // The app group name is set before opening, and the inbox below is created under that same
    // group folder name.
    info_ = json::Json{{"YelkAppGroup", "group.test"}};
    library_ = open({"--uitesting"}, data() / "Lib" / "Local");
    // This is switched off before the app is created and attached.
    MobileLibraryProbe::setTesting(*library_, false);
    const CaptureInbox inbox(data() / "groups" / "group.test");
    // Staged before the app exists, so only its start can import it.
    const auto early = inbox.stage("Shared before the start", {}, "Local");
    app_ = std::make_unique<YelkMobileApp>(YelkPreferences::standard(), appearance_, system_, scenePhase_, "1");
    app_->attach(*library_, YelkMobileApp::servicesOf(*library_));
    auto screen = show(390, 844);
    settleWorkers();
    // The start imports what waited before it.
    EXPECT_TRUE(library_->repository()->note(early.id).has_value());

    uitest::setScenePhase(scenePhase_, YelkScenePhase::background);
    // Staged while the scene is in the background.
    const auto late = inbox.stage("Shared while away", {}, "Local");
    // The workers are settled so that an import, if one ran, would already be visible.
    settleWorkers();
    EXPECT_FALSE(library_->repository()->note(late.id).has_value()) << "nothing imports in the background";
    uitest::setScenePhase(scenePhase_, YelkScenePhase::active);
    QCoreApplication::processEvents();
    settleWorkers();
    const auto note = library_->repository()->note(late.id);
    ASSERT_TRUE(note.has_value());
    // An imported shared item is tagged inbox.
    EXPECT_EQ(note->tags, std::vector<std::string>{"inbox"});
    // Imported items are removed from the inbox.
    EXPECT_TRUE(inbox.inspect().captures.empty());
    // The list shows it.
    ASSERT_TRUE(uitest::eventually([&] { return shown(*screen, row(*note)); }));
}

// When saving meets a newer version saved elsewhere, the controller selects a conflict copy. The
// navigation follows it once, putting the copy where the open note was in either layout.
TEST_F(AppShell, AConflictCopyTakesTheOpenNotesPlace) {
    struct Case {
        double width;
        bool regular;
    };
    for (const Case& test : {Case{1024, true}, Case{390, false}}) {
        SCOPED_TRACE(test.width);
        const auto library = openEmpty();
        const Note other = add(*library, "# Other");
        const Note note = add(*library, "# Plan\n\nbase");
        // A navigation with no window is driven by width alone: 1024 is regular, 390 is compact.
        MobileRootNavigation navigation(YelkPreferences::standard());
        navigation.setLibrary(library.get());
        navigation.setWindowWidth(test.width);
        ASSERT_TRUE(navigation.openNote(QString::fromStdString(other.id.string())));
        // In compact width the two opens build the path [other, note]. In regular width the
        // selection is note.
        ASSERT_TRUE(navigation.openNote(QString::fromStdString(note.id.string())));
        library->edit("# Plan\n\nmine");
        Note theirs = note;
        theirs.markdown = "# Plan\n\ntheirs";
        // A different version is saved straight to the repository, so flushing the local edit
        // conflicts with it.
        library->repository()->save(theirs, true);

        ASSERT_TRUE(library->flush());
        ASSERT_TRUE(library->selectedID().has_value());
        const QString copy = QString::fromStdString(library->selectedID()->string());
        // The selection is now the conflict copy, with an id different from the original note's.
        ASSERT_NE(copy, QString::fromStdString(note.id.string()));
        // Followed once and forgotten.
        EXPECT_FALSE(library->pendingRedirect().has_value());
        if (test.regular) {
            EXPECT_EQ(navigation.selection(), copy);
            EXPECT_TRUE(navigation.path().isEmpty());
        } else {
            EXPECT_EQ(navigation.selection(), "");
            // The copy replaces the note on top of the stack. The note below it stays.
            EXPECT_EQ(navigation.path(), (QStringList{QString::fromStdString(other.id.string()), copy}));
        }
    }
}

// Reported column widths are stored only inside each column's range, and only in regular width.
// Anything else is ignored, and the last stored value stays.
TEST_F(AppShell, ColumnWidthsAreRememberedOnlyWithinTheirRanges) {
    struct Case {
        double width;
        bool regular;
        double sidebar, list;  // what is remembered afterwards
    };
    // Each report goes to both columns.
    const Case cases[] = {
        {0, true, 250, 330},        {209.5, true, 250, 330},   {210, true, 210, 330},
        {280, true, 280, 280},      {330, true, 330, 330},     {330.5, true, 330, 330.5},
        {430, true, 330, 430},      {431, true, 330, 430},     {300, false, 330, 430},
        {260, true, 260, 430},
    };
    {
        // The block ends this navigation before the next one is made. Both read and write the same
        // standard preferences.
        MobileRootNavigation navigation(YelkPreferences::standard());
        for (const Case& test : cases) {
            SCOPED_TRACE(test.width);
            // Only the regular width stores reports. The compact case's 300 would fit both ranges
            // but changes nothing.
            navigation.setWindowWidth(test.regular ? 1024 : 390);
            navigation.reportSidebarWidth(test.width);
            navigation.reportListWidth(test.width);
            EXPECT_EQ(navigation.sidebarWidth(), test.sidebar);
            EXPECT_EQ(navigation.listWidth(), test.list);
        }
    }
    // The next start begins at the last widths within range, in the window too.
    MobileRootNavigation restarted(YelkPreferences::standard());
    EXPECT_EQ(restarted.sidebarWidth(), 260);
    EXPECT_EQ(restarted.listWidth(), 430);
    attach(open({"--uitesting"}, data() / "Lib" / "Local"));
    auto screen = show(1024, 768);
    // The window's columns start at the stored widths.
    EXPECT_EQ(screen->find("sidebarColumn")->width(), 260);
    EXPECT_EQ(screen->find("noteListColumn")->width(), 430);
    screen->saveGrab("AppShell-remembered-widths");
    // A compact window never stores what its columns report.
    screen->window()->resize(390, 844);
    QCoreApplication::processEvents();
    // After narrowing to compact width, the stored values are still 260 and 430.
    EXPECT_EQ(YelkPreferences::standard().value("iPadSidebarWidth").toDouble(), 260);
    EXPECT_EQ(YelkPreferences::standard().value("iPadListWidth").toDouble(), 430);
}

// Remembered column widths give way to the note column's minimum in narrow windows, without
// changing what is remembered. The three columns and two dividers must always span the window
// exactly, and the Format button must stay inside the note column.
TEST_F(AppShell, TheNoteColumnKeepsItsMinimumBesideRememberedWidthsAndTheColumnsFillTheWindow) {
    attach(open({"--uitesting"}, data() / "Lib" / "Local"));
    const QString id = QString::fromStdString(library_->notes()[0].id.string());
    struct Case {
        int width;
        double rememberedSidebar, rememberedList;
        double sidebar, list;  // what the columns get
        YelkTheme::Case theme;
        const char* grab;  // nullptr: none
    };
    // At 700 both remembered pairs are cut to 210 and 280. At 800 the pair 250 and 330 fits, while
    // 330 and 430 is cut to 254 and 336. At 1280 both pairs are used as remembered.
    const Case cases[] = {
        {700, 250, 330, 210, 280, YelkTheme::warmLight, "AppShell-narrow-700-light"},
        {700, 330, 430, 210, 280, YelkTheme::forestDark, "AppShell-narrow-700-dark"},
        {800, 250, 330, 250, 330, YelkTheme::forestDark, "AppShell-narrow-800-dark"},
        {800, 330, 430, 254, 336, YelkTheme::coastalMist, "AppShell-narrow-800-light"},
        {1280, 250, 330, 250, 330, YelkTheme::warmLight, nullptr},
        {1280, 330, 430, 330, 430, YelkTheme::warmLight, nullptr},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.width);
        SCOPED_TRACE(test.rememberedList);
        // The remembered widths are written before the window is shown, so it starts from them.
        YelkPreferences::standard().setValue("iPadSidebarWidth", test.rememberedSidebar);
        YelkPreferences::standard().setValue("iPadListWidth", test.rememberedList);
        // The theme changes per case only so that the saved grabs show both light and dark
        // layouts.
        library_->setTheme(test.theme);
        auto screen = show(test.width, 700);
        ASSERT_TRUE(navigation(*screen)->openNote(id));
        ASSERT_TRUE(eventually([&] { return shown(*screen, "noteScreen"); }));
        QQuickItem* sidebar = screen->find("sidebarColumn");
        QQuickItem* list = screen->find("noteListColumn");
        QQuickItem* note = screen->find("detailColumn");
        ASSERT_TRUE(sidebar && list && note);
        EXPECT_EQ(sidebar->width(), test.sidebar);
        EXPECT_EQ(list->width(), test.list);
        EXPECT_GE(note->width(), MobileRootNavigation::noteMinimum);
        // Side by side, a divider between each two, up to the window's edge.
        const double divider = MobileRootNavigation::divider;
        EXPECT_EQ(sidebar->x(), 0);
        // Each column starts one divider after the previous column's right edge.
        EXPECT_EQ(list->x(), sidebar->x() + sidebar->width() + divider);
        EXPECT_EQ(note->x(), list->x() + list->width() + divider);
        // The note column's right edge is the window's edge, so there is no gap and no overflow.
        EXPECT_EQ(note->x() + note->width(), test.width);
        // The formatting bar's "Format" stays whole inside the note column.
        ASSERT_TRUE(eventually([&] { return shown(*screen, "mobile.format.show"); }));
        QQuickItem* format = screen->find("mobile.format.show");
        const QRectF formatArea = format->mapRectToScene(format->boundingRect());
        // The Format button's scene rectangle must lie within the note column's left edge and the
        // window's right edge.
        EXPECT_GE(formatArea.left(), note->x());
        EXPECT_LE(formatArea.right(), test.width);
        if (test.grab) screen->saveGrab(test.grab);
        // Giving way to the window is not the user's choice: the remembered widths stay.
        EXPECT_EQ(YelkPreferences::standard().value("iPadSidebarWidth").toDouble(), test.rememberedSidebar);
        EXPECT_EQ(YelkPreferences::standard().value("iPadListWidth").toDouble(), test.rememberedList);
    }
}

// Dragging either divider 300 to the right stops where the note column would drop below its
// minimum. The columns still reach exactly to the window's edge.
TEST_F(AppShell, DraggingADividerStopsAtTheNoteColumnsMinimum) {
    attach(open({"--uitesting"}, data() / "Lib" / "Local"));
    auto screen = show(800, 700);
    QQuickItem* list = screen->find("noteListColumn");
    QQuickItem* note = screen->find("detailColumn");
    ASSERT_TRUE(list && note);
    // Each divider dragged far to the right, the sidebar's first.
    for (QQuickItem* column : {screen->find("sidebarColumn"), list}) {
        // The drag starts at the column's right edge, halfway down, where its divider is.
        const QPointF edge = column->mapToScene(QPointF(column->width(), column->height() / 2));
        const QPoint from(int(edge.x()), int(edge.y()));
        QTest::mousePress(screen->window(), Qt::LeftButton, {}, from);
        // The pointer moves in ten steps of 30, so the drag sees a moving pointer rather than a
        // single jump.
        for (int step = 1; step <= 10; ++step) QTest::mouseMove(screen->window(), from + QPoint(step * 30, 0));
        QTest::mouseRelease(screen->window(), Qt::LeftButton, {}, from + QPoint(300, 0));
        QCoreApplication::processEvents();
        EXPECT_GE(note->width(), MobileRootNavigation::noteMinimum);
        EXPECT_EQ(note->x() + note->width(), 800);
    }
    // The list's x moves past 251 only if the sidebar's divider drag actually widened the sidebar.
    EXPECT_GT(list->x(), 251) << "the drag moved nothing";
}

// Crossing the width threshold both ways keeps the open note. It moves from the selection onto the
// Notes stack and back, and the sidebar returns at its default 250.
TEST_F(AppShell, ResizingAcrossTheThresholdKeepsTheNavigationState) {
    attach(open({"--uitesting"}, data() / "Lib" / "Local"));
    auto screen = show(1024, 768);
    MobileRootNavigation* nav = navigation(*screen);
    const QString id = QString::fromStdString(library_->notes()[0].id.string());
    ASSERT_TRUE(nav->openNote(id));
    screen->window()->resize(600, 800);
    QCoreApplication::processEvents();
    EXPECT_FALSE(nav->regular());
    EXPECT_TRUE(shown(*screen, "tabBar"));
    EXPECT_EQ(nav->selection(), id);
    // Narrowing keeps the selection and also puts the note on the path, with the Notes tab shown.
    EXPECT_EQ(nav->path(), QStringList{id}) << "the open note stays open, on the Notes stack";
    EXPECT_EQ(nav->tab(), MobileRootNavigation::notesTab);
    screen->window()->resize(1024, 768);
    QCoreApplication::processEvents();
    EXPECT_TRUE(shown(*screen, "noteScreen"));
    EXPECT_EQ(nav->selection(), id);
    EXPECT_EQ(screen->find("sidebarColumn")->width(), 250);
}

// The open note is handed from one layout to the other, however the window
// is narrowed or widened: the note on top of the Notes stack goes beside the
// list, the note beside the list goes on the stack (the notes below it stay
// when it is the stack's top already), and no open note stays none.
TEST_F(AppShell, ALayoutChangeHandsTheOpenNoteOver) {
    attach(open({"--uitesting"}, data() / "Lib" / "Local"));
    const QString a = QString::fromStdString(library_->notes()[0].id.string());
    const QString b = QString::fromStdString(library_->notes()[1].id.string());
    auto screen = show(1024, 768);
    MobileRootNavigation* nav = navigation(*screen);
    // Resizes and lets the layout react before the next check.
    const auto resize = [&](int width) {
        screen->window()->resize(width, 768);
        QCoreApplication::processEvents();
    };

    // Nothing open: nothing opens.
    resize(500);
    EXPECT_TRUE(nav->path().isEmpty());
    resize(1024);
    EXPECT_EQ(nav->selection(), "");

    // A stack of two in compact width: its top goes beside the list, and back
    // it finds the stack as it was.
    resize(500);
    ASSERT_TRUE(nav->openNote(a));
    ASSERT_TRUE(nav->openNote(b));
    // Being on the Settings tab does not stop the stack's top note from being handed over.
    nav->setTab(MobileRootNavigation::settingsTab);
    resize(1024);
    // Widening puts the top of the stack, b, beside the list.
    EXPECT_EQ(nav->selection(), b);
    resize(500);
    // Narrowing again finds the stack [a, b] unchanged and the Notes tab shown.
    EXPECT_EQ(nav->path(), (QStringList{a, b}));
    EXPECT_EQ(nav->tab(), MobileRootNavigation::notesTab);

    // Another note opened beside the list replaces the stack.
    resize(1024);
    // Opening a different note in regular width, then narrowing, leaves the stack holding only
    // that note.
    ASSERT_TRUE(nav->openNote(a));
    resize(500);
    EXPECT_EQ(nav->path(), QStringList{a});

    // The stack's list shown (its note closed): no note beside the list either.
    nav->closeNote();
    resize(1024);
    EXPECT_EQ(nav->selection(), "");
    EXPECT_TRUE(shown(*screen, "emptyDetail"));
}

// With a note open and its text holding the keyboard, the window narrowed
// below the three columns and widened again: the note shows each time, its
// text keeps the keyboard, and the words typed right after each change reach it.
TEST_F(AppShell, TheOpenNoteKeepsTheKeyboardAcrossTheLayouts) {
    // From both a regular and a compact start, the window is resized across the threshold three
    // times. Each time the editor must keep focus and the caret must stay at the end of the draft.
    // Words typed right after each change must land in the draft.
    attach(open({"--uitesting"}, data() / "Lib" / "Local"));
    const Note note = library_->notes()[0];
    const QString id = QString::fromStdString(note.id.string());
    for (const int start : {1024, 420}) {
        SCOPED_TRACE(start);
        auto screen = show(start, 800);
        MobileRootNavigation* nav = navigation(*screen);
        ASSERT_TRUE(nav->openNote(id));
        ASSERT_TRUE(eventually([&] { return shown(*screen, "mobile.note.editor"); }));
        screen->find("mobile.note.editor")->forceActiveFocus();
        // Ctrl+End puts the caret at the end, so the caret position can be compared with the
        // draft's length.
        QTest::keyClick(screen->window(), Qt::Key_End, Qt::ControlModifier);
        const QString before = library_->draft();
        QString typed;
        int step = 0;
        // From 1024 the widths go 420, 1024, 420. From 420 they go 1024, 420, 1024.
        for (const int width : {start == 1024 ? 420 : 1024, start, start == 1024 ? 420 : 1024}) {
            SCOPED_TRACE(width);
            screen->window()->resize(width, 800);
            // A width of 700 or more is regular, matching the threshold checked in the first test.
            ASSERT_TRUE(eventually([&] { return nav->regular() == (width >= 700); }));
            // The note's screen is built anew, and opens its note after a turn,
            // with the caret where it was.
            ASSERT_TRUE(eventually([&] {
                QQuickItem* focused = screen->window()->activeFocusItem();
                return focused != nullptr && focused->objectName() == "mobile.note.editor" && focused->isVisible();
            })) << "the note's text lost the keyboard";
            ASSERT_TRUE(eventually([&] {
                // The caret is back at the end: its position equals the draft's length.
                return screen->window()->activeFocusItem()->property("cursorPosition").toInt() == library_->draft().size();
            })) << "the caret moved";
            EXPECT_TRUE(shown(*screen, "noteScreen"));
            EXPECT_EQ(screen->text("mobile.note.title"), QString::fromStdString(note.title));
            EXPECT_EQ(nav->regular() ? nav->selection() : nav->path().value(nav->path().size() - 1), id);
            const QString word = QStringLiteral(" word%1").arg(++step);
            // The words are plain ASCII, so each QChar is sent as a Latin-1 key click.
            for (const QChar c : word) QTest::keyClick(screen->window(), c.toLatin1());
            typed += word;
            // The draft must be the starting text plus every word typed so far, in order.
            EXPECT_EQ(library_->draft().toStdString(), (before + typed).toStdString()) << "the words went elsewhere";
            screen->saveGrab(QStringLiteral("AppShell-layout-change-from-%1-step-%2").arg(start).arg(step));
        }
    }
}

// The navigation clears its selection and stack only when the controller's selection goes away. A
// signal while a note is still selected changes nothing.
TEST_F(AppShell, TheControllerDroppingItsSelectionEmptiesTheDetailAndTheNotesStack) {
    const auto library = open({"--uitesting"}, data() / "Lib" / "Local");
    const Note note = library->notes()[0];
    const QString id = QString::fromStdString(note.id.string());
    MobileRootNavigation navigation(YelkPreferences::standard());
    navigation.setLibrary(library.get());
    navigation.setWindowWidth(1024);
    ASSERT_TRUE(navigation.openNote(id));
    // Narrowed, the window shows the note on the Notes stack.
    navigation.setWindowWidth(390);
    ASSERT_EQ(navigation.selection(), id);
    ASSERT_EQ(navigation.path(), QStringList{id});

    // A selection that changes to another note leaves both alone.
    MobileLibraryProbe::openWithEdits(*library, note, "edited");
    // The signal is emitted by hand so that the navigation handles it at once. The controller
    // still has a selection, so both stay.
    emit library->selectedIDChanged();
    EXPECT_EQ(navigation.selection(), id);
    EXPECT_EQ(navigation.path(), QStringList{id});

    // One that goes away (a restore, the note deleted elsewhere) clears them.
    MobileLibraryProbe::dropSelection(*library);
    emit library->selectedIDChanged();
    EXPECT_EQ(navigation.selection(), "");
    EXPECT_TRUE(navigation.path().isEmpty());
}

// Applying a saved search sets the controller's filter and query together. It then shows the Notes
// tab with an empty stack, whichever tab was showing before.
TEST_F(AppShell, ApplyingASavedSearchShowsItsNotesOnTheNotesTab) {
    const auto library = openEmpty();
    const Note plan = add(*library, "# Plan the garden\n\n#home/garden");
    add(*library, "# Garden party\n\n#friends");
    add(*library, "# Plan the trip\n\n#travel");
    // Notes added directly appear in the controller's list only after a refresh.
    library->refresh();
    MobileRootNavigation navigation(YelkPreferences::standard());
    navigation.setLibrary(library.get());
    navigation.setWindowWidth(390);
    ASSERT_TRUE(navigation.openNote(QString::fromStdString(plan.id.string())));
    navigation.setTab(MobileRootNavigation::browseTab);

    // Only "Plan the garden" both matches "plan" and carries a tag under home (#home/garden). The
    // other plan note is tagged travel, and the garden party is tagged friends.
    navigation.applySavedSearch(SavedSearch{Uuid::random(), "Garden plans", "plan", LibraryFilter::tag("home")});
    EXPECT_EQ(library->filter(), LibraryFilter::tag("home"));
    EXPECT_EQ(library->query(), "plan");
    ASSERT_EQ(library->notes().size(), 1u);
    EXPECT_EQ(library->notes()[0].id, plan.id);
    EXPECT_TRUE(navigation.path().isEmpty());
    EXPECT_EQ(navigation.tab(), MobileRootNavigation::notesTab);
}

// A stand-in for logind's manager on a bus of the test's own; it answers from
// a thread of its own, so the blocking session look-up gets through.
class FakeLogind : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    // This path is both the session the manager reports and the path the tests send session
    // signals on. Signals from any other session path are expected to be ignored.
    static constexpr const char* sessionPath = "/org/freedesktop/login1/session/_37";

public slots:
    // Answers every process id with the same session path.
    QDBusObjectPath GetSessionByPID(uint) { return QDBusObjectPath(QString::fromLatin1(sessionPath)); }
};

// Runs a private D-Bus daemon with the manager object registered on it. Each test's lock connects
// to that bus and receives signals sent through it.
class SessionLockBus : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp skips the test body too, so the tests run only where dbus-daemon can
        // start.
        if (!bus_.start()) GTEST_SKIP() << "dbus-daemon is not installed";
        bus_.serve(logind_, "/org/freedesktop/login1", "org.freedesktop.login1");
    }
    void TearDown() override { bus_.stop(); }
    void send(const QDBusMessage& signal) { bus_.send(signal); }

    // Declared before bus_, so it is destroyed after the bus that serves it.
    FakeLogind logind_;
    uitest::PrivateBus bus_;
};

TEST_F(SessionLockBus, TheSessionLockingAndTheScreenSaverTurningOnLock) {
    YelkSessionLock lock;
    const auto bus = bus_.appBus();
    // The same connection is passed for both of listen's parameters.
    lock.listen(bus, bus);
    QSignalSpy notices(&lock, &YelkSessionLock::willBecomeUnavailable);

    // A Lock signal on this process's own session path gives one notice.
    send(QDBusMessage::createSignal(FakeLogind::sessionPath, "org.freedesktop.login1.Session", "Lock"));
    ASSERT_TRUE(notices.wait(5000));
    EXPECT_EQ(notices.size(), 1);

    // Builds the screen saver's ActiveChanged signal carrying a single boolean.
    auto screenSaver = [](bool active) {
        auto signal =
            QDBusMessage::createSignal("/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", "ActiveChanged");
        signal << active;
        return signal;
    };
    // The screen saver turning on is a second, separate notice.
    send(screenSaver(true));
    ASSERT_TRUE(notices.wait(5000));
    EXPECT_EQ(notices.size(), 2);

    // The screen saver going away and other sessions locking leave the notes alone.
    send(screenSaver(false));
    send(QDBusMessage::createSignal("/org/freedesktop/login1/session/_99", "org.freedesktop.login1.Session", "Lock"));
    // Half a second with no notice is taken as none coming, after the screen saver turning off and
    // another session locking.
    EXPECT_FALSE(notices.wait(500));
    EXPECT_EQ(notices.size(), 2);
}

TEST_F(SessionLockBus, TheSessionCountsAsLockedUntilLogindOrTheScreenSaverSaySoNoLonger) {
    YelkSessionLock lock;
    const auto bus = bus_.appBus();
    lock.listen(bus, bus);
    QSignalSpy changes(&lock, &YelkSessionLock::lockedChanged);
    const auto session = [](const char* path, const char* member) {
        return QDBusMessage::createSignal(path, "org.freedesktop.login1.Session", member);
    };
    auto screenSaver = [](bool active) {
        auto signal =
            QDBusMessage::createSignal("/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", "ActiveChanged");
        signal << active;
        return signal;
    };
    // Each step sends one signal and expects one lockedChanged, after which the locked state must
    // be as given. Either source can lock the session, and each clears what it set.
    const std::tuple<const char*, QDBusMessage, bool> steps[] = {
        {"logind locks", session(FakeLogind::sessionPath, "Lock"), true},
        {"logind unlocks", session(FakeLogind::sessionPath, "Unlock"), false},
        {"the screen saver turns on", screenSaver(true), true},
        {"the screen saver goes away", screenSaver(false), false},
        {"logind locks once more", session(FakeLogind::sessionPath, "Lock"), true},
    };
    for (const auto& [name, signal, locked] : steps) {
        SCOPED_TRACE(name);
        send(signal);
        ASSERT_TRUE(changes.wait(5000));
        EXPECT_EQ(lock.isLocked(), locked);
    }
    // Another session unlocking leaves this one locked.
    send(session("/org/freedesktop/login1/session/_99", "Unlock"));
    EXPECT_FALSE(changes.wait(500));
    EXPECT_TRUE(lock.isLocked());
}

TEST(PrivacyShield, WordmarkIsBlackOnlyOverLightCanvases) {
    const std::pair<QColor, QColor> cases[] = {
        {QColor(Qt::white), QColor(Qt::black)},
        {QColor(Qt::black), QColor(Qt::white)},
        {QColor::fromRgbF(0.6f, 0.6f, 0.6f), QColor(Qt::white)},  // exactly 0.6 is not light
        {QColor::fromRgbF(0.61f, 0.61f, 0.61f), QColor(Qt::black)},
        {QColor(0, 255, 0), QColor(Qt::black)},  // green alone is 0.7152
        {QColor(255, 0, 0), QColor(Qt::white)},
        {QColor(), QColor(Qt::white)},  // a colour without components counts as dark
    };
    // The foreground is chosen from the canvas alone. Black is used only when the canvas counts as
    // light. Pure red gives white, while pure green gives black.
    for (const auto& [canvas, expected] : cases) {
        SCOPED_TRACE(canvas.name().toStdString());
        EXPECT_EQ(YelkPrivacyShield::foregroundFor(canvas), expected);
    }
    YelkPrivacyShield shield;
    // A translucent white given as the shield's colour comes back as fully opaque white.
    shield.setColor(QColor(255, 255, 255, 40));
    EXPECT_EQ(shield.background(), QColor(Qt::white)) << "the cover is always opaque";
    // The lock tint is drawn at 0.65 alpha.
    EXPECT_NEAR(shield.lockTint().alphaF(), 0.65, 1e-4);
}

TEST(PrivacyShield, ComesDownOnlyWhenTheSceneAndTheContentAreBothActive) {
    YelkScenePhase phase;
    uitest::setScenePhase(phase, YelkScenePhase::active);
    YelkPrivacyShield shield;
    // Without a scene phase the shield never shows.
    EXPECT_FALSE(shield.shown()) << "no scene, nothing to cover";
    shield.setScenePhase(&phase);
    EXPECT_FALSE(shield.shown());

    uitest::setScenePhase(phase, YelkScenePhase::inactive);
    // A phase other than active raises the shield.
    EXPECT_TRUE(shield.shown());
    // The scene is back but the content still reports inactive: the cover stays.
    shield.setActive(false);
    uitest::setScenePhase(phase, YelkScenePhase::active);
    EXPECT_TRUE(shield.shown());
    shield.setActive(true);
    EXPECT_FALSE(shield.shown());

    // A deactivation notice covers at once, before any phase change arrives.
    shield.willDeactivate();
    EXPECT_TRUE(shield.shown());
    shield.setActive(true);
    EXPECT_TRUE(shield.shown()) << "the pending deactivation holds the cover";
    shield.didActivate();
    EXPECT_FALSE(shield.shown());

    // A theme change while covered recolours it at once.
    uitest::setScenePhase(phase, YelkScenePhase::background);
    // A colour change while covered emits colorChanged once. The foreground is recomputed for the
    // new colour, black giving white.
    QSignalSpy recoloured(&shield, &YelkPrivacyShield::colorChanged);
    shield.setColor(QColor(Qt::black));
    EXPECT_EQ(recoloured.size(), 1);
    EXPECT_EQ(shield.foreground(), QColor(Qt::white));
    EXPECT_TRUE(shield.shown());
}

TEST(MobileLibraryExports, CleaningExportsRemovesLeftoversAndIgnoresAMissingFolder) {
    QTemporaryDir runtime;
    // The runtime directory is pointed at a temporary folder and restored at the end, so exports
    // go there.
    const QByteArray previous = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    const fs::path exports = MobileLibrary::exportsFolder();
    // The exports folder is yelk/YelkExports under the runtime directory.
    EXPECT_EQ(exports, fs::path(runtime.path().toStdString()) / "yelk" / "YelkExports");
    files::createFolders(exports / "Note");
    files::writeAtomically(exports / "Note" / "Note.md", Data{'#'});
    MobileLibrary::clearExports();
    // Clearing removes the exports folder with its contents but keeps its parent.
    EXPECT_FALSE(fs::exists(exports));
    EXPECT_TRUE(fs::exists(exports.parent_path()));
    // A second call with no folder left must not fail.
    MobileLibrary::clearExports();  // nothing left: no failure
    qputenv("XDG_RUNTIME_DIR", previous);
}

}  // namespace
}  // namespace yelk

#include "AppShellTests.moc"
