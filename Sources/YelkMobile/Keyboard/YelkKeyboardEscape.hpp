#pragma once
// The one Escape rule every part of the app that reacts to Escape shares, and
// the record of the Escape presses a part has consumed, so that a consumed
// press stays away from everything else in its auto-repeats and its release.
// A press is forgotten when it is released or cancelled.

#include <QKeyEvent>
#include <set>
#include <utility>

namespace yelk::YelkKeyboardEscape {

/// True for a press of Escape (the key, or the text U+001B) with none of
/// Shift, Ctrl, Alt and Meta held; the keypad flag does not matter.
bool isEscapePress(const QKeyEvent& event);

/// What the owner of a `Presses` record does with one key event.
enum class Outcome {
    forward,  ///< pass the event on as usual
    swallow,  ///< stop it: a later phase of a press consumed earlier
    handle,   ///< stop it and run the Escape action now
};

/// The Escape presses an owner has consumed, each known by its key and native
/// scan code, from the key going down until its release.
class Presses {
public:
    /// Sorts one key press, auto-repeat or release: a first press that is an
    /// Escape press while `canHandle` holds is consumed (handle); every later
    /// phase of a consumed press is swallowed, and its release forgets it.
    /// `canHandle` is asked only for a first press that could be consumed.
    template <typename CanHandle>
    Outcome sort(const QKeyEvent& event, CanHandle&& canHandle) {
        const auto press = identity(event);
        if (event.type() == QEvent::KeyPress && !event.isAutoRepeat()) {
            if (handled_.contains(press)) {
                return Outcome::swallow;
            }
            if (isEscapePress(event) && canHandle()) {
                handled_.insert(press);
                return Outcome::handle;
            }
            return Outcome::forward;
        }
        if (event.type() == QEvent::KeyRelease && !event.isAutoRepeat()) {
            return handled_.erase(press) > 0 ? Outcome::swallow : Outcome::forward;
        }
        return handled_.contains(press) ? Outcome::swallow : Outcome::forward;
    }

    /// Forgets every consumed press: the owner lost the keyboard (its window
    /// its activation, or the field its focus), so their releases go elsewhere
    /// and the next press of the same key is a new one.
    void cancel() { handled_.clear(); }

    /// Whether no consumed press is waiting for its release.
    bool empty() const { return handled_.empty(); }

private:
    static std::pair<int, quint32> identity(const QKeyEvent& event) { return {event.key(), event.nativeScanCode()}; }

    std::set<std::pair<int, quint32>> handled_;
};

}  // namespace yelk::YelkKeyboardEscape
