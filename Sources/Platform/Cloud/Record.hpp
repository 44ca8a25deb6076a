#pragma once
// Records of the private database: a type, an id (name and zone), text,
// number and file-asset fields, and the system fields the server gives each
// saved version (change tag, creation and modification dates).

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Platform/Types.hpp"

namespace yelk::cloud {

/// The largest asset file the cloud takes, in bytes; larger files are
/// refused before they are read, on the way up and on the way down.
inline constexpr std::uint64_t maximumAssetBytes = 250'000'000;

/// The owner name that stands for the signed-in user.
inline constexpr const char* currentUserDefaultName = "__defaultOwner__";

/// A record zone's id: its name and owner.
struct RecordZoneID {
    std::string zoneName;
    std::string ownerName = currentUserDefaultName;

    friend auto operator<=>(const RecordZoneID&, const RecordZoneID&) = default;
    friend bool operator==(const RecordZoneID&, const RecordZoneID&) = default;
};

/// A record zone of the private database.
struct RecordZone {
    RecordZoneID zoneID;

    friend bool operator==(const RecordZone&, const RecordZone&) = default;
};

/// A record's id: its name inside a zone.
struct RecordID {
    std::string recordName;
    RecordZoneID zoneID;

    friend auto operator<=>(const RecordID&, const RecordID&) = default;
    friend bool operator==(const RecordID&, const RecordID&) = default;
};

/// A file field. An asset made from a local file only points at it; an asset
/// that came from the server owns its downloaded file, which is deleted when
/// the last copy of the asset is released.
class Asset {
public:
    /// An asset of the local file `fileURL`, read when the record is saved.
    explicit Asset(std::filesystem::path fileURL);
    /// An asset owning the downloaded file `fileURL`.
    static Asset downloaded(std::filesystem::path fileURL);

    const std::filesystem::path& fileURL() const { return *file_; }

private:
    explicit Asset(std::shared_ptr<const std::filesystem::path> file) : file_(std::move(file)) {}
    std::shared_ptr<const std::filesystem::path> file_;
};

/// A field value: text, a number (integer or real) or a file asset.
using FieldValue = std::variant<std::string, std::int64_t, double, Asset>;

/// One record: its identity, its fields and the server's system fields.
class Record {
public:
    Record(std::string recordType, RecordID recordID);

    const std::string& recordType() const { return recordType_; }
    const RecordID& recordID() const { return recordID_; }

    /// The tag of the server's version this record was read from; none for a
    /// record the server has not seen.
    const std::optional<std::string>& recordChangeTag() const { return changeTag_; }
    const std::optional<Date>& creationDate() const { return creationDate_; }
    const std::optional<Date>& modificationDate() const { return modificationDate_; }
    /// Sets the system fields; for servers.
    void setSystemFields(std::optional<std::string> changeTag, std::optional<Date> created,
                         std::optional<Date> modified);

    /// The value of field `key`; nothing when it is not set.
    const FieldValue* value(const std::string& key) const;
    /// The text of field `key`; nothing when it is absent or not text.
    std::optional<std::string> string(const std::string& key) const;
    /// The number of field `key` as an integer (a real is truncated); nothing
    /// when it is absent or not a number.
    std::optional<std::int64_t> integer(const std::string& key) const;
    /// The asset of field `key`; nothing when it is absent or not an asset.
    const Asset* asset(const std::string& key) const;
    /// Sets (replaces) field `key`.
    void set(const std::string& key, FieldValue value);
    /// Removes field `key`, if set.
    void remove(const std::string& key);
    const std::map<std::string, FieldValue>& fields() const { return fields_; }

    /// The record's identity and system fields (no other field) as bytes.
    Data encodeSystemFields() const;
    /// A record holding only the identity and system fields encoded in
    /// `bytes`; nothing when the bytes do not hold them.
    static std::optional<Record> decodeSystemFields(const Data& bytes);

private:
    std::string recordType_;
    RecordID recordID_;
    std::optional<std::string> changeTag_;
    std::optional<Date> creationDate_;
    std::optional<Date> modificationDate_;
    std::map<std::string, FieldValue> fields_;
};

}  // namespace yelk::cloud
