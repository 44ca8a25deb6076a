// The Secret Service key store over libsecret.
//
// Each operation opens a SecretService proxy of its own on the session bus,
// with an encrypted session, so secrets never cross the bus in the clear.
// Every blocking call gets a GCancellable that a watchdog cancels when its
// time is up.

#include <libsecret/secret.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "Platform/KeyStore.hpp"

namespace yelk {

namespace {

using Reason = KeyStore::Failure::Reason;
using Milliseconds = std::chrono::milliseconds;

/// Items are found by their "service" and "account" attributes alone.
const SecretSchema noteKeySchema = {
    "app.yelk.NoteKey",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

/// Owns one reference of a GObject.
template <typename T>
class Ref {
public:
    explicit Ref(T* object = nullptr) : object_(object) {}
    ~Ref() {
        if (object_) g_object_unref(object_);
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    T* get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

private:
    T* object_;
};

/// Owns a GError.
class ErrorBox {
public:
    ~ErrorBox() { g_clear_error(&error_); }
    GError** out() {
        g_clear_error(&error_);
        return &error_;
    }
    long code() const { return error_ ? error_->code : 0; }
    /// A call reported an error.
    bool raised() const { return error_ != nullptr; }
    bool cancelled() const { return g_error_matches(error_, G_IO_ERROR, G_IO_ERROR_CANCELLED); }

private:
    GError* error_ = nullptr;
};

/// A GCancellable that cancels itself when `timeout` has passed.
class Deadline {
public:
    explicit Deadline(Milliseconds timeout) : cancellable_(g_cancellable_new()) {
        watchdog_ = std::thread([this, timeout] {
            std::unique_lock lock(mutex_);
            if (!finished_.wait_for(lock, timeout, [this] { return done_; })) g_cancellable_cancel(cancellable_);
        });
    }
    ~Deadline() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        finished_.notify_all();
        watchdog_.join();
        g_object_unref(cancellable_);
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    GCancellable* get() const { return cancellable_; }

private:
    GCancellable* cancellable_;
    std::mutex mutex_;
    std::condition_variable finished_;
    bool done_ = false;
    std::thread watchdog_;
};

/// The attributes of one item; the table borrows the strings.
class Attributes {
public:
    Attributes(const std::string& service, const std::string& account)
        : table_(g_hash_table_new(g_str_hash, g_str_equal)) {
        g_hash_table_insert(table_, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
        g_hash_table_insert(table_, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
    }
    ~Attributes() { g_hash_table_unref(table_); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
    GHashTable* get() const { return table_; }

private:
    GHashTable* table_;
};

/// The Secret Service on the session bus, with an encrypted session open.
class Connection {
public:
    explicit Connection(const SecretServiceKeyStore::Options& options) {
        Deadline deadline(options.callTimeout);
        ErrorBox error;
        // The proxy below runs on the process's shared session-bus connection.
        // That connection would end the whole process if the bus went away;
        // a key store must never do that, so it is told not to.
        bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, deadline.get(), error.out());
        if (!bus_) throw KeyStore::Failure(Reason::unavailable, error.code(), "No session bus.");
        g_dbus_connection_set_exit_on_close(bus_, FALSE);
        // A proxy of its own (not libsecret's shared one), so no state is
        // kept between calls.
        service_ = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, deadline.get(),
                                            error.out());
        if (!service_) {
            g_object_unref(bus_);
            throw KeyStore::Failure(Reason::unavailable, error.code(), "The Secret Service cannot be reached.");
        }
    }
    ~Connection() {
        g_object_unref(service_);
        g_object_unref(bus_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    SecretService* service() const { return service_; }

private:
    GDBusConnection* bus_ = nullptr;
    SecretService* service_ = nullptr;
};

/// Unlocks `objects` (collections or items) through the service's prompt.
/// Returns whether all of them are unlocked; a dismissed prompt, an error and
/// the end of the time all count as no.
bool unlock(SecretService* service, GList* objects, Milliseconds timeout) {
    Deadline deadline(timeout);
    ErrorBox error;
    GList* unlocked = nullptr;
    auto count = secret_service_unlock_sync(service, objects, deadline.get(), &unlocked, error.out());
    g_list_free_full(unlocked, g_object_unref);
    return count >= 0 && static_cast<guint>(count) == g_list_length(objects);
}

}  // namespace

void SecretServiceKeyStore::add(const std::string& service, const std::string& account, const SymmetricKey& secret) {
    Connection connection(options_);
    ErrorBox error;
    {
        // Storing into a locked collection needs the user to unlock it first.
        Deadline deadline(options_.callTimeout);
        Ref<SecretCollection> collection(secret_collection_for_alias_sync(
            connection.service(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, deadline.get(), error.out()));
        if (!collection && error.raised()) throw Failure(Reason::refused, error.code(), "The key store did not answer.");
        if (!collection) {
            // A service started on demand without a login keyring (a desktop
            // session that runs none) has nowhere to keep the item.
            throw Failure(Reason::unavailable, SECRET_ERROR_NO_SUCH_OBJECT, "The key store has no default collection.");
        }
        if (secret_collection_get_locked(collection.get())) {
            GList objects{collection.get(), nullptr, nullptr};
            if (!unlock(connection.service(), &objects, options_.promptTimeout)) {
                throw Failure(Reason::refused, SECRET_ERROR_IS_LOCKED, "The default collection stays locked.");
            }
        }
    }
    Attributes attributes(service, account);
    auto label = "Yelk note key " + account;
    auto* value = secret_value_new(reinterpret_cast<const gchar*>(secret.data()), static_cast<gssize>(secret.size()),
                                   "application/octet-stream");
    Deadline deadline(options_.callTimeout);
    bool stored = secret_service_store_sync(connection.service(), &noteKeySchema, attributes.get(),
                                            SECRET_COLLECTION_DEFAULT, label.c_str(), value, deadline.get(),
                                            error.out());
    secret_value_unref(value);
    if (!stored) throw Failure(Reason::refused, error.code(), "The key store refused the item.");
}

SymmetricKey SecretServiceKeyStore::read(const std::string& service, const std::string& account,
                                         const std::string& /*reason*/) {
    Connection connection(options_);
    Attributes attributes(service, account);
    ErrorBox error;
    GList* found = nullptr;
    {
        Deadline deadline(options_.callTimeout);
        found = secret_service_search_sync(connection.service(), &noteKeySchema, attributes.get(), SECRET_SEARCH_ALL,
                                           deadline.get(), error.out());
    }
    std::unique_ptr<GList, void (*)(GList*)> items(found, [](GList* list) { g_list_free_full(list, g_object_unref); });
    if (!found) {
        if (error.code()) throw Failure(Reason::failed, error.code(), "The key store could not be searched.");
        throw Failure(Reason::notFound, 0, "The item was not found.");
    }
    auto* item = SECRET_ITEM(found->data);
    if (secret_item_get_locked(item)) {
        // The service's unlock prompt is the check of user presence.
        GList objects{item, nullptr, nullptr};
        if (!unlock(connection.service(), &objects, options_.promptTimeout)) {
            throw Failure(Reason::cancelled, SECRET_ERROR_IS_LOCKED, "The item was not unlocked.");
        }
    }
    {
        Deadline deadline(options_.callTimeout);
        if (!secret_item_load_secret_sync(item, deadline.get(), error.out())) {
            throw Failure(Reason::failed, error.code(), "The secret could not be read.");
        }
    }
    auto* value = secret_item_get_secret(item);
    if (!value) throw Failure(Reason::failed, 0, "The item holds no secret.");
    gsize length = 0;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(secret_value_get(value, &length));
    SymmetricKey key(bytes, length);
    secret_value_unref(value);
    return key;
}

void SecretServiceKeyStore::remove(const std::string& service, const std::string& account) noexcept {
    try {
        Connection connection(options_);
        Attributes attributes(service, account);
        Deadline deadline(options_.callTimeout);
        ErrorBox error;
        secret_service_clear_sync(connection.service(), &noteKeySchema, attributes.get(), deadline.get(), error.out());
    } catch (...) {
        // Nothing to delete from a store that cannot be reached.
    }
}

}  // namespace yelk
