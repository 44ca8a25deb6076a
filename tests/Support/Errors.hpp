#pragma once
// Catching the engine's errors in tests.

#include <functional>
#include <optional>
#include <ostream>

#include "YelkCore/Store/YelkError.hpp"

namespace yelk {

/// Shows an error by its message when an expectation fails.
inline void PrintTo(const YelkError& error, std::ostream* out) { *out << "YelkError(\"" << error.what() << "\")"; }

namespace testing {

/// The YelkError `operation` throws; nothing when it returns.
inline std::optional<YelkError> errorOf(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const YelkError& error) {
        return error;
    }
    return std::nullopt;
}

}  // namespace testing
}  // namespace yelk
