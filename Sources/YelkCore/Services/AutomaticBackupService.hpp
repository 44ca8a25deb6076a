#pragma once
// Automatic backups of one library folder: the user's schedule and settings,
// kept in the library's metadata, backup packages written into a folder when
// one is due or asked for, and the rotation that keeps only the newest ones.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Clock.hpp"
#include "Platform/Json.hpp"
#include "Platform/Types.hpp"
#include "YelkCore/Services/ImportExportService.hpp"
#include "YelkCore/Store/NoteRepository.hpp"

namespace yelk {

/// How often an automatic backup falls due; stored as its raw text.
enum class AutomaticBackupFrequency { hourly, daily, weekly };

/// Every frequency, in the order the frequency picker lists them.
inline constexpr std::array<AutomaticBackupFrequency, 3> allAutomaticBackupFrequencies{
    AutomaticBackupFrequency::hourly, AutomaticBackupFrequency::daily, AutomaticBackupFrequency::weekly};

/// The raw text of a frequency: "hourly", "daily" or "weekly".
std::string rawValue(AutomaticBackupFrequency frequency);
/// The frequency of a raw text; nothing for any other text.
std::optional<AutomaticBackupFrequency> automaticBackupFrequency(std::string_view raw);
/// The label shown for a frequency: "Hourly", "Daily" or "Weekly".
std::string title(AutomaticBackupFrequency frequency);
/// Seconds between two backups: 3600, 86400 or 604800.
double interval(AutomaticBackupFrequency frequency);

/// What the user chose for automatic backups.
struct AutomaticBackupSettings {
    bool isEnabled = true;
    AutomaticBackupFrequency frequency = AutomaticBackupFrequency::daily;
    /// How many automatic backups of this library are kept, 1 to 365.
    std::int64_t retentionCount = 7;
    /// The chosen folder (an absolute path); nothing means the default folder.
    std::optional<std::filesystem::path> destination;
    /// The bookmark of `destination`, made by the caller.
    std::optional<Data> destinationBookmark;

    /// All five fields; `retentionCount` is clamped into 1...365.
    AutomaticBackupSettings(bool isEnabled, AutomaticBackupFrequency frequency, std::int64_t retentionCount,
                            std::optional<std::filesystem::path> destination,
                            std::optional<Data> destinationBookmark);

    /// The JSON object; absent optionals are left out, the folder is a file URL.
    json::Json toJson() const;
    /// Decodes strictly, without clamping `retentionCount`. Throws json::DecodingError.
    static AutomaticBackupSettings fromJson(const json::Json& object);

    friend bool operator==(const AutomaticBackupSettings&, const AutomaticBackupSettings&) = default;
};

/// What the backup controls show.
struct AutomaticBackupStatus {
    AutomaticBackupSettings settings;
    /// The chosen folder, else the default folder; never a resolved bookmark.
    std::filesystem::path destination;
    std::optional<Date> lastBackupAt;
    std::optional<std::filesystem::path> lastBackupURL;
    /// The message of the last failed run, until a run or settings change succeeds.
    std::optional<std::string> lastError;
    /// What the last successful run left out of its package (the library's
    /// damaged history), as told to the user; nothing when it left out nothing.
    std::optional<std::string> lastNotice;
};

/// Keeps the automatic-backup schedule of one open library. Operations run one
/// at a time: a call made while another runs waits for it to end.
class AutomaticBackupService {
public:
    /// Writes and checks backup packages; the service's seam to the package format.
    class PackageWriter {
    public:
        virtual ~PackageWriter() = default;
        /// Writes a complete package of `repository`'s library at `destination`,
        /// or throws; returns what the package left out.
        virtual ImportExportService::BackupReport write(NoteRepository& repository,
                                                        const std::filesystem::path& destination) = 0;
        /// Reads the package at `package` back as a restore would, or throws.
        virtual void validate(const std::filesystem::path& package) = 0;
        /// What the writer knows of the package it wrote last that spares
        /// the next run work, kept beside the state; nothing by default.
        /// Unchanged from one package to the next when the second shares
        /// everything of the first, so it is stored again only when it
        /// changes; the same object for as long as it does not.
        virtual std::shared_ptr<const json::Json> memory() const { return nullptr; }
        /// Takes back what memory() gave for the package at `package`, after
        /// a new start; the writer checks it before it trusts any of it.
        virtual void recall(const json::Json&, const std::filesystem::path&) {}
    };

    /// The persistent record, stored under the metadata key "automaticBackups.v1".
    struct State {
        Uuid libraryID;
        AutomaticBackupSettings settings;
        std::optional<Date> lastBackupAt;
        std::optional<std::filesystem::path> lastBackupURL;
        /// The writer's memory of the package at `lastBackupURL`
        /// (PackageWriter::memory), stored under its own key, memoryKey.
        std::shared_ptr<const json::Json> packageMemory;

        json::Json toJson() const;
        /// Throws json::DecodingError.
        static State fromJson(const json::Json& object);
    };

    static constexpr const char* metadataKey = "automaticBackups.v1";
    static constexpr const char* memoryKey = "automaticBackups.packageMemory";

    /// The service of `repository`'s library: loads the stored state, or
    /// creates and stores a fresh one: the id and settings folderFileName
    /// beside the database names (a database new in place of the library's
    /// goes on as that library), else a new id, enabled, daily, 7 kept,
    /// default folder; no last backup.
    /// A metadata read or write error, or a stored state that does not decode
    /// (left as it is), is thrown. Packages are written by `writer`, by default
    /// the library's backup package writer.
    explicit AutomaticBackupService(NoteRepository& repository, std::unique_ptr<PackageWriter> writer = nullptr);

    /// The current settings.
    AutomaticBackupSettings configuration() const;
    /// The settings, the folder, the last backup and the last error.
    AutomaticBackupStatus status() const;

    /// Checks and stores `settings` in place of the current ones; choosing
    /// another folder makes a backup due at once. Refusals throw
    /// YelkError::unavailable; a refused or failed change keeps the old state.
    void updateSettings(const AutomaticBackupSettings& settings);
    /// Runs a backup as runNow(now) when enabled and due (none before, the
    /// clock moved back, or at least the interval passed); else returns nothing.
    std::optional<std::filesystem::path> runIfDue(Date now);
    /// Writes a package named after the library and `now` into the folder,
    /// checks it, records it and deletes this library's surplus automatic
    /// backups; returns the package. Every failure is kept as the last error
    /// and thrown.
    std::filesystem::path runNow(Date now);

    /// The name of this library's package written at `now`, with `unique` as its final id.
    static std::string packageName(const Uuid& libraryID, Date now, const Uuid& unique);
    /// The time of the run (to the second) that the name of an automatic
    /// backup of any library carries, as packageName writes it; nothing for
    /// any other name.
    static std::optional<Date> packageTime(std::string_view name);

    /// An automatic backup package and when it was written.
    struct Found {
        std::filesystem::path package;
        Date writtenAt;
    };
    /// The automatic backups of the library at `root`, newest first by the
    /// time their names give (package folders named as packageName names
    /// them): those in its own "AutomaticBackups" folder, and those of this
    /// library (by the id in their names) in the folder chosen in Settings,
    /// as the file beside the database names it (folderFileName). A folder
    /// that cannot be read adds nothing. Reads no database, so it serves a
    /// library that does not open.
    static std::vector<Found> backups(const std::filesystem::path& root);
    /// The newest of backups(root); nothing when there is none.
    static std::optional<Found> newestBackup(const std::filesystem::path& root);
    /// The folders backups(root) looks in: the library's own, then the chosen
    /// one when the file beside the database names one.
    static std::vector<std::filesystem::path> backupFolders(const std::filesystem::path& root);
    /// The file beside the library's database that names the library's id
    /// and its settings, the chosen folder included, so that a damaged
    /// database can hide neither where its backups are nor whose they are.
    /// Written (owner-only, replacing whatever item had its name) whenever
    /// the service loads or stores other settings; read without following a
    /// link.
    static constexpr const char* folderFileName = "AutomaticBackups.json";

private:
    /// The writer of the library's own backup package format.
    static std::unique_ptr<PackageWriter> defaultPackageWriter();
    /// The stored state of `repository`, or a fresh one stored at once.
    static State loadState(NoteRepository& repository);
    std::filesystem::path runLocked(Date now);
    /// Stores `state`, about to become state_, with its memory when that changed.
    void persist(const State& state);
    /// Writes folderFileName for state_ when what it holds differs; a
    /// failure leaves it as it was (only the folder of a damaged library
    /// is then not found).
    void keepFolderFile() const noexcept;
    std::filesystem::path resolveDestination() const;
    /// Keeps the package just written and the newest others up to the number
    /// kept; of the rest, deletes each package that left part of its library
    /// out, and each complete one that as many complete ones are newer than.
    void rotate(const std::filesystem::path& folder);
    /// Refuses `folder` when it is the attachments folder or inside it.
    void checkOutsideAttachments(const std::filesystem::path& folder) const;
    std::filesystem::path defaultFolder() const;

    mutable std::mutex mutex_;
    NoteRepository& repository_;
    std::unique_ptr<PackageWriter> writer_;
    State state_;
    /// Whether memoryKey holds state_.packageMemory (not so for a memory an
    /// earlier version kept in the state itself).
    bool memoryStored_ = false;
    std::optional<std::string> lastError_;
    std::optional<std::string> lastNotice_;
};

}  // namespace yelk
