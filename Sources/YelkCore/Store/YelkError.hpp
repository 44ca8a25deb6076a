#pragma once
// The error type of the library engine. Its message is the sentence shown to
// the user.

#include <stdexcept>
#include <string>

namespace yelk {

class YelkError : public std::runtime_error {
public:
    enum class Kind { invalidArchive, unavailable, lockedNote, wrongPassword, invalidAttachment, ambiguousLink };

    /// A backup package that cannot be restored; shown after "This backup cannot be restored: ".
    static YelkError invalidArchive(const std::string& message);
    /// A refusal the user can act on; `message` is a full sentence.
    static YelkError unavailable(const std::string& message);
    static YelkError lockedNote();
    static YelkError wrongPassword();
    static YelkError invalidAttachment();
    static YelkError ambiguousLink();

    Kind kind() const { return kind_; }
    /// The message of an invalidArchive or unavailable error, as given.
    const std::string& detail() const { return detail_; }

    friend bool operator==(const YelkError& a, const YelkError& b) {
        return a.kind_ == b.kind_ && a.detail_ == b.detail_;
    }

private:
    YelkError(Kind kind, std::string detail, const std::string& shown)
        : std::runtime_error(shown), kind_(kind), detail_(std::move(detail)) {}

    Kind kind_;
    std::string detail_;
};

}  // namespace yelk
