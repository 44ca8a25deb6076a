#pragma once
// What a text shown to a desktop user must not name: the services of a phone
// that this desktop version does not have.

#include <string>
#include <string_view>
#include <vector>

namespace yelk::testing {

/// Names of a phone's services that a desktop does not have.
inline constexpr const char* phoneServices[] = {"iCloud", "CloudKit", "Face ID",    "passcode", "Keychain",    "iOS",
                                                "App Store", "TestFlight", "Apple", "Finder", "Dynamic Type",
                                                "Share menu", "Swipe",    "swipe"};

/// The phone services `text` names anywhere.
inline std::vector<std::string> phoneServicesNamedIn(std::string_view text) {
    std::vector<std::string> named;
    for (std::string_view service : phoneServices) {
        if (text.find(service) != std::string_view::npos) named.emplace_back(service);
    }
    return named;
}

}  // namespace yelk::testing
