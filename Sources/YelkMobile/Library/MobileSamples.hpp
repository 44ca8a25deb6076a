#pragma once
// The three sample notes a new library starts with.

#include <array>
#include <string>

namespace yelk {

struct MobileSamples {
    /// The sample texts in the order they are saved; the first one is pinned.
    static const std::array<std::string, 3>& notes();
};

}  // namespace yelk
