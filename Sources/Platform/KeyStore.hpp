#pragma once
// The key store: small secrets kept on this device only and handed out after
// a check of user presence. On the desktop it is the Secret Service (the
// service's own unlock prompt is the presence check); tests use the
// in-memory store, which can be told how the user answers. A secret never
// falls back to a plain file.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Crypto.hpp"

namespace yelk {

class KeyStore {
public:
    /// A key-store operation that did not succeed. `status()` is the store's
    /// own status code (0 when it gave none).
    class Failure : public std::runtime_error {
    public:
        enum class Reason {
            unavailable,  // the store cannot be reached or cannot keep guarded items
            refused,      // the store refused to keep the item
            notFound,     // no such item
            cancelled,    // the user did not confirm their presence
            failed,       // anything else
        };
        Failure(Reason reason, long status, const std::string& message)
            : std::runtime_error(message), reason_(reason), status_(status) {}
        Reason reason() const { return reason_; }
        long status() const { return status_; }

    private:
        Reason reason_;
        long status_;
    };

    virtual ~KeyStore() = default;

    /// Adds a generic-password item with these attributes holding `secret`,
    /// usable only on this device after user presence. Throws Failure:
    /// unavailable when the store cannot be reached or has no collection to
    /// keep items in, refused (with the store's status) when it does not keep
    /// the item.
    virtual void add(const std::string& service, const std::string& account, const SymmetricKey& secret) = 0;
    /// The secret of the item with these attributes, after the store has
    /// checked user presence, showing `reason` where it can. May wait for the
    /// user. Throws Failure when the item is missing, the user cancels, or
    /// the store cannot be reached.
    virtual SymmetricKey read(const std::string& service, const std::string& account, const std::string& reason) = 0;
    /// Deletes every item with these attributes. Never fails; an absent item
    /// or an unreachable store is ignored.
    virtual void remove(const std::string& service, const std::string& account) noexcept = 0;

    /// The key store of this platform: the desktop Secret Service.
    static std::shared_ptr<KeyStore> system();
};

/// A key store in memory, for tests: it keeps items in a map and answers the
/// presence check as it was told to.
class MemoryKeyStore final : public KeyStore {
public:
    /// How the store and its user answer.
    enum class Behavior {
        grant,        // presence is confirmed; everything works
        cancel,       // the user cancels every presence check
        fail,         // adds are refused with the failure status, reads fail
        unavailable,  // the store cannot be reached
    };

    /// Sets how later calls are answered; `status` is what a refused add reports.
    void setBehavior(Behavior behavior, long status = -25293);

    void add(const std::string& service, const std::string& account, const SymmetricKey& secret) override;
    SymmetricKey read(const std::string& service, const std::string& account, const std::string& reason) override;
    void remove(const std::string& service, const std::string& account) noexcept override;

    /// The number of items with these attributes.
    std::size_t count(const std::string& service, const std::string& account) const;
    /// The reason texts of every presence check so far, in order.
    std::vector<std::string> reasons() const;

private:
    mutable std::mutex mutex_;
    Behavior behavior_ = Behavior::grant;
    long status_ = 0;
    std::multimap<std::pair<std::string, std::string>, SymmetricKey> items_;
    std::vector<std::string> reasons_;
};

/// The desktop Secret Service (org.freedesktop.secrets) through libsecret.
/// Items go to the default collection as binary secrets with the attributes
/// "service" and "account". Reading a locked item asks the service to unlock
/// it, which shows the service's own prompt. The Secret Service interface
/// carries no reason text with its unlock prompt, so `reason` is not shown.
/// The service is found on the session bus (DBUS_SESSION_BUS_ADDRESS). Every
/// call times out instead of hanging.
class SecretServiceKeyStore final : public KeyStore {
public:
    struct Options {
        /// The limit of each call to the service that does not wait for the user.
        std::chrono::milliseconds callTimeout{5000};
        /// The limit of waiting for the user to answer an unlock prompt.
        std::chrono::milliseconds promptTimeout{60000};
    };

    SecretServiceKeyStore() : SecretServiceKeyStore(Options{}) {}
    explicit SecretServiceKeyStore(Options options) : options_(std::move(options)) {}

    void add(const std::string& service, const std::string& account, const SymmetricKey& secret) override;
    SymmetricKey read(const std::string& service, const std::string& account, const std::string& reason) override;
    void remove(const std::string& service, const std::string& account) noexcept override;

private:
    Options options_;
};

}  // namespace yelk
