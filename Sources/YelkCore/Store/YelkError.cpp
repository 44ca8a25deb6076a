/*
 * Builds each kind of library error, with what() returning the sentence shown to the user.
 * invalidArchive and unavailable keep the caller's message as the detail; the other four keep an
 * empty detail and a fixed sentence.
 */
#include "YelkCore/Store/YelkError.hpp"

namespace yelk {

YelkError YelkError::invalidArchive(const std::string& message) {
    // The detail is kept without the prefix, so two invalidArchive errors compare equal when their
    // messages match.
    return YelkError(Kind::invalidArchive, message, "This backup cannot be restored: " + message);
}

YelkError YelkError::unavailable(const std::string& message) {
    return YelkError(Kind::unavailable, message, message);
}

YelkError YelkError::lockedNote() {
    return YelkError(Kind::lockedNote, "", "Unlock this note before continuing.");
}

YelkError YelkError::wrongPassword() {
    return YelkError(Kind::wrongPassword, "", "The password is incorrect or the protected data is damaged.");
}

YelkError YelkError::invalidAttachment() {
    return YelkError(Kind::invalidAttachment, "", "This attachment is missing or its path is invalid.");
}

YelkError YelkError::ambiguousLink() {
    return YelkError(Kind::ambiguousLink, "", "More than one note has this title. Choose the note to link.");
}

}  // namespace yelk
