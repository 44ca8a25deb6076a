// Record download: applying fetched records (notes first, then the rest, then
// note deletions), holding back what cannot be applied yet in a persisted set
// of record names, and retrying those at the next syncNow().
#include <algorithm>

#include "Platform/Cloud/CloudError.hpp"
#include "Platform/Files.hpp"
#include "YelkCore/Sync/ConflictResolver.hpp"
#include "YelkCore/Sync/SyncCoordinator.hpp"

namespace yelk {

namespace {

constexpr const char* deferredKey = "sync-deferred-incoming";
constexpr const char* attentionPrefix = "A remote change needs attention. ";
constexpr const char* draftsMessage =
    "Save every open draft before applying incoming sync changes. Those changes remain pending.";

/// The note id of a record name "note-" + UUID text; nothing for any other name.
std::optional<Uuid> noteIDOf(const std::string& recordName) {
    if (recordName.rfind("note-", 0) != 0) return std::nullopt;
    return Uuid::parse(recordName.substr(5));
}

/// The sentence of `error` for a held-back record.
std::string attention(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        return attentionPrefix + SyncCoordinator::plainMessage(failure);
    } catch (...) {
        return attentionPrefix + std::string("An unexpected error occurred.");
    }
}

bool isUnknownItem(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const cloud::CloudError& cloudError) {
        return cloudError.code() == cloud::CloudError::Code::unknownItem;
    } catch (...) {
        return false;
    }
}

/// The extension a received attachment's local file takes from its `name`:
/// only ASCII letters and digits, at most 16 of them; anything else gives
/// "asset", so no name can shape a path.
std::string localExtension(const std::string& name) {
    std::string extension = std::filesystem::path(name).extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    bool plain = !extension.empty() && extension.size() <= 16 &&
                 std::all_of(extension.begin(), extension.end(), [](unsigned char c) {
                     return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
                 });
    return plain ? extension : "asset";
}

}  // namespace

// --- Fetched changes -------------------------------------------------------------

void SyncCoordinator::handleFetchedRecordZoneChanges(const cloud::SyncEngine::FetchedRecordZoneChanges& changes,
                                                     cloud::SyncEngine& engine) {
    try {
        // Asked first, outside the page's transaction: the owner saves its drafts in answer.
        if (!willApplyRemote()) {
            std::vector<std::string> names;
            for (const auto& record : changes.modifications) names.push_back(record.recordID().recordName);
            for (const auto& deletion : changes.deletions) names.push_back(deletion.recordID.recordName);
            deferIncomingRecordNames(names);
            setStatus(Status::failed(draftsMessage));
            return;
        }
        // One commit for the whole page, in the order the records are applied.
        inOneTransaction([&] { applyFetchedPage(changes); });
    } catch (...) {
        // A record neither applied nor held back would be skipped for good
        // once the engine keeps the page's token: the page is refused, and
        // the next fetch brings it again.
        auto error = std::current_exception();
        unappliedPage_ = userMessage(error);
        engine.refuseFetchedChanges(error);
        fail(error);
    }
}

void SyncCoordinator::applyFetchedPage(const cloud::SyncEngine::FetchedRecordZoneChanges& changes) {
    copiesQueued_ = false;
    std::vector<const cloud::Record*> ordered;
    for (const auto& record : changes.modifications) ordered.push_back(&record);
    std::stable_partition(ordered.begin(), ordered.end(),
                          [](const cloud::Record* record) { return record->recordType() == "Note"; });
    for (const auto* record : ordered) receiveOrDefer(*record);

    ConflictResolver resolver;
    for (const auto& deletion : changes.deletions) {
        const auto& name = deletion.recordID.recordName;
        auto id = noteIDOf(name);
        if (!id) continue;
        auto stored = repository_.note(*id);
        if (stored && !stored->isDeleted && repository_.pendingChange(name)) {
            Note copy = resolver.preserve(*stored, repository_);
            copiesQueued_ = true;
            whenCommitted([this, id = *id, copy] {
                if (onConflictCopy) onConflictCopy(id, copy);
            });
        }
        resolver.receiveDeletion(*id, repository_);
        removeDeferredIncoming(name);
        removeProtectionIssue(*id);
    }
    // Only the page's own records can have left the held-back set, unless a
    // conflict copy queued records of its own: then the whole queue goes.
    if (copiesQueued_) {
        schedulePending();
    } else {
        std::vector<std::string> names;
        for (const auto& record : changes.modifications) names.push_back(record.recordID().recordName);
        for (const auto& deletion : changes.deletions) names.push_back(deletion.recordID.recordName);
        schedulePending(names);
    }
    whenCommitted([this] {
        if (onChange) onChange();
    });
}

void SyncCoordinator::receiveOrDefer(const cloud::Record& record) {
    const auto& name = record.recordID().recordName;
    try {
        receive(record);
        removeDeferredIncoming(name);
        return;
    } catch (...) {
        deferredError_ = attention(std::current_exception());
    }
    deferIncomingRecordNames({name});
    setStatus(Status::failed(*deferredError_));
}

// --- Applying one record -----------------------------------------------------------

void SyncCoordinator::receive(const cloud::Record& record) {
    auto cached = cachedRecord(record.recordID().recordName);
    receive(record, record.recordChangeTag(), cached ? cached->recordChangeTag() : std::nullopt,
            record.modificationDate(), cached ? cached->modificationDate() : std::nullopt);
}

void SyncCoordinator::receive(const cloud::Record& record, const std::optional<std::string>& changeTag,
                              const std::optional<std::string>& knownChangeTag,
                              const std::optional<Date>& serverModifiedAt,
                              const std::optional<Date>& knownServerModifiedAt) {
    if (changeTag && !changeTag->empty() && knownChangeTag && *changeTag == *knownChangeTag) return;
    if (serverModifiedAt && knownServerModifiedAt && *serverModifiedAt < *knownServerModifiedAt) return;
    const auto* payloadAsset = record.asset("payload");
    if (!payloadAsset) throw YelkError::unavailable("A synced record is missing its content.");
    Data payload = files::readChecked(payloadAsset->fileURL(), cloud::maximumAssetBytes);

    const auto& type = record.recordType();
    if (type == "Note") {
        receiveNote(record, payload);
    } else if (type == "Attachment") {
        receiveAttachment(record, payload);
    } else if (type == "TagPreference") {
        repository_.saveTagPreference(decodedContent<TagPreference>(payload, record.recordID().recordName), false);
    } else {
        return;
    }
    cacheSystemFields(record);
}

void SyncCoordinator::receiveNote(const cloud::Record& record, const Data& payload) {
    Note note = decodedContent<Note>(payload, record.recordID().recordName);
    const auto& name = record.recordID().recordName;
    if (name != "note-" + note.id.string()) throw YelkError::unavailable("A synced note has an invalid identifier.");
    if (isOwnUpload(name, payload)) {
        // This device's own upload, whose confirmation was lost: an
        // acknowledgement, not a change. The local note stays as it is (it
        // may be newer), the server's change tag is kept by the caller, and
        // a newer revision still queued goes up on it.
        repository_.acknowledge(PendingChange{name, "Note", note.revision});
        forgetSent(name, note.revision);
        return;
    }
    if (auto issue = protectionIssue(note)) {
        storeProtectionIssue(*issue);
        throw YelkError::unavailable("\u201C" + issue->title +
                                     "\u201D changed protection on another device. Resolve its protection change in "
                                     "Settings to keep both versions and their history.");
    }
    if (auto copy = ConflictResolver().receive(note, repository_)) {
        copiesQueued_ = true;
        whenCommitted([this, id = note.id, copy = *copy] {
            if (onConflictCopy) onConflictCopy(id, copy);
        });
    }
    removeProtectionIssue(note.id);
}

void SyncCoordinator::receiveAttachment(const cloud::Record& record, const Data& payload) {
    Attachment attachment = decodedContent<Attachment>(payload, record.recordID().recordName);
    if (record.recordID().recordName != "attachment-" + attachment.id.string()) throw YelkError::invalidAttachment();
    const auto* fileAsset = record.asset("file");
    if (!fileAsset) throw YelkError::invalidAttachment();
    auto note = repository_.note(attachment.noteID);
    if (!note) throw YelkError::unavailable("An attachment is waiting for its note. Retry sync to finish downloading it.");
    // While the note waits for a protection change from another device, a
    // sealed file may be sealed under the other side's key: it waits too.
    bool noteWaits = std::any_of(pendingProtectionIssues_.begin(), pendingProtectionIssues_.end(),
                                 [&](const ProtectionIssue& issue) { return issue.id == attachment.noteID; });
    if (attachment.isEncrypted != note->isProtected() || (attachment.isEncrypted && noteWaits)) {
        throw YelkError::unavailable(
            "An attachment is waiting for its note\u2019s protection change. Resolve that note, then retry sync.");
    }
    attachment.relativePath =
        Uuid::random().string() + "." + (attachment.isEncrypted ? std::string("sealed") : localExtension(attachment.name));
    NoteRepository::NewAttachmentFiles newFiles(repository_);
    const auto destination = newFiles.add(attachment);
    {
        std::uint64_t size = 0;
        files::Descriptor source(files::openChecked(fileAsset->fileURL(), cloud::maximumAssetBytes, &size));
        files::copyOpenFile(source.get(), fileAsset->fileURL(), destination);
    }
    std::optional<Attachment> replaced;
    try {
        // The record may name the file only once its folder entry is on disk.
        files::syncFolder(destination.parent_path());
        replaced = repository_.attachment(attachment.id);
        repository_.saveAttachment(attachment, false);
    } catch (...) {
        files::removeItemsQuietly({destination});
        throw;
    }
    repository_.onRollback([destination] { files::removeItemsQuietly({destination}); });
    newFiles.stored();
    if (replaced) {
        // The replaced file goes once nothing can bring its record back.
        whenCommitted([this, replaced = *replaced] {
            try {
                files::removeItem(repository_.assetURL(replaced));
            } catch (...) {
                // The retired-file cleaning removes it later.
            }
        });
    }
}

// --- The held-back set ---------------------------------------------------------------

std::set<std::string> SyncCoordinator::deferredIncomingNames() const {
    return deferredIncomingNames(repository_.metadata(deferredKey));
}

std::set<std::string> SyncCoordinator::deferredIncomingNames(const std::optional<Data>& stored) {
    if (!stored) return {};
    auto array = json::parse(*stored);
    if (!array.is_array()) throw json::DecodingError("The held-back synced changes are not a list.");
    std::set<std::string> names;
    for (const auto& element : array) names.insert(json::decodeString(element, deferredKey));
    return names;
}

void SyncCoordinator::writeDeferredIncoming(const std::set<std::string>& names) {
    json::Json array = json::Json::array();
    for (const auto& name : names) array.push_back(name);
    repository_.setMetadata(deferredKey, json::dumpData(array));
}

void SyncCoordinator::deferIncomingRecordNames(const std::vector<std::string>& names) {
    auto set = deferredIncomingNames();
    set.insert(names.begin(), names.end());
    writeDeferredIncoming(set);
}

void SyncCoordinator::removeDeferredIncoming(const std::string& name) {
    auto stored = repository_.metadata(deferredKey);
    auto set = deferredIncomingNames(stored);
    // Written when the name leaves it, and once at first, so the key exists
    // from then on; rewriting the same set again would change nothing.
    if (set.erase(name) == 0 && stored) return;
    writeDeferredIncoming(set);
}

// --- Retrying held-back records --------------------------------------------------------

void SyncCoordinator::retryDeferredIncoming(std::function<void(std::exception_ptr)> done) {
    std::set<std::string> names;
    try {
        names = deferredIncomingNames();
    } catch (...) {
        return done(std::current_exception());
    }
    if (names.empty()) return done(nullptr);
    if (!willApplyRemote()) {
        deferredError_ = draftsMessage;
        return done(nullptr);
    }
    auto ordered = std::make_shared<std::vector<std::string>>();
    for (const auto& name : names) {
        if (name.rfind("note-", 0) == 0) ordered->push_back(name);
    }
    for (const auto& name : names) {
        if (name.rfind("note-", 0) != 0) ordered->push_back(name);
    }
    deferredError_.reset();
    retryNext(std::move(ordered), 0, std::move(done));
}

void SyncCoordinator::retryNext(std::shared_ptr<std::vector<std::string>> names, std::size_t index,
                                std::function<void(std::exception_ptr)> done) {
    if (stopped_) return done(nullptr);
    if (index == names->size()) {
        if (onChange) onChange();
        return done(nullptr);
    }
    const std::string name = (*names)[index];
    container_.privateCloudDatabase().fetchRecord(
        recordID(name), guarded<cloud::Record>([this, names, index, done, name](cloud::Result<cloud::Record> result) {
            std::exception_ptr failure;
            if (result.succeeded()) {
                if (stopped_) return done(nullptr);
                try {
                    receive(result.value());
                    removeDeferredIncoming(name);
                } catch (...) {
                    failure = std::current_exception();
                }
            } else {
                failure = result.error();
            }
            if (failure && isUnknownItem(failure)) {
                try {
                    if (auto id = noteIDOf(name)) {
                        ConflictResolver().receiveDeletion(*id, repository_);
                        removeProtectionIssue(*id);
                    }
                    removeDeferredIncoming(name);
                } catch (...) {
                    return done(std::current_exception());
                }
            } else if (failure) {
                deferredError_ = attention(failure);
            }
            retryNext(names, index + 1, done);
        }));
}

// --- Carry-over of the older held-back form ----------------------------------------------

void SyncCoordinator::migrateLegacyDeferredAttachments() {
    auto stored = repository_.metadata("deferred-ids");
    if (!stored) return;
    std::vector<Uuid> ids;
    try {
        auto array = json::parse(*stored);
        if (!array.is_array()) return;  // left where it is
        for (const auto& element : array) ids.push_back(json::decodeUuid(element, "deferred-ids"));
    } catch (const json::DecodingError&) {
        return;  // left where it is
    }
    if (ids.empty()) return;
    std::vector<std::string> names;
    for (const auto& id : ids) names.push_back("attachment-" + id.string());
    deferIncomingRecordNames(names);
    for (const auto& id : ids) {
        const std::string key = "deferred-" + id.string();
        if (auto parked = repository_.metadata(key)) {
            Attachment attachment = decodedRecord<Attachment>(*parked);
            auto current = repository_.attachment(attachment.id);
            if (!current || current->relativePath != attachment.relativePath) {
                try {
                    files::removeItem(repository_.assetURL(attachment));
                } catch (...) {
                    // A parked file that can't be located or deleted is left alone.
                }
            }
        }
        repository_.setMetadata(key, std::nullopt);
    }
    repository_.setMetadata("deferred-ids", std::nullopt);
}

}  // namespace yelk
