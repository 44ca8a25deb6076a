/*
 * Reads and writes the device's account setting, a small JSON file, and turns it into an account
 * status and a user record name. current() calls read(), which falls back to the default account
 * while the file is absent, and turns any exception from reading or decoding into
 * couldNotDetermine. Otherwise a missing name wins over restricted, which wins over
 * temporarilyUnavailable. write() makes the folder owner-only and replaces the file atomically;
 * setAccount() writes a setting holding only a name, so it clears both flags.
 */
#include "Platform/Cloud/DeviceAccount.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "Platform/AppFolders.hpp"
#include "Platform/Crypto.hpp"
#include "Platform/Files.hpp"
#include "Platform/Json.hpp"

namespace yelk::cloud {

namespace {

/// The setting file is tiny; anything larger is not one.
constexpr std::uint64_t maxSettingBytes = 64 * 1024;

}  // namespace

DeviceAccount::DeviceAccount(std::filesystem::path file, std::optional<std::string> signedInByDefault)
    : file_(std::move(file)), signedInByDefault_(std::move(signedInByDefault)) {
    // An empty default name counts as no default, so an absent file reads as signed out rather
    // than signed in under an empty name.
    if (signedInByDefault_ && signedInByDefault_->empty()) signedInByDefault_.reset();
}

std::filesystem::path DeviceAccount::defaultFile() {
    // Without a configuration folder, a file that is never there: no account.
    const auto config = platform::AppFolders::config().value_or("/nonexistent");
    return config / "yelk-cloud" / "Account.json";
}

std::optional<std::string> DeviceAccount::loginName() {
    // sysconf answers -1 when the system gives no size; the buffer then starts at 16384 bytes.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // ERANGE means the entry did not fit, so the buffer doubles and the lookup runs again: 16384,
    // 32768 and so on up to 1048576 (1 << 20), where the loop stops. Any other error, or no entry,
    // leaves `found` null.
    while (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < (1u << 20)) {
        buffer.resize(buffer.size() * 2);
    }
    // An entry with an empty name counts as having none.
    if (!found || !found->pw_name || !*found->pw_name) return std::nullopt;
    return std::string(found->pw_name);
}

std::string DeviceAccount::userRecordName(const std::string& accountName) {
    auto digest = crypto::sha256(Data(accountName.begin(), accountName.end()));
    // The first 32 hex digits, plus the underscore, make a 33-character name, and the same account
    // name always gives the same one.
    return "_" + crypto::hexString(digest).substr(0, 32);
}

DeviceAccount::Setting DeviceAccount::read() const {
    if (!files::itemExists(file_)) return Setting{signedInByDefault_};
    // The read is capped at 64 KiB, so a large file fails the read and never reaches the parser.
    auto object = json::parse(files::readChecked(file_, maxSettingBytes), 4);
    json::Reader reader(object, "account setting");
    Setting setting;
    setting.name = reader.optionalString("name");
    // An empty name in the file means signed out, the same as a missing one.
    if (setting.name && setting.name->empty()) setting.name.reset();
    setting.restricted = reader.optionalBoolean("restricted").value_or(false);
    setting.temporarilyUnavailable = reader.optionalBoolean("temporarilyUnavailable").value_or(false);
    return setting;
}

void DeviceAccount::write(const Setting& setting) const {
    json::Json object = json::Json::object();
    // Only values that are set are written. read() takes absent keys as no name and false, so a
    // written setting reads back unchanged.
    if (setting.name) object["name"] = *setting.name;
    if (setting.restricted) object["restricted"] = true;
    if (setting.temporarilyUnavailable) object["temporarilyUnavailable"] = true;
    files::createFolders(file_.parent_path(), 0700);
    files::writeAtomically(file_, json::dump(object), 0600);
}

void DeviceAccount::setAccount(std::optional<std::string> name) const {
    Setting setting;
    setting.name = std::move(name);
    write(setting);
}

DeviceAccount::Current DeviceAccount::current() const {
    Setting setting;
    try {
        setting = read();
    } catch (const std::exception&) {
        return {AccountStatus::couldNotDetermine, std::nullopt};
    }
    if (!setting.name) return {AccountStatus::noAccount, std::nullopt};
    if (setting.restricted) return {AccountStatus::restricted, std::nullopt};
    if (setting.temporarilyUnavailable) return {AccountStatus::temporarilyUnavailable, std::nullopt};
    return {AccountStatus::available, userRecordName(*setting.name)};
}

}  // namespace yelk::cloud
