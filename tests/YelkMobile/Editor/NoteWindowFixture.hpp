#pragma once
// The app's window over an empty library of the test's own, with one note open on
// the note screen: its view model, its editor's text view, the visible one of
// items sharing a name (a menu entry and a bar button) and the open note actions menu's titles.

#include <QQuickItem>
#include <QTest>
#include <algorithm>
#include <functional>

#include "Editor/MobileNoteView.hpp"
#include "Editor/MobileTextView.hpp"
#include "YelkMobile/AppWindowFixture.hpp"

namespace yelk::uitest {

class NoteWindowFixture : public AppWindowFixture {
protected:
    /// The app over an empty library of the test's own.
    void SetUp() override {
        AppWindowFixture::SetUp();
        attach(openEmpty());
        ASSERT_NE(library_->repository(), nullptr);
    }

    /// Opens `note` on the note screen and waits until the screen shows it.
    static void openNote(QmlScreen& screen, MobileRootNavigation& navigation, const Note& note) {
        // In compact width the list comes back first, so that one note screen is stacked.
        if (!navigation.regular()) navigation.showNotesList();
        QCoreApplication::processEvents();
        ASSERT_TRUE(navigation.openNote(QString::fromStdString(note.id.string())));
        ASSERT_TRUE(eventually([&] {
            MobileNoteView* view = noteView(screen);
            return view && view->noteID().compare(QString::fromStdString(note.id.string()), Qt::CaseInsensitive) == 0 &&
                   view->hasCurrent();
        }));
        QCoreApplication::processEvents();
    }
    void openNote(QmlScreen& screen, const Note& note) { openNote(screen, *navigation(screen), note); }
    /// The note screen on view (one going away may linger under it).
    static QQuickItem* noteScreen(QmlScreen& screen) { return visibleItem(screen, "noteScreen"); }
    static MobileNoteView* noteView(QmlScreen& screen) {
        QQuickItem* item = noteScreen(screen);
        return item ? item->property("view").value<MobileNoteView*>() : nullptr;
    }
    /// The text view of the open note, once its editor shows.
    static MobileTextView* textView(QmlScreen& screen) {
        MobileNoteView* view = noteView(screen);
        return view ? view->editor()->textView() : nullptr;
    }

    /// The items of the window (popups included) that `keep` accepts, top to bottom.
    static std::vector<QQuickItem*> itemsWhere(QmlScreen& screen, const std::function<bool(QQuickItem*)>& keep) {
        std::vector<QQuickItem*> found;
        std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
            if (keep(item)) found.push_back(item);
            for (QQuickItem* child : item->childItems()) walk(child);
        };
        walk(screen.window()->contentItem());
        std::stable_sort(found.begin(), found.end(), [](QQuickItem* a, QQuickItem* b) {
            return a->mapToScene(QPointF()).y() < b->mapToScene(QPointF()).y();
        });
        return found;
    }
    /// The visible item named `name`, or null: a menu entry and a bar button share some names.
    static QQuickItem* visibleItem(QmlScreen& screen, const QString& name) {
        const auto items = itemsWhere(screen, [&](QQuickItem* item) {
            return item->objectName() == name && item->isVisible() && item->width() > 0 && item->height() > 0;
        });
        return items.empty() ? nullptr : items.front();
    }
    static void clickItem(QmlScreen& screen, QQuickItem* item) {
        QTest::mouseClick(screen.window(), Qt::LeftButton, Qt::NoModifier,
                          item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
        QCoreApplication::processEvents();
    }
    /// Clicks the visible item named `name`, waiting for it to show.
    static bool clickVisible(QmlScreen& screen, const QString& name) {
        QQuickItem* item = nullptr;
        if (!eventually([&] { return (item = visibleItem(screen, name)) != nullptr; })) return false;
        screen.grab();  // lays it out where it will be clicked
        item = visibleItem(screen, name);
        if (!item) return false;
        clickItem(screen, item);
        return true;
    }
    /// The visible menu items of the window's open menus, top to bottom.
    static std::vector<QQuickItem*> openMenuItems(QmlScreen& screen) {
        return itemsWhere(screen, [](QQuickItem* item) {
            return item->inherits("QQuickMenuItem") && item->isVisible() && item->height() > 0;
        });
    }
    /// Opens the note actions menu and returns its titles, top to bottom.
    static QStringList openNoteMenu(QmlScreen& screen) {
        QObject* menu = noteScreen(screen)->findChild<QObject*>("mobile.note.moreMenu");
        if (!menu || !screen.click("mobile.note.more")) return {};
        if (!eventually([&] { return menu->property("opened").toBool(); })) return {};
        screen.grab();
        QStringList titles;
        for (QQuickItem* item : openMenuItems(screen)) titles << item->property("text").toString();
        return titles;
    }
    /// Opens the submenu titled `title` of the open note actions menu.
    static bool openSubmenu(QmlScreen& screen, const QString& title) {
        for (QQuickItem* item : openMenuItems(screen)) {
            if (item->property("text").toString() != title) continue;
            clickItem(screen, item);
            return true;
        }
        return false;
    }
};

}  // namespace yelk::uitest
