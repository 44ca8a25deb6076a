#pragma once
// Inside the cloud layer: how every backend keeps records. A record is stored
// as its type, id, system fields and its fields as JSON (assets marked there
// by field name, their bytes beside it), and made into a Record again with
// its assets written to download files. Asset files go in and come out as
// streams, a chunk at a time, so no request or page holds them in memory.
// Not for use outside Platform/Cloud.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Cloud/CloudBackend.hpp"
#include "Platform/Cloud/CloudError.hpp"
#include "Platform/Cloud/Record.hpp"
#include "Platform/Files.hpp"
#include "Platform/Json.hpp"

namespace yelk::cloud::server {

/// Gives an asset's bytes, a piece at a time and in order, to `write`.
using AssetSource = std::function<void(const files::ChunkWriter& write)>;
/// A source of bytes held in memory.
AssetSource bytesSource(Data bytes);

/// A record as a server keeps it, its assets not yet written to files.
struct StoredRecord {
    std::string type;
    RecordID recordID;
    std::optional<std::string> changeTag;
    std::optional<Date> created;
    std::optional<Date> modified;
    bool isDeleted = false;
    json::Json fields;                                   // {"key": {"string"|"integer"|"real"|"asset": value}}
    std::vector<std::pair<std::string, AssetSource>> assets;  // field name and bytes
};

/// The bytes of an asset are read and written this many at a time.
inline constexpr std::size_t assetChunkBytes = 1 << 20;

/// An asset file of a record to save, open for reading and not yet read, so
/// a request never holds its files in memory.
struct PreparedAsset {
    std::string field;
    std::shared_ptr<files::Descriptor> file;
    std::uint64_t size = 0;

    /// Gives the file's bytes to `write`, a chunk at a time, from its start
    /// (again on every call). Throws assetFileNotFound when the file no
    /// longer holds `size` bytes.
    void read(const std::function<void(std::uint64_t offset, const std::uint8_t* bytes, std::size_t count)>& write,
              std::size_t chunk = assetChunkBytes) const;
    /// The whole file, for a small one.
    Data bytes() const;
};

/// A record to save with its asset files open, or the error that stops it.
struct PreparedSave {
    const Record* record;
    std::vector<PreparedAsset> assets;
    std::optional<CloudError> error;
};

/// Opens the record's asset files, refusing one over `limit` bytes
/// (limitExceeded) and a missing one (assetFileNotFound) before reading.
PreparedSave prepareSave(const Record& record, std::uint64_t limit);

/// Prepares every record of `saves`; the ones that cannot be read go into
/// `failures.failed`, the others are returned in order.
std::vector<PreparedSave> prepareSaves(const std::vector<Record>& saves, std::uint64_t limit, SaveResults& failures);

/// Fails every prepared save and every deletion with `error`.
void failAll(const std::vector<PreparedSave>& prepared, const std::vector<RecordID>& deletions,
             const CloudError& error, SaveResults& results);

/// Throws the first failure of `results`, if any (saves as another device
/// are expected to go through whole).
void throwFirstFailure(const SaveResults& results);

/// A new random change tag.
std::string freshChangeTag();

/// The modification date of a new version saved at `now`: later than the
/// version it replaces, even when the clock is not.
Date modificationAfter(Date now, const std::optional<Date>& previous);

/// The JSON of a record's fields, assets marked by field name only.
json::Json encodeFields(const Record& record);

/// The record of a stored one, its assets written as new files into
/// `downloads` (scratch files: a crash only means fetching them again).
Record materialize(StoredRecord stored, const std::filesystem::path& downloads);

/// Puts the records of a page of zone changes into `page`: its deletions,
/// and its other records made by `materialize`, in their order.
void fillPage(ZoneChangesPage& page, std::vector<StoredRecord> records,
              const std::function<Record(StoredRecord)>& materialize);

/// The failNextSave() test hook of a connection.
class SaveFailureHook {
public:
    /// Makes the next take() fail a save with `code`.
    void set(CloudError::Code code);
    /// Results failing every record of a save with the waiting code, which
    /// is used up; nothing when no code waits.
    std::optional<SaveResults> take(const std::vector<Record>& saves, const std::vector<RecordID>& deletions);

private:
    std::mutex mutex_;
    std::optional<CloudError::Code> code_;
};

}  // namespace yelk::cloud::server
