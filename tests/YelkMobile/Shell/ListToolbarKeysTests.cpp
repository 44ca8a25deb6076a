// The note list's bar buttons by keys: Tab reaches each, in both widths, and
// a frame shows round the one that has the keyboard.

#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>

#include "YelkMobile/AppWindowFixture.hpp"
#include "YelkMobile/FocusFrames.hpp"

namespace yelk {
namespace {

using uitest::QmlScreen;

class ListToolbarKeys : public uitest::AppWindowFixture {};

/// The shown items named `name` in `item`.
QList<QQuickItem*> shownNamed(QQuickItem* item, const QString& name) {
    QList<QQuickItem*> found;
    // The walk goes depth first and stops at a hidden item, so no button inside a hidden bar is
    // collected; a match is listed before any matches among its children.
    if (!item->isVisible()) return found;
    if (item->objectName() == name) found << item;
    for (QQuickItem* child : item->childItems()) found << shownNamed(child, name);
    return found;
}

TEST_F(ListToolbarKeys, TabReachesEachBarButtonOfTheListWithAFrame) {
    attach(open({"--uitesting"}, data() / "Lib" / "Local"));
    // Both a 1024-wide window and a 390-wide one, each shown fresh, with the same library
    // attached.
    for (const QSize size : {QSize(1024, 768), QSize(390, 844)}) {
        SCOPED_TRACE(size.width());
        auto screen = show(size.width(), size.height());
        QQuickItem* search = screen->find("mobile.note.search");
        ASSERT_NE(search, nullptr);
        QList<QQuickItem*> buttons;
        for (const char* name : {"mobile.library-actions", "mobile.new-note", "mobile.quick-capture"})
            buttons << shownNamed(screen->window()->contentItem(), QString::fromLatin1(name));
        // There are three names but at least four buttons, so at least one name must be shown on
        // more than one button.
        ASSERT_GE(buttons.size(), 4);
        QList<QQuickItem*> reached;
        // At most 60 Tab presses per width; the loop ends as soon as every collected button has
        // been reached.
        for (int tabs = 0; tabs < 60 && reached.size() < buttons.size(); ++tabs) {
            screen->key(Qt::Key_Tab);
            QQuickItem* now = screen->window()->activeFocusItem();
            // Focus on any other item, or on a button already reached, is skipped, so each
            // button's frame is checked once.
            if (!buttons.contains(now) || reached.contains(now)) continue;
            reached << now;
            EXPECT_TRUE(uitest::showsFocusFrame(*screen, now, search)) << now->objectName().toStdString();
        }
        EXPECT_EQ(reached.size(), buttons.size()) << "Tab never reached some of the list's bar buttons";
    }
}

}  // namespace
}  // namespace yelk
