#pragma once
// The keys that press the control that has the keyboard, for tables of keys
// over controls.

#include <Qt>

namespace yelk::uitest {

/// A key, with the modifiers it comes with, by its name.
struct PressKey {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
};

/// Space, Return and the keypad's Enter: each presses the focused control.
inline const PressKey pressKeys[] = {{"Space", Qt::Key_Space, Qt::NoModifier},
                                     {"Return", Qt::Key_Return, Qt::NoModifier},
                                     {"Enter", Qt::Key_Enter, Qt::KeypadModifier}};

}  // namespace yelk::uitest
