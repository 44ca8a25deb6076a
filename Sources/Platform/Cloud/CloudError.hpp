#pragma once
// The cloud layer's errors: the platform's numbered codes, each with a
// description; a record changed on the server carries the server's record.

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "Platform/Cloud/Record.hpp"

namespace yelk::cloud {

class CloudError : public std::runtime_error {
public:
    /// The platform's codes, by their numbers.
    enum class Code : int {
        internalError = 1,
        networkUnavailable = 3,
        networkFailure = 4,
        badContainer = 5,
        serviceUnavailable = 6,
        requestRateLimited = 7,
        missingEntitlement = 8,
        notAuthenticated = 9,
        permissionFailure = 10,
        unknownItem = 11,
        invalidArguments = 12,
        serverRecordChanged = 14,
        serverRejectedRequest = 15,
        assetFileNotFound = 16,
        operationCancelled = 20,
        quotaExceeded = 25,
        zoneNotFound = 26,
        limitExceeded = 27,
        accountTemporarilyUnavailable = 36,
    };

    /// An error with the code's description, followed by `detail` when given;
    /// `userMessage`, when given, says in the user's terms what is wrong and
    /// what to do, and is shown in place of the code's general text.
    explicit CloudError(Code code, const std::string& detail = {}, std::string userMessage = {});
    /// Code 14 with the server's current version of the record.
    static CloudError serverRecordChanged(Record serverRecord);

    Code code() const { return code_; }
    /// The code's number, as the platform reports it.
    int codeValue() const { return static_cast<int>(code_); }
    /// The server's version of the record, for code 14; nothing otherwise.
    const Record* serverRecord() const { return serverRecord_.get(); }
    /// What to show the user for this very failure; empty when the code's general text serves.
    const std::string& userMessage() const { return userMessage_; }

    /// The description of a code, a sentence ("The network is unavailable.").
    static std::string description(Code code);

private:
    Code code_;
    std::shared_ptr<const Record> serverRecord_;
    std::string userMessage_;
};

}  // namespace yelk::cloud
