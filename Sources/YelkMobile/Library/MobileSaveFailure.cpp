/*
 * Turns a save's exception into the texts for the status line and for quitting. When the platform
 * names the storage failure, a fixed cause and advice pair is used. Otherwise the text falls back
 * to the exception's own message with general wording.
 */
#include "Library/MobileSaveFailure.hpp"

#include <optional>

#include "Platform/StorageFailure.hpp"

namespace yelk {

namespace {

struct SaveFailureWording {
    const char* cause;
    const char* advice;
};

// Nullopt both for failures `storageFailure` does not name and for any value the switch has no
// case for.
std::optional<SaveFailureWording> saveFailureWording(const std::exception& error) {
    const auto failure = platform::storageFailure(error);
    if (!failure) return std::nullopt;
    switch (*failure) {
        case platform::StorageFailure::diskFull:
            return SaveFailureWording{"the disk is full", "Free some space on the disk, then try again."};
        case platform::StorageFailure::temporarySpaceFull:
            return SaveFailureWording{"the space for temporary files is full",
                                      "Free some space on its disk, then try again."};
        case platform::StorageFailure::busy:
            return SaveFailureWording{"another program is using the library\u2019s file",
                                      "Close that program, then try again."};
        case platform::StorageFailure::diskReadOnly:
            return SaveFailureWording{"the disk is read-only", "Make the library\u2019s disk writable, then try again."};
        case platform::StorageFailure::readOnly:
            return SaveFailureWording{"the library\u2019s folder is read-only", "Make it writable, then try again."};
        case platform::StorageFailure::damaged:
            return SaveFailureWording{"the library\u2019s file is damaged",
                                      "Copy your text to keep it, then restore a backup of your library."};
    }
    // Reached only by a StorageFailure value that has no case above.
    return std::nullopt;
}

}  // namespace

QString MobileSaveFailure::status(const std::exception& error) {
    if (const auto wording = saveFailureWording(error)) {
        // Example: a full disk gives "Not saved: the disk is full".
        return QStringLiteral("Not saved: ") + QString::fromUtf8(wording->cause);
    }
    // An unnamed failure gets a full stop and the raw `what()` text, keeping the message's own
    // wording.
    return QStringLiteral("Not saved. ") + QString::fromUtf8(error.what());
}

QString MobileSaveFailure::reason(const std::exception& error) {
    if (const auto wording = saveFailureWording(error)) {
        // The cause carries no final stop of its own; the format adds one before the advice.
        return QStringLiteral(": %1. %2").arg(QString::fromUtf8(wording->cause), QString::fromUtf8(wording->advice));
    }
    // No stop is added after the message, so the message's own punctuation ends that sentence.
    return QStringLiteral(". %1 Try again, or copy your text to keep it.").arg(QString::fromUtf8(error.what()));
}

}  // namespace yelk
