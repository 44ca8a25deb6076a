#pragma once
// The cloud account of this device: a device setting (a small JSON file). Without
// the file the device is signed in as its default account (the app's is the
// desktop user's login name), or signed out when there is none; a file names
// another account or signs out. The user record name, the account's identity
// in the cloud, is derived from the account name by SHA-256.

#include <filesystem>
#include <optional>
#include <string>

namespace yelk::cloud {

/// The platform's account states, by their numbers.
enum class AccountStatus : int {
    couldNotDetermine = 0,
    available = 1,
    restricted = 2,
    noAccount = 3,
    temporarilyUnavailable = 4,
};

class DeviceAccount {
public:
    /// What the setting holds: the account name (none: signed out) and, for a
    /// signed-in account, a state that keeps it from syncing for now.
    struct Setting {
        std::optional<std::string> name;
        bool restricted = false;               // sync is not allowed on this device
        bool temporarilyUnavailable = false;   // the account must be confirmed again
    };

    /// The setting kept in `file` (JSON: "name", "restricted",
    /// "temporarilyUnavailable"; a file without a name is signed out). While
    /// there is no file, the device is signed in as `signedInByDefault`, or
    /// signed out without one.
    explicit DeviceAccount(std::filesystem::path file, std::optional<std::string> signedInByDefault = std::nullopt);

    /// $XDG_CONFIG_HOME (or ~/.config) + "yelk-cloud/Account.json".
    static std::filesystem::path defaultFile();
    /// The file the setting is kept in.
    const std::filesystem::path& file() const { return file_; }
    /// The login name of the user this process runs as; none when the system
    /// knows no name for it.
    static std::optional<std::string> loginName();
    /// The user record name of an account: "_" and the first 32 lower-case hex
    /// digits of the SHA-256 of its name.
    static std::string userRecordName(const std::string& accountName);

    /// The account's state and, when it is available, its user record name.
    struct Current {
        AccountStatus status = AccountStatus::noAccount;
        std::optional<std::string> userRecordName;
    };

    /// Reads the setting once: no account without a name, could-not-determine
    /// when the setting cannot be read or decoded.
    Current current() const;
    AccountStatus status() const { return current().status; }

    /// Reads the setting; an absent file is the default account's setting.
    /// Throws a FileError or json::DecodingError when it cannot be read or decoded.
    Setting read() const;
    /// Writes the setting atomically (mode 0600), making its folder.
    void write(const Setting& setting) const;
    /// Signs in as `name`, or out with none (which stays so until the file is
    /// removed or names an account); the convenient form of write().
    void setAccount(std::optional<std::string> name) const;

private:
    std::filesystem::path file_;
    std::optional<std::string> signedInByDefault_;
};

}  // namespace yelk::cloud
