// Backup packages: a folder with "manifest.json" (the library snapshot and the
// digests of its files), "Attachments" with a copy of every attachment file
// and, when the library keeps any, "HistoryAssets" with every history file.
// Packages are built in a staging folder, tested and moved into place in one
// step; testing reads every file of a package through the checked reads.

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>
#include <variant>

#include "Platform/Crypto.hpp"
#include "Platform/Files.hpp"
#include "YelkCore/Services/ImportExportService.hpp"
#include "YelkCore/Store/YelkError.hpp"

namespace yelk {

namespace fs = std::filesystem;
using json::Json;
using Snapshot = NoteRepository::Snapshot;

namespace {

constexpr const char* manifestName = "manifest.json";
constexpr const char* attachmentsName = "Attachments";
constexpr const char* historyAssetsName = "HistoryAssets";
/// A manifest must be smaller than this.
constexpr std::uint64_t manifestLimit = 100'000'000;
/// A history file may be at most this large: the most the library's database
/// keeps in one value (SQLite's length limit), so every history file a
/// library can hold fits, and a package cannot make a restore read more.
constexpr std::uint64_t historyAssetLimit = 1'000'000'000;
constexpr std::int64_t writtenVersion = 2;

/// The manifest of a package.
struct BackupManifest {
    std::int64_t version = writtenVersion;
    Snapshot snapshot;
    std::map<std::string, std::string> checksums;
    /// Version 2: the files in "HistoryAssets", in the snapshot's order.
    std::optional<std::vector<std::string>> historyAssetIDs;

    Json toJson() const {
        Json out{{"version", version}, {"snapshot", snapshot.toJson()}, {"checksums", checksums}};
        if (historyAssetIDs) out["historyAssetIDs"] = *historyAssetIDs;
        return out;
    }

    static BackupManifest fromJson(const Json& object) {
        json::Reader r(object, "BackupManifest");
        BackupManifest m;
        m.version = r.integer("version");
        m.snapshot = Snapshot::fromJson(r.objectValue("snapshot"));
        for (const auto& [path, digest] : r.objectValue("checksums").items()) {
            m.checksums[path] = json::decodeString(digest, "BackupManifest.checksums");
        }
        if (const Json* ids = r.optionalArray("historyAssetIDs")) {
            m.historyAssetIDs.emplace();
            for (const auto& id : *ids) m.historyAssetIDs->push_back(json::decodeString(id, "BackupManifest"));
        }
        return m;
    }
};

YelkError refuse(const char* message) { return YelkError::invalidArchive(message); }

constexpr const char* tooLargeMessage =
    "Yelk couldn’t write this backup: the library is too large for one backup package.";

/// The text of an encoded manifest; refused when it is too large for the
/// package test to read.
std::string manifestText(const Json& manifest) {
    auto text = json::dumpBelow(manifest, manifestLimit);
    if (!text) throw YelkError::unavailable(tooLargeMessage);
    return std::move(*text);
}

/// Runs `feed` with a sink for bytes and returns the digest of what it fed,
/// as NoteRepository::historyDigest gives it for bytes in memory.
template <class Feed>
std::string streamedDigest(Feed&& feed) {
    crypto::Sha256 hash;
    feed([&](const std::uint8_t* bytes, std::size_t count) { hash.update(bytes, count); });
    return crypto::hexString(hash.finish());
}

/// The kind of the item itself (a link not followed); nothing when it is
/// missing or its properties cannot be read.
std::optional<files::Kind> kindOf(const fs::path& url) {
    try {
        if (auto properties = files::properties(url)) return properties->kind;
    } catch (...) {
    }
    return std::nullopt;
}

bool isSymlink(const fs::path& url) { return kindOf(url) == files::Kind::symbolicLink; }
/// A readable real folder, not a link to one.
bool isRealFolder(const fs::path& url) { return kindOf(url) == files::Kind::folder; }

bool isHistoryAssetID(const std::string& id) {
    return id.size() == 64 && id.find_first_not_of("0123456789abcdef") == std::string::npos;
}

/// Reads and checks the manifest, up to its decoded form.
BackupManifest readManifest(const fs::path& package) {
    const fs::path url = package / manifestName;
    auto properties = files::existingProperties(url);  // a missing manifest is the platform's error
    if (properties.size >= manifestLimit) throw refuse("manifest is too large");
    Data bytes = files::readCheckedBeneath(package, manifestName, manifestLimit);
    if (bytes.size() >= manifestLimit) throw refuse("manifest is too large");
    BackupManifest manifest = BackupManifest::fromJson(json::parse(bytes));
    if ((manifest.version != 1 && manifest.version != 2) || manifest.snapshot.version != 1) {
        throw refuse("unsupported version");
    }
    return manifest;
}

/// Version 2: reads the history files the manifest lists into the snapshot.
void readHistoryAssets(const fs::path& package, BackupManifest& manifest) {
    if (manifest.snapshot.historyAssets) throw refuse("invalid history asset list");
    const auto ids = manifest.historyAssetIDs.value_or(std::vector<std::string>{});
    std::set<std::string> seen;
    for (const auto& id : ids) {
        if (!isHistoryAssetID(id) || !seen.insert(id).second) throw refuse("invalid history asset list");
    }
    const fs::path folder = package / historyAssetsName;
    if (!ids.empty() && !isRealFolder(folder)) {
        throw refuse("invalid history attachment directory");
    }
    std::vector<NoteHistoryAsset> assets;
    for (const auto& id : ids) {
        if (isSymlink(folder / id)) throw refuse("symbolic links are not supported");
        Data bytes = files::readCheckedBeneath(package, fs::path(historyAssetsName) / id, historyAssetLimit);
        if (NoteRepository::historyDigest(bytes) != id) throw refuse("history attachment checksum does not match");
        assets.push_back(NoteHistoryAsset{id, std::move(bytes)});
    }
    manifest.snapshot.historyAssets = std::move(assets);
}

/// The digest of each attachment's file in the package, or what reading it
/// threw, in the attachments' order. Files are read and hashed by a few
/// threads at once (reads only, so no file-seam hook runs off this thread);
/// the checks below still take the results in order, so the first failure is
/// the same as when reading one file after another.
using FileDigest = std::variant<std::string, std::exception_ptr>;
std::vector<FileDigest> attachmentDigests(const fs::path& package, const std::vector<Attachment>& attachments) {
    std::vector<FileDigest> out(attachments.size());
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < attachments.size();) {
            try {
                const fs::path relative = fs::path(attachmentsName) / attachments[i].relativePath;
                out[i] = streamedDigest([&](const auto& sink) { files::readChunksBeneath(package, relative, sink); });
            } catch (...) {
                out[i] = std::current_exception();
            }
        }
    };
    const std::size_t threads =
        std::min<std::size_t>({attachments.size(), std::max(1u, std::thread::hardware_concurrency()), 4});
    std::vector<std::jthread> helpers;
    for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(work);
    work();
    return out;
}

/// The records of the snapshot and the attachment files, in the package's order of tests.
void checkRecords(const fs::path& package, const BackupManifest& manifest) {
    const Snapshot& s = manifest.snapshot;
    std::map<Uuid, const Note*> notes;
    for (const auto& note : s.notes) {
        if (!notes.emplace(note.id, &note).second) throw refuse("duplicate notes");
    }
    std::set<Uuid> attachmentIDs;
    std::set<std::string> attachmentPaths;
    for (const auto& attachment : s.attachments) {
        if (!attachmentIDs.insert(attachment.id).second || !attachmentPaths.insert(attachment.relativePath).second) {
            throw refuse("duplicate attachments");
        }
    }
    for (const auto& note : s.notes) {
        if (note.isProtected() && (!note.markdown.empty() || note.encryption->version != 1)) {
            throw refuse("invalid protected note");
        }
    }

    const fs::path folder = package / attachmentsName;
    const auto digests = attachmentDigests(package, s.attachments);
    for (std::size_t i = 0; i < s.attachments.size(); ++i) {
        const Attachment& attachment = s.attachments[i];
        auto note = notes.find(attachment.noteID);
        if (note == notes.end() || !files::isSingleFileName(attachment.relativePath)) {
            throw refuse("invalid attachment path");
        }
        if (isSymlink(folder) || isSymlink(folder / attachment.relativePath)) {
            throw refuse("symbolic links are not supported");
        }
        if (auto* failure = std::get_if<std::exception_ptr>(&digests[i])) std::rethrow_exception(*failure);
        const std::string& fileDigest = std::get<std::string>(digests[i]);
        auto checksum = manifest.checksums.find(attachment.relativePath);
        if (checksum == manifest.checksums.end() || checksum->second != fileDigest) {
            throw refuse("attachment checksum does not match");
        }
        const bool isProtected = note->second->isProtected();
        if (attachment.isEncrypted != isProtected) throw refuse("attachment protection does not match its note");
        if (isProtected && !attachment.extractedText.empty()) throw refuse("protected attachment contains plaintext");
    }

    std::set<Uuid> tagIDs;
    for (const auto& tag : s.tags) {
        if (!tagIDs.insert(tag.id).second) throw refuse("invalid relationships");
    }
    std::set<Uuid> linkIDs;
    for (const auto& link : s.links) {
        if (!linkIDs.insert(link.id).second || !notes.count(link.sourceID) || !notes.count(link.targetID)) {
            throw refuse("invalid relationships");
        }
    }
}

}  // namespace

// --- Testing a package ------------------------------------------------------------

Snapshot ImportExportService::validateBackup(const fs::path& package) const {
    return validatedPackage(package).snapshot;
}

ImportExportService::ValidatedPackage ImportExportService::validatedPackage(const fs::path& package) const {
    if (isSymlink(package) || isSymlink(package / manifestName)) throw refuse("invalid attachment directory");
    const fs::path attachments = package / attachmentsName;
    if (!isRealFolder(attachments)) throw refuse("invalid attachment directory");

    BackupManifest manifest = readManifest(package);
    if (manifest.version == 2) readHistoryAssets(package, manifest);
    checkRecords(package, manifest);
    NoteRepository::validateHistory(manifest.snapshot);
    if (manifest.snapshot.workflow) manifest.snapshot.workflow->validate();
    return ValidatedPackage{std::move(manifest.snapshot), std::move(manifest.checksums)};
}

// --- Writing a package ------------------------------------------------------------

void ImportExportService::backup(NoteRepository& repository, const fs::path& destination) const {
    backup(repository, destination, false);
}

void ImportExportService::backup(NoteRepository& repository, const fs::path& destination,
                                 bool allowDuringRestore) const {
    files::createParentFolders(destination, 0700);
    files::buildFolderInPlace(destination, NoteRepository::backupStagingPrefix, [&](const fs::path& staging) {
        files::createFolders(staging / attachmentsName);
        repository.withSnapshotForBackup(allowDuringRestore, [&](const Snapshot& snapshot) {
            NoteRepository::validateHistory(snapshot);
            static const std::vector<NoteHistoryAsset> none;
            const auto& assets = snapshot.historyAssets ? *snapshot.historyAssets : none;
            Json encoded = [&] {
                // Everything but the history files, which travel beside the manifest.
                BackupManifest manifest;
                manifest.snapshot = Snapshot{snapshot.version, snapshot.notes, snapshot.attachments, snapshot.tags,
                                             snapshot.links, snapshot.history, std::nullopt, snapshot.workflow};
                manifest.historyAssetIDs.emplace();
                for (const auto& asset : assets) manifest.historyAssetIDs->push_back(asset.id);
                // Every digest takes 64 digits, so with stand-ins the manifest
                // has its final size.
                for (const auto& attachment : snapshot.attachments) {
                    manifest.checksums[attachment.relativePath] = std::string(64, '0');
                }
                return manifest.toJson();
            }();
            // One the package test would refuse is refused before any file is copied.
            manifestText(encoded);

            for (const auto& attachment : snapshot.attachments) {
                const fs::path source = repository.assetURL(attachment);
                encoded["checksums"][attachment.relativePath] = streamedDigest([&](const auto& sink) {
                    files::copyFile(source, staging / attachmentsName / attachment.relativePath, sink);
                });
            }
            if (!assets.empty()) files::createFolders(staging / historyAssetsName);
            for (const auto& asset : assets) files::writeAtomically(staging / historyAssetsName / asset.id, asset.data);
            files::writeAtomically(staging / manifestName, manifestText(encoded));
        });
        validatedPackage(staging);
    });
}

}  // namespace yelk
