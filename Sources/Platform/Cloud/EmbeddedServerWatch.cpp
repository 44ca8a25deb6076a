// Noticing other devices' changes: SQLite's data version of a connection
// moves whenever another connection commits, so a watch polls it on a
// connection of its own and only reads the change log when it moved.
#include <chrono>
#include <condition_variable>
#include <thread>

#include "Platform/Cloud/EmbeddedServerStore.hpp"

namespace yelk::cloud {

using namespace embedded;

class EmbeddedServer::Watch final : public ChangeWatch {
public:
    Watch(std::unique_ptr<db::Database> database, std::string device, double interval,
          std::function<void(const std::set<std::string>&)> onChange)
        : database_(std::move(database)), device_(std::move(device)), onChange_(std::move(onChange)) {
        interval_ = std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(interval));
        version_ = dataVersion();
        seen_ = database_->read([](db::Connection& c) { return lastPosition(c); });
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
    std::int64_t dataVersion() {
        return database_->outsideTransaction(
            [](db::Connection& c) { return c.row("PRAGMA data_version")->integer("data_version"); });
    }

    /// The owners whose databases other devices changed since the last look.
    std::set<std::string> changedOwners() {
        return database_->read([&](db::Connection& c) {
            std::set<std::string> owners;
            auto rows = c.rows("SELECT DISTINCT owner FROM records WHERE position > ? AND device <> ? "
                               "UNION SELECT owner FROM zones WHERE deletedAt > ? AND device <> ?",
                               db::args(seen_, device_, seen_, device_));
            for (const auto& row : rows) owners.insert(row.text("owner"));
            seen_ = lastPosition(c);
            return owners;
        });
    }

    void run() {
        std::unique_lock lock(mutex_);
        while (!wake_.wait_for(lock, interval_, [this] { return stopping_; })) {
            lock.unlock();
            try {
                auto version = dataVersion();
                if (version != version_) {
                    version_ = version;
                    auto owners = changedOwners();
                    if (!owners.empty()) onChange_(owners);
                }
            } catch (const std::exception&) {
                // A busy or briefly unreadable file is looked at again next time.
            }
            lock.lock();
        }
    }

    std::unique_ptr<db::Database> database_;
    std::string device_;
    std::function<void(const std::set<std::string>&)> onChange_;
    std::chrono::steady_clock::duration interval_{};
    std::int64_t version_ = 0;
    std::int64_t seen_ = 0;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

std::unique_ptr<ChangeWatch> EmbeddedServer::watch(std::function<void(const std::set<std::string>& owners)> onChange) {
    auto database = openServerFile(options_.folder);
    return guarded([&] {
        return std::make_unique<Watch>(std::move(database), device_, options_.pollInterval, std::move(onChange));
    });
}

}  // namespace yelk::cloud
