// Every menu of the app's window, opened as a user opens it: it keeps the
// keyboard while it is open, whatever the window does meanwhile, so that
// Escape closes it, the arrows and Return reach it, and a click on one of
// its items runs that item also when the window's own queued work runs
// between the button going down and coming up.

#include <QGuiApplication>
#include <QStyleHints>
#include <QTest>
#include <functional>

#include "YelkCore/Services/LibraryWorkflow.hpp"
#include "YelkMobile/AppWindowFixture.hpp"

namespace yelk {
namespace {

using uitest::QmlScreen;

class WindowMenus : public uitest::AppWindowFixture {
protected:
    void SetUp() override {
        AppWindowFixture::SetUp();
        attach(open({"--uitesting"}, data() / "Lib" / "Local"));
        const SavedSearch search{Uuid::random(), "Weekend plans", "plan", LibraryFilter::all()};
        LibraryWorkflow::open(library_->repository()->root())->saveSearch(search);
        searchRow_ = QStringLiteral("mobile.sidebar.search.") + QString::fromStdString(search.id.string());
        note_ = library_->notes()[0];
    }

    /// The name of the note list's row of `note`.
    static QString rowOf(const Note& note) {
        return QStringLiteral("mobile.note.row.") + QString::fromStdString(note.id.string());
    }
    /// Lets the window's queued work run: the focus moves and checks that
    /// wait for a turn of the event loop.
    static void settle() {
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }
    /// Waits out the double-click time, so that the next click is a click of its own.
    static void pause() { QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 20); }
    /// The point in the middle of `item`, in the window.
    static QPoint centreOf(const QQuickItem& item) {
        return item.mapToScene(QPointF(item.width() / 2, item.height() / 2)).toPoint();
    }
    /// Clicks the item `name` with `button` once it is on screen.
    static void clickItem(QmlScreen& screen, const QString& name, Qt::MouseButton button = Qt::LeftButton) {
        QQuickItem* item = nullptr;
        ASSERT_TRUE(eventually([&] { return (item = screen.find(name)) != nullptr && item->isVisible(); }))
            << name.toStdString();
        screen.grab();  // lays the item out where it will be clicked
        QTest::mouseClick(screen.window(), button, Qt::NoModifier, centreOf(*item));
    }
    /// Clicks the title of the menu bar's menu at `index`.
    static void clickMenuBarTitle(QmlScreen& screen, int index) {
        QQuickItem* bar = screen.find("menuBar");
        ASSERT_NE(bar, nullptr);
        QQuickItem* title = nullptr;
        QMetaObject::invokeMethod(bar, "itemAt", Q_RETURN_ARG(QQuickItem*, title), Q_ARG(int, index));
        ASSERT_NE(title, nullptr);
        QTest::mouseClick(screen.window(), Qt::LeftButton, Qt::NoModifier, centreOf(*title));
    }
    /// The open menu named `name`; null when none is open.
    static QObject* openMenu(QmlScreen& screen, const QString& name) {
        for (QObject* menu : openMenus(screen)) {
            if (menu->objectName() == name) return menu;
        }
        return nullptr;
    }
    /// Whether the window's keyboard is inside the popup `menu`.
    static bool keyboardIn(QmlScreen& screen, const QObject* menu) {
        for (const QQuickItem* at = screen.window()->activeFocusItem(); at != nullptr; at = at->parentItem()) {
            if (at->inherits("QQuickPopupItem") && at->parent() == menu) return true;
        }
        return false;
    }
    /// Whether the window's keyboard is inside any popup.
    static bool keyboardInAPopup(QmlScreen& screen) {
        for (const QQuickItem* at = screen.window()->activeFocusItem(); at != nullptr; at = at->parentItem()) {
            if (at->inherits("QQuickPopupItem")) return true;
        }
        return false;
    }
    /// Opens the note of the fixture beside the list or on the Notes stack,
    /// unless it shows already.
    void openNote(QmlScreen& screen) {
        MobileRootNavigation* nav = navigation(screen);
        const QString id = QString::fromStdString(note_.id.string());
        const bool showing = nav->regular() ? nav->selection() == id : !nav->path().isEmpty() && nav->path().last() == id;
        if (!showing) {
            ASSERT_TRUE(nav->openNote(id));
        }
        ASSERT_TRUE(eventually([&] { return shown(screen, "mobile.note.more"); }));
    }
    /// Whether the fixture's note is pinned in the store.
    bool pinned() const { return library_->repository()->note(note_.id)->isPinned; }

    QString searchRow_;
    Note note_;
};

// One menu of the window and how a user opens it.
struct MenuCase {
    const char* title;
    const char* menu;
    bool withNote;  // opened from the note screen
    std::function<void(QmlScreen&, const QString& row)> open;
};

std::vector<MenuCase> menuCases(const std::function<void(QmlScreen&, const QString&, Qt::MouseButton)>& click,
                                const std::function<void(QmlScreen&, int)>& clickTitle, const QString& searchRow) {
    const auto clicking = [click](const char* name, Qt::MouseButton button = Qt::LeftButton) {
        return [click, name, button](QmlScreen& screen, const QString&) { click(screen, name, button); };
    };
    return {
        {"a note row's menu", "contextMenu", false,
         [click](QmlScreen& screen, const QString& row) { click(screen, row, Qt::RightButton); }},
        {"the library actions", "libraryActionsMenu", false, clicking("mobile.library-actions")},
        {"a saved search's menu", "mobile.sidebar.searchMenu", false,
         [click, searchRow](QmlScreen& screen, const QString&) { click(screen, searchRow, Qt::RightButton); }},
        {"a tag's menu", "mobile.sidebar.tagMenu", false, clicking("mobile.sidebar.tag.welcome", Qt::RightButton)},
        {"the File menu", "fileMenu", false, [clickTitle](QmlScreen& screen, const QString&) { clickTitle(screen, 0); }},
        {"the Note menu", "noteMenu", true, [clickTitle](QmlScreen& screen, const QString&) { clickTitle(screen, 3); }},
        {"the note actions", "mobile.note.moreMenu", true, clicking("mobile.note.more")},
        {"a note row's menu beside the open note", "contextMenu", true,
         [click](QmlScreen& screen, const QString& row) { click(screen, row, Qt::RightButton); }},
    };
}

TEST_F(WindowMenus, EveryMenuKeepsTheKeyboardWhileOpenAndEscapeClosesIt) {
    auto screen = show(1024, 768);
    const auto click = [](QmlScreen& s, const QString& name, Qt::MouseButton button) { clickItem(s, name, button); };
    const auto cases = menuCases(click, clickMenuBarTitle, searchRow_);
    for (const MenuCase& test : cases) {
        for (const bool fromText : {false, true}) {
            if (fromText && !test.withNote) continue;
            SCOPED_TRACE(std::string(test.title) + (fromText ? ", the note text holding the keyboard" : ""));
            if (test.withNote) openNote(*screen);
            if (fromText) {
                screen->find("mobile.note.editor")->forceActiveFocus();
                settle();
            }
            QQuickItem* before = screen->window()->activeFocusItem();
            pause();
            test.open(*screen, rowOf(note_));
            QObject* menu = nullptr;
            ASSERT_TRUE(eventually([&] { return (menu = openMenu(*screen, test.menu)) != nullptr; }));
            settle();
            EXPECT_TRUE(keyboardIn(*screen, menu)) << "the menu lost the keyboard";
            screen->key(Qt::Key_Escape);
            EXPECT_TRUE(eventually([&] { return openMenus(*screen).isEmpty(); })) << "Escape left it open";
            settle();
            EXPECT_FALSE(keyboardInAPopup(*screen));
            if (fromText) {
                EXPECT_EQ(screen->window()->activeFocusItem(), before) << "the keyboard goes back to the note text";
            }
            // Whatever stayed open goes before the next case.
            for (QObject* open : openMenus(*screen)) QMetaObject::invokeMethod(open, "close");
            settle();
        }
    }
}

TEST_F(WindowMenus, TheArrowsAndReturnReachAMenuOnceItIsOpen) {
    for (const int width : {1024, 390}) {
        SCOPED_TRACE(width);
        auto screen = show(width, 800);
        MobileRootNavigation* nav = navigation(*screen);
        clickItem(*screen, "mobile.library-actions");
        ASSERT_TRUE(eventually([&] { return openMenu(*screen, "libraryActionsMenu") != nullptr; }));
        settle();
        // The first item, "Quick Capture", and Return runs it.
        screen->key(Qt::Key_Down);
        settle();
        screen->key(Qt::Key_Return);
        EXPECT_TRUE(eventually([&] { return nav->showCapture(); })) << "Return did nothing";
        EXPECT_TRUE(eventually([&] { return openMenus(*screen).isEmpty(); }));
        nav->setShowCapture(false);
        settle();
    }
}

// A press on a menu item, then whatever the window had queued (the keyboard
// going back to the window after a sheet closed, say), then the release: the
// item runs, every time.
TEST_F(WindowMenus, AClickOnAMenuItemRunsItWhateverRunsBetweenPressAndRelease) {
    for (const int width : {1024, 390}) {
        auto screen = show(width, 800);
        MobileRootNavigation* nav = navigation(*screen);
        struct Case {
            const char* title;
            std::function<void()> open;
            const char* item;
            std::function<bool()> done;
        };
        const Case cases[] = {
            {"Pin note in a row's menu, opened under the pointer",
             [&] { clickItem(*screen, rowOf(note_), Qt::RightButton); }, "menu.first", [&] { return pinned(); }},
            {"Quick Capture in the library actions", [&] { clickItem(*screen, "mobile.library-actions"); },
             "menu.quick-capture", [&] { return nav->showCapture(); }},
            {"Pin in the note actions",
             [&] {
                 openNote(*screen);
                 clickItem(*screen, "mobile.note.more");
             },
             "mobile.note.pin", [&] { return pinned(); }},
        };
        for (const Case& test : cases) {
            for (const bool afterASheet : {false, true}) {
                SCOPED_TRACE(std::to_string(width) + ": " + test.title + (afterASheet ? ", right after a sheet closed" : ""));
                const bool wasDone = test.done();
                if (afterASheet) {
                    // Quick Capture comes up and goes again with its Cancel.
                    nav->setShowCapture(true);
                    ASSERT_TRUE(eventually([&] { return shown(*screen, "mobile.capture.cancel"); }));
                    pause();
                    clickItem(*screen, "mobile.capture.cancel");
                    ASSERT_FALSE(nav->showCapture());
                }
                pause();
                test.open();
                QQuickItem* item = nullptr;
                ASSERT_TRUE(eventually([&] { return (item = screen->find(test.item)) != nullptr && item->isVisible(); }));
                screen->grab();
                const QPoint at = centreOf(*item);
                QTest::mouseMove(screen->window(), at);
                QTest::mousePress(screen->window(), Qt::LeftButton, Qt::NoModifier, at);
                settle();
                QTest::mouseRelease(screen->window(), Qt::LeftButton, Qt::NoModifier, at);
                EXPECT_TRUE(eventually([&] { return test.done() != wasDone; })) << "the click did nothing";
                EXPECT_TRUE(eventually([&] { return openMenus(*screen).isEmpty(); }));
                nav->setShowCapture(false);
                settle();
            }
        }
    }
}

}  // namespace
}  // namespace yelk
