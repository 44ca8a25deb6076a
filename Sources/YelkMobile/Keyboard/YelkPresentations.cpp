#include "Keyboard/YelkPresentations.hpp"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QQuickItem>
#include <algorithm>
#include <utility>

#include "Keyboard/YelkModalKeyboardHost.hpp"

namespace yelk {

namespace {

/// The item a popup shows itself in (Qt keeps it as the popup's child object).
QQuickItem* popupItem(const QObject* popup) {
    for (QObject* child : popup->children()) {
        if (child->inherits("QQuickPopupItem")) return static_cast<QQuickItem*>(child);
    }
    return nullptr;
}

}  // namespace

YelkPresentations::YelkPresentations(QObject* parent) : QObject(parent) {}

YelkPresentations::~YelkPresentations() {
    if (window_) {
        window_->removeEventFilter(this);
    }
}

void YelkPresentations::setWindow(QQuickWindow* window) {
    if (window_) {
        window_->removeEventFilter(this);
        disconnect(window_, &QWindow::activeChanged, this, nullptr);
    }
    window_ = window;
    escapePresses_.cancel();
    watchPopupLayer();
    if (window) {
        window->installEventFilter(this);
        // A press the window consumed ends elsewhere once another window has the keyboard.
        connect(window, &QWindow::activeChanged, this, [this] {
            if (window_ && !window_->isActive()) escapePresses_.cancel();
        });
        // Where the keyboard was in the window's content, to give it back there.
        connect(window, &QQuickWindow::activeFocusItemChanged, this, [this] {
            QQuickItem* focused = window_ ? window_->activeFocusItem() : nullptr;
            if (focused == nullptr || inPopup(focused)) return;
            // Put away (an app's step before it asks something, say), the
            // keyboard rests with a focus scope around the text, or the
            // window: the text stays where it goes back once popups close.
            if (contentFocus_ && focused->isAncestorOf(contentFocus_)) return;
            contentFocus_ = focused;
        });
        // Once whatever moved the keyboard has settled (a popup closing hands it on).
        connect(window, &QQuickWindow::activeFocusItemChanged, this, &YelkPresentations::keepKeyboardOnTop,
                Qt::QueuedConnection);
    }
}

void YelkPresentations::watchPopupLayer() {
    disconnect(layerWatch_);
    QQuickItem* content = window_ ? window_->contentItem() : nullptr;
    if (content == nullptr) return;
    const QList<QQuickItem*> children = content->childItems();
    const auto layer = std::find_if(children.begin(), children.end(),
                                    [](const QQuickItem* child) { return child->inherits("QQuickOverlay"); });
    if (layer == children.end()) {
        layerWatch_ = connect(content, &QQuickItem::childrenChanged, this, &YelkPresentations::watchPopupLayer);
        return;
    }
    // A popup's item enters the layer as the popup opens, before it says it is visible.
    layerWatch_ = connect(*layer, &QQuickItem::childrenChanged, this,
                          [this, layer = QPointer<QQuickItem>(*layer)] { joinPopupsIn(layer); });
    joinPopupsIn(*layer);
}

void YelkPresentations::joinPopupsIn(const QQuickItem* layer) {
    if (layer == nullptr) return;
    for (const QQuickItem* item : layer->childItems()) {
        QObject* popup = item->parent();
        // Tool tips take no keys and hold nothing back.
        if (item->inherits("QQuickPopupItem") && popup != nullptr && !popup->inherits("QQuickToolTip")) track(popup);
    }
}

void YelkPresentations::track(QObject* popup) {
    if (popup == nullptr || std::any_of(tracked_.begin(), tracked_.end(), [&](const Tracked& t) {
            return t.popup == popup;
        })) {
        return;
    }
    tracked_.push_back({popup, nullptr});
    const int index = popup->metaObject()->indexOfProperty("visible");
    if (index >= 0) {
        const QMetaProperty visible = popup->metaObject()->property(index);
        connect(popup, visible.notifySignal(), this,
                metaObject()->method(metaObject()->indexOfSlot("onVisibleChanged()")));
    }
    if (QQuickItem* item = popupItem(popup)) {
        // Its `visible` also follows the layer it is shown in, which the
        // privacy cover hides, and that its own signal does not tell.
        connect(item, &QQuickItem::visibleChanged, this, [this, item] { refresh(item->parent()); });
    }
    connect(popup, &QObject::destroyed, this, [this, popup] {
        std::erase_if(tracked_, [&](const Tracked& t) { return t.popup.isNull() || t.popup == popup; });
        const bool was = presenting();
        std::erase_if(shown_, [&](const QPointer<QObject>& p) { return p.isNull() || p == popup; });
        if (was != presenting()) {
            emit presentingChanged();
        }
    });
    refresh(popup);
}

void YelkPresentations::setEscapeHost(QObject* popup, YelkModalKeyboardHost* host) {
    track(popup);
    for (Tracked& t : tracked_) {
        if (t.popup == popup) {
            t.escapeHost = host;
        }
    }
}

void YelkPresentations::onVisibleChanged() { refresh(sender()); }

void YelkPresentations::refresh(QObject* popup) {
    const bool was = presenting();
    const bool visible = popup->property("visible").toBool();
    const auto at = std::find(shown_.begin(), shown_.end(), popup);
    if (visible && at == shown_.end()) {
        shown_.push_back(popup);
        // What was typed before it came up goes where the keyboard is, not into it.
        letAllKeysGo();
        // Also when it is on screen again after the privacy cover, which took
        // the keyboard from whatever it hid.
        QMetaObject::invokeMethod(this, &YelkPresentations::keepKeyboardOnTop, Qt::QueuedConnection);
    } else if (!visible && at != shown_.end()) {
        shown_.erase(at);
        if (!presenting()) giveKeyboardBack();
    }
    if (was != presenting()) {
        emit presentingChanged();
    }
}

bool YelkPresentations::inPopup(const QQuickItem* item) {
    for (; item != nullptr; item = item->parentItem()) {
        if (item->inherits("QQuickPopupItem")) return true;
    }
    return false;
}

void YelkPresentations::giveKeyboardBack() {
    QQuickItem* item = contentFocus_;
    if (item == nullptr || window_ == nullptr || item->window() != window_ || !item->isVisible() ||
        !item->isEnabled() || window_->activeFocusItem() == item) {
        return;
    }
    // A text keeps its caret and selection while it has no keyboard: typing goes on there.
    item->forceActiveFocus(Qt::PopupFocusReason);
}

QObject* YelkPresentations::topmost() const {
    QObject* top = nullptr;
    qreal layer = 0;
    for (const auto& shown : shown_) {
        if (!shown) continue;
        const qreal z = shown->property("z").toReal();
        if (top == nullptr || z >= layer) {
            top = shown;
            layer = z;
        }
    }
    return top;
}

namespace {

/// Whether `item` lies inside `popup`: within its item, or within a popup
/// opened from an item inside it.
bool liesWithin(const QQuickItem* item, const QObject* popup) {
    while (item != nullptr) {
        if (item->inherits("QQuickPopupItem")) {
            const QObject* owner = item->parent();
            if (owner == popup) return true;
            // Go on from the item the inner popup was opened from.
            item = owner ? owner->property("parent").value<QQuickItem*>() : nullptr;
        } else {
            item = item->parentItem();
        }
    }
    return false;
}

/// A popup open from inside `outer` (tool tips aside, which take no keys); null when none.
QObject* openPopupWithin(const QObject* outer) {
    const QQuickItem* outerItem = popupItem(outer);
    const QQuickItem* overlay = outerItem ? outerItem->parentItem() : nullptr;
    if (overlay == nullptr) return nullptr;
    // The overlay stacks the item of every popup of the window.
    const QList<QQuickItem*> stacked = overlay->childItems();
    for (auto it = stacked.crbegin(); it != stacked.crend(); ++it) {
        QQuickItem* item = *it;
        QObject* popup = item->parent();
        if (item == outerItem || !item->inherits("QQuickPopupItem") || !item->isVisible() || popup == nullptr ||
            popup->inherits("QQuickToolTip")) {
            continue;
        }
        if (liesWithin(popup->property("parent").value<QQuickItem*>(), outer)) return popup;
    }
    return nullptr;
}

}  // namespace

QObject* YelkPresentations::innermost() const {
    QObject* popup = topmost();
    // A popup inside a popup is the deeper one; the chain ends, since each step goes one level in.
    while (popup != nullptr) {
        QObject* inner = openPopupWithin(popup);
        if (inner == nullptr) break;
        popup = inner;
    }
    return popup;
}

qreal YelkPresentations::layerOf(const QQuickItem* item) const {
    qreal layer = 0;
    for (const auto& shown : shown_) {
        if (shown && liesWithin(item, shown)) layer = std::max(layer, shown->property("z").toReal());
    }
    return layer;
}

void YelkPresentations::keepKeyboardOnTop() {
    QObject* top = topmost();
    QQuickItem* item = top && window_ ? popupItem(top) : nullptr;
    if (item == nullptr || !top->property("visible").toBool()) return;
    const QQuickItem* focused = window_->activeFocusItem();
    // Under a modal presentation nothing of the window's content keeps the
    // keyboard (a popup that closes hands it back to the content, the
    // presentation's layer being the content's): what is typed goes to the
    // presentation, never to a text behind it.
    const bool inContent = focused == nullptr || !inPopup(focused);
    if (!(inContent && modalShown()) && focused != nullptr && layerOf(focused) >= top->property("z").toReal()) return;
    item->forceActiveFocus(Qt::PopupFocusReason);
}

bool YelkPresentations::modalShown() const {
    return std::any_of(shown_.begin(), shown_.end(),
                       [](const QPointer<QObject>& popup) { return popup && popup->property("modal").toBool(); });
}

bool YelkPresentations::windowIsActive() const {
    return window_ && window_->isExposed() && window_->isVisible() && window_->isActive() && scenePhase_ &&
           scenePhase_->phase() == YelkScenePhase::active;
}

bool YelkPresentations::isTextInput(const QQuickItem* item) {
    return item != nullptr && item->flags().testFlag(QQuickItem::ItemAcceptsInputMethod);
}

bool YelkPresentations::hasMarkedText() const {
    const QQuickItem* focused = window_ ? window_->activeFocusItem() : nullptr;
    return isTextInput(focused) && !focused->property("preeditText").toString().isEmpty();
}

YelkModalKeyboardHost* YelkPresentations::topmostEscapeHost() const {
    const QObject* top = innermost();
    for (const Tracked& t : tracked_) {
        if (top != nullptr && t.popup == top) {
            return t.escapeHost;
        }
    }
    return nullptr;
}

void YelkPresentations::holdKeys(QObject* holder) {
    if (holder == nullptr || std::any_of(keyHolders_.begin(), keyHolders_.end(),
                                         [&](const KeyHolder& h) { return h.holder == holder; })) {
        return;
    }
    // A holder gone lets its keys go.
    const auto gone = connect(holder, &QObject::destroyed, this, [this, holder] { releaseKeys(holder); });
    keyHolders_.push_back({holder, gone});
}

void YelkPresentations::releaseKeys(QObject* holder) {
    std::erase_if(keyHolders_, [&](const KeyHolder& h) {
        if (h.holder != holder && !h.holder.isNull()) return false;
        disconnect(h.gone);
        return true;
    });
    if (keyHolders_.empty()) deliverHeldKeys();
}

void YelkPresentations::letAllKeysGo() {
    for (const KeyHolder& h : keyHolders_) disconnect(h.gone);
    keyHolders_.clear();
    deliverHeldKeys();
}

void YelkPresentations::deliverHeldKeys() {
    if (deliveringHeldKeys_) return;
    auto keys = std::exchange(heldKeys_, {});
    if (!window_) return;
    deliveringHeldKeys_ = true;
    for (const auto& key : keys) {
        const std::unique_ptr<QEvent> event(key->clone());
        QCoreApplication::sendEvent(window_, event.get());
        if (!window_) break;
    }
    deliveringHeldKeys_ = false;
}

bool YelkPresentations::eventFilter(QObject* watched, QEvent* event) {
    if (watched != window_ || (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)) {
        return false;
    }
    if (!keyHolders_.empty() && !deliveringHeldKeys_) {
        // On its way to a text: the key waits for it.
        heldKeys_.push_back(std::unique_ptr<QKeyEvent>(static_cast<QKeyEvent*>(event->clone())));
        return true;
    }
    YelkModalKeyboardHost* host = nullptr;
    const auto outcome = escapePresses_.sort(*static_cast<QKeyEvent*>(event), [&] {
        host = topmostEscapeHost();
        return host != nullptr && host->canDismiss();
    });
    if (outcome == YelkKeyboardEscape::Outcome::handle) {
        // On the key going down, before anything else sees the press.
        host->dismiss();
    } else if (outcome == YelkKeyboardEscape::Outcome::forward && event->type() == QEvent::KeyPress &&
               YelkKeyboardEscape::isEscapePress(*static_cast<QKeyEvent*>(event))) {
        if (QQuickItem* title = menuBarTitle(innermost())) {
            // The open menu of the menu bar closes itself on this press; settle the bar after it.
            QMetaObject::invokeMethod(this, [this, title = QPointer<QQuickItem>(title)] { settleMenuBar(title); },
                                      Qt::QueuedConnection);
        }
    }
    return outcome != YelkKeyboardEscape::Outcome::forward;
}

QQuickItem* YelkPresentations::menuBarTitle(const QObject* menu) const {
    QQuickItem* bar = window_ && menu ? window_->property("menuBar").value<QQuickItem*>() : nullptr;
    if (bar == nullptr) return nullptr;
    for (int i = 0; i < bar->property("count").toInt(); ++i) {
        QQuickItem* title = nullptr;
        QMetaObject::invokeMethod(bar, "itemAt", Q_RETURN_ARG(QQuickItem*, title), Q_ARG(int, i));
        if (title && title->property("menu").value<QObject*>() == menu) return title;
    }
    return nullptr;
}

void YelkPresentations::settleMenuBar(QQuickItem* title) {
    const QObject* menu = title ? title->property("menu").value<QObject*>() : nullptr;
    if (menu == nullptr || menu->property("visible").toBool() || !title->property("highlighted").toBool()) return;
    // A menu that closes itself while the pointer rests on its title leaves
    // the bar opening menus on hover, so that a click on another title closes
    // the menu the hover opened. The title's own trigger takes the bar out of
    // that mode, as a second click on it would; the keyboard stays where the
    // closed menu gave it back.
    QPointer<QQuickItem> focused = window_ ? window_->activeFocusItem() : nullptr;
    QMetaObject::invokeMethod(title, "triggered");
    if (focused) focused->forceActiveFocus();
}

}  // namespace yelk
