// Popups after a change of theme made while the window shows: menus open
// in the theme in force, and an open sheet follows the change.

#include <QQuickItem>
#include <functional>

#include "Appearance/YelkColors.hpp"
#include "YelkMobile/Editor/NoteWindowFixture.hpp"

namespace yelk {
namespace {

using uitest::QmlScreen;

/// The open menus over the window, the topmost last.
std::vector<QQuickItem*> openMenuItemsOf(QmlScreen& screen) {
    std::vector<QQuickItem*> found;
    const std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
        const QObject* popup = item->parent();
        if (item->inherits("QQuickPopupItem") && item->isVisible() && popup && popup->inherits("QQuickMenu"))
            found.push_back(item);
        for (QQuickItem* child : item->childItems()) walk(child);
    };
    walk(screen.window()->contentItem());
    return found;
}

/// The colour inside the lower left corner of the open menu `name` (the
/// topmost open menu when empty), inside its border and away from the entry
/// under the pointer; invalid when no such menu is open.
QColor menuGround(QmlScreen& screen, const QString& name = {}) {
    QQuickItem* found = nullptr;
    for (QQuickItem* item : openMenuItemsOf(screen)) {
        if (name.isEmpty() || item->parent()->objectName() == name) found = item;
    }
    auto* background = found ? found->parent()->property("background").value<QQuickItem*>() : nullptr;
    if (background == nullptr) return {};
    const QRectF area = uitest::sceneRect(*background);
    return screen.grab().pixel(int(area.left()) + 4, int(area.bottom()) - 4);
}

/// The colour inside the lower right corner of the item `name`.
QColor groundOf(QmlScreen& screen, const QString& name) {
    const QRectF area = uitest::sceneRect(*screen.find(name));
    return screen.grab().pixel(int(area.right()) - 4, int(area.bottom()) - 4);
}

class PopupTheme : public uitest::NoteWindowFixture {};

// Every kind of menu the window opens, after each change of theme: the
// note's actions menu and its submenu, a note row's context menu, and the
// table sheet's column menu; the table sheet, open across the change,
// follows it with its own controls.
TEST_F(PopupTheme, MenusAndAnOpenSheetTakeAThemeChangedWhileTheWindowShows) {
    const Note note = add(*library_, "# Fruit\n\n| Apples | Pears |\n| --- | --- |\n| 1 | 2 |");
    library_->refresh();
    library_->setTheme(YelkTheme::warmLight);
    auto screen = show(1024, 768);
    ASSERT_NE(screen->window(), nullptr);
    openNote(*screen, note);
    const QString row = QStringLiteral("mobile.note.row.") + QString::fromStdString(note.id.string());
    const auto closeMenus = [&] {
        for (QQuickItem* menu : openMenuItemsOf(*screen)) QMetaObject::invokeMethod(menu->parent(), "close");
        EXPECT_TRUE(eventually([&] { return openMenuItemsOf(*screen).empty(); }));
    };

    for (const YelkTheme theme : YelkTheme::allCases()) {
        if (theme == YelkTheme::warmLight) continue;
        SCOPED_TRACE(theme.rawValue().toStdString());
        const std::string canvas = YelkColors(theme).canvas().name().toStdString();
        textView(*screen)->setSelectedRange(TextRange{12, 0});
        noteView(*screen)->openTable();
        ASSERT_TRUE(eventually([&] { return shown(*screen, "mobile.table.addRow"); }));
        library_->setTheme(theme);
        QCoreApplication::processEvents();

        EXPECT_EQ(groundOf(*screen, "mobile.table.addRow").name().toStdString(), YelkColors(theme).list().name().toStdString());
        ASSERT_TRUE(screen->click("mobile.table.column.1"));
        ASSERT_TRUE(eventually([&] { return menuGround(*screen).isValid(); }));
        EXPECT_EQ(menuGround(*screen).name().toStdString(), canvas) << "the table's column menu";
        screen->saveGrab(QStringLiteral("PopupTheme-table-") + theme.rawValue());
        closeMenus();
        ASSERT_TRUE(screen->click("mobile.table.cancel"));
        ASSERT_TRUE(eventually([&] { return !shown(*screen, "mobile.table.addRow"); }));

        ASSERT_FALSE(openNoteMenu(*screen).isEmpty());
        ASSERT_TRUE(openSubmenu(*screen, "Add to note"));
        ASSERT_TRUE(eventually([&] { return menuGround(*screen, "mobile.note.addMenu").isValid(); }));
        EXPECT_EQ(menuGround(*screen, "mobile.note.moreMenu").name().toStdString(), canvas) << "the note's menu";
        EXPECT_EQ(menuGround(*screen, "mobile.note.addMenu").name().toStdString(), canvas) << "its submenu";
        screen->saveGrab(QStringLiteral("PopupTheme-note-menu-") + theme.rawValue());
        closeMenus();

        QQuickItem* item = screen->find(row);
        ASSERT_NE(item, nullptr);
        QTest::mouseClick(screen->window(), Qt::RightButton, Qt::NoModifier,
                          item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
        ASSERT_TRUE(eventually([&] { return menuGround(*screen).isValid(); }));
        EXPECT_EQ(menuGround(*screen).name().toStdString(), canvas) << "a note row's menu";
        closeMenus();
    }
}

}  // namespace
}  // namespace yelk
