// Record upload: handing the outgoing queue to the engine, building upload
// batches, the payload files written for them, the cache of the server's
// system fields, and what happens when the engine reports records as saved
// or failed.
#include <algorithm>

#include "Platform/Cloud/CloudError.hpp"
#include "Platform/Crypto.hpp"
#include "Platform/Files.hpp"
#include "YelkCore/Sync/SyncCoordinator.hpp"

namespace yelk {

namespace {

/// Records per upload batch.
constexpr std::size_t batchLimit = 100;
/// Bytes of the files of one upload batch, as the servers end a fetched page.
constexpr std::uint64_t batchBytes = 64'000'000;

constexpr const char* draftsMessage =
    "Save every open draft before applying incoming sync changes. Those changes remain pending.";

/// The metadata key prefix of the versions of a record sent and not yet confirmed.
const std::string sentPrefix = "sent-";
/// How many unconfirmed versions of one record are remembered.
constexpr std::size_t sentVersionsKept = 8;

/// The digest that tells one payload from another.
std::string payloadDigest(const Data& payload) { return crypto::hexString(crypto::sha256(payload)); }

/// The id after `prefix` in a record name; nothing when it is no UUID text.
std::optional<Uuid> idAfter(const std::string& recordName, std::size_t prefixLength) {
    if (recordName.size() < prefixLength) return std::nullopt;
    return Uuid::parse(recordName.substr(prefixLength));
}

}  // namespace

void SyncCoordinator::schedulePending() {
    auto queue = repository_.pendingChanges();
    auto heldBack = deferredIncomingNames();
    if (engine_) {
        std::vector<cloud::PendingRecordZoneChange> changes;
        for (const auto& change : queue) {
            if (!heldBack.count(change.recordName)) {
                changes.push_back(cloud::PendingRecordZoneChange::saveRecord(recordID(change.recordName)));
            }
        }
        engine_->state().add(changes);
    }
    showPending(queue.size(), heldBack);
}

void SyncCoordinator::schedulePending(const std::vector<std::string>& names) {
    auto heldBack = deferredIncomingNames();
    if (engine_) {
        std::vector<cloud::PendingRecordZoneChange> changes;
        for (const auto& name : names) {
            if (!heldBack.count(name) && repository_.pendingChange(name)) {
                changes.push_back(cloud::PendingRecordZoneChange::saveRecord(recordID(name)));
            }
        }
        engine_->state().add(changes);
    }
    showPending(repository_.pendingChangeCount(), heldBack);
}

void SyncCoordinator::showPending(std::size_t queued, const std::set<std::string>& heldBack) {
    if (queued > 0 && heldBack.empty() && status_.kind() != Status::Kind::failed) {
        setStatus(Status::pending(static_cast<std::int64_t>(queued)));
    }
}

std::optional<cloud::SyncEngine::RecordZoneChangeBatch> SyncCoordinator::nextRecordZoneChangeBatch(
    const cloud::SyncEngine::SendChangesContext& context, cloud::SyncEngine& syncEngine) {
    (void)syncEngine;
    if (stopped_) return std::nullopt;
    std::set<std::string> heldBack;
    if (!attempt([&] { heldBack = deferredIncomingNames(); })) return std::nullopt;
    cloud::SyncEngine::RecordZoneChangeBatch batch;
    std::vector<SentVersion> sent;
    std::uint64_t bytes = 0;
    // The queue is read a page at a time, only as far as the batch needs.
    NoteRepository::PendingPage page;
    bool full = false;
    do {
        if (!attempt([&] { page = repository_.pendingChanges(page.last, 2 * batchLimit); })) return std::nullopt;
        for (const auto& change : page.changes) {
            // An entry whose item is gone builds no record and takes no place
            // in the batch, so dead entries at the head never stall the upload.
            if ((full = batch.recordsToSave.size() == batchLimit)) break;
            if (heldBack.count(change.recordName) || !context.options.scope.contains(recordID(change.recordName))) {
                continue;
            }
            std::optional<BuiltRecord> built;
            if (!attempt([&] { built = makeRecord(change); })) return std::nullopt;
            if (!built) continue;
            // The files of a batch add up to batchBytes at most, as a fetched
            // page's do; a record larger than that goes in a batch of its own.
            if ((full = !batch.recordsToSave.empty() && bytes + built->bytes > batchBytes)) break;
            bytes += built->bytes;
            if (!attempt([&] { built->record.set("payload", cloud::Asset(writePayload(change.recordName, built->payload))); })) {
                return std::nullopt;
            }
            batch.recordsToSave.push_back(std::move(built->record));
            if (built->sent) sent.push_back(std::move(*built->sent));
            inflight_.insert_or_assign(change.recordName, change);
        }
    } while (!full && !page.changes.empty());
    if (batch.recordsToSave.empty()) return std::nullopt;
    // Remembered before the batch leaves: a confirmation lost on the way
    // back must not make the version a stranger when it comes back.
    if (!attempt([&] { rememberSent(sent); })) return std::nullopt;
    return batch;
}

std::optional<SyncCoordinator::BuiltRecord> SyncCoordinator::makeRecord(const PendingChange& change) {
    auto cached = cachedRecord(change.recordName);
    cloud::Record record = cached ? std::move(*cached) : cloud::Record(change.kind, recordID(change.recordName));
    Data payload;
    std::optional<std::filesystem::path> file;
    std::optional<SentVersion> sent;
    if (change.kind == "Note") {
        auto id = idAfter(change.recordName, 5);
        if (!id) return std::nullopt;
        auto note = repository_.note(*id);
        if (!note) return std::nullopt;
        payload = encodedRecord(*note);
        record.set("title", note->title);
        record.set("deleted", std::int64_t{note->isDeleted ? 1 : 0});
        sent = SentVersion{change.recordName, note->revision, payloadDigest(payload)};
    } else if (change.kind == "Attachment") {
        auto id = idAfter(change.recordName, 11);
        if (!id) return std::nullopt;
        auto attachment = repository_.attachment(*id);
        if (!attachment) return std::nullopt;
        payload = encodedRecord(*attachment);
        file = repository_.assetURL(*attachment);
    } else if (change.kind == "TagPreference") {
        auto preferences = repository_.tagPreferences();
        auto found = std::find_if(preferences.begin(), preferences.end(), [&](const TagPreference& preference) {
            return "tag-" + preference.id.string() == change.recordName;
        });
        if (found == preferences.end()) return std::nullopt;
        payload = encodedRecord(*found);
    } else {
        return std::nullopt;
    }
    std::uint64_t bytes = payload.size();
    if (file) {
        record.set("file", cloud::Asset(*file));
        if (auto properties = files::properties(*file)) bytes += properties->size;
    }
    return BuiltRecord{std::move(record), std::move(payload), std::move(sent), bytes};
}

// --- Versions sent and not yet confirmed ------------------------------------------------

std::vector<SyncCoordinator::SentVersion> SyncCoordinator::sentVersions(const std::string& recordName) const {
    std::vector<SentVersion> versions;
    auto stored = repository_.metadata(sentPrefix + recordName);
    if (!stored) return versions;
    try {
        for (const auto& entry : json::parse(*stored)) {
            json::Reader reader(entry, "sent version");
            versions.push_back({recordName, reader.integer("revision"), reader.string("digest")});
        }
    } catch (const json::DecodingError&) {
        // Unreadable, it tells nothing: every version counts as a stranger's.
        versions.clear();
    }
    return versions;
}

std::optional<Data> SyncCoordinator::encodedVersions(const std::vector<SentVersion>& versions) {
    if (versions.empty()) return std::nullopt;
    json::Json array = json::Json::array();
    for (const auto& version : versions) array.push_back({{"revision", version.revision}, {"digest", version.digest}});
    return json::dumpData(array);
}

void SyncCoordinator::rememberSent(const std::vector<SentVersion>& versions) {
    std::map<std::string, std::vector<SentVersion>> byName;
    for (const auto& version : versions) byName[version.recordName].push_back(version);
    std::vector<std::pair<std::string, std::optional<Data>>> values;
    for (auto& [name, added] : byName) {
        auto all = sentVersions(name);
        all.insert(all.end(), added.begin(), added.end());
        // Only the latest few can still come back unconfirmed.
        if (all.size() > sentVersionsKept) all.erase(all.begin(), all.end() - sentVersionsKept);
        values.emplace_back(sentPrefix + name, encodedVersions(all));
    }
    if (!values.empty()) repository_.setMetadata(values);
}

void SyncCoordinator::forgetSent(const std::string& recordName, std::int64_t revision) {
    auto versions = sentVersions(recordName);
    if (versions.empty()) return;
    std::erase_if(versions, [&](const SentVersion& version) { return version.revision <= revision; });
    repository_.setMetadata(sentPrefix + recordName, encodedVersions(versions));
}

bool SyncCoordinator::isOwnUpload(const std::string& recordName, const Data& payload) const {
    auto versions = sentVersions(recordName);
    if (versions.empty()) return false;
    auto digest = payloadDigest(payload);
    return std::any_of(versions.begin(), versions.end(),
                       [&](const SentVersion& version) { return version.digest == digest; });
}

std::filesystem::path SyncCoordinator::writePayload(const std::string& recordName, const Data& json) {
    const auto folder = repository_.root() / uploadsFolder;
    files::createFolders(folder);
    const auto path = folder / Uuid::random().string();
    // Not flushed: after a crash the next start removes the folder and
    // builds the record again.
    files::writeScratchFile(path, json);
    uploadURLs_[recordName].push_back(path);
    return path;
}

std::optional<cloud::Record> SyncCoordinator::cachedRecord(const std::string& recordName) const {
    auto stored = repository_.metadata("record-" + recordName);
    if (!stored) return std::nullopt;
    auto record = cloud::Record::decodeSystemFields(*stored);
    if (!record) throw YelkError::unavailable("The cached server revision is invalid.");
    return record;
}

void SyncCoordinator::cacheSystemFields(const cloud::Record& record) {
    const auto& name = record.recordID().recordName;
    auto cached = cachedRecord(name);
    if (cached && cached->modificationDate() && record.modificationDate() &&
        *record.modificationDate() < *cached->modificationDate()) {
        return;
    }
    repository_.setMetadata("record-" + name, record.encodeSystemFields());
}

void SyncCoordinator::cleanupUpload(const std::string& recordName) noexcept {
    auto found = uploadURLs_.find(recordName);
    if (found == uploadURLs_.end()) return;
    auto paths = std::move(found->second);
    uploadURLs_.erase(found);
    files::removeItemsQuietly(paths);
}

void SyncCoordinator::handleSentRecordZoneChanges(const cloud::SyncEngine::SentRecordZoneChanges& sent) {
    // Asked before the transaction, as for a fetched page: the owner saves its drafts in answer.
    bool serverVersions = std::any_of(sent.failedRecordSaves.begin(), sent.failedRecordSaves.end(),
                                      [](const cloud::FailedRecordSave& failure) {
                                          return failure.error.code() == cloud::CloudError::Code::serverRecordChanged &&
                                                 failure.error.serverRecord();
                                      });
    const bool mayApply = !serverVersions || willApplyRemote();
    // One commit for the whole batch's outcome.
    attempt([&] { inOneTransaction([&] { applySentRecordZoneChanges(sent, mayApply); }); });
}

void SyncCoordinator::applySentRecordZoneChanges(const cloud::SyncEngine::SentRecordZoneChanges& sent, bool mayApply) {
    for (const auto& record : sent.savedRecords) {
        const auto& name = record.recordID().recordName;
        cacheSystemFields(record);
        if (auto found = inflight_.find(name); found != inflight_.end()) {
            auto change = found->second;
            inflight_.erase(found);
            repository_.acknowledge(change);
            if (change.kind == "Note") forgetSent(name, change.revision);
        }
        cleanupUpload(name);
    }
    bool applied = false;
    for (const auto& failure : sent.failedRecordSaves) {
        const auto& name = failure.record.recordID().recordName;
        const auto code = failure.error.code();
        const auto* server = failure.error.serverRecord();
        if (code == cloud::CloudError::Code::serverRecordChanged && server) {
            applied = true;
            if (!mayApply) {
                deferIncomingRecordNames({server->recordID().recordName});
                setStatus(Status::failed(draftsMessage));
            } else {
                receiveOrDefer(*server);
                if (!deferredIncomingNames().count(server->recordID().recordName)) {
                    engine_->state().add({cloud::PendingRecordZoneChange::saveRecord(server->recordID())});
                }
            }
        } else if (code == cloud::CloudError::Code::zoneNotFound) {
            engine_->state().add({cloud::PendingDatabaseChange::saveZone(cloud::RecordZone{zoneID_})});
            repository_.setMetadata("record-" + name, std::nullopt);
            engine_->state().add({cloud::PendingRecordZoneChange::saveRecord(failure.record.recordID())});
        } else {
            setStatus(Status::failed(userMessage(std::make_exception_ptr(failure.error))));
        }
        cleanupUpload(name);
    }
    // Only this batch's records left the engine's pending changes: they go
    // back when still queued. A server version applied may have queued
    // others (a conflict copy), so then the whole queue is handed over.
    if (applied) return schedulePending();
    std::vector<std::string> names;
    for (const auto& record : sent.savedRecords) names.push_back(record.recordID().recordName);
    for (const auto& failure : sent.failedRecordSaves) names.push_back(failure.record.recordID().recordName);
    schedulePending(names);
}

}  // namespace yelk
