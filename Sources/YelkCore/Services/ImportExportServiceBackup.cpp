// Backup packages: a folder with "manifest.json" (the library snapshot and the
// digests of its files), "Attachments" with a copy of every attachment file
// and, when the library keeps any, "HistoryAssets" with every history file.
// Packages are built in a staging folder, tested and moved into place in one
// step; testing reads every file of a package through the checked reads.

#include <algorithm>
#include <atomic>
#include <deque>
#include <future>
#include <set>
#include <thread>
#include <variant>

#include "Platform/Crypto.hpp"
#include "Platform/DateFormatting.hpp"
#include "Platform/FastJson.hpp"
#include "Platform/Files.hpp"
#include "Platform/Progress.hpp"
#include "Platform/StorageFailure.hpp"
#include "YelkCore/Services/BackupManifest.hpp"
#include "YelkCore/Services/BackupPackage.hpp"
#include "YelkCore/Services/ImportExportService.hpp"
#include "YelkCore/Store/YelkError.hpp"

namespace yelk {

namespace fs = std::filesystem;
using json::Json;
using Snapshot = NoteRepository::Snapshot;

namespace {

using backup::attachmentsName;
using backup::historyAssetsName;
using backup::kindOf;
using backup::manifestName;
using backup::refuse;
/// A history file may be at most this large: the most the library's database
/// keeps in one value (SQLite's length limit), so every history file a
/// library can hold fits, and a package cannot make a restore read more.
constexpr std::uint64_t historyAssetLimit = 1'000'000'000;
constexpr std::int64_t writtenVersion = 2;
/// Every digest takes this many hexadecimal digits.
constexpr std::size_t digestLength = 64;

constexpr const char* tooLargeMessage =
    "Yelk couldn’t write this backup: the library is too large for one backup package.";
constexpr const char* changedMessage = "the backup changed while it was being restored";

/// Runs `feed` with a sink for bytes and returns the digest of what it fed,
/// as NoteRepository::historyDigest gives it for bytes in memory.
template <class Feed>
std::string streamedDigest(Feed&& feed) {
    crypto::Sha256 hash;
    feed([&](const std::uint8_t* bytes, std::size_t count) { hash.update(bytes, count); });
    return crypto::hexString(hash.finish());
}

bool isSymlink(const fs::path& url) { return kindOf(url) == files::Kind::symbolicLink; }

bool isHistoryAssetID(const std::string& id) {
    return id.size() == digestLength && id.find_first_not_of("0123456789abcdef") == std::string::npos;
}

/// The digest of the checked file `relative` inside `package`: remembered in
/// `known` for that very file, else read (refused over `maxBytes`) and hashed.
/// `seen`, when given, holds the item's properties as just looked at.
std::string fileDigest(const fs::path& package, const fs::path& relative, const ImportExportService::FileDigests* known,
                       std::uint64_t maxBytes = UINT64_MAX, const std::optional<files::Properties>* seen = nullptr) {
    if (known) {
        if (auto digest = seen ? (*seen ? known->find(**seen) : std::nullopt) : known->find(package / relative)) {
            return *digest;
        }
    }
    return streamedDigest([&](const auto& sink) { files::readChunksBeneath(package, relative, sink, maxBytes); });
}

/// The digest of each attachment's file in the package, or what reading it
/// threw, in the attachments' order, and in `links` whether each name is a
/// symbolic link (nothing when it could not be looked at): one look at each
/// item serves both. Files are read and hashed by a few threads at
/// once (reads only, so no file-seam hook runs off this thread); the checks
/// below still take the results in order, so the first failure is the same as
/// when reading one file after another.
using FileDigest = std::variant<std::string, std::exception_ptr>;
std::vector<FileDigest> attachmentDigests(const fs::path& package, const std::vector<std::string>& paths,
                                          const ImportExportService::FileDigests* known,
                                          std::vector<std::optional<bool>>& links) {
    std::vector<FileDigest> out(paths.size());
    links.assign(paths.size(), std::nullopt);
    std::atomic<std::size_t> next{0};
    // The helpers count what they read towards the caller's progress.
    progress::Meter* const meter = progress::current();
    auto work = [&] {
        const progress::Scope metered(meter);
        for (std::size_t i; (i = next.fetch_add(1)) < paths.size();) {
            try {
                const fs::path relative = fs::path(attachmentsName) / paths[i];
                const auto properties = files::properties(package / relative);
                links[i] = properties && properties->kind == files::Kind::symbolicLink;
                out[i] = fileDigest(package, relative, known, UINT64_MAX, &properties);
            } catch (...) {
                out[i] = std::current_exception();
            }
        }
    };
    const std::size_t threads =
        std::min<std::size_t>({paths.size(), std::max(1u, std::thread::hardware_concurrency()), 4});
    std::vector<std::jthread> helpers;
    for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(work);
    work();
    return out;
}

/// The digest of each attachment's file as it is copied from the package
/// into `stage`, or what copying it threw, in the attachments' order: the
/// restore's test, which so reads and hashes each file once. One file after
/// another, on this thread, since every copy goes through the file seam;
/// the copies and `stage` are on disk when it returns.
std::vector<FileDigest> stagedDigests(const fs::path& package, const std::vector<std::string>& paths,
                                      const fs::path& stage) {
    std::vector<FileDigest> out(paths.size());
    files::PendingFlushes later;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        try {
            out[i] = streamedDigest([&](const auto& sink) {
                files::copyFileBeneath(package, fs::path(attachmentsName) / paths[i], stage / paths[i], sink, &later);
            });
        } catch (...) {
            out[i] = std::current_exception();
        }
    }
    later.flush();
    files::syncFolder(stage);
    return out;
}

/// What the package test keeps of an attachment record.
struct AttachmentFacts {
    Uuid id;
    Uuid noteID;
    std::string relativePath;
    bool isEncrypted;
    bool hasText;
};

struct LinkFacts {
    Uuid id;
    Uuid sourceID;
    Uuid targetID;
};

/// What one pass over a manifest's records keeps: ids, protection states and
/// the facts the later tests need, never a whole record.
struct RecordFacts {
    /// The protection of the first note with each id.
    std::map<Uuid, bool> notes;
    bool duplicateNotes = false;
    bool invalidProtectedNote = false;
    std::vector<AttachmentFacts> attachments;
    std::vector<Uuid> tags;
    std::vector<LinkFacts> links;
    /// What the history test reads of each version, in list order.
    std::vector<NoteRepository::HistoryCheck::VersionFacts> versions;
    /// Version 1: each inline history file's id and whether its bytes match it.
    std::vector<std::pair<std::string, bool>> inlineAssets;
    NoteRepository::HistoryCheck history;

    void add(const Note& note) {
        history.addNote(note);
        if (!notes.emplace(note.id, note.isProtected()).second) duplicateNotes = true;
        if (note.isProtected() && (!note.markdown.empty() || note.encryption->version != 1)) {
            invalidProtectedNote = true;
        }
    }
    void add(const Attachment& a) {
        attachments.push_back(AttachmentFacts{a.id, a.noteID, a.relativePath, a.isEncrypted, !a.extractedText.empty()});
    }
    void add(const TagPreference& tag) { tags.push_back(tag.id); }
    void add(const NoteLink& link) { links.push_back(LinkFacts{link.id, link.sourceID, link.targetID}); }
    void add(const NoteVersion& version) {
        history.addVersionID(version.id);
        versions.push_back(NoteRepository::HistoryCheck::VersionFacts::of(version));
    }
};

template <class Id>
bool holdsDuplicate(std::vector<Id> ids) {
    std::sort(ids.begin(), ids.end());
    return std::adjacent_find(ids.begin(), ids.end()) != ids.end();
}

std::map<std::string, std::string> decodeChecksums(const Json& object) {
    if (!object.is_object()) throw json::DecodingError("BackupManifest.checksums: expected an object");
    std::map<std::string, std::string> out;
    for (const auto& [path, digest] : object.items()) {
        out[path] = json::decodeString(digest, "BackupManifest.checksums");
    }
    return out;
}

std::vector<std::string> decodeIDs(const std::optional<Json>& ids) {
    std::vector<std::string> out;
    if (!ids || ids->is_null()) return out;
    if (!ids->is_array()) throw json::DecodingError("BackupManifest.historyAssetIDs: expected an array");
    for (const auto& id : *ids) out.push_back(json::decodeString(id, "BackupManifest"));
    return out;
}

std::int64_t decodeInteger(const Json& value, const char* context) {
    if (!value.is_number_integer()) throw json::DecodingError(std::string(context) + ": expected an integer");
    return value.get<std::int64_t>();
}

/// The attachment tests of the package, in order, on the facts of the first pass.
void checkAttachments(const fs::path& package, const RecordFacts& facts,
                      const std::map<std::string, std::string>& checksums,
                      const ImportExportService::FileDigests* known, const fs::path* stage) {
    std::vector<Uuid> ids;
    std::vector<std::string> paths;
    for (const auto& attachment : facts.attachments) {
        ids.push_back(attachment.id);
        paths.push_back(attachment.relativePath);
    }
    if (holdsDuplicate(ids) || holdsDuplicate(paths)) throw refuse("duplicate attachments");
    if (facts.invalidProtectedNote) throw refuse("invalid protected note");

    const fs::path folder = package / attachmentsName;
    // Names that would lead outside the folder are refused before any file is read.
    std::vector<std::string> readable;
    for (const auto& attachment : facts.attachments) {
        if (files::isSingleFileName(attachment.relativePath)) readable.push_back(attachment.relativePath);
    }
    std::vector<std::optional<bool>> links;
    const auto digests =
        stage ? stagedDigests(package, readable, *stage) : attachmentDigests(package, readable, known, links);
    const bool folderIsLink = isSymlink(folder);
    std::size_t next = 0;
    for (const auto& attachment : facts.attachments) {
        auto note = facts.notes.find(attachment.noteID);
        if (note == facts.notes.end() || !files::isSingleFileName(attachment.relativePath)) {
            throw refuse("invalid attachment path");
        }
        const bool isLink =
            next < links.size() && links[next] ? *links[next] : isSymlink(folder / attachment.relativePath);
        if (folderIsLink || isLink) throw refuse("symbolic links are not supported");
        const FileDigest& digest = digests[next++];
        if (auto* failure = std::get_if<std::exception_ptr>(&digest)) {
            backup::refuseUnreadable(package, fs::path(attachmentsName) / attachment.relativePath, *failure);
        }
        auto checksum = checksums.find(attachment.relativePath);
        if (checksum == checksums.end() || checksum->second != std::get<std::string>(digest)) {
            throw refuse("attachment checksum does not match");
        }
        if (attachment.isEncrypted != note->second) throw refuse("attachment protection does not match its note");
        if (note->second && attachment.hasText) throw refuse("protected attachment contains plaintext");
    }

    if (holdsDuplicate(facts.tags)) throw refuse("invalid relationships");
    std::vector<Uuid> linkIDs;
    for (const auto& link : facts.links) {
        linkIDs.push_back(link.id);
        if (!facts.notes.count(link.sourceID) || !facts.notes.count(link.targetID)) {
            throw refuse("invalid relationships");
        }
    }
    if (holdsDuplicate(linkIDs)) throw refuse("invalid relationships");
}

/// Version 2: the history files the manifest lists, each checked against its id.
void checkHistoryFiles(const fs::path& package, bool inlineAssets, const std::vector<std::string>& ids,
                       NoteRepository::HistoryCheck& history, const ImportExportService::FileDigests* known) {
    if (inlineAssets) throw refuse("invalid history asset list");
    std::set<std::string> seen;
    for (const auto& id : ids) {
        if (!isHistoryAssetID(id) || !seen.insert(id).second) throw refuse("invalid history asset list");
    }
    if (!ids.empty()) backup::requireItem(package, historyAssetsName, files::Kind::folder);
    for (const auto& id : ids) {
        // One look at the item serves the link test and the remembered digest.
        const fs::path relative = fs::path(historyAssetsName) / id;
        std::optional<files::Properties> properties;
        try {
            properties = files::properties(package / relative);
        } catch (const std::exception&) {
            // Reading it below reports what is wrong.
        }
        if (properties && properties->kind == files::Kind::symbolicLink) {
            throw refuse("symbolic links are not supported");
        }
        std::string digest;
        try {
            digest = fileDigest(package, relative, known, historyAssetLimit, &properties);
        } catch (...) {
            backup::refuseUnreadable(package, relative, std::current_exception(), historyAssetLimit);
        }
        if (digest != id) throw refuse("history attachment checksum does not match");
        history.addAsset(id, true);
    }
}

/// What the tests of a package read besides its records.
struct PackageOutline {
    std::int64_t version = 0;
    std::int64_t snapshotVersion = 0;
    std::map<std::string, std::string> checksums;
    std::vector<std::string> historyAssetIDs;
    /// Whether the snapshot carries history files of its own ("historyAssets").
    bool inlineAssets = false;
    std::optional<LibraryWorkflow::Document> workflow;
};

/// The tests of a package that follow the decoding of its records, in order,
/// on the facts the decoding kept (no record is read again); the checksums
/// of the files the records name.
std::map<std::string, std::string> checkFacts(const fs::path& package, const PackageOutline& outline, RecordFacts& facts,
                                              const ImportExportService::FileDigests* known, const fs::path* stage) {
    if ((outline.version != 1 && outline.version != 2) || outline.snapshotVersion != 1) {
        throw refuse("unsupported version");
    }
    if (outline.version == 2) {
        checkHistoryFiles(package, outline.inlineAssets, outline.historyAssetIDs, facts.history, known);
    } else {
        for (const auto& [id, matches] : facts.inlineAssets) facts.history.addAsset(id, matches);
    }
    if (facts.duplicateNotes) throw refuse("duplicate notes");
    checkAttachments(package, facts, outline.checksums, known, stage);
    // Only the files the records name are kept: the restore copies those.
    std::map<std::string, std::string> named;
    for (const auto& attachment : facts.attachments) {
        named.emplace(attachment.relativePath, outline.checksums.at(attachment.relativePath));
    }
    facts.history.checkRecords();
    for (const auto& version : facts.versions) facts.history.check(version);
    facts.history.finish();
    if (outline.workflow) outline.workflow->validate();
    return named;
}

/// Where an attachment file's digest goes in a manifest being written (its
/// offset), or, in a manifest only hashed, the digest it was given.
struct DigestSlot {
    std::string relativePath;
    std::uint64_t offset = 0;
    std::string digest;
    /// The library's file as it was when `digest` was found for it.
    std::optional<files::Properties> libraryFile{};
};

/// The digest an attachment file is known to have, by its name.
using KnownDigest = std::function<std::optional<std::string>(const std::string& relativePath)>;

using List = NoteRepository::SnapshotRows::List;

/// Thrown while a manifest is written when a list of the library meets a
/// damaged page: the manifest is written again with that list read past it.
struct DamagedList {
    List list;
};

/// Runs `read` over the list `list` of `rows`; when it meets a damaged page,
/// again with the list read past the damage (`read` starts afresh each time).
template <class Read>
void readingPastDamage(const NoteRepository::SnapshotRows& rows, List list, Read&& read) {
    try {
        return read();
    } catch (const db::DatabaseError& error) {
        if (!platform::isDamagedDatabase(error) || list == List::notes || rows.readsPastDamage(list)) throw;
    }
    rows.readPastDamage(list);
    read();
}

/// The attachment file names of the library in `rows`, as the manifest's
/// checksums list them: sorted, each once.
std::vector<std::string> checksumPaths(const NoteRepository::SnapshotRows& rows) {
    std::vector<std::string> paths;
    readingPastDamage(rows, List::attachments, [&] {
        paths.clear();
        rows.attachments(
            [&](const Attachment& attachment, std::string_view) { paths.push_back(attachment.relativePath); });
    });
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    return paths;
}

/// Decodes the records of one list for the package test on helper threads
/// while the caller goes on writing their text: payloads are copied in
/// batches, each batch decoded on a thread of its own, and the facts taken
/// in list order as the batches come back, so they are those one decoding
/// after another would keep. A few batches at most are in flight, so memory
/// stays bounded whatever the library's size.
template <class Record>
class DecodingAhead {
public:
    explicit DecodingAhead(RecordFacts& facts) : facts_(facts) {}
    DecodingAhead(const DecodingAhead&) = delete;
    DecodingAhead& operator=(const DecodingAhead&) = delete;

    /// Queues the record stored as `payload`.
    void add(std::string_view payload) {
        if (bytes_.capacity() == 0) bytes_.reserve(batchBytes + batchBytes / 4);
        ends_.push_back(bytes_.size() + payload.size());
        bytes_.insert(bytes_.end(), payload.begin(), payload.end());
        if (bytes_.size() >= batchBytes) submit();
    }
    /// Waits for every batch; what the first record that did not decode
    /// threw, or nothing when every one decoded and gave its facts.
    std::exception_ptr finish() {
        submit();
        while (!inFlight_.empty()) take();
        return failure_;
    }

private:
    static constexpr std::size_t batchBytes = 1 << 20;
    static constexpr std::size_t maximumInFlight = 3;

    void submit() {
        if (ends_.empty()) return;
        if (inFlight_.size() == maximumInFlight) take();
        inFlight_.push_back(std::async(std::launch::async, [bytes = std::move(bytes_), ends = std::move(ends_)] {
            std::vector<Record> records;
            records.reserve(ends.size());
            std::size_t start = 0;
            for (const std::size_t end : ends) {
                records.push_back(Record::fromPayload(ByteView(bytes.data() + start, end - start)));
                start = end;
            }
            return records;
        }));
        bytes_ = Data();
        ends_.clear();
    }
    void take() {
        auto batch = std::move(inFlight_.front());
        inFlight_.pop_front();
        try {
            const auto records = batch.get();
            if (!failure_) {
                for (const auto& record : records) facts_.add(record);
            }
        } catch (...) {
            if (!failure_) failure_ = std::current_exception();
        }
    }

    RecordFacts& facts_;
    Data bytes_;
    std::vector<std::size_t> ends_;
    std::deque<std::future<std::vector<Record>>> inFlight_;
    std::exception_ptr failure_;
};

/// What a package leaves out of the library's history: the versions whose
/// records do not decode or that name a history file whose stored bytes no
/// longer match its id, and the history files no other version names.
struct HistoryLeftOut {
    std::set<std::string> versions;
    std::set<std::string> files;
    std::vector<ImportExportService::LeftOutVersion> report;
};

/// What leaving out the damaged history files `damaged` and the versions
/// `unreadable` of the library in `rows` takes: those versions, every
/// version that names one of the files, and every history file that only
/// such versions name.
HistoryLeftOut leaveOutHistory(const NoteRepository::SnapshotRows& rows, const std::set<std::string>& damaged,
                               const std::vector<UnreadableVersion>& unreadable) {
    HistoryLeftOut out;
    out.files = damaged;
    for (const auto& id : damaged) {
        for (auto& version : rows.versionsNaming(id)) out.versions.insert(std::move(version));
    }
    for (const auto& version : unreadable) {
        out.versions.insert(version.id);
        out.report.push_back({Uuid::parse(version.id), version.noteTitle, version.recordedAt});
    }
    // The versions of notes left out because they do not decode, and those
    // that link to such notes, go with them (each told below).
    for (const auto& version : rows.versionsLeftOutWithNotes()) out.versions.insert(version);
    if (rows.readsPastDamage(List::history)) {
        // Versions on pages that cannot be read are told by what the
        // history's index says of them; a kept file only they name stays out
        // (versionsNaming then gives only the versions that can be read).
        for (const auto& lost : rows.lostVersions()) out.report.push_back({std::nullopt, lost.noteTitle, lost.recordedAt});
        rows.historyAssetIDs([&](const std::string& file) {
            const auto naming = rows.versionsNaming(file);
            if (std::all_of(naming.begin(), naming.end(), [&](const auto& v) { return out.versions.count(v) > 0; })) {
                out.files.insert(file);
            }
        });
    }
    for (const auto& version : out.versions) {
        for (const auto& file : rows.filesNamedBy(version)) {
            const auto naming = rows.versionsNaming(file);
            if (std::all_of(naming.begin(), naming.end(), [&](const auto& v) { return out.versions.count(v) > 0; })) {
                out.files.insert(file);
            }
        }
        const bool readable = std::none_of(unreadable.begin(), unreadable.end(),
                                           [&](const UnreadableVersion& v) { return v.id == version; });
        // Told with the note they go with.
        if (rows.versionsLeftOutWithNotes().count(version)) continue;
        if (auto left = readable ? rows.version(version) : std::nullopt) {
            out.report.push_back({left->id, left->note.title, left->recordedAt});
        }
    }
    // Newest first, as the history lists them; undated ones last.
    std::stable_sort(out.report.begin(), out.report.end(), [](const auto& a, const auto& b) {
        return a.recordedAt.value_or(Date{-INFINITY}) > b.recordedAt.value_or(Date{-INFINITY});
    });
    return out;
}

/// Thrown while a manifest is written whose history holds a record that
/// does not decode; `failure` is what decoding it threw.
struct UnreadableVersions {
    std::exception_ptr failure;
};

/// The same for a note that does not decode.
struct UndecodableNotes {
    std::exception_ptr failure;
};

/// Writes the whole manifest of the library in `rows`, each record as its
/// stored text. Each attachment digest is the one `known` gives, or else a
/// stand-in of zeros; `slots` receives each digest and where it stands. With
/// `facts`, each record is decoded and its facts kept there for the package
/// test; without, the records are taken as they are, and the writing ends,
/// false, at the first digest `known` lacks. `outline`, when given, receives
/// the history file ids and the workflow document written. The versions and
/// history files `leftOut` names, when given, are not written.
bool writeManifest(backup::ManifestWriter& m, const NoteRepository::SnapshotRows& rows,
                   std::vector<DigestSlot>& slots, const KnownDigest* known, RecordFacts* facts = nullptr,
                   PackageOutline* outline = nullptr, const HistoryLeftOut* leftOut = nullptr) {
    // Keys in lexical order at every level, no white space.
    const std::vector<std::string> paths = checksumPaths(rows);
    m.text("{\"checksums\":{");
    bool first = true;
    for (const auto& path : paths) {
        m.separator(first);
        m.value(Json(path));
        m.text(":\"");
        auto digest = known ? (*known)(path) : std::nullopt;
        if (!digest && !facts) return false;
        slots.push_back(DigestSlot{path, m.size(), digest.value_or(std::string())});
        m.text(digest ? *digest : std::string(digestLength, '0'));
        m.text("\"");
    }
    m.text("},\"historyAssetIDs\":[");
    first = true;
    // A list that meets a damaged page is written again read past it.
    const auto reading = [&](List list, const auto& read) {
        try {
            read();
        } catch (const db::DatabaseError& error) {
            if (!platform::isDamagedDatabase(error) || list == List::notes || rows.readsPastDamage(list)) throw;
            throw DamagedList{list};
        }
    };
    reading(List::historyFiles, [&] {
        rows.historyAssetIDs([&](const std::string& id) {
            if (leftOut && leftOut->files.count(id)) return;
            m.separator(first);
            m.value(Json(id));
            if (outline) outline->historyAssetIDs.push_back(id);
        });
    });
    // Each record as stored: the very text its toJson() gives.
    auto list = [&]<class Record>(const char* opening, List kind, const auto& decoded) {
        m.text(opening);
        bool firstRecord = true;
        std::optional<DecodingAhead<Record>> ahead;
        if (facts) ahead.emplace(*facts);
        const auto each = [&](std::string_view payload) {
            m.separator(firstRecord);
            m.text(payload);
            progress::read(payload.size());
            if (ahead) ahead->add(payload);
        };
        reading(kind, [&] {
            if (kind == List::history && leftOut) {
                rows.historyPayloads(leftOut->versions, each);
            } else {
                rows.payloads(kind, each);
            }
        });
        if (const std::exception_ptr failure = ahead ? ahead->finish() : nullptr) {
            // A version that does not decode is left out by the caller. Any
            // other record fails the package with the error the store gives
            // for its row wherever it is read (a note's names it).
            if (kind == List::history) throw UnreadableVersions{failure};
            if (kind == List::notes) throw UndecodableNotes{failure};
            decoded([](const Record&, std::string_view) {});
            std::rethrow_exception(failure);
        }
        m.text("]");
    };
    list.template operator()<Attachment>("],\"snapshot\":{\"attachments\":[", List::attachments,
                                         [&](const auto& f) { rows.attachments(f); });
    list.template operator()<NoteVersion>(",\"history\":[", List::history, [&](const auto& f) { rows.history(f); });
    list.template operator()<NoteLink>(",\"links\":[", List::links, [&](const auto& f) { rows.links(f); });
    list.template operator()<Note>(",\"notes\":[", List::notes, [&](const auto& f) { rows.notes(f); });
    list.template operator()<TagPreference>(",\"tags\":[", List::tags, [&](const auto& f) { rows.tags(f); });
    m.text(",\"version\":1");
    if (auto workflow = rows.workflow()) {
        m.text(",\"workflow\":");
        m.value(workflow->toJson());
        if (outline) outline->workflow = std::move(workflow);
    }
    m.text("},\"version\":2}");
    return true;
}

/// The library's file of the attachment file name `relativePath`; throws
/// for a name that is no single file name.
fs::path libraryFile(const NoteRepository& repository, const std::string& relativePath) {
    Attachment named;
    named.relativePath = relativePath;
    return repository.assetURL(named);
}

/// About how many bytes writing a package of the library in `rows` reads, as
/// the thread's progress meter counts them: its records as they go into the
/// manifest, its history files and its attachment files, and the manifest
/// once more when digests go in after it was written (see writePackage).
std::uint64_t expectedBytes(const NoteRepository& repository, const NoteRepository::SnapshotRows& rows) {
    const auto stored = rows.storedBytes();
    const auto paths = checksumPaths(rows);
    std::uint64_t attachments = 0;
    for (const auto& path : paths) {
        try {
            if (auto file = files::properties(libraryFile(repository, path))) attachments += file->size;
        } catch (const std::exception&) {
            // Copying it reports what is wrong.
        }
    }
    return stored.records + stored.historyFiles + attachments + (paths.empty() ? 0 : stored.records);
}

/// The digest `memory` holds for the library's attachment file of each name,
/// as that file is now.
KnownDigest rememberedDigests(const NoteRepository& repository, const ImportExportService::PackageMemory& memory) {
    return [&repository, &memory](const std::string& relativePath) -> std::optional<std::string> {
        try {
            return memory.digests.find(libraryFile(repository, relativePath));
        } catch (...) {
            return std::nullopt;  // the manifest written in full reports it
        }
    };
}

/// The digest of the previous package's manifest (see PackageMemory) when a
/// manifest of the library in `rows`, whose change mark is `mark`, would
/// hold the very same text, with `slots` then holding each attachment file's
/// digest in that text; nothing otherwise.
std::optional<std::string> unchangedManifest(NoteRepository& repository, const NoteRepository::SnapshotRows& rows,
                                             const std::string& mark, const ImportExportService::PackageMemory* memory,
                                             std::uint64_t limit, std::vector<DigestSlot>& slots) {
    if (!memory || memory->package.empty() || memory->leftSomethingOut) return std::nullopt;
    const auto previous = memory->digests.find(memory->package / manifestName);
    if (!previous) return std::nullopt;
    // The library's attachment files as hashed for the previous package.
    const KnownDigest known = rememberedDigests(repository, *memory);
    // A mark of this very store that moved on: it changed the records since,
    // so hashing them for the previous manifest's text would be in vain.
    const auto storeOf = [](const std::string& text) { return text.substr(0, text.find('/')); };
    if (!mark.empty() && mark != memory->libraryMark && storeOf(mark) == storeOf(memory->libraryMark)) {
        return std::nullopt;
    }
    if (!mark.empty() && mark == memory->libraryMark) {
        // No record changed since the previous manifest was written from
        // them: only the attachment files can differ.
        for (const auto& path : checksumPaths(rows)) {
            auto file = files::properties(libraryFile(repository, path));
            auto digest = file ? memory->digests.find(*file) : std::nullopt;
            if (!digest) return std::nullopt;
            slots.push_back(DigestSlot{path, 0, *digest, file});
        }
        return previous;
    }
    // Hashing the stored records as they are gives the very text a manifest
    // of its own would hold: equal to the previous manifest, which decoded
    // when it was tested, so do they.
    backup::ManifestWriter hashed(limit, tooLargeMessage);
    try {
        if (!writeManifest(hashed, rows, slots, &known) || hashed.digest() != *previous) return std::nullopt;
    } catch (const DamagedList& found) {
        // A damaged library is written whole, read past the damage.
        rows.readPastDamage(found.list);
        return std::nullopt;
    }
    return previous;
}

/// Thrown when a package that takes the previous manifest as it is finds an
/// attachment file other than the one that manifest names: the package is
/// then written again with a manifest of its own.
struct PreviousManifestDiffers {};

/// A folder of the package being written and the same folder of the
/// previous package (see PackageMemory), when there is one, held open while
/// files are shared from the latter into the former.
struct SharedFolder {
    files::OpenFolder staged;
    std::optional<files::OpenFolder> previous;
    const ImportExportService::PackageMemory* memory;

    /// The folder `name` of `staging` and of the previous package; an empty
    /// name stands for the packages themselves.
    SharedFolder(const fs::path& staging, const std::string& name, const ImportExportService::PackageMemory* memory)
        : staged(staging / name), memory(memory) {
        if (!memory || memory->package.empty()) return;
        try {
            previous.emplace(memory->package / name);
        } catch (const files::FileError&) {
            // Nothing to share from.
        }
    }

    /// The previous package's file `name` shared into this folder and
    /// remembered in `written`, when the memory holds `digest` for it as it
    /// is now; false, with nothing made, otherwise.
    bool share(const std::string& name, const std::string& digest, ImportExportService::FileDigests& written) const {
        if (!previous) return false;
        auto shared = files::shareFile(*previous, name, staged, name, [&](const files::Properties& properties) {
            return memory->digests.find(properties) == digest;
        });
        if (!shared) return false;
        written.remember(*shared, digest);
        return true;
    }
};

/// Thrown while a history file is written whose stored bytes are not what its id says.
struct DamagedHistoryFile {};

/// Writes every history file of `rows` into the package's "HistoryAssets",
/// each checked against its id as it is written, and adds each to
/// `packaged`; a file the previous package holds unchanged (see
/// PackageMemory) is shared instead. Returns the ids of the library's
/// history files whose stored bytes no longer match their id: those are
/// not written.
std::set<std::string> writeHistoryFiles(const fs::path& staging, const NoteRepository::SnapshotRows& rows,
                                        const ImportExportService::PackageMemory* memory,
                                        ImportExportService::FileDigests& written, files::PendingFlushes& later,
                                        std::vector<fs::path>& packaged) {
    std::set<std::string> damaged;
    std::vector<std::string> ids;
    readingPastDamage(rows, List::historyFiles, [&] {
        ids.clear();
        rows.historyAssetIDs([&](const std::string& id) { ids.push_back(id); });
    });
    if (ids.empty()) return damaged;
    files::createFolderUnflushed(staging / historyAssetsName);
    const SharedFolder folder(staging, historyAssetsName, memory);
    for (const auto& id : ids) {
        packaged.push_back(fs::path(historyAssetsName) / id);
        if (isHistoryAssetID(id) && folder.share(id, id, written)) continue;
        // Streamed from the database through the hash into the package; a
        // file that is not what its id says is damaged in the library and
        // stays out of the package (writing it fails, which removes it).
        const fs::path file = staging / historyAssetsName / id;
        try {
            files::writeNewFile(
                file,
                [&](const auto& write) {
                    const std::string digest = streamedDigest([&](const auto& hash) {
                        if (!rows.historyAssetInPieces(id, [&](const std::uint8_t* bytes, std::size_t count) {
                                hash(bytes, count);
                                write(bytes, count);
                                progress::read(count);
                            })) {
                            throw DamagedHistoryFile{};
                        }
                    });
                    if (digest != id) throw DamagedHistoryFile{};
                },
                &later);
        } catch (const DamagedHistoryFile&) {
            damaged.insert(id);
            packaged.pop_back();
            continue;
        } catch (const db::DatabaseError& error) {
            // Its bytes lie on a page that cannot be read.
            if (!platform::isDamagedDatabase(error)) throw;
            damaged.insert(id);
            packaged.pop_back();
            continue;
        }
        written.remember(file, id);
    }
    return damaged;
}

/// Puts the library's attachment file `source` at `staged` and returns its
/// digest: shared with the previous package's file when `memory` shows both
/// are still the files it hashed (`source` as `sourceFile` shows it, when
/// given); with `shareSource`, shared with `source` itself and hashed by
/// reading; else copied and hashed on the way.
std::string copyAttachment(const fs::path& source, const std::optional<files::Properties>& sourceFile,
                           const SharedFolder& folder, const std::string& relativePath,
                           const ImportExportService::PackageMemory* memory, bool shareSource,
                           ImportExportService::FileDigests& written, files::PendingFlushes& later) {
    const fs::path staged = folder.staged.path() / relativePath;
    if (shareSource && files::shareFile(source, staged)) {
        std::string digest = streamedDigest([&](const auto& sink) {
            files::readChunksBeneath(staged.parent_path(), staged.filename(), sink);
        });
        written.remember(source, digest);
        written.remember(staged, digest);
        return digest;
    }
    if (memory && !memory->package.empty()) {
        // One look at the library's file serves both the memory and this run's digests.
        const auto properties = sourceFile ? sourceFile : files::properties(source);
        const auto known = properties ? memory->digests.find(*properties) : std::nullopt;
        if (known && folder.share(relativePath, *known, written)) {
            written.remember(*properties, *known);
            return *known;
        }
    }
    std::string digest = streamedDigest([&](const auto& sink) { files::copyFile(source, staged, sink, &later); });
    written.remember(source, digest);
    written.remember(staged, digest);
    return digest;
}

}  // namespace

// --- What a backup left out ------------------------------------------------------------

namespace {

/// One version left out, by its note's title and its date as far as they
/// can be read: “Title” from Jan 5, 2025, 3:04 PM.
std::string namedVersion(const ImportExportService::LeftOutVersion& version) {
    const auto& [id, title, recordedAt] = version;
    const std::string date = recordedAt ? platform::mediumDateShortTime(*recordedAt) : std::string();
    if (!title) return recordedAt ? "a version from " + date + " of a note whose title could not be read"
                                  : "a version of a note that could not be read";
    const std::string named = "“" + (title->empty() ? std::string("Untitled") : *title) + "”";
    return recordedAt ? named + " from " + date : named + " (its date could not be read)";
}

/// The versions left out, each as namedVersion tells it; at most three,
/// then how many more.
std::string namedVersions(const std::vector<ImportExportService::LeftOutVersion>& versions) {
    constexpr std::size_t named = 3;
    std::string text;
    for (std::size_t i = 0; i < versions.size() && i < named; ++i) {
        if (i > 0) text += "; ";
        text += namedVersion(versions[i]);
    }
    if (versions.size() > named) text += "; and " + std::to_string(versions.size() - named) + " more";
    return text;
}

/// "Yelk left … out of <what> because …: <the versions>."
std::string leftOutSentence(const std::vector<ImportExportService::LeftOutVersion>& versions, const char* what,
                            const char* tense) {
    const bool one = versions.size() == 1;
    const std::string count = one ? "one earlier version" : std::to_string(versions.size()) + " earlier versions";
    return "Yelk left " + count + " out of " + what + " because this library’s own stored " +
           (one ? "copy of it " : "copies of them ") + tense + " damaged: " + namedVersions(versions) + ".";
}

}  // namespace

namespace {

/// "2 attachments", "one link", "some tag settings": records of one kind left out.
std::string countedRecords(const ImportExportService::LeftOutRecords& records) {
    using Kind = ImportExportService::LeftOutRecords::Kind;
    const auto [one, many] = [&]() -> std::pair<const char*, const char*> {
        switch (records.kind) {
            case Kind::attachments: return {"attachment", "attachments"};
            case Kind::tagPreferences: return {"tag setting", "tag settings"};
            case Kind::links: return {"link between notes", "links between notes"};
            case Kind::versions: return {"earlier version", "earlier versions"};
        }
        return {"record", "records"};
    }();
    if (!records.count) return std::string("some ") + many;
    return *records.count == 1 ? std::string("one ") + one : std::to_string(*records.count) + " " + many;
}

/// "a, b and c".
std::string joined(const std::vector<std::string>& parts) {
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) text += i + 1 == parts.size() ? " and " : ", ";
        text += parts[i];
    }
    return text;
}

/// "Yelk left the note “A” out of <what> because its stored text is damaged."
std::string notesSentence(const ImportExportService::BackupReport& report, const char* what, const char* tense) {
    const auto& titles = report.leftOutNotes;
    if (titles.empty()) return {};
    std::vector<std::string> named;
    std::size_t untitled = 0;
    for (const auto& title : titles) {
        if (title.empty()) {
            ++untitled;
        } else {
            named.push_back("“" + title + "”");
        }
    }
    std::vector<std::string> parts;
    if (!named.empty()) parts.push_back((named.size() == 1 ? "the note " : "the notes ") + joined(named));
    if (untitled == 1) parts.push_back("an untitled note");
    if (untitled > 1) parts.push_back(std::to_string(untitled) + " untitled notes");
    std::string text = "Yelk left " + joined(parts) + " out of " + what + " because " +
                       (titles.size() == 1 ? "its" : "their") + " stored text " + tense + " damaged";
    if (report.leftWithNotes.empty()) return text + ".";
    std::vector<std::string> with;
    for (const auto& records : report.leftWithNotes) with.push_back(countedRecords(records));
    return text + ", and with " + (titles.size() == 1 ? "it " : "them ") + joined(with) + " that name " +
           (titles.size() == 1 ? "it." : "them.");
}

/// What a report tells besides its versions: the records of other kinds
/// left out of `what`, and where the files of the attachments among them are.
std::string recordsSentence(const ImportExportService::BackupReport& report, const char* what, const char* tense,
                            const char* package, bool stillInLibrary) {
    if (report.leftOutRecords.empty()) return {};
    std::vector<std::string> parts;
    for (const auto& records : report.leftOutRecords) parts.push_back(countedRecords(records));
    const bool oneRecord = report.leftOutRecords.size() == 1 && report.leftOutRecords[0].count == 1u;
    std::string text = "Yelk left " + joined(parts) + " out of " + what +
                       " because the part of this library’s database that holds " + (oneRecord ? "it " : "them ") +
                       tense + " damaged.";
    if (!report.unnamedAttachmentFiles.empty()) {
        const bool one = report.unnamedAttachmentFiles.size() == 1;
        text += std::string(" ") + (one ? "The attachment file" : "The attachment files") +
                " that no readable record names " + (one ? "is" : "are") + " kept in the “Attachments” folder of " +
                package + (stillInLibrary ? (one ? ", and it stays in your library." : ", and they stay in your library.")
                                          : ".");
    }
    return text;
}

}  // namespace

std::string ImportExportService::BackupReport::message() const {
    if (!leftSomethingOut()) return {};
    std::string text = notesSentence(*this, "this backup", "is");
    if (!leftOutVersions.empty()) {
        if (!text.empty()) text += " ";
        text += leftOutSentence(leftOutVersions, "this backup", leftOutVersions.size() == 1 ? "is" : "are");
    }
    const std::string records =
        recordsSentence(*this, "this backup", "is", "this backup", true);
    if (!records.empty()) text += (text.empty() ? "" : " ") + records;
    return text + " Everything else was backed up.";
}

std::string ImportExportService::BackupReport::restoreMessage() const {
    if (!leftSomethingOut()) return {};
    std::string text = "The backup was restored, and it was fine.";
    if (!leftOutNotes.empty()) text += " " + notesSentence(*this, "the safety backup made before restoring", "was");
    if (!leftOutVersions.empty()) {
        text += " " + leftOutSentence(leftOutVersions, "the safety backup made before restoring",
                                      leftOutVersions.size() == 1 ? "was" : "were");
    }
    const std::string records =
        recordsSentence(*this, "the safety backup made before restoring", "was", "the safety backup", false);
    if (!records.empty()) text += " " + records;
    return text + " Everything else is in the safety backup.";
}

// --- Digests of files hashed before ---------------------------------------------------

void ImportExportService::FileDigests::remember(const fs::path& file, const std::string& digest) {
    if (auto properties = files::properties(file)) remember(*properties, digest);
}

void ImportExportService::FileDigests::remember(const files::Properties& properties, const std::string& digest) {
    if (properties.kind != files::Kind::regular) return;
    entries_[{properties.device, properties.inode}] = Entry{properties.size, properties.modified, digest};
}

std::optional<std::string> ImportExportService::FileDigests::find(const fs::path& file) const {
    if (entries_.empty()) return std::nullopt;
    auto properties = files::properties(file);
    if (!properties) return std::nullopt;
    return find(*properties);
}

std::optional<std::string> ImportExportService::FileDigests::find(const files::Properties& properties) const {
    if (properties.kind != files::Kind::regular) return std::nullopt;
    auto entry = entries_.find({properties.device, properties.inode});
    if (entry == entries_.end() || entry->second.size != properties.size ||
        entry->second.modified != properties.modified) {
        return std::nullopt;
    }
    return entry->second.digest;
}

Json ImportExportService::FileDigests::toJson() const {
    Json list = Json::array();
    for (const auto& [identity, entry] : entries_) {
        list.push_back(Json::array({identity.first, identity.second, entry.size, entry.modified, entry.digest}));
    }
    return list;
}

ImportExportService::FileDigests ImportExportService::FileDigests::fromJson(const Json& list) {
    if (!list.is_array()) throw json::DecodingError("FileDigests: expected an array");
    FileDigests out;
    for (const auto& entry : list) {
        if (!entry.is_array() || entry.size() != 5 || !entry[0].is_number_unsigned() || !entry[1].is_number_unsigned() ||
            !entry[2].is_number_unsigned() || !entry[3].is_number() || !entry[4].is_string() ||
            !isHistoryAssetID(entry[4].get<std::string>())) {
            throw json::DecodingError("FileDigests: expected [device, inode, size, modified, digest]");
        }
        out.entries_[{entry[0].get<std::uint64_t>(), entry[1].get<std::uint64_t>()}] =
            Entry{entry[2].get<std::uint64_t>(), entry[3].get<double>(), entry[4].get<std::string>()};
    }
    return out;
}

Json ImportExportService::PackageMemory::toJson() const {
    Json names = Json::array();
    for (const auto& file : files) names.push_back(file.string());
    // The package itself is the state's to name: a package that shares every
    // file of the previous one leaves the memory as it was.
    return Json{{"files", std::move(names)}, {"digests", digests.toJson()}};
}

ImportExportService::PackageMemory ImportExportService::PackageMemory::recalled(const Json& kept,
                                                                                  const fs::path& package) {
    try {
        json::Reader reader(kept, "PackageMemory");
        // Named by the memories of earlier versions.
        if (auto named = reader.optionalString("package"); named && fs::path(*named) != package) return {};
        PackageMemory memory{package, FileDigests::fromJson(reader.array("digests")), {}};
        for (const auto& name : reader.array("files")) {
            const std::string text = json::decodeString(name, "PackageMemory.files");
            if (fs::path(text).is_absolute() || text.find("..") != std::string::npos) return {};
            memory.files.emplace_back(text);
        }
        // The package must still be the one written: its manifest the very file hashed.
        if (!memory.digests.find(package / manifestName)) return {};
        return memory;
    } catch (const std::exception&) {
        return {};
    }
}

// --- Testing a package ------------------------------------------------------------

ImportExportService::CheckedPackage ImportExportService::checkedPackage(const fs::path& package,
                                                                        const FileDigests* known,
                                                                        const fs::path* stage,
                                                                        NoteRepository::RestoreSink* sink) const {
    backup::checkOutline(package);
    // Written with the manifest by every package since packages carry it.
    const std::optional<std::string> recordedDigest = backup::recordedManifestDigest(package);

    // One pass: every record decoded once, its facts kept and the record
    // given to the sink. What the sink throws waits for the test's verdict,
    // whose refusal comes first; after it the sink gets nothing more.
    RecordFacts facts;
    std::exception_ptr sinkFailure;
    const auto give = [&](const auto& pass) {
        if (!sink || sinkFailure) return;
        try {
            pass(*sink);
        } catch (...) {
            sinkFailure = std::current_exception();
        }
    };
    const auto take = [&]<class Record>(const Data& value, void (NoteRepository::RestoreSink::*to)(const Record&)) {
        const Record record = Record::fromPayload(value);
        facts.add(record);
        give([&](NoteRepository::RestoreSink& into) { (into.*to)(record); });
    };
    using Sink = NoteRepository::RestoreSink;
    backup::ManifestRecords records;
    records.notes = [&](const Data& value) { take(value, &Sink::note); };
    records.attachments = [&](const Data& value) { take(value, &Sink::attachment); };
    records.tags = [&](const Data& value) { take(value, &Sink::tag); };
    records.links = [&](const Data& value) { take(value, &Sink::link); };
    records.history = [&](const Data& value) { take(value, &Sink::version); };
    records.historyAssets = [&](const Data& value) {
        NoteHistoryAsset asset = NoteHistoryAsset::fromJson(json::parse(value));
        facts.inlineAssets.emplace_back(asset.id, NoteRepository::historyDigest(asset.data) == asset.id);
        give([&](Sink& into) { into.historyAsset(asset); });
    };
    backup::ManifestHeader header;
    PackageOutline outline;
    try {
        header = backup::readManifest(package, manifestLimit_, records);
        outline.version = decodeInteger(*header.version, "BackupManifest.version");
        outline.checksums = decodeChecksums(*header.checksums);
        outline.historyAssetIDs = decodeIDs(header.historyAssetIDs);
        if (header.workflow) outline.workflow = LibraryWorkflow::Document::fromJson(*header.workflow);
        outline.snapshotVersion = decodeInteger(*header.snapshotVersion, "Snapshot.version");
    } catch (const json::DecodingError&) {
        // A manifest changed after it was written is told as such, however
        // the change reads; one written that way is damaged.
        if (recordedDigest && fileDigest(package, manifestName, nullptr, manifestLimit_) != *recordedDigest) {
            throw refuse(backup::changedManifestMessage);
        }
        throw refuse(backup::unreadableManifestMessage);
    } catch (const files::FileError&) {
        backup::refuseUnreadable(package, manifestName, std::current_exception(), manifestLimit_);
    }
    // Nothing the manifest says counts before its bytes are those written.
    if (recordedDigest && header.digest != *recordedDigest) throw refuse(backup::changedManifestMessage);
    outline.inlineAssets = header.lists.count("historyAssets") > 0;

    CheckedPackage checked;
    checked.checksums = checkFacts(package, outline, facts, known, stage);
    checked.version = outline.version;
    if (checked.version == 2) {
        checked.historyAssetIDs = std::move(outline.historyAssetIDs);
    } else {
        checked.hasInlineHistoryAssets = outline.inlineAssets;
    }
    checked.workflow = std::move(outline.workflow);
    checked.hasHistory = header.lists.count("history") > 0;
    checked.manifestDigest = header.digest;
    for (const auto& note : facts.notes) checked.noteIDs.insert(checked.noteIDs.end(), note.first);
    if (sinkFailure) std::rethrow_exception(sinkFailure);
    return checked;
}

void ImportExportService::readRecords(const fs::path& package, const CheckedPackage& checked,
                                      NoteRepository::RestoreSink& sink) const {
    backup::ManifestRecords records;
    records.notes = [&](const Data& value) { sink.note(Note::fromPayload(value)); };
    records.attachments = [&](const Data& value) { sink.attachment(Attachment::fromPayload(value)); };
    records.tags = [&](const Data& value) { sink.tag(TagPreference::fromPayload(value)); };
    records.links = [&](const Data& value) { sink.link(NoteLink::fromPayload(value)); };
    records.history = [&](const Data& value) { sink.version(NoteVersion::fromPayload(value)); };
    if (checked.version == 1) {
        records.historyAssets = [&](const Data& value) {
            sink.historyAsset(NoteHistoryAsset::fromJson(json::parse(value)));
        };
    }
    std::string digest;
    try {
        digest = backup::readManifest(package, manifestLimit_, records).digest;
    } catch (const json::DecodingError&) {
        throw refuse(changedMessage);  // it decoded when it was tested
    } catch (const files::FileError&) {
        backup::refuseUnreadable(package, manifestName, std::current_exception(), manifestLimit_);
    }
    if (digest != checked.manifestDigest) throw refuse(changedMessage);
    giveHistoryFiles(package, checked, sink);
}

void ImportExportService::giveHistoryFiles(const fs::path& package, const CheckedPackage& checked,
                                           NoteRepository::RestoreSink& sink) const {
    for (const auto& id : checked.historyAssetIDs) {
        if (sink.keepsHistoryAsset(id)) {
            // Not read again, but its share of the work is done.
            try {
                if (auto file = files::properties(package / historyAssetsName / id)) progress::read(file->size);
            } catch (const files::FileError&) {
            }
            continue;
        }
        const fs::path relative = fs::path(historyAssetsName) / id;
        Data bytes;
        try {
            bytes = files::readCheckedBeneath(package, relative, historyAssetLimit);
        } catch (...) {
            backup::refuseUnreadable(package, relative, std::current_exception(), historyAssetLimit);
        }
        if (NoteRepository::historyDigest(bytes) != id) throw refuse(changedMessage);
        sink.historyAsset(NoteHistoryAsset{id, std::move(bytes)});
    }
}

namespace {

/// Whether every file `memory` names in `package` is still the file it hashed.
bool stillAsHashed(const fs::path& package, const ImportExportService::PackageMemory& memory) {
    // The package's few folders, each opened once (its files come in turn).
    std::vector<std::pair<std::string, files::OpenFolder>> folders;
    try {
        for (const auto& file : memory.files) {
            const fs::path parent = file.parent_path();
            auto folder = std::find_if(folders.begin(), folders.end(),
                                       [&](const auto& open) { return open.first == parent.native(); });
            if (folder == folders.end()) {
                folders.emplace_back(parent.native(), files::OpenFolder(package / parent));
                folder = std::prev(folders.end());
            }
            const auto properties = folder->second.properties(file.filename().native());
            if (!properties || !memory.digests.find(*properties)) return false;
        }
    } catch (const files::FileError&) {
        return false;  // a folder missing, or no longer a folder
    }
    return true;
}

}  // namespace

void ImportExportService::checkBackup(const fs::path& package, const PackageMemory* memory) const {
    if (memory && memory->package == package && !memory->files.empty()) {
        if (stillAsHashed(package, *memory)) {
            // The very bytes tested when the package was written.
            backup::checkOutline(package);
            return;
        }
    }
    checkedPackage(package, memory && memory->package == package ? &memory->digests : nullptr);
}

Snapshot ImportExportService::validateBackup(const fs::path& package) const {
    const CheckedPackage checked = checkedPackage(package, nullptr);
    // The records as a snapshot, history files included.
    struct Collect final : NoteRepository::RestoreSink {
        Snapshot s;
        void note(const Note& note) override { s.notes.push_back(note); }
        void attachment(const Attachment& attachment) override { s.attachments.push_back(attachment); }
        void tag(const TagPreference& tag) override { s.tags.push_back(tag); }
        void link(const NoteLink& link) override { s.links.push_back(link); }
        void version(const NoteVersion& version) override { s.history->push_back(version); }
        void historyAsset(const NoteHistoryAsset& asset) override { s.historyAssets->push_back(asset); }
    } collect;
    if (checked.hasHistory) collect.s.history.emplace();
    if (checked.version == 2 || checked.hasInlineHistoryAssets) collect.s.historyAssets.emplace();
    readRecords(package, checked, collect);
    collect.s.workflow = checked.workflow;
    return std::move(collect.s);
}

// --- Writing a package ------------------------------------------------------------

std::string ImportExportService::testedManifestDigest(const fs::path& staging, const PackageMemory* memory,
                                                      const FileDigests& written) const {
    if (memory && !memory->package.empty()) {
        // The manifest's bytes decide every test of the records, and each file
        // it names was checked against its digest as it was written: when
        // the bytes are those of the previous package's manifest, tested when
        // that package was written and unchanged since, so is their test.
        if (auto previous = memory->digests.find(memory->package / manifestName)) {
            const std::string digest = fileDigest(staging, manifestName, &written, manifestLimit_);
            if (digest == *previous) return digest;
        }
    }
    return checkedPackage(staging, &written).manifestDigest;
}

ImportExportService::BackupReport ImportExportService::backup(NoteRepository& repository,
                                                            const fs::path& destination) const {
    return backup(repository, destination, false, nullptr);
}

ImportExportService::BackupReport ImportExportService::backup(NoteRepository& repository, const fs::path& destination,
                                                            PackageMemory& memory) const {
    return backup(repository, destination, false, &memory);
}

ImportExportService::BackupReport ImportExportService::backup(NoteRepository& repository, const fs::path& destination,
                                                            bool safetyBackup, PackageMemory* memory) const {
    try {
        try {
            return writePackage(repository, destination, safetyBackup, memory, true);
        } catch (const PreviousManifestDiffers&) {
            return writePackage(repository, destination, safetyBackup, memory, false);
        }
    } catch (...) {
        if (memory) *memory = PackageMemory{};
        throw;
    }
}

ImportExportService::BackupReport ImportExportService::writePackage(NoteRepository& repository,
                                                                  const fs::path& destination, bool safetyBackup,
                                                                  PackageMemory* memory,
                                                                  bool mayTakePreviousManifest) const {
    // Digests of this run: the library's attachment files and the package's
    // files, and the names of the latter.
    FileDigests written;
    std::vector<fs::path> packaged;
    std::string mark;
    HistoryLeftOut leftOut;
    // Records of other kinds that could not be read, and the library's
    // attachment files no readable record names.
    std::vector<LeftOutRecords> leftOutRecords;
    std::vector<std::string> unnamedFiles;
    // The titles of the notes left out because their records do not decode.
    std::vector<std::string> leftOutNotes;
    std::vector<LeftOutRecords> leftWithNotes;
    files::createParentFolders(destination, 0700);
    // What writes stopped for good (a crash, a kill) left beside the
    // destination: no process holds those staging folders any more.
    files::removeAbandonedStagingFolders(destination.parent_path(), NoteRepository::backupStagingPrefix);
    files::buildFolderInPlace(destination, NoteRepository::backupStagingPrefix, [&](const fs::path& staging) {
        files::createFolderUnflushed(staging / attachmentsName);
        std::optional<backup::ManifestWriter> manifest;
        // The previous package's manifest, when this package takes it as it is.
        std::optional<std::string> previousManifest;
        std::vector<DigestSlot> slots;
        // A manifest of its own is tested on the records as they are written.
        RecordFacts facts;
        PackageOutline outline{writtenVersion, 1, {}, {}, false, std::nullopt};
        // The package's files are flushed together before it is put in place.
        files::PendingFlushes later;
        repository.withStreamedSnapshotForBackup(
            safetyBackup,
            [&](const NoteRepository::SnapshotRows& rows) {
                mark = rows.changeMark();
                // Sizing the work stats every attachment file: only for a meter that shows it.
                if (progress::current()) progress::expect(expectedBytes(repository, rows));
                leftOutRecords.clear();
                leftOutNotes.clear();
                leftWithNotes.clear();
                unnamedFiles.clear();
                if (mayTakePreviousManifest) {
                    previousManifest = unchangedManifest(repository, rows, mark, memory, manifestLimit_, slots);
                }
                // The whole manifest is written here, in one read
                // transaction, each record decoded for the package test as it
                // goes: one the test would refuse is refused before any
                // attachment file is copied. A digest the memory holds for its
                // file goes in as it is, the others as stand-ins of their
                // final size; the text is hashed as it is written.
                const auto writeOwnManifest = [&](const HistoryLeftOut* leaving) {
                    slots.clear();
                    facts = RecordFacts{};
                    outline = PackageOutline{writtenVersion, 1, {}, {}, false, std::nullopt};
                    manifest.reset();
                    manifest.emplace(staging / manifestName, manifestLimit_, tooLargeMessage);
                    const bool remembers = memory && !memory->package.empty();
                    const KnownDigest known = remembers ? rememberedDigests(repository, *memory) : KnownDigest();
                    writeManifest(*manifest, rows, slots, remembers ? &known : nullptr, &facts, &outline, leaving);
                };
                // The library's own damage stays out of the package: versions
                // whose records do not decode, found as the manifest is
                // written, and history files that are not what their ids
                // say, found as they are written, with the versions naming them.
                std::vector<UnreadableVersion> unreadable;
                std::set<std::string> damaged;
                const auto writeLeavingOut = [&] {
                    while (true) {
                        try {
                            const bool leaves = !leftOut.versions.empty() || !leftOut.files.empty();
                            writeOwnManifest(leaves ? &leftOut : nullptr);
                            return;
                        } catch (const DamagedList& found) {
                            // Written again from the start, that list read past the damage.
                            rows.readPastDamage(found.list);
                            if (found.list == List::history) leftOut = leaveOutHistory(rows, damaged, unreadable);
                        } catch (const UndecodableNotes& found) {
                            // Written again without them and what names them;
                            // a round that finds none new fails with what the
                            // decoding threw.
                            if (rows.leaveOutUndecodableNotes().empty()) std::rethrow_exception(found.failure);
                            leftOut = leaveOutHistory(rows, damaged, unreadable);
                        } catch (const UnreadableVersions& found) {
                            auto now = rows.unreadableVersions();
                            // A round that finds none it has not left out yet
                            // fails with what the decoding threw.
                            if (now.size() <= unreadable.size()) std::rethrow_exception(found.failure);
                            unreadable = std::move(now);
                            leftOut = leaveOutHistory(rows, damaged, unreadable);
                        }
                    }
                };
                if (!previousManifest) writeLeavingOut();
                damaged = writeHistoryFiles(staging, rows, memory, written, later, packaged);
                for (auto& id : rows.lostHistoryFiles()) damaged.insert(std::move(id));
                if (rows.readsPastDamage()) previousManifest.reset();
                if (!damaged.empty() || rows.readsPastDamage(List::history)) {
                    // A version naming a damaged file may be unreadable too
                    // (a manifest shared from the previous package decoded none).
                    if (previousManifest) unreadable = rows.unreadableVersions();
                    leftOut = leaveOutHistory(rows, damaged, unreadable);
                    previousManifest.reset();
                    writeLeavingOut();
                }
                using Kind = LeftOutRecords::Kind;
                for (const auto& note : rows.leftOutNotes()) leftOutNotes.push_back(note.title);
                if (const std::size_t count = rows.leftOutWithNotes(List::attachments)) {
                    leftWithNotes.push_back({Kind::attachments, count});
                }
                if (const std::size_t count = rows.leftOutWithNotes(List::links)) {
                    leftWithNotes.push_back({Kind::links, count});
                }
                if (const std::size_t count = rows.versionsLeftOutWithNotes().size()) {
                    leftWithNotes.push_back({Kind::versions, count});
                }
                if (!rows.readsPastDamage()) return;
                // What could not be read is told; the versions among it by
                // leaveOutHistory, unless the history cannot tell them.
                for (const auto& lost : rows.lostRows()) {
                    if (lost.list == List::attachments) leftOutRecords.push_back({Kind::attachments, lost.count});
                    if (lost.list == List::tags) leftOutRecords.push_back({Kind::tagPreferences, lost.count});
                    if (lost.list == List::links) leftOutRecords.push_back({Kind::links, lost.count});
                    if (lost.list == List::history && rows.lostVersions().empty()) {
                        leftOutRecords.push_back({Kind::versions, lost.count});
                    }
                }
                if (!rows.readsPastDamage(List::attachments)) return;
                // The files of attachment records that cannot be read go into
                // the package as they are, beside the ones its records name.
                std::set<std::string> named;
                for (const auto& slot : slots) named.insert(slot.relativePath);
                for (const auto& name : files::contents(repository.assetsURL())) {
                    if (named.count(name) || !files::isSingleFileName(name) || name.starts_with(".")) continue;
                    const auto properties = files::properties(libraryFile(repository, name));
                    if (properties && properties->kind == files::Kind::regular) unnamedFiles.push_back(name);
                }
                std::sort(unnamedFiles.begin(), unnamedFiles.end());
            },
            [&] {
                const SharedFolder attachments(staging, attachmentsName, memory);
                for (const auto& slot : slots) {
                    const std::string digest =
                        copyAttachment(libraryFile(repository, slot.relativePath), slot.libraryFile, attachments,
                                       slot.relativePath, memory, safetyBackup, written, later);
                    if (previousManifest) {
                        if (digest != slot.digest) throw PreviousManifestDiffers{};
                    } else {
                        if (digest != slot.digest) manifest->patch(slot.offset, digest);
                        outline.checksums.emplace(slot.relativePath, digest);
                    }
                    packaged.push_back(fs::path(attachmentsName) / slot.relativePath);
                }
                for (const auto& name : unnamedFiles) {
                    copyAttachment(libraryFile(repository, name), std::nullopt, attachments, name, memory, safetyBackup,
                                   written, later);
                    packaged.push_back(fs::path(attachmentsName) / name);
                }
                if (previousManifest) {
                    if (!SharedFolder(staging, "", memory).share(manifestName, *previousManifest, written)) {
                        throw PreviousManifestDiffers{};
                    }
                } else {
                    manifest->commit();
                }
            });
        later.flush();
        // History files that only left-out versions name stay out too.
        for (const auto& id : leftOut.files) {
            const fs::path relative = fs::path(historyAssetsName) / id;
            auto listed = std::find(packaged.begin(), packaged.end(), relative);
            if (listed == packaged.end()) continue;
            packaged.erase(listed);
            files::removeItem(staging / relative);
        }
        std::string manifestDigest;
        if (previousManifest) {
            manifestDigest = testedManifestDigest(staging, memory, written);
        } else {
            // The package test on the facts of the records written, with the
            // files' digests taken as they were written; the manifest's bytes
            // are read once more, to hash them as they lie, only when a digest
            // was put in after they were written.
            checkFacts(staging, outline, facts, &written, nullptr);
            const auto hashed = manifest->writtenDigest();
            manifestDigest = hashed ? *hashed : fileDigest(staging, manifestName, nullptr, manifestLimit_);
        }
        written.remember(staging / manifestName, manifestDigest);
        packaged.push_back(manifestName);
        // The manifest's digest beside it: the package test then tells a
        // manifest changed after it was written from the one written.
        const fs::path digestFile = backup::writeManifestDigest(staging, manifestDigest);
        written.remember(digestFile, fileDigest(staging, backup::manifestDigestName, nullptr));
        packaged.push_back(backup::manifestDigestName);
        const BackupReport told{leftOut.report, leftOutRecords, unnamedFiles, leftOutNotes, leftWithNotes};
        if (told.leftSomethingOut()) {
            // Said beside the manifest, for whoever looks into the package
            // and for the rotation of automatic backups.
            const std::string text = told.message() + "\n";
            files::writeNewFile(staging / backup::leftOutName, Data(text.begin(), text.end()));
            written.remember(staging / backup::leftOutName, fileDigest(staging, backup::leftOutName, nullptr));
            packaged.push_back(backup::leftOutName);
        }
        // Every entry of the package reaches the disk before it is put in
        // place: the folders' files, and the folders, the manifest and its digest.
        files::syncFolder(staging / attachmentsName);
        if (files::isFolder(staging / historyAssetsName)) files::syncFolder(staging / historyAssetsName);
        files::syncFolder(staging);
    });
    BackupReport report{std::move(leftOut.report), std::move(leftOutRecords), std::move(unnamedFiles),
                        std::move(leftOutNotes), std::move(leftWithNotes)};
    if (memory) {
        *memory = PackageMemory{destination, std::move(written), std::move(packaged), std::move(mark),
                                report.leftSomethingOut()};
    }
    return report;
}

}  // namespace yelk
