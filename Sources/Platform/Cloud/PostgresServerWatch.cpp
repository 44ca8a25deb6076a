// Noticing other devices' changes on the PostgreSQL server: a connection of
// the watch's own listens on the account's channel (a secret name kept in
// the account's row), which every write notifies when it commits. A notice
// is only a reason to look: the watch reports a change when the change log
// shows one made by another device since it last looked, so a notice of its
// own device's or a made-up one wakes nobody. When the connection is lost it
// connects again, waiting longer after each failed attempt, and looks at the
// change log for what changed while it was away.
#include <poll.h>

#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <thread>

#include "Platform/Cloud/PostgresServer.hpp"
#include "Platform/Cloud/PostgresServerStore.hpp"

namespace yelk::cloud {

using postgres::Connection;

class PostgresServer::Watch final : public ChangeWatch {
public:
    Watch(postgres::Settings settings, std::string device, double longestRetry,
          std::function<void(const std::set<std::string>&)> onChange)
        : settings_(std::move(settings)), device_(std::move(device)), longestRetry_(longestRetry),
          onChange_(std::move(onChange)) {
        // A first failure is the caller's: it ends the registration.
        listen();
        thread_ = std::thread([this] { run(); });
    }

    ~Watch() override {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

private:
    /// Connects and listens; the change log is looked at next. A first
    /// connection notes where the change log stands before it listens, so
    /// a change made in between is looked at too.
    void listen() {
        connection_ = std::make_unique<Connection>(settings_);
        channel_ = connection_->execute("SELECT yelk.channel()").text(0, 0);
        if (channel_.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") != std::string::npos) {
            throw CloudError(CloudError::Code::internalError, "The account's push channel has an unexpected name.");
        }
        if (!seen_) seen_ = connection_->execute("SELECT position FROM yelk.accounts WHERE role = session_user").integer(0, 0);
        connection_->execute("LISTEN " + channel_);
        lookDue_ = true;
    }

    /// Reports the account when another device changed it since the watch
    /// last looked, and notes where the change log stands now.
    void look() {
        auto rows = connection_->execute(
            "SELECT a.owner, a.position, ("
            "EXISTS (SELECT 1 FROM yelk.records AS r WHERE r.owner = a.owner AND r.position > $1 AND r.device <> $2) OR "
            "EXISTS (SELECT 1 FROM yelk.zones AS z WHERE z.owner = a.owner AND greatest(z.position, z.deleted_at) > $1 "
            "AND z.device <> $2)) FROM yelk.accounts AS a WHERE a.role = session_user",
            {*seen_, device_});
        lookDue_ = false;
        if (rows.empty()) return;
        seen_ = std::max(*seen_, rows.integer(0, 1));
        if (auto owner = rows.optionalText(0, 0); owner && rows.boolean(0, 2)) onChange_({*owner});
    }

    /// Waits up to `seconds` unless stopped; whether the watch goes on.
    bool pause(double seconds) {
        std::unique_lock lock(mutex_);
        return !wake_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return stopping_; });
    }

    bool stopping() {
        std::lock_guard lock(mutex_);
        return stopping_;
    }

    /// Takes the notices that arrived; whether one came on the account's channel.
    bool noticed() {
        bool heard = false;
        while (PGnotify* notice = PQnotifies(connection_->native())) {
            heard = heard || channel_ == notice->relname;
            PQfreemem(notice);
        }
        return heard;
    }

    void reconnect() {
        double wait = 0.1;
        while (pause(wait)) {
            try {
                listen();
                return;
            } catch (const std::exception&) {
                wait = std::min(wait * 2, longestRetry_);
            }
        }
    }

    void run() {
        while (!stopping()) {
            try {
                if (!connection_ || connection_->lost()) {
                    reconnect();
                    continue;
                }
                if (lookDue_) look();
                pollfd socket{PQsocket(connection_->native()), POLLIN, 0};
                if (poll(&socket, 1, 100) < 0) continue;
                if (!PQconsumeInput(connection_->native())) {
                    connection_.reset();
                    continue;
                }
                if (noticed()) look();
            } catch (const std::exception&) {
                // A lost connection is made again on the next turn.
                connection_.reset();
            }
        }
    }

    postgres::Settings settings_;
    std::string device_;
    double longestRetry_;
    std::function<void(const std::set<std::string>&)> onChange_;
    std::unique_ptr<Connection> connection_;
    std::string channel_;
    /// The change log's last position when the watch last looked.
    std::optional<std::int64_t> seen_;
    bool lookDue_ = false;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

std::unique_ptr<ChangeWatch> PostgresServer::watch(std::function<void(const std::set<std::string>& owners)> onChange) {
    return std::make_unique<Watch>(settings_, device_, options_.longestRetry, std::move(onChange));
}

}  // namespace yelk::cloud
