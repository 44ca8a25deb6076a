/*
 * Implements assets and records. An asset shares one path through a shared pointer, and a
 * downloaded asset's deleter removes its file once the last copy of it goes. A record keeps its
 * fields in a map, so every typed getter goes through value() and gives nothing for a missing key
 * or another kind of value. Identity and system fields round-trip through a versioned JSON object,
 * which decodeSystemFields turns back into a record without other fields, or into nothing when the
 * bytes do not fit.
 */
#include "Platform/Cloud/Record.hpp"

#include "Platform/Files.hpp"
#include "Platform/Json.hpp"

namespace yelk::cloud {

// --- Asset -------------------------------------------------------------------

Asset::Asset(std::filesystem::path fileURL)
    : file_(std::make_shared<const std::filesystem::path>(std::move(fileURL))) {}

// The deleter runs when the last Asset copy sharing this path is destroyed: it removes the file
// quietly and then frees the path. The public constructor uses the default deleter, so a local
// file is never removed.
Asset Asset::downloaded(std::filesystem::path fileURL) {
    return Asset(std::shared_ptr<const std::filesystem::path>(
        new std::filesystem::path(std::move(fileURL)), [](const std::filesystem::path* file) {
            files::removeItemsQuietly({*file});
            delete file;
        }));
}

// --- Record ------------------------------------------------------------------

Record::Record(std::string recordType, RecordID recordID)
    : recordType_(std::move(recordType)), recordID_(std::move(recordID)) {}

void Record::setSystemFields(std::optional<std::string> changeTag, std::optional<Date> created,
                             std::optional<Date> modified) {
    changeTag_ = std::move(changeTag);
    creationDate_ = created;
    modificationDate_ = modified;
}

const FieldValue* Record::value(const std::string& key) const {
    auto it = fields_.find(key);
    return it == fields_.end() ? nullptr : &it->second;
}

std::optional<std::string> Record::string(const std::string& key) const {
    auto* v = value(key);
    if (auto* s = v ? std::get_if<std::string>(v) : nullptr) return *s;
    return std::nullopt;
}

std::optional<std::int64_t> Record::integer(const std::string& key) const {
    auto* v = value(key);
    if (!v) return std::nullopt;
    if (auto* n = std::get_if<std::int64_t>(v)) return *n;
    // The cast truncates toward zero, so 2.9 gives 2 and -2.9 gives -2.
    if (auto* d = std::get_if<double>(v)) return static_cast<std::int64_t>(*d);
    return std::nullopt;
}

const Asset* Record::asset(const std::string& key) const {
    auto* v = value(key);
    return v ? std::get_if<Asset>(v) : nullptr;
}

// insert_or_assign replaces a value of any kind, so setting an integer over a text field changes
// the field's kind.
void Record::set(const std::string& key, FieldValue value) { fields_.insert_or_assign(key, std::move(value)); }

void Record::remove(const std::string& key) { fields_.erase(key); }

// The system fields travel as a small JSON object; "v" leaves room for change.
Data Record::encodeSystemFields() const {
    // Version 1 is the only one decodeSystemFields accepts; unset system fields are left out of
    // the object rather than written as null.
    json::Json object = {{"v", 1},
                         {"recordType", recordType_},
                         {"recordName", recordID_.recordName},
                         {"zoneName", recordID_.zoneID.zoneName},
                         {"ownerName", recordID_.zoneID.ownerName}};
    if (changeTag_) object["changeTag"] = *changeTag_;
    if (creationDate_) object["created"] = json::encode(*creationDate_);
    if (modificationDate_) object["modified"] = json::encode(*modificationDate_);
    return json::dumpData(object);
}

std::optional<Record> Record::decodeSystemFields(const Data& bytes) {
    try {
        auto object = json::parse(bytes, 4);
        json::Reader reader(object, "record system fields");
        // Any other version gives nothing, and so does any reader failure caught below.
        if (reader.integer("v") != 1) return std::nullopt;
        Record record(reader.string("recordType"),
                      RecordID{reader.string("recordName"),
                               RecordZoneID{reader.string("zoneName"), reader.string("ownerName")}});
        // An empty type or record name is refused; an empty zone or owner name is kept as read.
        if (record.recordType_.empty() || record.recordID_.recordName.empty()) return std::nullopt;
        record.setSystemFields(reader.optionalString("changeTag"), reader.optionalDate("created"),
                               reader.optionalDate("modified"));
        return record;
    } catch (const json::DecodingError&) {
        return std::nullopt;
    }
}

}  // namespace yelk::cloud
