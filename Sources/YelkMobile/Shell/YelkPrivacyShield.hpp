#pragma once
// The privacy cover's rule: a full-window cover with a lock and the wordmark
// that is up whenever the app is not active, so nothing of the user's notes
// is on screen or read out meanwhile. It goes up the instant the scene starts
// to deactivate and comes down only once the scene is active again and the
// window's content reports the active phase too.

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQmlIntegration>

#include "Shell/YelkScenePhase.hpp"

namespace yelk {

class YelkPrivacyShield : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    Q_PROPERTY(bool isActive READ isActive WRITE setActive NOTIFY isActiveChanged)
    Q_PROPERTY(yelk::YelkScenePhase* scenePhase READ scenePhase WRITE setScenePhase NOTIFY scenePhaseChanged)
    Q_PROPERTY(QQuickItem* popupLayer READ popupLayer WRITE setPopupLayer NOTIFY popupLayerChanged)
    Q_PROPERTY(bool shown READ shown NOTIFY shownChanged)
    Q_PROPERTY(QColor background READ background NOTIFY colorChanged)
    Q_PROPERTY(QColor foreground READ foreground NOTIFY colorChanged)
    Q_PROPERTY(QColor lockTint READ lockTint NOTIFY colorChanged)
public:
    explicit YelkPrivacyShield(QObject* parent = nullptr);

    QColor color() const { return color_; }
    /// The canvas colour of the theme in force; recolours a shown cover at once.
    void setColor(const QColor& color);
    bool isActive() const { return requestedActive_; }
    /// Whether the window's content reports the active phase.
    void setActive(bool active);
    YelkScenePhase* scenePhase() const { return scenePhase_; }
    /// The scene whose activation the cover follows; without one nothing is covered.
    void setScenePhase(YelkScenePhase* scenePhase);

    QQuickItem* popupLayer() const { return popupLayer_; }
    /// The window's layer of popups, which Qt shows while it holds anything
    /// and hides once it is empty: kept hidden while the cover is up, also
    /// when a popup opens meanwhile, and once the cover goes, shown again by
    /// Qt's rule, so that a popup opened under the cover shows then.
    void setPopupLayer(QQuickItem* layer);

    /// The cover is up: a deactivation is pending, the content is not active or the scene is not.
    bool shown() const { return shown_; }
    /// The cover's fill: `color` made fully opaque.
    QColor background() const;
    /// Black over a light colour (luminance above 0.6), white otherwise.
    QColor foreground() const { return foregroundFor(color_); }
    /// The lock's colour: the foreground at alpha 0.65.
    QColor lockTint() const;

    /// The wordmark's colour over `color`: black when 0.2126 R + 0.7152 G +
    /// 0.0722 B exceeds 0.6, else white (an invalid colour counts as dark).
    static QColor foregroundFor(const QColor& color);

public slots:
    /// The scene is about to resign active: covers at once.
    void willDeactivate();
    /// The scene became active: uncovers only when the content is active too.
    void didActivate();

signals:
    void colorChanged();
    void isActiveChanged();
    void scenePhaseChanged();
    void shownChanged();
    void popupLayerChanged();

private:
    void onPhaseChanged();
    void refresh();
    void setShown(bool shown);
    void settlePopupLayer();

    QColor color_;
    bool requestedActive_ = true;
    bool deactivating_ = false;
    bool shown_ = false;
    QPointer<YelkScenePhase> scenePhase_;
    QPointer<QQuickItem> popupLayer_;
    QMetaObject::Connection phaseConnection_;
};

}  // namespace yelk
