#include "Shell/YelkPrivacyShield.hpp"

namespace yelk {

YelkPrivacyShield::YelkPrivacyShield(QObject* parent) : QObject(parent), color_(Qt::white) {}

void YelkPrivacyShield::setColor(const QColor& color) {
    if (color_ == color) return;
    color_ = color;
    emit colorChanged();
}

void YelkPrivacyShield::setActive(bool active) {
    if (requestedActive_ != active) {
        requestedActive_ = active;
        emit isActiveChanged();
    }
    refresh();
}

void YelkPrivacyShield::setScenePhase(YelkScenePhase* scenePhase) {
    if (scenePhase_ == scenePhase) return;
    disconnect(phaseConnection_);
    scenePhase_ = scenePhase;
    if (scenePhase_) {
        phaseConnection_ =
            connect(scenePhase_, &YelkScenePhase::phaseChanged, this, &YelkPrivacyShield::onPhaseChanged);
    }
    emit scenePhaseChanged();
    refresh();
}

void YelkPrivacyShield::setPopupLayer(QQuickItem* layer) {
    if (popupLayer_ == layer) return;
    if (popupLayer_) disconnect(popupLayer_, nullptr, this, nullptr);
    popupLayer_ = layer;
    if (popupLayer_) connect(popupLayer_, &QQuickItem::visibleChanged, this, &YelkPrivacyShield::settlePopupLayer);
    emit popupLayerChanged();
    settlePopupLayer();
}

void YelkPrivacyShield::settlePopupLayer() {
    if (!popupLayer_) return;
    // Qt shows and hides the layer itself as popups come and go, so the
    // cover hides it again after each of those, and never puts back an
    // earlier value: what the layer holds now decides.
    const bool visible = !shown_ && !popupLayer_->childItems().isEmpty();
    if (popupLayer_->isVisible() != visible) popupLayer_->setVisible(visible);
}

QColor YelkPrivacyShield::background() const {
    QColor opaque = color_.isValid() ? color_ : QColor(Qt::black);
    opaque.setAlphaF(1);
    return opaque;
}

QColor YelkPrivacyShield::lockTint() const {
    QColor tint = foreground();
    tint.setAlphaF(0.65f);
    return tint;
}

QColor YelkPrivacyShield::foregroundFor(const QColor& color) {
    if (!color.isValid()) return Qt::white;
    const QColor rgb = color.toRgb();
    const double luminance = 0.2126 * rgb.redF() + 0.7152 * rgb.greenF() + 0.0722 * rgb.blueF();
    // Channels are 16-bit values read as floats: a margin well under one step
    // (1/65535) keeps a grey stored for 0.6, which reads back as 0.60000002,
    // from counting as light.
    return luminance > 0.6 + 1e-6 ? QColor(Qt::black) : QColor(Qt::white);
}

void YelkPrivacyShield::willDeactivate() {
    deactivating_ = true;
    setShown(true);
}

void YelkPrivacyShield::didActivate() {
    deactivating_ = false;
    refresh();
}

void YelkPrivacyShield::onPhaseChanged() {
    // Leaving active (the window being put away, the session locking) is the
    // deactivation notice; coming back to active is the activation notice.
    if (scenePhase_->phase() == YelkScenePhase::active) {
        didActivate();
    } else {
        willDeactivate();
    }
}

void YelkPrivacyShield::refresh() {
    if (!scenePhase_) {
        setShown(false);
        return;
    }
    setShown(deactivating_ || !requestedActive_ || scenePhase_->phase() != YelkScenePhase::active);
}

void YelkPrivacyShield::setShown(bool shown) {
    if (shown_ != shown) {
        shown_ = shown;
        settlePopupLayer();
        emit shownChanged();
    }
}

}  // namespace yelk
