/*
 * Builds the two router bundles for tests, with every action slot filled by a lambda that adds one
 * to a named counter in a Calls object, so a test can check which actions ran and how often.
 * libraryActions and noteActions take the state flags as arguments and fill each slot with
 * calls(name). The Calls object must outlive the bundles, because each action refers back to it.
 */
#pragma once
// Keyboard bundles whose actions only count their runs, for the keyboard tests.

#include <map>
#include <string>

#include "Keyboard/MobileKeyboardRouter.hpp"

namespace yelk::keyboardtest {

/// Counts the runs of every action made through it, by name.
class Calls {
public:
    MobileKeyboardAction operator()(const std::string& name) {
        // The lambda keeps a pointer to this Calls and its own copy of the name, so the action can
        // run after the caller's string is gone.
        return [this, name] { ++counts_[name]; };
    }
    int operator[](const std::string& name) const {
        const auto it = counts_.find(name);
        // A name that never ran reads 0, and reading it adds nothing to the map.
        return it == counts_.end() ? 0 : it->second;
    }
    int total() const {
        int sum = 0;
        for (const auto& [name, count] : counts_) {
            sum += count;
        }
        return sum;
    }
    void reset() { counts_.clear(); }

private:
    std::map<std::string, int> counts_;
};

// Aggregate initialisation is positional, so each calls(...) lands in the field at the same place
// in MobileLibraryActions.
inline MobileLibraryActions libraryActions(Calls& calls, bool isAvailable = true, bool canGoBack = true) {
    return MobileLibraryActions{isAvailable,        calls("newNote"), calls("capture"),  calls("templates"),
                                calls("search"),    calls("notes"),   calls("browse"),   calls("settings"),
                                calls("back"),      canGoBack,        calls("importNotes")};
}

inline MobileNoteActions noteActions(Calls& calls, bool hasModal = false, bool canEdit = true,
                                     bool sourceMode = false) {
    return MobileNoteActions{hasModal,       canEdit, sourceMode, calls("focus"), calls("information"),
                             calls("toggleSource"), calls("history")};
}

}  // namespace yelk::keyboardtest
