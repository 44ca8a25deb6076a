/*
 * Decides whether a key event is an unmodified Escape press.
 */
#include "Keyboard/YelkKeyboardEscape.hpp"

namespace yelk::YelkKeyboardEscape {

bool isEscapePress(const QKeyEvent& event) {
    constexpr Qt::KeyboardModifiers held =
        Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
    // Any of these modifiers held rules the press out.
    if (event.modifiers() & held) {
        return false;
    }
    return event.key() == Qt::Key_Escape || event.text() == QStringLiteral("\x1b");
}

}  // namespace yelk::YelkKeyboardEscape
