/*
 * Helpers the server backends share for saving and reading records. On save, prepareSaves runs
 * prepareSave on each record to check and open its asset files, setting aside the records that
 * fail. PreparedAsset::read later streams each open file in chunks with pread, and bytes() gathers
 * a small file into memory. On read, materialize turns a stored record's JSON fields back into a
 * Record and writes its asset sources to new download files, and fillPage splits a page into
 * deletions and records. SaveFailureHook, failAll and throwFirstFailure shape SaveResults for
 * forced or whole-batch failures.
 */
#include "Platform/Cloud/ServerRecords.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "Platform/Crypto.hpp"
#include "Platform/Files.hpp"

namespace yelk::cloud::server {

// Stops at the first asset field that fails, so later assets of the same record are not opened;
// fields that are not assets are skipped. The size is checked from the file's properties first,
// then openChecked gets the same limit and fills `size`, which read() later relies on.
PreparedSave prepareSave(const Record& record, std::uint64_t limit) {
    // `record` points at the caller's record, which must outlive the prepared save; `error` stays
    // empty unless an asset fails.
    PreparedSave prepared{&record, {}, std::nullopt};
    for (const auto& [key, value] : record.fields()) {
        auto* asset = std::get_if<Asset>(&value);
        if (!asset) continue;
        auto shown = "The file of field \"" + key + "\"";
        auto properties = files::properties(asset->fileURL());
        if (!properties) {
            prepared.error = CloudError(CloudError::Code::assetFileNotFound, shown + " is missing.");
            return prepared;
        }
        if (properties->size > limit) {
            prepared.error = CloudError(CloudError::Code::limitExceeded,
                                        shown + " is larger than " + std::to_string(limit) + " bytes.");
            return prepared;
        }
        try {
            std::uint64_t size = 0;
            // The descriptor is shared, so copies of the PreparedSave share one open file.
            auto file = std::make_shared<files::Descriptor>(files::openChecked(asset->fileURL(), limit, &size));
            prepared.assets.push_back(PreparedAsset{key, std::move(file), size});
        } catch (const files::FileError& error) {
            prepared.error = CloudError(CloudError::Code::assetFileNotFound, error.what());
            return prepared;
        }
    }
    return prepared;
}

void PreparedAsset::read(
    const std::function<void(std::uint64_t offset, const std::uint8_t* bytes, std::size_t count)>& write,
    std::size_t chunk) const {
    // The buffer is never larger than the file: a 3 MiB file with 1 MiB chunks is read in three
    // passes through a 1 MiB buffer, and a 10-byte file through a 10-byte buffer. An empty file
    // gets an empty buffer and the loop never runs.
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(size, chunk)));
    std::uint64_t offset = 0;
    while (offset < size) {
        auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(size - offset, buffer.size()));
        // pread reads at an explicit offset and leaves the descriptor's position alone, so each
        // call can start again from zero and copies sharing the descriptor do not disturb each
        // other.
        auto got = ::pread(file->get(), buffer.data(), wanted, static_cast<off_t>(offset));
        // An interrupted read is retried at the same offset.
        if (got < 0 && errno == EINTR) continue;
        // Zero bytes before `size` is reached means the file shrank after it was opened; a short
        // positive read only advances the offset.
        if (got <= 0) {
            throw CloudError(CloudError::Code::assetFileNotFound,
                             "The file of field \"" + field + "\" could not be read to its end.");
        }
        write(offset, buffer.data(), static_cast<std::size_t>(got));
        offset += static_cast<std::uint64_t>(got);
    }
}

Data PreparedAsset::bytes() const {
    // The result is sized up front and each chunk is copied in at its own offset, so it ends up
    // exactly `size` bytes.
    Data all(static_cast<std::size_t>(size));
    read([&](std::uint64_t offset, const std::uint8_t* bytes, std::size_t count) {
        std::copy_n(bytes, count, all.begin() + static_cast<std::ptrdiff_t>(offset));
    });
    return all;
}

AssetSource bytesSource(Data bytes) {
    // The bytes are held through a shared pointer, so copies of the source share them, and every
    // call hands all of them to `write` in one piece.
    auto held = std::make_shared<const Data>(std::move(bytes));
    return [held](const files::ChunkWriter& write) { write(held->data(), held->size()); };
}

// Eight random bytes, written as hex text.
std::string freshChangeTag() { return crypto::hexString(crypto::randomData(8)); }

Date modificationAfter(Date now, const std::optional<Date>& previous) {
    // When the clock has not moved past the previous version, the new date is 0.001 after it: a
    // previous date of 10.000 and a now of 9.5 give 10.001.
    if (previous && now <= *previous) return previous->adding(0.001);
    return now;
}

json::Json encodeFields(const Record& record) {
    json::Json fields = json::Json::object();
    for (const auto& [key, value] : record.fields()) {
        // Each field becomes a one-key object naming its kind; an asset only records true, because
        // its bytes travel separately.
        if (auto* s = std::get_if<std::string>(&value)) fields[key] = {{"string", *s}};
        if (auto* n = std::get_if<std::int64_t>(&value)) fields[key] = {{"integer", *n}};
        if (auto* d = std::get_if<double>(&value)) fields[key] = {{"real", *d}};
        if (std::holds_alternative<Asset>(value)) fields[key] = {{"asset", true}};
    }
    return fields;
}

Record materialize(StoredRecord stored, const std::filesystem::path& downloads) {
    Record record(stored.type, stored.recordID);
    record.setSystemFields(stored.changeTag, stored.created, stored.modified);
    for (const auto& [key, value] : stored.fields.items()) {
        // An entry that is not a one-key object is skipped, as is a kind whose value has the wrong
        // JSON type; "real" also accepts an integer JSON number.
        if (!value.is_object() || value.size() != 1) continue;
        auto entry = value.begin();
        const std::string& kind = entry.key();
        const auto& content = entry.value();
        if (kind == "string" && content.is_string()) record.set(key, content.get<std::string>());
        if (kind == "integer" && content.is_number_integer()) record.set(key, content.get<std::int64_t>());
        if (kind == "real" && content.is_number()) record.set(key, content.get<double>());
        // For an asset field, each matching source in stored.assets is written to a new, uniquely
        // named file in `downloads`; an asset field with no source is left unset.
        if (kind != "asset") continue;
        for (const auto& [field, source] : stored.assets) {
            if (field != key) continue;
            auto file = downloads / Uuid::random().string();
            files::writeScratchFile(file, source);
            // Asset::downloaded makes the record own the file, so the file is deleted once the
            // last copy of the asset goes.
            record.set(key, Asset::downloaded(file));
        }
    }
    return record;
}

void fillPage(ZoneChangesPage& page, std::vector<StoredRecord> records,
              const std::function<Record(StoredRecord)>& materialize) {
    for (auto& record : records) {
        // Tombstones become deletions carrying only id and type, and they are never materialized.
        if (record.isDeleted) {
            page.deleted.push_back(RecordDeletion{record.recordID, record.type});
        } else {
            page.modified.push_back(materialize(std::move(record)));
        }
    }
}

void SaveFailureHook::set(CloudError::Code code) {
    std::lock_guard lock(mutex_);
    code_ = code;
}

std::optional<SaveResults> SaveFailureHook::take(const std::vector<Record>& saves, const std::vector<RecordID>& deletions) {
    std::optional<CloudError::Code> code;
    {
        std::lock_guard lock(mutex_);
        // The code is taken and cleared under the lock, so only one save sees each set(), even
        // with concurrent callers.
        code = std::exchange(code_, std::nullopt);
    }
    if (!code) return std::nullopt;
    SaveResults results;
    // Every record and every deletion fails with the same code.
    for (const auto& record : saves) results.failed.push_back({record, CloudError(*code)});
    for (const auto& id : deletions) results.failedDeletes.push_back({id, CloudError(*code)});
    return results;
}

std::vector<PreparedSave> prepareSaves(const std::vector<Record>& saves, std::uint64_t limit, SaveResults& failures) {
    std::vector<PreparedSave> prepared;
    for (const auto& record : saves) {
        auto entry = prepareSave(record, limit);
        // Prepared saves keep the order of `saves`; failed records are appended to `failures` in
        // that same order.
        if (entry.error) {
            failures.failed.push_back({record, *entry.error});
        } else {
            prepared.push_back(std::move(entry));
        }
    }
    return prepared;
}

void failAll(const std::vector<PreparedSave>& prepared, const std::vector<RecordID>& deletions,
             const CloudError& error, SaveResults& results) {
    for (const auto& entry : prepared) results.failed.push_back({*entry.record, error});
    for (const auto& id : deletions) results.failedDeletes.push_back({id, error});
}

void throwFirstFailure(const SaveResults& results) {
    // Record failures come before deletion failures; only the first one is thrown.
    if (!results.failed.empty()) throw results.failed.front().error;
    if (!results.failedDeletes.empty()) throw results.failedDeletes.front().error;
}

}  // namespace yelk::cloud::server
