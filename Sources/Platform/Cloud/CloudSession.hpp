#pragma once
// Inside the cloud layer: what a container and its engines share (the
// environment, the lazily opened server connection, the signed-in user). Not
// for use outside Platform/Cloud.

#include <memory>
#include <mutex>
#include <string>

#include "Platform/Cloud/Container.hpp"

namespace yelk::cloud {

class CloudSession : public std::enable_shared_from_this<CloudSession> {
public:
    CloudSession(std::string identifier, CloudEnvironment environment);

    const std::string& identifier() const { return identifier_; }
    const CloudEnvironment& environment() const { return environment_; }

    /// Throws badContainer for an identifier that names no usable container.
    void requireUsableIdentifier() const;
    /// The server connection, opened on first use (on the work executor).
    /// Throws badContainer, or the connection's own error.
    CloudBackend& backend();
    /// The signed-in user's record name; throws notAuthenticated, or
    /// accountTemporarilyUnavailable, when no account is available.
    std::string requireUser() const;

    /// Runs `work` on the work executor and hands its outcome to `done` on the
    /// callbacks executor.
    template <class T, class F>
    void perform(F&& work, Completion<T> done) {
        auto callbacks = environment_.callbacks;
        environment_.work->post([work = std::forward<F>(work), done = std::move(done), callbacks]() mutable {
            auto result = Result<T>::of(work);
            callbacks->post([done = std::move(done), result = std::move(result)] { done(result); });
        });
    }

    /// Registers for pushes of this session's server (see Container).
    PushRegistration registerForPushes(std::function<void()> onNotification,
                                       std::function<void(const CloudError&)> onFailure,
                                       std::function<void()> onRegistered = {});

private:
    std::string identifier_;
    CloudEnvironment environment_;
    std::mutex mutex_;
    std::unique_ptr<CloudBackend> backend_;
};

}  // namespace yelk::cloud
