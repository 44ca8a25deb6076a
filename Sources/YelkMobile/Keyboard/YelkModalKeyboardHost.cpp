/*
 * Ties one sheet to its window's presentations registry, which routes Escape to this host while
 * the sheet is innermost. Both Escape paths close the sheet by emitting escape, and only once
 * canDismiss holds.
 */
#include "Keyboard/YelkModalKeyboardHost.hpp"

namespace yelk {

YelkModalKeyboardHost::YelkModalKeyboardHost(QObject* parent) : QObject(parent) {}

void YelkModalKeyboardHost::setSheet(QObject* sheet) {
    if (sheet_ == sheet) {
        return;
    }
    sheet_ = sheet;
    // Either property may be set first; joining after each registers the sheet once both are
    // present.
    join();
    emit sheetChanged();
}

void YelkModalKeyboardHost::setPresentations(YelkPresentations* presentations) {
    if (presentations_ == presentations) {
        return;
    }
    presentations_ = presentations;
    join();
    emit presentationsChanged();
}

void YelkModalKeyboardHost::join() {
    if (sheet_ && presentations_) {
        presentations_->setEscapeHost(sheet_, this);
    }
}

bool YelkModalKeyboardHost::canDismiss() const {
    // Requiring the sheet itself to be innermost leaves Escape to any drop-down or menu opened
    // inside it.
    return sheet_ && presentations_ && sheet_->property("visible").toBool() && presentations_->windowIsActive() &&
           presentations_->innermost() == sheet_ && !presentations_->hasMarkedText();
}

bool YelkModalKeyboardHost::performAccessibilityEscape() {
    if (!canDismiss()) {
        return false;
    }
    dismiss();
    return true;
}

void YelkModalKeyboardHost::dismiss() { emit escape(); }

}  // namespace yelk
