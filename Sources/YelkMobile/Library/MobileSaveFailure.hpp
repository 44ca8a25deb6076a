#pragma once
// Why the open note's latest text could not be saved, in the words the app
// shows: the status line while it stays unsaved ("Not saved: the disk is
// full") and the reason quitting gives. The cause comes from the storage's
// worded failure (a full disk, a read-only disk or folder, a damaged file).

#include <QString>
#include <exception>

namespace yelk {

class MobileSaveFailure {
public:
    MobileSaveFailure() = delete;

    /// The status of a draft that `error` kept from being saved: "Not saved: "
    /// and the cause in a few words ("the disk is full"), or for a failure
    /// the storage does not name, "Not saved. " and the error's message.
    static QString status(const std::exception& error);
    /// What follows the note's title in the message of quitting: the cause
    /// and what the user can do (": the disk is full. Free some space on the
    /// disk, then try again."), or the error's message and a general advice.
    static QString reason(const std::exception& error);
};

}  // namespace yelk
