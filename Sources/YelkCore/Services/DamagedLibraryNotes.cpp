#include "YelkCore/Services/DamagedLibraryNotes.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <variant>

#include "Platform/Files.hpp"
#include "Platform/Json.hpp"
#include "Platform/Progress.hpp"
#include "Platform/Text.hpp"
#include "YelkCore/Store/DamagedLibraryReader.hpp"
#include "YelkCore/Store/EncryptionService.hpp"
#include "YelkCore/Store/NoteCopy.hpp"
#include "YelkCore/Store/YelkError.hpp"

namespace yelk {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view setAsideStart = "Library (damaged ";
constexpr std::string_view setAsideEnd = ").sqlite";

/// The names of the damaged databases the library read back.
std::set<std::string> readBack(const NoteRepository& repository) {
    std::set<std::string> names;
    const auto stored = repository.metadata(DamagedLibraryNotes::readBackKey);
    if (!stored) return names;
    try {
        const auto list = json::parse(ByteView(*stored));
        if (!list.is_array()) return names;
        for (const auto& name : list) {
            if (name.is_string()) names.insert(name.get<std::string>());
        }
    } catch (const std::exception&) {
        // An unreadable list reads every file again: that stores nothing twice.
    }
    return names;
}

std::string markText(std::uint64_t size) { return "read back\nsize " + std::to_string(size) + "\n"; }

/// Whether a library read back the notes of `setAsideDatabase`, as the mark
/// beside it tells; a mark that cannot be read, or that was made for a file
/// of another size, tells nothing.
bool markedRead(const fs::path& setAsideDatabase) {
    const auto database = files::properties(setAsideDatabase);
    if (!database || database->kind != files::Kind::regular) return false;
    try {
        const Data bytes = files::readChecked(DamagedLibraryNotes::readBackMark(setAsideDatabase), 4096);
        return std::string(bytes.begin(), bytes.end()) == markText(database->size);
    } catch (const std::exception&) {
        return false;
    }
}

/// Marks `setAsideDatabase` as read back, for every library that comes after.
void markRead(const fs::path& setAsideDatabase) {
    files::writeAtomically(DamagedLibraryNotes::readBackMark(setAsideDatabase),
                           markText(files::existingProperties(setAsideDatabase).size));
}

/// The same, where a failure only delays the mark: the library's own list
/// keeps the file read back for it, and waiting() marks it again.
void markReadQuietly(const fs::path& setAsideDatabase) noexcept {
    try {
        markRead(setAsideDatabase);
    } catch (...) {
    }
}

/// How many notes one transaction stores at most, and about how many bytes
/// of their records: large enough that commits (each writes what the
/// transaction wrote once more, into the file) cost little beside the
/// writing, small enough that a stop keeps what was stored; and about how
/// many bytes of records the store is given at once, each slice shown as
/// progress.
constexpr std::size_t notesPerBatch = 10000;
constexpr std::size_t bytesPerBatch = 128 << 20;
constexpr std::size_t bytesPerStore = 32 << 20;

/// Whether `found` is a newer version of `stored`: it differs, and its
/// revision is higher (or the same, changed later).
bool newerThan(const Note& found, const Note& stored) {
    if (found.comparable() == stored.comparable()) return false;
    if (found.revision != stored.revision) return found.revision > stored.revision;
    return found.modifiedAt.sinceReference > stored.modifiedAt.sinceReference;
}

/// The text, or the bytes, the column `index` of `row` holds; nothing when it holds another kind.
const std::string* textColumn(const std::vector<db::Value>& row, std::size_t index) {
    return index < row.size() ? std::get_if<std::string>(&row[index]) : nullptr;
}
const Data* bytesColumn(const std::vector<db::Value>& row, std::size_t index) {
    return index < row.size() ? std::get_if<Data>(&row[index]) : nullptr;
}

/// The tables whose rows historyOf reads.
const std::set<std::string>& historyTables() {
    static const std::set<std::string> tables{"noteHistory", "historyAssets", "tagPreferences", "pending", "metadata"};
    return tables;
}

/// The versions, history files, tag settings, queue entries and metadata
/// of `accounting`, the rows the damaged file's pages give each table (by
/// the table's own tree, else by a record that decodes as that table's
/// alone: the schema itself may be what the damage took), whose record
/// decodes as its table's, under the key it holds of itself (the id its
/// payload names, a history file's digest of its bytes), which outranks a
/// key column that disagrees with it; of two rows of one id, the later read.
/// The versions keep the order of their rows, which orders those of one time.
NoteRepository::HistoryAsItWas historyOf(DamagedLibraryReader::Accounting& accounting) {
    auto& rows = accounting.rows;
    NoteRepository::HistoryAsItWas found;
    std::map<Uuid, std::size_t> versionAt;
    for (const auto& row : rows["noteHistory"]) {
        const auto* payload = bytesColumn(row, 3);
        if (!payload) continue;
        try {
            NoteVersion version = NoteVersion::fromPayload(*payload);
            const auto [at, added] = versionAt.emplace(version.id, found.versions.size());
            if (added) {
                found.versions.push_back(std::move(version));
            } else {
                found.versions[at->second] = std::move(version);
            }
        } catch (const std::exception&) {
            // Not a version, or one whose bytes were damaged: left where it is.
        }
    }
    std::map<std::string, Data> files;
    for (auto& row : rows["historyAssets"]) {
        auto* bytes = row.size() > 1 ? std::get_if<Data>(&row[1]) : nullptr;
        if (!bytes) continue;
        // Moved, not copied: the history files may be most of the file.
        files.insert_or_assign(NoteRepository::historyDigest(*bytes), std::move(*bytes));
    }
    for (auto& [id, bytes] : files) found.historyFiles.push_back({id, std::move(bytes)});
    std::map<Uuid, TagPreference> tags;
    for (const auto& row : rows["tagPreferences"]) {
        const auto* payload = bytesColumn(row, 1);
        if (!payload) continue;
        try {
            TagPreference tag = TagPreference::fromPayload(*payload);
            tags.insert_or_assign(tag.id, std::move(tag));
        } catch (const std::exception&) {
            // Not a tag setting, or a damaged one.
        }
    }
    for (auto& [id, tag] : tags) found.tags.push_back(std::move(tag));
    std::map<std::string, PendingChange> queue;
    for (const auto& row : rows["pending"]) {
        const auto* name = textColumn(row, 0);
        const auto* kind = textColumn(row, 1);
        const auto* revision = row.size() > 2 ? std::get_if<std::int64_t>(&row[2]) : nullptr;
        if (name && kind && revision) queue.insert_or_assign(*name, PendingChange{*name, *kind, *revision});
    }
    for (auto& [name, change] : queue) found.queue.push_back(std::move(change));
    std::map<std::string, Data> metadata;
    for (auto& row : rows["metadata"]) {
        const auto* key = textColumn(row, 0);
        if (!key || row.size() < 2) continue;
        if (auto* value = std::get_if<Data>(&row[1])) {
            metadata.insert_or_assign(*key, std::move(*value));
        } else if (const auto* text = std::get_if<std::string>(&row[1])) {
            metadata.insert_or_assign(*key, Data(text->begin(), text->end()));
        }
    }
    for (auto& entry : metadata) found.metadata.push_back(std::move(entry));
    return found;
}

/// The notes of `found` whose own record is lost while `history` holds a
/// version of them with text, each as the newest such version, its title
/// telling it apart, in the place the lists gave its row where the file
/// still tells it; added to `found.notes`. Returns their ids.
std::set<Uuid> addFromLastVersions(DamagedLibraryReader::Found& found, const NoteRepository::HistoryAsItWas& history) {
    std::set<Uuid> whole;
    for (const auto& note : found.notes) {
        whole.insert(note.note.id);
        if (note.recoveredFrom) whole.insert(*note.recoveredFrom);
    }
    std::map<Uuid, const NoteVersion*> newest;
    for (const auto& version : history.versions) {
        if (whole.contains(version.note.id)) continue;
        // A version of a note still blank (made, not yet written) would
        // come back as an empty note.
        if (!version.note.isProtected() && text::trimmingWhiteSpaceAndLineBreaks(version.note.markdown).empty()) continue;
        const NoteVersion*& kept = newest[version.note.id];
        if (!kept || std::tuple(version.recordedAt.sinceReference, version.note.revision) >
                         std::tuple(kept->recordedAt.sinceReference, kept->note.revision)) {
            kept = &version;
        }
    }
    std::map<Uuid, DamagedLibraryReader::ListPlace> placeOf;
    for (const auto& unreadable : found.unreadable) {
        if (unreadable.id && unreadable.place) placeOf.emplace(*unreadable.id, *unreadable.place);
    }
    std::set<Uuid> ids;
    for (const auto& [id, version] : newest) {
        Note note = version->note;
        note.isDeleted = false;
        if (const auto place = placeOf.find(id); place != placeOf.end()) {
            // Where the note was in the lists, not where its version was.
            note.modifiedAt = place->second.modifiedAt;
            note.isPinned = place->second.isPinned;
            note.isArchived = place->second.isArchived;
            note.isTrashed = place->second.isTrashed;
        }
        const std::string words(DamagedLibraryNotes::lastVersionSuffix);
        if (note.isProtected()) {
            note.title += words;
        } else {
            note.markdown = NoteCopy::titledText(note.markdown, words);
        }
        found.notes.push_back({std::move(note), {}, 0, std::nullopt});
        ids.insert(id);
    }
    return ids;
}

/// `history` with the versions of each note of `found` whose record does
/// not decode made the history of the note its text came back as, where
/// `repository` holds that note now.
NoteRepository::HistoryAsItWas historyFollowingCopies(const DamagedLibraryReader::Found& found,
                                                      const NoteRepository::HistoryAsItWas& history,
                                                      const NoteRepository& repository) {
    std::map<Uuid, const Note*> copyOf;
    for (const auto& note : found.notes) {
        if (note.recoveredFrom && repository.note(note.note.id)) copyOf.emplace(*note.recoveredFrom, &note.note);
    }
    NoteRepository::HistoryAsItWas out{{}, history.historyFiles, history.tags, history.queue, history.metadata};
    std::map<Uuid, std::vector<NoteVersion>> following;
    for (const auto& version : history.versions) {
        if (copyOf.contains(version.note.id)) {
            following[version.note.id].push_back(version);
        } else {
            out.versions.push_back(version);
        }
    }
    for (const auto& [original, versions] : following) {
        for (auto& version : NoteCopy::versionsFollowing(*copyOf.at(original), versions)) {
            out.versions.push_back(std::move(version));
        }
    }
    return out;
}

}  // namespace

DamagedLibraryNotes::BroughtBack& DamagedLibraryNotes::BroughtBack::operator+=(const BroughtBack& other) {
    notes += other.notes;
    fromLastVersion += other.fromLastVersion;
    versions += other.versions;
    historyFiles += other.historyFiles;
    tags += other.tags;
    queued += other.queued;
    metadata += other.metadata;
    syncFetchesAll = syncFetchesAll || other.syncFetchesAll;
    copies += other.copies;
    unreadable += other.unreadable;
    unreadableTitles.insert(unreadableTitles.end(), other.unreadableTitles.begin(), other.unreadableTitles.end());
    held += other.held;
    for (const auto& [table, count] : other.lacking) lacking[table] += count;
    return *this;
}

fs::path DamagedLibraryNotes::readBackMark(const fs::path& setAsideDatabase) {
    const std::string name = setAsideDatabase.filename().string();
    return setAsideDatabase.parent_path() / (name.substr(0, name.size() - std::string(".sqlite").size()) + ".read-back");
}

std::optional<fs::path> DamagedLibraryNotes::setAsideAttachments(const fs::path& setAsideDatabase) {
    const std::string name = setAsideDatabase.filename().string();
    if (!name.starts_with(setAsideStart) || !name.ends_with(setAsideEnd)) return std::nullopt;
    const std::string stamp =
        name.substr(setAsideStart.size(), name.size() - setAsideStart.size() - setAsideEnd.size());
    const fs::path folder = setAsideDatabase.parent_path() / ("Attachments (damaged " + stamp + ")");
    if (!files::isFolder(folder)) return std::nullopt;
    return folder;
}

std::vector<fs::path> DamagedLibraryNotes::waiting(const NoteRepository& repository) {
    const std::set<std::string> listed = readBack(repository);
    std::vector<std::string> names;
    for (const auto& name : files::contents(repository.root())) {
        if (!name.starts_with(setAsideStart) || !name.ends_with(setAsideEnd)) continue;
        const fs::path path = repository.root() / name;
        const auto item = files::properties(path);
        if (!item || item->kind != files::Kind::regular || markedRead(path)) continue;
        if (listed.contains(name)) {
            // Read back by this library before the mark was kept beside the
            // file (or while it could not be written): marked now.
            markReadQuietly(path);
            continue;
        }
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    std::vector<fs::path> out;
    for (const auto& name : names) out.push_back(repository.root() / name);
    return out;
}

DamagedLibraryNotes::BroughtBack DamagedLibraryNotes::bringBackFromDamaged(
    const fs::path& setAsideDatabase, const std::optional<fs::path>& attachmentsFolder, NoteRepository& repository,
    const std::function<bool()>& stopped) {
    // The notes and every other table's rows, in one reading of the file:
    // the notes' and attachments' rows only help give the others theirs.
    auto shapes = repository.recordTableShapes();
    for (auto& shape : shapes) shape.wanted = historyTables().contains(shape.name);
    // A copy is made only of a note the library holds already: only those need the id a copy takes.
    const std::set<Uuid> held = repository.noteIDs();
    auto read = DamagedLibraryReader::readAndAccount(setAsideDatabase, shapes, stopped,
                                                     [&](const Uuid& id) { return held.contains(id); });
    DamagedLibraryReader::Found found = std::move(read.found);
    NoteRepository::HistoryAsItWas history = historyOf(read.accounting);
    read.accounting = {};
    // The rows of the user's records the file holds whole that the library
    // is to hold once every note is in, each under its own key, counted
    // against it then: the file is read back only when it lacks none. Its
    // notes and tag settings; the attachment records of the notes it holds
    // as the file has them (below); the versions of the notes it then holds.
    // (A note that comes back as a copy takes copies of its attachments, and
    // one the library holds as new or newer keeps its own.)
    std::map<std::string, std::set<std::string>> whole;
    for (const auto& note : found.notes) {
        if (!note.recoveredFrom) whole["notes"].insert(note.note.id.string());
    }
    for (const auto& tag : history.tags) whole["tagPreferences"].insert(tag.id.string());
    const std::set<Uuid> fromVersion = addFromLastVersions(found, history);
    std::map<Uuid, std::vector<Attachment>> attachmentsOf;
    for (const auto& attachment : found.attachments) attachmentsOf[attachment.noteID].push_back(attachment);
    found.attachments.clear();

    // Where an attachment's file is: set aside with the damaged library, or
    // still in the library's own folder; nothing when it is in neither.
    const auto fileOf = [&](const Attachment& attachment) -> std::optional<fs::path> {
        fs::path name;
        try {
            name = repository.assetURL(attachment).filename();
        } catch (const std::exception&) {
            return std::nullopt;  // no plain file name
        }
        for (const auto& folder : {attachmentsFolder.value_or(fs::path()), repository.assetsURL()}) {
            if (folder.empty()) continue;
            const auto item = files::properties(folder / name);
            if (item && item->kind == files::Kind::regular) return folder / name;
        }
        return std::nullopt;
    };

    // The attachment records of a note the library holds as the file has it
    // are to be in the library too.
    const auto countAttachmentsOf = [&](const Uuid& note) {
        for (const auto& attachment : attachmentsOf[note]) whole["attachments"].insert(attachment.id.string());
    };

    BroughtBack back;
    struct Coming {
        DamagedLibraryReader::FoundNote* found = nullptr;
        std::vector<Attachment> attachments;
        std::vector<fs::path> sources;
        std::optional<Uuid> copyID;  // none: the note comes back as it was
    };
    const std::string name = setAsideDatabase.filename().string();
    bool anyCame = false;
    // The notes a batch stores, from `first` on; the last batch also counts
    // the unreadable notes and lists the file as read back.
    std::size_t first = 0;
    do {
        if (stopped && stopped()) throw DamagedLibraryReader::Stopped();
        std::size_t end = first;
        std::uint64_t bytes = 0;
        while (end < found.notes.size() && end - first < notesPerBatch && bytes < bytesPerBatch) {
            bytes += found.notes[end++].recordBytes;
        }
        const bool last = end == found.notes.size();
        // The bytes of the records the store counts as it writes them.
        std::uint64_t counted = 0;
        BroughtBack batch;
        // A note that did not come back: counted, and named by its title when it has one.
        const auto lost = [&](const std::string& title) {
            ++batch.unreadable;
            if (!title.empty()) batch.unreadableTitles.push_back(title);
        };
        repository.inOneTransaction([&] {
            batch = BroughtBack{};
            counted = 0;
            // What the library lacks, decided inside the transaction that
            // stores it: a note stored meanwhile (synced, say) is seen here.
            std::vector<Coming> coming;
            for (std::size_t i = first; i < end; ++i) {
                auto& entry = found.notes[i];
                const Note& note = entry.note;
                Coming one{&entry, {}, {}, std::nullopt};
                const auto stored = repository.note(note.id);
                if (note.isDeleted) {
                    // Deleted for good: no note of the user's, but its
                    // deletion still syncs, where the library lacks it.
                    if (!stored) coming.push_back(std::move(one));
                    continue;
                }
                if (stored && fromVersion.contains(note.id)) {
                    // Held: its versions come into its history.
                    ++batch.held;
                    continue;
                }
                if (stored) {
                    one.copyID = entry.copyID;
                    // Held as new or newer, or brought back before.
                    if (!newerThan(note, *stored) || repository.note(*one.copyID)) {
                        // As the file has it: its attachment records are the file's too.
                        if (stored->revision == note.revision && stored->modifiedAt == note.modifiedAt) {
                            countAttachmentsOf(note.id);
                        }
                        ++batch.held;
                        continue;
                    }
                }
                if (note.isProtected() && !EncryptionService::isWellFormed(*note.encryption)) {
                    // A sealed envelope no password could open.
                    lost(text::withoutControlCharacters(note.title));
                    continue;
                }
                // The attachments whose files are still there.
                for (const auto& attachment : attachmentsOf[note.id]) {
                    if (attachment.isEncrypted != note.isProtected()) continue;
                    if (auto file = fileOf(attachment)) {
                        one.attachments.push_back(attachment);
                        one.sources.push_back(*file);
                    }
                }
                if (!one.copyID) counted += entry.recordBytes;
                coming.push_back(std::move(one));
            }
            std::vector<const Coming*> asTheyWere;
            for (const auto& one : coming) {
                if (!one.copyID) {
                    asTheyWere.push_back(&one);
                    continue;
                }
                // A copy the store refuses is undone alone and stays out; the others stay.
                try {
                    storeCopy(*one.found, *one.copyID, one.attachments, one.sources, repository);
                    ++batch.notes;
                    ++batch.copies;
                } catch (const YelkError&) {
                    // The store refused the record itself; a failure of the disk
                    // or the database passes on and nothing is stored.
                    lost(text::withoutControlCharacters(one.found->note.title));
                }
            }
            // Stored a slice at a time: the store holds the records it
            // writes for one slice, not for the whole transaction.
            std::vector<std::size_t> leftOut;
            for (std::size_t from = 0; from < asTheyWere.size();) {
                std::vector<Note*> originals;
                std::vector<std::vector<Attachment>> attachments;
                std::vector<std::vector<fs::path>> sources;
                std::uint64_t sliceBytes = 0;
                for (std::size_t i = from; i < asTheyWere.size() && (i == from || sliceBytes < bytesPerStore); ++i) {
                    const Coming* one = asTheyWere[i];
                    sliceBytes += one->found->recordBytes;
                    originals.push_back(&one->found->note);
                    attachments.push_back(one->attachments);
                    sources.push_back(one->sources);
                }
                for (const std::size_t i : bringBackAsTheyWere(originals, attachments, sources, repository)) {
                    leftOut.push_back(from + i);
                }
                from += originals.size();
            }
            for (std::size_t i = 0; i < asTheyWere.size(); ++i) {
                if (std::find(leftOut.begin(), leftOut.end(), i) == leftOut.end()) {
                    countAttachmentsOf(asTheyWere[i]->found->note.id);
                }
            }
            for (const std::size_t i : leftOut) {
                if (!asTheyWere[i]->found->note.isDeleted) {
                    lost(text::withoutControlCharacters(asTheyWere[i]->found->note.title));
                }
            }
            for (std::size_t i = 0; i < asTheyWere.size(); ++i) {
                if (asTheyWere[i]->found->note.isDeleted) continue;
                if (std::find(leftOut.begin(), leftOut.end(), i) != leftOut.end()) continue;
                ++(fromVersion.contains(asTheyWere[i]->found->note.id) ? batch.fromLastVersion : batch.notes);
            }
            if (batch.notes + batch.fromLastVersion > 0) anyCame = true;

            if (!last) return;
            // After every note: the history of those the library holds now,
            // the queue and the metadata.
            auto records = historyFollowingCopies(found, history, repository);
            // The versions of a note whose text came back as another note
            // are that note's now, under ids of their own.
            std::set<Uuid> kept;
            for (const auto& version : records.versions) kept.insert(version.id);
            const std::set<Uuid> notesHeld = repository.noteIDs();
            for (const auto& version : history.versions) {
                if (kept.contains(version.id) && notesHeld.contains(version.note.id)) {
                    whole["noteHistory"].insert(version.id.string());
                }
            }
            batch.syncFetchesAll = !found.unreadable.empty() || !fromVersion.empty() ||
                                   std::any_of(found.notes.begin(), found.notes.end(),
                                               [](const auto& note) { return note.recoveredFrom.has_value(); });
            if (batch.syncFetchesAll) {
                std::erase_if(records.metadata,
                              [](const auto& entry) { return entry.first == NoteRepository::syncStateKey; });
            }
            const auto stored = repository.storeHistoryAsTheyWere(records);
            batch.versions = stored.versions;
            batch.historyFiles = stored.historyFiles;
            batch.tags = stored.tags;
            batch.queued = stored.queue;
            batch.metadata = stored.metadata;
            if (stored.versions + stored.historyFiles + stored.tags + stored.queue + stored.metadata > 0) anyCame = true;
            for (const auto& unreadable : found.unreadable) {
                // Back from its last version, or counted with the notes above.
                if (unreadable.id && fromVersion.contains(*unreadable.id)) continue;
                if (unreadable.id && repository.note(*unreadable.id)) {
                    ++batch.held;
                } else {
                    lost(unreadable.title);
                }
            }
            batch.lacking = repository.lacking(whole);
            std::set<std::string> names = readBack(repository);
            if (!batch.lacking.empty()) {
                // Not read back: the next opening reads it again.
                if (names.erase(name) == 0) return;
            } else {
                if (!anyCame && names.contains(name)) return;
                names.insert(name);
            }
            json::Json list = json::Json::array();
            for (const auto& listed : names) list.push_back(listed);
            repository.setMetadata(readBackKey, json::dumpData(list));
        });
        back += batch;
        // Stored: the texts are let go, and the rest counted as done.
        for (std::size_t i = first; i < end; ++i) std::string().swap(found.notes[i].note.markdown);
        progress::read(bytes - std::min(bytes, counted));
        first = end;
    } while (first < found.notes.size());
    // Every row in for good: the file is marked for every later library.
    if (back.lacking.empty()) markReadQuietly(setAsideDatabase);
    return back;
}

void DamagedLibraryNotes::storeCopy(const DamagedLibraryReader::FoundNote& found, const Uuid& id,
                                    const std::vector<Attachment>& attachments, const std::vector<fs::path>& sources,
                                    NoteRepository& repository) {
    const Note& note = found.note;
    std::map<Uuid, fs::path> sourceOf;
    for (std::size_t i = 0; i < attachments.size(); ++i) sourceOf[attachments[i].id] = sources[i];
    // One title line, ending in the words, as a kept draft's: a sealed
    // text takes them once it is unlocked.
    Note titled = note;
    if (!note.isProtected()) titled.markdown = NoteCopy::titledText(note.markdown, std::string(copySuffix));
    Note copy = NoteCopy::save(titled, id, note.isProtected() ? std::string(copySuffix) : "", attachments, repository,
                               [&](const Attachment& attachment) { return sourceOf.at(attachment.id); }, false);
    if (note.isTrashed || note.isArchived) {
        // Where the user put it: a note put in the trash stays there.
        copy.isTrashed = note.isTrashed;
        copy.isArchived = note.isArchived;
        repository.save(copy, true);
    }
}

std::vector<std::size_t> DamagedLibraryNotes::bringBackAsTheyWere(const std::vector<Note*>& notes,
                                                                  const std::vector<std::vector<Attachment>>& attachments,
                                                                  const std::vector<std::vector<fs::path>>& sources,
                                                                  NoteRepository& repository) {
    auto copiedFiles = std::make_shared<std::vector<fs::path>>();
    // Stored only when the group commits: the copies go if it is rolled back.
    repository.onRollback([copiedFiles] { files::removeItemsQuietly(*copiedFiles); });
    NoteRepository::NewAttachmentFiles newFiles(repository);
    std::vector<NoteRepository::NoteAsItWas> coming;
    std::vector<std::vector<fs::path>> copiedFor(notes.size());
    std::vector<std::size_t> leftOut;
    try {
        for (std::size_t n = 0; n < notes.size(); ++n) {
            // Its text is taken, not copied: a note not stored is named by its title alone.
            std::string text = std::move(notes[n]->markdown);
            NoteRepository::NoteAsItWas one{*notes[n], {}};
            one.note.markdown = std::move(text);
            for (std::size_t i = 0; i < attachments[n].size(); ++i) {
                // An attachment the library holds already (for another note) stays out.
                if (repository.attachment(attachments[n][i].id)) continue;
                Attachment attachment = attachments[n][i];
                attachment.relativePath = Uuid::random().string() + (attachment.isEncrypted ? ".sealed" : ".asset");
                const fs::path destination = newFiles.add(attachment);
                files::copyFile(sources[n][i], destination);
                copiedFiles->push_back(destination);
                copiedFor[n].push_back(destination);
                one.attachments.push_back(std::move(attachment));
            }
            coming.push_back(std::move(one));
        }
        // The copies' entries reach the disk before any record names them.
        if (!copiedFiles->empty()) files::syncFolder(repository.assetsURL());
        leftOut = repository.storeAsTheyWere(std::move(coming));
    } catch (...) {
        // Nothing stored: the copies go now (the group may commit without
        // them); else they go if the group is rolled back. Then their markers.
        files::removeItemsQuietly(*copiedFiles);
        copiedFiles->clear();
        newFiles.stored();
        throw;
    }
    // A note the store left out takes its copies with it now.
    for (const std::size_t n : leftOut) files::removeItemsQuietly(copiedFor[n]);
    newFiles.stored();
    return leftOut;
}

}  // namespace yelk
