/*
 * Keeps one app-wide object, created on first use and never deleted, and posts a Focus
 * accessibility event for an item before emitting announced.
 */
#include "Keyboard/YelkAccessibilityFocus.hpp"

#include <QAccessible>

namespace yelk {

YelkAccessibilityFocus* YelkAccessibilityFocus::instance() {
    static YelkAccessibilityFocus* const focus = new YelkAccessibilityFocus;
    return focus;
}

YelkAccessibilityFocus* YelkAccessibilityFocus::create(QQmlEngine*, QJSEngine*) {
    // C++ ownership stops the QML engine from deleting the shared object.
    QJSEngine::setObjectOwnership(instance(), QJSEngine::CppOwnership);
    return instance();
}

void YelkAccessibilityFocus::announce(QQuickItem* item) {
    if (!item) return;
    QAccessibleEvent event(item, QAccessible::Focus);
    QAccessible::updateAccessibility(&event);
    emit announced(item);
}

}  // namespace yelk
