#include "YelkCore/Services/DamagedLibraryNotes.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <set>

#include "Platform/Files.hpp"
#include "Platform/Json.hpp"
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
/// Names a copy apart from the conflict copy or kept draft the same record would make.
constexpr std::string_view copyDomain = "damaged library\n";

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

/// Whether `found` is a newer version of `stored`: it differs, and its
/// revision is higher (or the same, changed later).
bool newerThan(const Note& found, const Note& stored) {
    if (found.comparable() == stored.comparable()) return false;
    if (found.revision != stored.revision) return found.revision > stored.revision;
    return found.modifiedAt.sinceReference > stored.modifiedAt.sinceReference;
}

}  // namespace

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
    const std::set<std::string> done = readBack(repository);
    std::vector<std::string> names;
    for (const auto& name : files::contents(repository.root())) {
        if (!name.starts_with(setAsideStart) || !name.ends_with(setAsideEnd) || done.contains(name)) continue;
        const auto item = files::properties(repository.root() / name);
        if (item && item->kind == files::Kind::regular) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    std::vector<fs::path> out;
    for (const auto& name : names) out.push_back(repository.root() / name);
    return out;
}

DamagedLibraryNotes::BroughtBack DamagedLibraryNotes::bringBackFromDamaged(
    const fs::path& setAsideDatabase, const std::optional<fs::path>& attachmentsFolder, NoteRepository& repository,
    const std::function<bool()>& stopped) {
    const DamagedLibraryReader::Found found = DamagedLibraryReader::read(setAsideDatabase, stopped);
    std::map<Uuid, std::vector<Attachment>> attachmentsOf;
    for (const auto& attachment : found.attachments) attachmentsOf[attachment.noteID].push_back(attachment);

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
    if (stopped && stopped()) throw DamagedLibraryReader::Stopped();

    BroughtBack back;
    struct Coming {
        const DamagedLibraryReader::FoundNote* found = nullptr;
        std::vector<Attachment> attachments;
        std::vector<fs::path> sources;
        std::optional<Uuid> copyID;  // none: the note comes back as it was
    };
    // A note that did not come back: counted, and named by its title when it has one.
    const auto lost = [&](const std::string& title) {
        ++back.unreadable;
        if (!title.empty()) back.unreadableTitles.push_back(title);
    };
    repository.inOneTransaction([&] {
        back = BroughtBack{};
        // What the library lacks, decided inside the transaction that
        // stores it: a note stored meanwhile (synced, say) is seen here.
        for (const auto& unreadable : found.unreadable) {
            if (unreadable.id && repository.note(*unreadable.id)) {
                ++back.held;
            } else {
                lost(unreadable.title);
            }
        }
        std::vector<Coming> coming;
        for (const auto& found : found.notes) {
            const Note& note = found.note;
            if (note.isDeleted) continue;
            Coming one{&found, {}, {}, std::nullopt};
            const auto stored = repository.note(note.id);
            if (stored) {
                Data named(copyDomain.size() + found.payload.size());
                std::copy(copyDomain.begin(), copyDomain.end(), named.begin());
                std::copy(found.payload.begin(), found.payload.end(),
                          named.begin() + static_cast<std::ptrdiff_t>(copyDomain.size()));
                one.copyID = NoteCopy::idFrom(named);
                // Held as new or newer, or brought back before.
                if (!newerThan(note, *stored) || repository.note(*one.copyID)) {
                    ++back.held;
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
            coming.push_back(std::move(one));
        }
        std::set<std::string> names = readBack(repository);
        if (coming.empty() && names.contains(setAsideDatabase.filename().string())) return;
        names.insert(setAsideDatabase.filename().string());
        json::Json list = json::Json::array();
        for (const auto& name : names) list.push_back(name);

        // A note the store refuses is undone alone and stays out; the others stay.
        for (const auto& one : coming) try {
            const Note& note = one.found->note;
            if (!one.copyID) {
                bringBackAsItWas(note, one.attachments, one.sources, repository);
                ++back.notes;
                continue;
            }
            std::map<Uuid, fs::path> sourceOf;
            for (std::size_t i = 0; i < one.attachments.size(); ++i) sourceOf[one.attachments[i].id] = one.sources[i];
            // One title line, ending in the words, as a kept draft's: a sealed
            // text takes them once it is unlocked.
            Note titled = note;
            if (!note.isProtected()) titled.markdown = NoteCopy::titledText(note.markdown, std::string(copySuffix));
            Note copy = NoteCopy::save(titled, *one.copyID, note.isProtected() ? std::string(copySuffix) : "",
                                       one.attachments, repository,
                                       [&](const Attachment& attachment) { return sourceOf.at(attachment.id); }, false);
            if (note.isTrashed || note.isArchived) {
                // Where the user put it: a note put in the trash stays there.
                copy.isTrashed = note.isTrashed;
                copy.isArchived = note.isArchived;
                repository.save(copy, true);
            }
            ++back.notes;
            ++back.copies;
        } catch (const YelkError&) {
            // The store refused the record itself; a failure of the disk
            // or the database passes on and nothing is stored.
            lost(text::withoutControlCharacters(one.found->note.title));
        }
        repository.setMetadata(readBackKey, json::dumpData(list));
    });
    return back;
}

void DamagedLibraryNotes::bringBackAsItWas(const Note& note, const std::vector<Attachment>& attachments,
                                           const std::vector<fs::path>& sources, NoteRepository& repository) {
    auto copiedFiles = std::make_shared<std::vector<fs::path>>();
    // Stored only when the group commits: the copies go if it is rolled back.
    repository.onRollback([copiedFiles] { files::removeItemsQuietly(*copiedFiles); });
    NoteRepository::NewAttachmentFiles newFiles(repository);
    bool saved = false;
    try {
        std::vector<Attachment> kept;
        for (std::size_t i = 0; i < attachments.size(); ++i) {
            // An attachment the library holds already (for another note) stays out.
            if (repository.attachment(attachments[i].id)) continue;
            Attachment attachment = attachments[i];
            attachment.relativePath = Uuid::random().string() + (attachment.isEncrypted ? ".sealed" : ".asset");
            const fs::path destination = newFiles.add(attachment);
            files::copyFile(sources[i], destination);
            copiedFiles->push_back(destination);
            kept.push_back(std::move(attachment));
        }
        // The copies' entries reach the disk before any record names them.
        if (!copiedFiles->empty()) files::syncFolder(repository.assetsURL());
        repository.save(note, true);
        saved = true;
        for (const auto& attachment : kept) repository.saveAttachment(attachment, true);
    } catch (...) {
        // A note the store refused takes its copies with it now (the group
        // may commit without it); else they go if the group is rolled back.
        // Then their markers.
        if (!saved) {
            files::removeItemsQuietly(*copiedFiles);
            copiedFiles->clear();
        }
        newFiles.stored();
        throw;
    }
    newFiles.stored();
}

}  // namespace yelk
