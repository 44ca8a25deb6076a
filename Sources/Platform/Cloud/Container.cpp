/*
 * Implements the cloud container over a shared CloudSession: the standard environment picks a
 * backend per identifier, the session opens it lazily under its mutex and resolves the signed-in
 * user, and container and database calls post work to the work executor with results delivered on
 * the callbacks executor. Push registration opens a backend watch on the work executor and
 * forwards changes to the current user's database until the shared registration state is cancelled
 * or dropped.
 */
#include "Platform/Cloud/Container.hpp"

#include <atomic>

#include "Platform/Cloud/CloudSession.hpp"
#include "Platform/Cloud/EmbeddedServer.hpp"
#include "Platform/Cloud/PostgresServer.hpp"
#include "Platform/Files.hpp"

namespace yelk::cloud {

// --- CloudEnvironment ------------------------------------------------------------

CloudEnvironment CloudEnvironment::standard(std::shared_ptr<Executor> callbacks, std::filesystem::path downloads) {
    CloudEnvironment environment;
    environment.callbacks = std::move(callbacks);
    environment.work = std::make_shared<ThreadExecutor>();
    environment.account = std::make_shared<DeviceAccount>(DeviceAccount::defaultFile(), DeviceAccount::loginName());
    // Decides by identifier alone: a PostgreSQL URI gets a PostgresServer, anything else is taken
    // as the embedded server's folder name; both get the downloads folder, captured by value.
    environment.connect = [downloads](const std::string& identifier) -> std::unique_ptr<CloudBackend> {
        if (postgres::isServerURI(identifier)) {
            PostgresServer::Options options;
            options.uri = identifier;
            options.downloads = downloads;
            return std::make_unique<PostgresServer>(std::move(options));
        }
        EmbeddedServer::Options options;
        options.folder = EmbeddedServer::defaultFolder(identifier);
        options.downloads = downloads;
        return std::make_unique<EmbeddedServer>(std::move(options));
    };
    return environment;
}

// --- CloudSession ----------------------------------------------------------------

CloudSession::CloudSession(std::string identifier, CloudEnvironment environment)
    : identifier_(std::move(identifier)), environment_(std::move(environment)) {}

void CloudSession::requireUsableIdentifier() const {
    // An identifier still holding "$(" is refused first; the message shows it through
    // postgres::redactedURI, since it may be a server URI.
    if (identifier_.find("$(") != std::string::npos) {
        throw CloudError(CloudError::Code::badContainer, "Container \"" + postgres::redactedURI(identifier_) + "\".");
    }
    // A PostgreSQL URI must be one libpq reads, without a password.
    if (postgres::isServerURI(identifier_)) {
        // The returned settings are discarded; the call is made for its check of the URI, and
        // whatever it throws passes to the caller.
        postgres::connectionSettings(identifier_);
        return;
    }
    // Otherwise the identifier names the embedded server's folder, so it must be one safe name.
    if (!files::isSingleFileName(identifier_)) {
        throw CloudError(CloudError::Code::badContainer, "Container \"" + identifier_ + "\".");
    }
}

CloudBackend& CloudSession::backend() {
    std::lock_guard lock(mutex_);
    // The lock makes concurrent first calls open a single backend; a failed check or connect
    // leaves backend_ empty, so the next call tries again.
    if (!backend_) {
        requireUsableIdentifier();
        backend_ = environment_.connect(identifier_);
    }
    return *backend_;
}

std::string CloudSession::requireUser() const {
    auto current = environment_.account->current();
    // A known user record name wins whatever the status; without one, temporarilyUnavailable maps
    // to code 36 and every other status to notAuthenticated (9).
    if (current.userRecordName) return *current.userRecordName;
    if (current.status == AccountStatus::temporarilyUnavailable) {
        throw CloudError(CloudError::Code::accountTemporarilyUnavailable);
    }
    throw CloudError(CloudError::Code::notAuthenticated);
}

// --- Push ------------------------------------------------------------------------

struct PushRegistration::State {
    std::atomic<bool> cancelled{false};
    std::mutex mutex;
    std::unique_ptr<ChangeWatch> watch;
};

PushRegistration::~PushRegistration() { cancel(); }

PushRegistration& PushRegistration::operator=(PushRegistration&& other) noexcept {
    if (this != &other) {
        cancel();
        state_ = std::move(other.state_);
    }
    return *this;
}

void PushRegistration::cancel() {
    if (!state_) return;
    // Set before the watch is taken, so callbacks already posted see cancelled and drop their
    // notification.
    state_->cancelled = true;
    std::unique_ptr<ChangeWatch> watch;
    {
        // Moved out under the mutex the work thread holds while storing a new watch, and destroyed
        // only after the lock is released.
        std::lock_guard lock(state_->mutex);
        watch = std::move(state_->watch);
    }
    watch.reset();  // waits for a notification being looked at
    state_.reset();
}

PushRegistration CloudSession::registerForPushes(std::function<void()> onNotification,
                                                 std::function<void(const CloudError&)> onFailure,
                                                 std::function<void()> onRegistered) {
    // The posted task keeps only a weak pointer to the state, so a registration dropped before the
    // task runs makes it return at once.
    auto state = std::make_shared<PushRegistration::State>();
    auto session = shared_from_this();
    environment_.work->post([session, weak = std::weak_ptr(state), onNotification = std::move(onNotification),
                             onFailure = std::move(onFailure), onRegistered = std::move(onRegistered)]() mutable {
        auto callbacks = session->environment().callbacks;
        auto state = weak.lock();
        if (!state || state->cancelled) return;
        try {
            // On the watch's thread: notify when the signed-in user's database changed.
            auto notify = [session, weak, onNotification, callbacks](const std::set<std::string>& owners) {
                // The user is read anew at each change, so a switch of account while watching
                // filters against the current user; other owners' changes are ignored.
                auto user = session->environment().account->current().userRecordName;
                if (!user || !owners.count(*user)) return;
                callbacks->post([weak, onNotification] {
                    auto state = weak.lock();
                    if (state && !state->cancelled) onNotification();
                });
            };
            auto watch = session->backend().watch(std::move(notify));
            {
                std::lock_guard lock(state->mutex);
                // A cancel during backend().watch() found no watch to take; returning here drops
                // the new watch at once instead of storing it.
                if (state->cancelled) return;
                state->watch = std::move(watch);
            }
            if (onRegistered) {
                callbacks->post([weak, onRegistered] {
                    auto state = weak.lock();
                    if (state && !state->cancelled) onRegistered();
                });
            }
        } catch (const std::exception& failure) {
            // Any other exception becomes an internalError carrying its what() text, so onFailure
            // always receives a CloudError.
            auto* cloudError = dynamic_cast<const CloudError*>(&failure);
            auto error = cloudError ? *cloudError : CloudError(CloudError::Code::internalError, failure.what());
            callbacks->post([weak, onFailure, error] {
                auto state = weak.lock();
                if (state && !state->cancelled) onFailure(error);
            });
        }
    });
    return PushRegistration(std::move(state));
}

// --- CloudDatabase ---------------------------------------------------------------

void CloudDatabase::fetchRecord(const RecordID& recordID, Completion<Record> done) const {
    session_->perform<Record>(
        [session = session_, recordID] {
            // The user is looked up on the work executor at each fetch, before the backend is
            // opened.
            auto owner = session->requireUser();
            return session->backend().fetchRecord(owner, recordID);
        },
        std::move(done));
}

// --- Container -------------------------------------------------------------------

Container::Container(std::string containerIdentifier, CloudEnvironment environment)
    : session_(std::make_shared<CloudSession>(std::move(containerIdentifier), std::move(environment))) {}

const std::string& Container::containerIdentifier() const { return session_->identifier(); }

const std::filesystem::path& Container::accountFile() const { return session_->environment().account->file(); }

void Container::accountStatus(Completion<AccountStatus> done) const {
    session_->perform<AccountStatus>(
        [session = session_] {
            // Checked before the account is read, so a bad identifier reports badContainer even
            // without a signed-in user.
            session->requireUsableIdentifier();
            return session->environment().account->status();
        },
        std::move(done));
}

void Container::userRecordID(Completion<RecordID> done) const {
    session_->perform<RecordID>(
        [session = session_] {
            session->requireUsableIdentifier();
            // The user's record is named by the user record name, in the zone called _defaultZone.
            return RecordID{session->requireUser(), RecordZoneID{"_defaultZone"}};
        },
        std::move(done));
}

// The database shares this container's session, so it uses the same backend connection and
// account.
CloudDatabase Container::privateCloudDatabase() const { return CloudDatabase(session_); }

PushRegistration Container::registerForRemoteNotifications(std::function<void()> onNotification,
                                                           std::function<void(const CloudError&)> onFailure,
                                                           std::function<void()> onRegistered) const {
    return session_->registerForPushes(std::move(onNotification), std::move(onFailure), std::move(onRegistered));
}

}  // namespace yelk::cloud
