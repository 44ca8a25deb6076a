// Noticing other devices' changes on the PostgreSQL server: a connection of
// the watch's own listens on the account's channel, which every write
// notifies when it commits. When that connection is lost it connects again,
// waiting longer after each failed attempt, and then looks at the change log
// for what other devices changed while it was away.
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
    /// Connects and listens, noting the change log's last position.
    void listen() {
        connection_ = std::make_unique<Connection>(settings_);
        auto channel = connection_->execute("SELECT 'yelk_' || md5(current_user::text)").text(0, 0);
        connection_->execute("LISTEN \"" + channel + "\"");  // md5 hex: nothing to quote
        seen_ = lastPosition();
    }

    std::int64_t lastPosition() {
        auto rows = connection_->execute("SELECT position FROM yelk.accounts WHERE role = current_user");
        return rows.empty() ? 0 : rows.integer(0, 0);
    }

    /// The account's owner, when another device changed it after `seen_`.
    std::optional<std::string> changedByOthers() {
        auto rows = connection_->execute(
            "SELECT a.owner FROM yelk.accounts AS a WHERE a.role = current_user AND ("
            "EXISTS (SELECT 1 FROM yelk.records AS r WHERE r.owner = a.owner AND r.position > $1 AND r.device <> $2) OR "
            "EXISTS (SELECT 1 FROM yelk.zones AS z WHERE z.owner = a.owner AND greatest(z.position, z.deleted_at) > $1 "
            "AND z.device <> $2))",
            {seen_, device_});
        return rows.empty() ? std::nullopt : std::optional(rows.text(0, 0));
    }

    std::optional<std::string> owner() {
        auto rows = connection_->execute("SELECT owner FROM yelk.accounts WHERE role = current_user");
        return rows.empty() ? std::nullopt : std::optional(rows.text(0, 0));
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

    /// Takes the notices that arrived; whether another device sent one.
    bool fromOthers() {
        bool others = false;
        while (PGnotify* notice = PQnotifies(connection_->native())) {
            others = others || device_ != notice->extra;
            PQfreemem(notice);
        }
        return others;
    }

    void reconnect() {
        double wait = 0.1;
        while (pause(wait)) {
            try {
                auto before = seen_;
                listen();
                seen_ = before;
                if (auto changed = changedByOthers()) onChange_({*changed});
                seen_ = lastPosition();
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
                pollfd socket{PQsocket(connection_->native()), POLLIN, 0};
                if (poll(&socket, 1, 100) < 0) continue;
                if (!PQconsumeInput(connection_->native())) {
                    connection_.reset();
                    continue;
                }
                if (fromOthers()) {
                    seen_ = lastPosition();
                    if (auto account = owner()) onChange_({*account});
                }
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
    std::int64_t seen_ = 0;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

std::unique_ptr<ChangeWatch> PostgresServer::watch(std::function<void(const std::set<std::string>& owners)> onChange) {
    return std::make_unique<Watch>(settings_, device_, options_.longestRetry, std::move(onChange));
}

}  // namespace yelk::cloud
