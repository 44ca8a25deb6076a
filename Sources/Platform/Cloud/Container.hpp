#pragma once
// A cloud container, made from its identifier: the device's account status and
// user record, the private database, and push registration. Every answer comes
// through a completion on the owner's executor; the server is called on the
// environment's work executor.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "Platform/Cloud/CloudBackend.hpp"
#include "Platform/Cloud/CloudError.hpp"
#include "Platform/Cloud/DeviceAccount.hpp"
#include "Platform/Cloud/Executor.hpp"
#include "Platform/Cloud/Record.hpp"
#include "Platform/Cloud/Result.hpp"

namespace yelk::cloud {

class CloudSession;

/// What a container runs on and talks to.
struct CloudEnvironment {
    /// The owner's executor: every completion, event and notification runs here.
    std::shared_ptr<Executor> callbacks;
    /// Where server calls run, one at a time.
    std::shared_ptr<Executor> work;
    /// The device's cloud account.
    std::shared_ptr<DeviceAccount> account;
    /// Opens this device's connection to the server of a container.
    std::function<std::unique_ptr<CloudBackend>(const std::string& containerIdentifier)> connect;

    /// The app's environment: server calls on a thread of their own, the
    /// device's account setting in its default file (signed in as the
    /// desktop user's login name while there is none), and the server the
    /// identifier names (a PostgreSQL URI; otherwise the embedded server in
    /// its default folder), writing fetched assets into `downloads`.
    static CloudEnvironment standard(std::shared_ptr<Executor> callbacks, std::filesystem::path downloads);
};

/// A registration for push; dropping it (or cancel()) ends it.
class PushRegistration {
public:
    PushRegistration() = default;
    ~PushRegistration();
    PushRegistration(PushRegistration&&) noexcept = default;
    PushRegistration& operator=(PushRegistration&& other) noexcept;

    /// Ends the registration: no notification or failure is delivered after it.
    void cancel();

    struct State;
    explicit PushRegistration(std::shared_ptr<State> state) : state_(std::move(state)) {}

private:
    std::shared_ptr<State> state_;
};

/// The private database of the signed-in user.
class CloudDatabase {
public:
    explicit CloudDatabase(std::shared_ptr<CloudSession> session) : session_(std::move(session)) {}

    /// The server's current version of one record; fails with unknownItem
    /// when it does not exist and zoneNotFound when its zone does not.
    void fetchRecord(const RecordID& recordID, Completion<Record> done) const;

    const std::shared_ptr<CloudSession>& session() const { return session_; }

private:
    std::shared_ptr<CloudSession> session_;
};

class Container {
public:
    /// A container; nothing is opened until it is used. The identifier is a
    /// PostgreSQL connection URI ("postgresql://...") or the embedded
    /// server's folder name. One that is empty, holds "$(", is neither a
    /// single file name nor a readable URI, or is a URI with a password
    /// makes every call fail with badContainer.
    Container(std::string containerIdentifier, CloudEnvironment environment);

    const std::string& containerIdentifier() const;
    /// The file the device's account setting is kept in (DeviceAccount::file).
    const std::filesystem::path& accountFile() const;

    /// The device's account status.
    void accountStatus(Completion<AccountStatus> done) const;
    /// The signed-in user's record id (its name is the user record name);
    /// fails with notAuthenticated when no account is available.
    void userRecordID(Completion<RecordID> done) const;
    /// The signed-in user's private database.
    CloudDatabase privateCloudDatabase() const;
    /// Calls `onNotification` each time another device changed the signed-in
    /// user's private database, and either `onFailure` once when the
    /// registration fails or `onRegistered` (when given) once when it is in
    /// place; until the returned registration is dropped.
    PushRegistration registerForRemoteNotifications(std::function<void()> onNotification,
                                                    std::function<void(const CloudError&)> onFailure,
                                                    std::function<void()> onRegistered = {}) const;

private:
    std::shared_ptr<CloudSession> session_;
};

}  // namespace yelk::cloud
