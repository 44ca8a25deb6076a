#pragma once
// The outcome of an asynchronous operation, handed to its completion.

#include <exception>
#include <functional>
#include <optional>
#include <utility>

namespace yelk::cloud {

/// A value, or the error that took its place.
template <class T>
class Result {
public:
    static Result success(T value) {
        Result result;
        result.value_ = std::move(value);
        return result;
    }
    static Result failure(std::exception_ptr error) {
        Result result;
        result.error_ = std::move(error);
        return result;
    }
    /// Runs `work` and keeps what it returns or throws.
    template <class F>
    static Result of(F&& work) {
        try {
            return success(work());
        } catch (...) {
            return failure(std::current_exception());
        }
    }

    bool succeeded() const { return !error_; }
    /// The value; rethrows the error when there is one.
    const T& value() const {
        if (error_) std::rethrow_exception(error_);
        return *value_;
    }
    const std::exception_ptr& error() const { return error_; }

private:
    std::optional<T> value_;
    std::exception_ptr error_;
};

/// Called once, on the owner's executor, with an operation's outcome.
template <class T>
using Completion = std::function<void(Result<T>)>;
/// Called once, on the owner's executor, with the error of an operation that
/// has no value (null when it succeeded).
using Done = std::function<void(std::exception_ptr)>;

}  // namespace yelk::cloud
