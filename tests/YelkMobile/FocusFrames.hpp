#pragma once
// Whether the keyboard's frame shows round a control, read off grabs of the
// window as a person would see it.

#include <QImage>
#include <QQuickItem>
#include <algorithm>
#include <cstdlib>

#include "Support/Ui/UiTestHarness.hpp"

namespace yelk::uitest {

/// Whether the keyboard's frame shows round `item`, which has the keyboard:
/// the window drawn so differs, round the item, from the window drawn with the
/// keyboard on `elsewhere` (an item that is no focus scope holding `item`), in
/// more than a few pixels and by more than a tint. The keyboard goes back to
/// `item` by Tab.
inline bool showsFocusFrame(QmlScreen& screen, QQuickItem* item, QQuickItem* elsewhere) {
    const QImage focused = screen.grab();
    elsewhere->forceActiveFocus(Qt::OtherFocusReason);
    const QImage plain = screen.grab();
    item->forceActiveFocus(Qt::TabFocusReason);
    const qreal scale = focused.devicePixelRatio();
    const QRect area = QRectF(sceneRect(*item).adjusted(-6, -6, 6, 6))
                           .toAlignedRect()
                           .intersected(QRect(QPoint(0, 0), focused.size() / scale));
    int changed = 0;
    for (int y = int(area.top() * scale); y < int((area.bottom() + 1) * scale); ++y) {
        for (int x = int(area.left() * scale); x < int((area.right() + 1) * scale); ++x) {
            const QColor a = focused.pixelColor(x, y);
            const QColor b = plain.pixelColor(x, y);
            const int most = std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                                       std::abs(a.blue() - b.blue())});
            if (most > 60) ++changed;
        }
    }
    return changed >= 40;
}

}  // namespace yelk::uitest
