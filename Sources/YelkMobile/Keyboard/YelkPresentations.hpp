#pragma once
// Everything presented over one window (sheets, covers, alerts, popovers,
// menus, drop-downs) in the order it came up, and whether that window may
// take keyboard commands now. Every popup the window shows joins by itself,
// so that none is left out of the rules below. The registry also routes
// Escape to the topmost sheet that hosts it, through the one Escape rule,
// and settles the menu bar after Escape closed one of its menus. While the
// keyboard is on its way to a text of the window's content, it keeps the
// keys typed meanwhile and hands them on, in order, once the text has it.

#include <QKeyEvent>
#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QtQmlIntegration>
#include <memory>
#include <vector>

#include "Keyboard/YelkKeyboardEscape.hpp"
#include "Shell/YelkScenePhase.hpp"

namespace yelk {

class YelkModalKeyboardHost;

class YelkPresentations : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Each keyboard host owns the registry of its window")
    Q_PROPERTY(bool presenting READ presenting NOTIFY presentingChanged)
public:
    explicit YelkPresentations(QObject* parent = nullptr);
    ~YelkPresentations() override;

    QQuickWindow* window() const { return window_; }
    /// Watches `window`'s key events for Escape from now on, and joins every
    /// popup (tool tips aside) that the window's popup layer holds or comes to hold.
    void setWindow(QQuickWindow* window);
    YelkScenePhase* scenePhase() const { return scenePhase_; }
    void setScenePhase(YelkScenePhase* scenePhase) { scenePhase_ = scenePhase; }

    /// Joins `popup` (anything with a `visible` property) to the registry: it
    /// counts as presented while visible, above everything shown before it.
    /// The window's popups join by themselves; this joins one ahead of that.
    Q_INVOKABLE void track(QObject* popup);
    /// Routes Escape to `host` while its sheet `popup` is the topmost presentation.
    void setEscapeHost(QObject* popup, YelkModalKeyboardHost* host);

    /// Something is presented over the window.
    bool presenting() const { return !shown_.empty(); }
    /// The presentation drawn on top: of those shown, the last one that came
    /// up in the highest layer (`z`, alerts over sheets); null when none.
    QObject* topmost() const;
    /// The innermost popup open over the window: the topmost presentation, or
    /// a popup opened from inside it (a drop-down, a menu, a picker), or one
    /// opened from inside that, and so on; null when nothing is presented.
    QObject* innermost() const;

    /// The window is exposed, visible and active, and the scene phase is active.
    bool windowIsActive() const;
    /// The window's focused item is composing text with an input method.
    bool hasMarkedText() const;
    /// Whether `item` takes text input (a text field or text area).
    static bool isTextInput(const QQuickItem* item);

    /// The keyboard is on its way to a text of the window's content for
    /// `holder` (a note that opens, say): keys typed meanwhile wait for it,
    /// in order, until every holder lets them go, a holder is destroyed or
    /// something is presented over the window.
    Q_INVOKABLE void holdKeys(QObject* holder);
    /// `holder`'s text has the keyboard, or will not get it: once no holder
    /// is left, the waiting keys go to whatever has the keyboard now.
    Q_INVOKABLE void releaseKeys(QObject* holder);
    /// Some holder keeps keys waiting.
    Q_INVOKABLE bool holdingKeys() const { return !keyHolders_.empty(); }

signals:
    void presentingChanged();

private slots:
    void onVisibleChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Tracked {
        QPointer<QObject> popup;
        QPointer<YelkModalKeyboardHost> escapeHost;
    };

    void refresh(QObject* popup);
    /// Follows the window's popup layer, which Qt makes with the first popup;
    /// until then, the window's content, to see it come.
    void watchPopupLayer();
    /// Joins each popup whose item `layer` holds.
    void joinPopupsIn(const QQuickItem* layer);
    /// The layer `item` lies in: the highest `z` of the presentations
    /// holding it (through the popups opened from them), 0 for the window's content.
    qreal layerOf(const QQuickItem* item) const;
    /// The keyboard is never left in a layer below the topmost presentation
    /// (a sheet opening under an alert, a field focusing itself there, the
    /// content after the privacy cover, a text of the content under a modal
    /// presentation): it goes to the topmost one then.
    void keepKeyboardOnTop();
    /// A modal presentation is shown.
    bool modalShown() const;
    /// Whether `item` lies inside a popup (rather than in the window's content).
    static bool inPopup(const QQuickItem* item);
    /// Once nothing is presented: the keyboard goes back to the item of the
    /// window's content that had it last, when that is still shown.
    void giveKeyboardBack();
    YelkModalKeyboardHost* topmostEscapeHost() const;
    /// The window's menu bar title of `menu`; null when `menu` is not one of the bar's.
    QQuickItem* menuBarTitle(const QObject* menu) const;
    /// After Escape closed the menu of `title`: leaves the bar ready to open another menu with one click.
    void settleMenuBar(QQuickItem* title);

    QPointer<QQuickWindow> window_;
    QMetaObject::Connection layerWatch_;
    QPointer<YelkScenePhase> scenePhase_;
    std::vector<Tracked> tracked_;
    std::vector<QPointer<QObject>> shown_;
    /// The item of the window's content that had the keyboard last, also
    /// while the keyboard rests with something around it.
    QPointer<QQuickItem> contentFocus_;
    YelkKeyboardEscape::Presses escapePresses_;
    /// Delivers the waiting keys to the window, as if typed now.
    void deliverHeldKeys();
    /// Every holder lets its keys go.
    void letAllKeysGo();
    struct KeyHolder {
        QPointer<QObject> holder;
        QMetaObject::Connection gone;
    };
    std::vector<KeyHolder> keyHolders_;
    std::vector<std::unique_ptr<QKeyEvent>> heldKeys_;
    bool deliveringHeldKeys_ = false;
};

}  // namespace yelk
