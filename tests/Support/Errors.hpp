#pragma once
// Catching the engine's errors in tests.

#include <functional>
#include <optional>
#include <ostream>
#include <string>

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

/// What `operation` gives, or "error: " and the message of what it throws:
/// for comparing two ways of reading the same input, failures included.
inline std::string textOrError(const std::function<std::string()>& operation) {
    try {
        return operation();
    } catch (const std::exception& error) {
        return std::string("error: ") + error.what();
    }
}

}  // namespace testing
}  // namespace yelk
