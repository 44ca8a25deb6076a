#pragma once
// Moves a screen reader's focus to an item without moving the keyboard focus:
// the item is announced as focused to assistive tools only. One object for
// the whole app, which QML reaches as a singleton.

#include <QObject>
#include <QQmlEngine>
#include <QQuickItem>
#include <QtQmlIntegration>

namespace yelk {

class YelkAccessibilityFocus : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    /// The app's one object.
    static YelkAccessibilityFocus* instance();
    /// What QML gets for the singleton: the app's one object, owned by C++.
    static YelkAccessibilityFocus* create(QQmlEngine* engine, QJSEngine* scriptEngine);

    /// Tells assistive tools that `item` now holds their focus and emits
    /// `announced`; the keyboard focus stays where it is. Nothing happens
    /// without an item.
    Q_INVOKABLE void announce(QQuickItem* item);

signals:
    /// `item` was announced as holding the screen reader's focus.
    void announced(QQuickItem* item);

private:
    YelkAccessibilityFocus() = default;
};

}  // namespace yelk
