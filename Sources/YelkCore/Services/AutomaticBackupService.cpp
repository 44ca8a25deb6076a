#include "YelkCore/Services/AutomaticBackupService.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "Platform/Bookmarks.hpp"
#include "Platform/Files.hpp"
#include "Platform/Text.hpp"
#include "YelkCore/Services/BackupPackage.hpp"
#include "YelkCore/Store/YelkError.hpp"

namespace yelk {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t minimumKept = 1;
constexpr std::int64_t maximumKept = 365;
constexpr std::string_view namePrefix = "Yelk-Automatic-";
constexpr std::string_view packageExtension = ".yelkbackup";

std::int64_t clampedCount(std::int64_t count) { return std::clamp(count, minimumKept, maximumKept); }

// Folder locations are stored as file URLs: "file://" + the path with every
// byte outside the unreserved set and "/" percent-escaped, ending in "/".
std::string fileURLText(const fs::path& folder) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string text = "file://";
    for (unsigned char c : folder.string()) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            text += static_cast<char>(c);
        } else {
            text += '%';
            text += hex[c >> 4];
            text += hex[c & 0xF];
        }
    }
    if (text.back() != '/') text += '/';
    return text;
}

fs::path folderOfURLText(const std::string& text, const std::string& context) {
    constexpr std::string_view scheme = "file://";
    if (text.rfind(scheme, 0) != 0 || text.size() == scheme.size() || text[scheme.size()] != '/')
        throw json::DecodingError(context + ": \"" + text + "\" is not a file URL");
    auto decoded = text::percentDecoded(std::string_view(text).substr(scheme.size()));
    if (!decoded) throw json::DecodingError(context + ": \"" + text + "\" has a bad percent escape");
    std::string path = std::move(*decoded);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::optional<fs::path> optionalFolder(const json::Reader& reader, const std::string& key) {
    auto text = reader.optionalString(key);
    if (!text) return std::nullopt;
    return folderOfURLText(*text, key);
}

/// `path` standardized, with the links of its existing part resolved.
fs::path resolvedPath(const fs::path& path) {
    try {
        return files::followLinks(path);
    } catch (const files::FileError&) {
        std::string text = path.lexically_normal().string();
        while (text.size() > 1 && text.back() == '/') text.pop_back();
        return text;
    }
}

/// The ISO 8601 time of `date` in UTC to the second, with "-" for every ":".
std::string timeStamp(Date date) {
    std::time_t seconds = static_cast<std::time_t>(std::floor(date.unixSeconds()));
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d-%02d-%02dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return text;
}

/// What the file beside the database says: the library's id and its
/// settings.
struct FolderFile {
    Uuid libraryID;
    AutomaticBackupSettings settings;
};

/// The file beside the database; nothing when it is missing, a link or does
/// not read. A file of an earlier version names only the id and the chosen
/// folder, and settings that do not read are none: the other settings are
/// then those of a new library.
std::optional<FolderFile> folderFile(const fs::path& root) {
    try {
        const Data bytes = files::readChecked(root / AutomaticBackupService::folderFileName, 64 * 1024);
        const json::Json object = json::parse(ByteView(bytes));
        if (!object.is_object()) return std::nullopt;
        json::Reader reader(object, "automatic backup folder");
        FolderFile kept{reader.uuid("libraryID"),
                        AutomaticBackupSettings(true, AutomaticBackupFrequency::daily, 7,
                                                optionalFolder(reader, "destination"), std::nullopt)};
        try {
            if (object.contains("isEnabled")) {
                kept.settings = AutomaticBackupSettings::fromJson(object);
                kept.settings.retentionCount = clampedCount(kept.settings.retentionCount);
            }
        } catch (const json::DecodingError&) {
            // The id and the folder still tell where this library's backups are.
        }
        return kept;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

/// The file's JSON: the settings' keys beside the library's id.
json::Json folderFileJson(const Uuid& libraryID, const AutomaticBackupSettings& settings) {
    json::Json object = settings.toJson();
    object["libraryID"] = json::encode(libraryID);
    return object;
}

}  // namespace

// --- Frequency ------------------------------------------------------------------

std::string rawValue(AutomaticBackupFrequency frequency) {
    switch (frequency) {
        case AutomaticBackupFrequency::hourly: return "hourly";
        case AutomaticBackupFrequency::daily: return "daily";
        case AutomaticBackupFrequency::weekly: return "weekly";
    }
    return "daily";
}

std::optional<AutomaticBackupFrequency> automaticBackupFrequency(std::string_view raw) {
    for (auto frequency : allAutomaticBackupFrequencies)
        if (rawValue(frequency) == raw) return frequency;
    return std::nullopt;
}

std::string title(AutomaticBackupFrequency frequency) {
    std::string text = rawValue(frequency);
    text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text;
}

double interval(AutomaticBackupFrequency frequency) {
    switch (frequency) {
        case AutomaticBackupFrequency::hourly: return 3600;
        case AutomaticBackupFrequency::daily: return 86400;
        case AutomaticBackupFrequency::weekly: return 604800;
    }
    return 86400;
}

// --- Settings and state -----------------------------------------------------------

AutomaticBackupSettings::AutomaticBackupSettings(bool isEnabled, AutomaticBackupFrequency frequency,
                                                 std::int64_t retentionCount,
                                                 std::optional<fs::path> destination,
                                                 std::optional<Data> destinationBookmark)
    : isEnabled(isEnabled),
      frequency(frequency),
      retentionCount(clampedCount(retentionCount)),
      destination(std::move(destination)),
      destinationBookmark(std::move(destinationBookmark)) {}

json::Json AutomaticBackupSettings::toJson() const {
    json::Json object = {
        {"isEnabled", isEnabled},
        {"frequency", rawValue(frequency)},
        {"retentionCount", retentionCount},
    };
    if (destination) object["destination"] = fileURLText(*destination);
    if (destinationBookmark) object["destinationBookmark"] = json::encode(*destinationBookmark);
    return object;
}

AutomaticBackupSettings AutomaticBackupSettings::fromJson(const json::Json& object) {
    json::Reader reader(object, "automatic backup settings");
    auto frequency = automaticBackupFrequency(reader.string("frequency"));
    if (!frequency) reader.fail("frequency", "is not a known frequency");
    AutomaticBackupSettings settings(reader.boolean("isEnabled"), *frequency, minimumKept,
                                     optionalFolder(reader, "destination"),
                                     reader.optionalData("destinationBookmark"));
    settings.retentionCount = reader.integer("retentionCount");
    return settings;
}

json::Json AutomaticBackupService::State::toJson() const {
    json::Json object = {
        {"libraryID", json::encode(libraryID)},
        {"settings", settings.toJson()},
    };
    if (lastBackupAt) object["lastBackupAt"] = json::encode(*lastBackupAt);
    if (lastBackupURL) object["lastBackupURL"] = fileURLText(*lastBackupURL);
    return object;
}

AutomaticBackupService::State AutomaticBackupService::State::fromJson(const json::Json& object) {
    if (!object.is_object()) throw json::DecodingError("automatic backup state: expected an object");
    json::Reader reader(object, "automatic backup state");
    State state{reader.uuid("libraryID"), AutomaticBackupSettings::fromJson(reader.objectValue("settings")),
                reader.optionalDate("lastBackupAt"), optionalFolder(reader, "lastBackupURL"), nullptr};
    // Only ever a help: the writer checks it before trusting it. Kept here
    // by earlier versions, under memoryKey now.
    if (auto memory = object.find("packageMemory"); memory != object.end() && !memory->is_null()) {
        state.packageMemory = std::make_shared<const json::Json>(*memory);
    }
    return state;
}

// --- The service ------------------------------------------------------------------

AutomaticBackupService::State AutomaticBackupService::loadState(NoteRepository& repository) {
    auto stored = repository.metadata(metadataKey);
    if (!stored) {
        State fresh{Uuid::random(),
                    AutomaticBackupSettings(true, AutomaticBackupFrequency::daily, 7, std::nullopt, std::nullopt),
                    std::nullopt, std::nullopt, nullptr};
        // A database new in place of the library's (restored or recovered
        // in place of a damaged one, or made again for one that was lost)
        // goes on as that library, as the file beside it tells: its id and
        // settings.
        if (const auto kept = folderFile(repository.root())) {
            fresh.libraryID = kept->libraryID;
            fresh.settings = kept->settings;
        }
        // Its newest backup is its last one, from which the next falls due;
        // with none, one falls due at once.
        if (const auto newest = newestBackup(repository.root())) {
            fresh.lastBackupAt = newest->writtenAt;
            fresh.lastBackupURL = newest->package;
        }
        repository.setMetadata(metadataKey, json::dumpData(fresh.toJson()));
        return fresh;
    }
    State state = State::fromJson(json::parse(*stored));
    state.settings.retentionCount = clampedCount(state.settings.retentionCount);
    if (auto memory = repository.metadata(memoryKey)) {
        try {
            state.packageMemory = std::make_shared<const json::Json>(json::parse(*memory));
        } catch (const json::DecodingError&) {
            state.packageMemory.reset();  // only ever a help
        }
    }
    return state;
}

AutomaticBackupService::AutomaticBackupService(NoteRepository& repository, std::unique_ptr<PackageWriter> writer)
    : repository_(repository),
      writer_(writer ? std::move(writer) : defaultPackageWriter()),
      state_(loadState(repository)),
      memoryStored_(!state_.packageMemory || repository.metadata(memoryKey).has_value()) {
    if (state_.packageMemory && state_.lastBackupURL) writer_->recall(*state_.packageMemory, *state_.lastBackupURL);
    keepFolderFile();
}

AutomaticBackupSettings AutomaticBackupService::configuration() const {
    std::lock_guard lock(mutex_);
    return state_.settings;
}

AutomaticBackupStatus AutomaticBackupService::status() const {
    std::lock_guard lock(mutex_);
    return AutomaticBackupStatus{state_.settings, state_.settings.destination.value_or(defaultFolder()),
                                 state_.lastBackupAt, state_.lastBackupURL, lastError_, lastNotice_};
}

void AutomaticBackupService::updateSettings(const AutomaticBackupSettings& settings) {
    std::lock_guard lock(mutex_);
    if (settings.retentionCount < minimumKept || settings.retentionCount > maximumKept)
        throw YelkError::unavailable("Keep between 1 and 365 automatic backups.");
    if (settings.destination) {
        if (!settings.destination->is_absolute())
            throw YelkError::unavailable("Choose a folder on this computer for automatic backups.");
        checkOutsideAttachments(*settings.destination);
    }
    State next = state_;
    next.settings = settings;
    if (settings.destination != state_.settings.destination) {
        next.lastBackupAt.reset();
        next.lastBackupURL.reset();
        next.packageMemory.reset();
    }
    persist(next);
    state_ = std::move(next);
    keepFolderFile();
    lastError_.reset();
}

std::optional<fs::path> AutomaticBackupService::runIfDue(Date now) {
    std::lock_guard lock(mutex_);
    if (!state_.settings.isEnabled) return std::nullopt;
    bool due = !state_.lastBackupAt || now < *state_.lastBackupAt ||
               now.sinceReference - state_.lastBackupAt->sinceReference >= interval(state_.settings.frequency);
    if (!due) return std::nullopt;
    return runLocked(now);
}

fs::path AutomaticBackupService::runNow(Date now) {
    std::lock_guard lock(mutex_);
    return runLocked(now);
}

std::string AutomaticBackupService::packageName(const Uuid& libraryID, Date now, const Uuid& unique) {
    return std::string(namePrefix) + libraryID.string() + "-" + timeStamp(now) + "-" + unique.string() +
           std::string(packageExtension);
}

std::optional<Date> AutomaticBackupService::packageTime(std::string_view name) {
    // "Yelk-Automatic-" + library id + "-" + time + "-" + unique id + ".yelkbackup"
    constexpr std::size_t idSize = 36;
    constexpr std::size_t stampSize = std::string_view("2001-01-01T00-00-00Z").size();
    if (!name.starts_with(namePrefix)) return std::nullopt;
    const std::string_view rest = name.substr(namePrefix.size());
    if (rest.size() != idSize + 1 + stampSize + 1 + idSize + packageExtension.size() || rest[idSize] != '-' ||
        !Uuid::parse(rest.substr(0, idSize)) ||
        !files::isFreshName(rest.substr(idSize + 1 + stampSize), "-", packageExtension)) {
        return std::nullopt;
    }
    const std::string stamp(rest.substr(idSize + 1, stampSize));
    std::tm utc{};
    char zone = 0;
    if (std::sscanf(stamp.c_str(), "%4d-%2d-%2dT%2d-%2d-%2d%c", &utc.tm_year, &utc.tm_mon, &utc.tm_mday, &utc.tm_hour,
                    &utc.tm_min, &utc.tm_sec, &zone) != 7) {
        return std::nullopt;
    }
    utc.tm_year -= 1900;
    utc.tm_mon -= 1;
    const Date time = Date::fromUnix(static_cast<double>(timegm(&utc)));
    // Only a time written as packageName writes one: no day 31 of June.
    if (timeStamp(time) != stamp) return std::nullopt;
    return time;
}

namespace {

/// The automatic backups in `folder` whose names begin with `prefix` (any
/// library's when it is empty).
void addBackups(const fs::path& folder, const std::string& prefix,
                std::vector<std::pair<AutomaticBackupService::Found, std::string>>& found) {
    try {
        if (!files::isFolder(folder)) return;
        for (const auto& name : files::contents(folder)) {
            if (!name.starts_with(prefix)) continue;
            const std::optional<Date> writtenAt = AutomaticBackupService::packageTime(name);
            if (!writtenAt || !files::isFolder(folder / name)) continue;
            found.push_back({{folder / name, *writtenAt}, name});
        }
    } catch (const std::exception&) {
        // A folder that cannot be read offers nothing.
    }
}

}  // namespace

std::vector<fs::path> AutomaticBackupService::backupFolders(const fs::path& root) {
    std::vector<fs::path> folders{root / NoteRepository::automaticBackupsFolder};
    if (const auto kept = folderFile(root); kept && kept->settings.destination &&
                                            kept->settings.destination->is_absolute() &&
                                            kept->settings.destination->lexically_normal() !=
                                                folders.front().lexically_normal()) {
        folders.push_back(*kept->settings.destination);
    }
    return folders;
}

std::vector<AutomaticBackupService::Found> AutomaticBackupService::backups(const fs::path& root) {
    std::vector<std::pair<Found, std::string>> found;
    addBackups(root / NoteRepository::automaticBackupsFolder, {}, found);
    // In a folder of the user's, where other libraries' backups may be too,
    // only this library's.
    const auto kept = folderFile(root);
    const auto folders = backupFolders(root);
    if (kept && folders.size() > 1) {
        addBackups(folders.back(), std::string(namePrefix) + kept->libraryID.string() + "-", found);
    }
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        if (a.first.writtenAt != b.first.writtenAt) return a.first.writtenAt > b.first.writtenAt;
        return a.second > b.second;
    });
    std::vector<Found> out;
    for (auto& each : found) out.push_back(std::move(each.first));
    return out;
}

std::optional<AutomaticBackupService::Found> AutomaticBackupService::newestBackup(const fs::path& root) {
    auto all = backups(root);
    if (all.empty()) return std::nullopt;
    return std::move(all.front());
}

void AutomaticBackupService::keepFolderFile() const noexcept {
    try {
        const fs::path root = repository_.root();
        const auto kept = folderFile(root);
        if (kept && kept->libraryID == state_.libraryID && kept->settings == state_.settings) return;
        files::writeAtomically(root / folderFileName, json::dumpData(folderFileJson(state_.libraryID, state_.settings)),
                               0600);
    } catch (...) {
        // Kept in the database all the same.
    }
}

fs::path AutomaticBackupService::runLocked(Date now) {
    try {
        fs::path folder = resolveDestination();
        files::createFolders(folder);
        fs::path package = folder / packageName(state_.libraryID, now, Uuid::random());
        const ImportExportService::BackupReport report = writer_->write(repository_, package);
        try {
            writer_->validate(package);
        } catch (...) {
            // A package that does not read back is no backup: left in the
            // folder it would count towards the kept ones and push good
            // backups out of the rotation.
            try {
                backup::removePackage(package);
            } catch (...) {
            }
            throw;
        }
        State next = state_;
        next.lastBackupAt = now;
        next.lastBackupURL = package;
        next.packageMemory = writer_->memory();
        persist(next);
        state_ = std::move(next);
        // The package is recorded: what it left out is told with it.
        const std::string notice = report.message();
        lastNotice_ = notice.empty() ? std::nullopt : std::optional<std::string>(notice);
        rotate(folder);
        lastError_.reset();
        return package;
    } catch (const std::exception& error) {
        lastError_ = error.what();
        throw;
    }
}

void AutomaticBackupService::persist(const State& state) {
    std::vector<std::pair<std::string, std::optional<Data>>> values{{metadataKey, json::dumpData(state.toJson())}};
    // The memory, often the largest part, only when it changed.
    const auto& now = state.packageMemory;
    const auto& before = state_.packageMemory;
    const bool memoryChanged = !memoryStored_ || (now != before && (!now || !before || *now != *before));
    if (memoryChanged) {
        values.emplace_back(memoryKey, state.packageMemory ? std::optional<Data>(json::dumpData(*state.packageMemory))
                                                           : std::nullopt);
    }
    repository_.setMetadata(values);
    memoryStored_ = true;
}

fs::path AutomaticBackupService::resolveDestination() const {
    fs::path folder;
    if (state_.settings.destinationBookmark) {
        auto resolved = platform::resolveBookmark(*state_.settings.destinationBookmark);
        if (resolved.isStale)
            throw YelkError::unavailable("Choose your automatic backup folder again to renew its access.");
        folder = resolved.url;
    } else if (state_.settings.destination) {
        // A folder of the user's own may be reached through links; the
        // library's own backup folder may not.
        folder = files::followLinks(*state_.settings.destination);
    } else {
        folder = defaultFolder();
    }
    // The folder may have changed since it was chosen (a bookmark follows
    // the folder, a link may now lead elsewhere): check it on every run.
    checkOutsideAttachments(folder);
    return folder;
}

void AutomaticBackupService::rotate(const fs::path& folder) {
    std::optional<std::string> keepFirst;
    if (state_.lastBackupURL) keepFirst = state_.lastBackupURL->filename().string();
    std::string prefix = std::string(namePrefix) + state_.libraryID.string() + "-";

    std::vector<std::string> candidates;
    for (const auto& name : files::contents(folder)) {
        if (name.rfind(prefix, 0) != 0) continue;
        if (name.size() <= packageExtension.size() ||
            name.compare(name.size() - packageExtension.size(), packageExtension.size(), packageExtension) != 0)
            continue;
        std::optional<files::Properties> properties;
        try {
            properties = files::properties(folder / name);
        } catch (const std::exception&) {
            continue;
        }
        if (properties && properties->kind == files::Kind::folder) candidates.push_back(name);
    }
    std::stable_sort(candidates.begin(), candidates.end(), [&](const std::string& a, const std::string& b) {
        bool aFirst = a == keepFirst, bFirst = b == keepFirst;
        if (aFirst != bFirst) return aFirst;
        return a > b;
    });
    const auto kept = static_cast<std::size_t>(state_.settings.retentionCount);
    // A package that left part of a damaged library out counts towards the
    // kept ones but pushes no complete one out: a complete package goes only
    // once as many complete ones are newer, so that runs on a damaged library
    // never replace the backups written before the damage.
    std::size_t newerComplete = 0;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const bool complete = !backup::leftSomethingOut(folder / candidates[i]);
        if (i >= kept && (!complete || newerComplete >= kept)) backup::removePackage(folder / candidates[i]);
        if (complete) ++newerComplete;
    }
}

void AutomaticBackupService::checkOutsideAttachments(const fs::path& folder) const {
    std::string chosen = resolvedPath(folder).string();
    std::string assets = resolvedPath(repository_.assetsURL()).string();
    if (chosen == assets || chosen.rfind(assets + "/", 0) == 0)
        throw YelkError::unavailable("Choose a backup folder outside Yelk's attachments directory.");
}

fs::path AutomaticBackupService::defaultFolder() const { return repository_.root() / NoteRepository::automaticBackupsFolder; }

}  // namespace yelk
