/*
 * Builds the cloud layer's exceptions: the what() text is the code's fixed sentence plus any
 * detail, and a serverRecordChanged error carries the server's record behind a shared pointer.
 */
#include "Platform/Cloud/CloudError.hpp"

#include <utility>

namespace yelk::cloud {

namespace {

// With code zoneNotFound and detail "zone x" the text becomes "The record zone does not exist.
// zone x"; an empty detail leaves the sentence alone.
std::string message(CloudError::Code code, const std::string& detail) {
    auto text = CloudError::description(code);
    return detail.empty() ? text : text + " " + detail;
}

}  // namespace

CloudError::CloudError(Code code, const std::string& detail, std::string userMessage)
    : std::runtime_error(message(code, detail)), code_(code), userMessage_(std::move(userMessage)) {}

CloudError CloudError::serverRecordChanged(Record serverRecord) {
    CloudError error(Code::serverRecordChanged);
    // Held behind a shared pointer to const, so copies of the error, as when it is caught and
    // posted on, point at the same record; every other error keeps it null.
    error.serverRecord_ = std::make_shared<const Record>(std::move(serverRecord));
    return error;
}

std::string CloudError::description(Code code) {
    switch (code) {
        case Code::internalError: return "The cloud server failed internally.";
        case Code::networkUnavailable: return "The network is unavailable.";
        case Code::networkFailure: return "The cloud server could not be reached.";
        case Code::badContainer: return "The cloud container is not configured.";
        case Code::serviceUnavailable: return "The cloud service is busy.";
        case Code::requestRateLimited: return "Too many requests; retry later.";
        case Code::missingEntitlement: return "This app is not allowed to use the cloud container.";
        case Code::notAuthenticated: return "No cloud account is signed in on this device.";
        case Code::permissionFailure: return "The cloud server refused access.";
        case Code::unknownItem: return "The record does not exist.";
        case Code::invalidArguments: return "The request was not valid.";
        case Code::serverRecordChanged: return "The record was changed on the server.";
        case Code::serverRejectedRequest: return "The cloud server rejected the request.";
        case Code::assetFileNotFound: return "A file to upload could not be read.";
        case Code::operationCancelled: return "The operation was cancelled.";
        case Code::quotaExceeded: return "The cloud storage is full.";
        case Code::zoneNotFound: return "The record zone does not exist.";
        case Code::limitExceeded: return "The request is larger than the server allows.";
        case Code::accountTemporarilyUnavailable: return "The cloud account is temporarily unavailable.";
    }
    // Reached only for a value outside the listed enumerators, since each case returns; a Code
    // cast from 2 gives "The cloud operation failed (2).".
    return "The cloud operation failed (" + std::to_string(static_cast<int>(code)) + ").";
}

}  // namespace yelk::cloud
