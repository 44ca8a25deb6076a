#pragma once
// Checks that the text of a control, a drop-down's open list or a menu stands
// out from what is under it, read off a grab of the window: at least 4.5 to 1,
// the contrast readability guidelines ask of text. Each opens what it checks
// and closes it again.

#include <QCoreApplication>
#include <QQuickItem>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

#include "Support/Ui/UiTestHarness.hpp"

namespace yelk::uitest {

/// The looks every theme is read in: a regular and a compact width.
inline constexpr QSize readableSizes[] = {{1024, 768}, {390, 844}};

/// The least contrast text needs.
inline constexpr double readableContrast = 4.5;

/// The control's content: its text, or the row holding it.
inline QQuickItem* contentOf(QObject* control) { return control->property("contentItem").value<QQuickItem*>(); }

/// The shown items of `type` (a class name) inside `root`.
inline std::vector<QQuickItem*> shownItemsOf(QQuickItem* root, const char* type) {
    std::vector<QQuickItem*> found;
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
        if (!item->isVisible()) return;
        if (item->inherits(type)) found.push_back(item);
        for (QQuickItem* child : item->childItems()) walk(child);
    };
    if (root) walk(root);
    return found;
}

/// Expects the text inside `text` to stand out from the background of `area` in `grab`.
inline void expectReadable(const QImage& grab, QQuickItem* area, QQuickItem* text, const QString& what) {
    ASSERT_NE(area, nullptr) << what.toStdString();
    ASSERT_NE(text, nullptr) << what.toStdString();
    const double contrast =
        textContrast(grab, sceneRect(*area).toAlignedRect(), sceneRect(*text).toAlignedRect());
    EXPECT_GE(contrast, readableContrast) << what.toStdString();
}

/// The control `name` (a switch, a button, a closed drop-down) on screen.
inline void expectReadableControl(QmlScreen& screen, const QString& name, const QString& look) {
    QQuickItem* control = screen.find(name);
    ASSERT_NE(control, nullptr) << name.toStdString();
    expectReadable(screen.grab(), control, contentOf(control), look + " " + name);
}

/// The drop-down `name` closed, then open with each of its rows; the open
/// list is saved as `grabName` when one is given.
inline void expectReadableDropDown(QmlScreen& screen, const QString& name, const QString& look,
                                   const QString& grabName = {}) {
    expectReadableControl(screen, name, look + " closed");
    QQuickItem* box = screen.find(name);
    ASSERT_NE(box, nullptr);
    auto* popup = box->property("popup").value<QObject*>();
    ASSERT_TRUE(screen.click(name));
    ASSERT_TRUE(eventually([&] { return popup->property("opened").toBool(); })) << name.toStdString();
    const QImage grab = screen.grab();
    if (!grabName.isEmpty()) screen.saveGrab(grabName);
    // The rows in sight: a long list holds more than it shows.
    QQuickItem* list = contentOf(popup);
    ASSERT_NE(list, nullptr);
    const QRectF inSight = sceneRect(*list);
    std::vector<QQuickItem*> rows;
    for (QQuickItem* row : shownItemsOf(list, "QQuickItemDelegate")) {
        if (inSight.contains(sceneRect(*row))) rows.push_back(row);
    }
    ASSERT_FALSE(rows.empty()) << name.toStdString();
    for (QQuickItem* row : rows) {
        expectReadable(grab, row, contentOf(row), look + " list of " + name + ": " + row->property("text").toString());
    }
    QMetaObject::invokeMethod(popup, "close");
    ASSERT_TRUE(eventually([&] { return !popup->property("visible").toBool(); })) << name.toStdString();
}

/// The open `menu` with its first item under the keyboard, each enabled item
/// read; the menu is saved as `grabName` when one is given, then closed.
inline void expectReadableMenu(QmlScreen& screen, QObject* menu, const QString& look, const QString& grabName = {}) {
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(eventually([&] { return menu->property("opened").toBool(); }));
    menu->setProperty("currentIndex", 0);
    const QImage grab = screen.grab();
    if (!grabName.isEmpty()) screen.saveGrab(grabName);
    const auto items = shownItemsOf(contentOf(menu), "QQuickMenuItem");
    ASSERT_FALSE(items.empty());
    for (QQuickItem* item : items) {
        if (!item->isEnabled()) continue;
        expectReadable(grab, item, contentOf(item), look + " menu item " + item->property("text").toString());
    }
    QMetaObject::invokeMethod(menu, "close");
    ASSERT_TRUE(eventually([&] { return !menu->property("visible").toBool(); }));
}

}  // namespace yelk::uitest
