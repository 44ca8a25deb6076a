/*
 * Makes notes of their own out of other notes' content. `recovered` turns a record that no longer
 * decodes into a note whose id is derived from the record's bytes, and `recoverUndecodable` runs
 * it over the store's undecodable note records. `giveAttachments` and `versionsFollowing` re-home
 * attachment records and stored versions onto such a copy, under ids derived from the copy's id
 * and their own. `save` stores a copy with freshly duplicated attachment files, cleaning up those
 * files on failure. Because `idFrom` hashes its input, repeated runs reach the same ids, which is
 * how an earlier recovery is recognized.
 */
#include "YelkCore/Store/NoteCopy.hpp"

#include <algorithm>
#include <array>
#include <memory>

#include "Platform/Crypto.hpp"
#include "Platform/Files.hpp"
#include "Platform/Json.hpp"
#include "Platform/Text.hpp"
#include "YelkCore/Markdown/MarkdownEngine.hpp"

namespace yelk {

namespace {

/// `text` with every occurrence of `from` replaced by `to`, plainly.
std::string copyReplacingAll(std::string text, const std::string& from, const std::string& to) {
    // Searching resumes just past the inserted text, so a replacement that contains `from` is not
    // rewritten again: replacing "a" with "aa" in "a" gives "aa".
    std::size_t position = 0;
    while ((position = text.find(from, position)) != std::string::npos) {
        text.replace(position, from.size(), to);
        position += to.size();
    }
    return text;
}

/// Points the references of `copy` to the attachment `oldID` to `newID`:
/// rewritten in an unprotected text, aliased in a protected one.
void pointTo(Note& copy, const std::string& oldID, const std::string& newID) {
    // The text of a protected note is not touched here; the mapping goes into assetAliases, which
    // is created on first use, and a later alias for the same oldID overwrites the earlier one.
    if (copy.isProtected()) {
        if (!copy.assetAliases) copy.assetAliases.emplace();
        (*copy.assetAliases)[oldID] = newID;
    } else {
        copy.markdown = copyReplacingAll(copy.markdown, "yelk-asset://" + oldID, "yelk-asset://" + newID);
    }
}

/// Names a recovered note apart from the copies the same record would make.
constexpr std::string_view recoveredDomain = "recovered note\n";

}  // namespace

std::optional<Note> NoteCopy::recovered(ByteView payload, const Note::RowColumns& row) {
    auto note = Note::salvaged(payload, row);
    if (!note) return std::nullopt;
    // The id hashes the domain prefix followed by the payload, so the same payload always yields
    // the same id, and that id differs from one hashed from the payload alone.
    Data named(recoveredDomain.size() + payload.size());
    std::copy(recoveredDomain.begin(), recoveredDomain.end(), named.begin());
    std::copy(payload.begin(), payload.end(), named.begin() + static_cast<std::ptrdiff_t>(recoveredDomain.size()));
    note->id = idFrom(named);
    note->revision = 0;
    const std::string words(recoveredSuffix);
    // A protected note's markdown is not readable here, so only its stored title gains the words;
    // an unprotected note has its title and tags derived again from the rewritten text so that
    // they agree with it.
    if (note->isProtected()) {
        note->title += words;
    } else {
        note->markdown = titledText(note->markdown, words);
        note->title = MarkdownEngine::title(note->markdown);
        note->tags = MarkdownEngine::tags(note->markdown);
    }
    return note;
}

// Each given record's id hashes "<copy id>\n<attachment id>", so giving the same attachment to the
// same copy twice yields the same id; relativePath is copied unchanged, so the record names the
// original's file.
std::vector<Attachment> NoteCopy::giveAttachments(Note& copy, const std::vector<Attachment>& attachments) {
    std::vector<Attachment> given;
    for (const auto& attachment : attachments) {
        if (attachment.isEncrypted != copy.isProtected()) continue;
        Attachment duplicate = attachment;
        const std::string named = copy.id.string() + "\n" + attachment.id.string();
        duplicate.id = idFrom(Data(named.begin(), named.end()));
        duplicate.noteID = copy.id;
        pointTo(copy, attachment.id.string(), duplicate.id.string());
        given.push_back(std::move(duplicate));
    }
    return given;
}

std::vector<NoteVersion> NoteCopy::versionsFollowing(const Note& copy, const std::vector<NoteVersion>& versions) {
    const auto derived = [&](const Uuid& id) {
        const std::string named = copy.id.string() + "\n" + id.string();
        return idFrom(Data(named.begin(), named.end()));
    };
    std::vector<NoteVersion> out;
    for (const auto& version : versions) {
        if (version.note.isProtected() != copy.isProtected()) continue;
        NoteVersion followed = version;
        followed.id = derived(version.id);
        followed.note.id = copy.id;
        // The attachments are rebuilt one at a time through giveAttachments, which also repoints
        // the references in the version's note; an entry sealed otherwise than that note yields
        // nothing and is dropped.
        followed.attachments.clear();
        for (const auto& entry : version.attachments) {
            for (auto& given : giveAttachments(followed.note, {entry.attachment})) {
                followed.attachments.push_back(NoteHistoryAttachment{std::move(given), entry.contentID});
            }
        }
        // Link ids are derived by the same hashing scheme as the version's id, and every link now
        // starts at the copy.
        for (auto& link : followed.links) {
            link.id = derived(link.id);
            link.sourceID = copy.id;
        }
        out.push_back(std::move(followed));
    }
    return out;
}

NoteCopy::Recovered NoteCopy::recoverUndecodable(NoteRepository& repository, std::vector<UndecodableRecord> records) {
    std::size_t saved = 0;
    for (auto& record : records) {
        if (record.table != "notes") continue;
        const auto original = Uuid::parse(record.id);
        // A record whose id is not a UUID, or whose row is gone, is skipped.
        const auto row = original ? repository.storedNoteRow(*original) : std::nullopt;
        if (!row) continue;
        // A payload that decodes now was written since the record was listed, so there is nothing
        // to recover.
        try {
            Note::fromPayload(row->payload);
            continue;  // written since: it decodes
        } catch (const json::DecodingError&) {
        }
        const auto note = recovered(row->payload, row->columns);
        if (!note) continue;
        // Its versions, whole in the history, follow the note its text came back as.
        const auto keepVersions = [&] {
            std::vector<NoteVersion> versions;
            for (const auto& summary : repository.noteHistory(*original)) {
                if (auto version = repository.noteVersion(summary.id)) versions.push_back(std::move(*version));
            }
            // Written only when one is missing: a later opening writes nothing.
            auto followed = versionsFollowing(*note, versions);
            // Versions whose derived id is already stored are dropped, so a later opening finds
            // nothing left to write.
            std::erase_if(followed, [&](const NoteVersion& version) { return repository.noteVersion(version.id).has_value(); });
            if (!followed.empty()) repository.storeHistoryAsTheyWere({std::move(followed), {}, {}});
        };
        // The id depends only on the payload, so an existing note with this id was recovered
        // before. It keeps its current title, its versions are still followed, and it does not
        // count toward `saved`.
        if (const auto earlier = repository.note(note->id)) {
            record.recoveredAs = earlier->title;
            try {
                keepVersions();
            } catch (const YelkError&) {
                // Refused (a restore running): they follow at the next reading.
            }
            continue;
        }
        try {
            std::vector<Attachment> attachments;
            for (auto& attachment : repository.attachments(*original)) {
                if (attachment.isEncrypted == note->isProtected()) attachments.push_back(std::move(attachment));
            }
            // The suffix is empty and there is no heading, because the recovered title and text
            // already carry the recovered words.
            Note copy = save(*note, note->id, "", attachments, repository, false);
            // Its own time and places, as the record gives them.
            Note placed = copy;
            // save clears isTrashed and keeps the rest of the note's fields; the record's time and
            // places are set again, and a second save runs only when the copy actually differs.
            placed.modifiedAt = note->modifiedAt;
            placed.isPinned = note->isPinned;
            placed.isArchived = note->isArchived;
            placed.isTrashed = note->isTrashed;
            if (!(placed == copy)) copy = repository.save(placed, false);
            // The versions are written after the note is stored, since noteHistory rows name a
            // note id.
            keepVersions();
            record.recoveredAs = copy.title;
            ++saved;
        } catch (const YelkError&) {
            // The store refused it (a restore running, say): it stays as it was.
        }
    }
    return {std::move(records), saved};
}

std::string NoteCopy::titledText(const std::string& markdown, const std::string& words) {
    // titleLine gives the title line as an offset and length into `markdown`.
    const auto line = MarkdownEngine::titleLine(markdown);
    if (line) {
        std::string cleaned =
            text::withoutControlCharacters(std::string_view(markdown).substr(line->first, line->second));
        while (!cleaned.empty() && (cleaned.back() == ' ' || cleaned.back() == '\t')) cleaned.pop_back();
        const std::string named = cleaned + words;
        // The line is used only when the title derived from it ends with the words. For "Shopping
        // \nmilk", the line (0, 10) is cleaned to "Shopping" and replaced by "Shopping" plus the
        // words. Otherwise, as with blank lines, a heading is put first.
        if (MarkdownEngine::title(named).ends_with(words)) {
            return markdown.substr(0, line->first) + named + markdown.substr(line->first + line->second);
        }
    }
    const std::string heading = "# " + MarkdownEngine::title(markdown) + words;
    // Empty markdown gives only the heading and a single line feed.
    return markdown.empty() ? heading + "\n" : heading + "\n\n" + markdown;
}

Uuid NoteCopy::idFrom(const Data& bytes) {
    const Data digest = crypto::sha256(bytes);
    std::array<std::uint8_t, 16> id{};
    // The first 16 bytes of the digest become the Uuid exactly as they are.
    std::copy_n(digest.begin(), id.size(), id.begin());
    return Uuid(id);
}

// This overload reads each attachment's file from the library itself, through assetURL.
Note NoteCopy::save(const Note& note, const Uuid& id, const std::string& titleSuffix,
                    const std::vector<Attachment>& attachments, NoteRepository& repository, bool headed) {
    return save(note, id, titleSuffix, attachments, repository,
                [&repository](const Attachment& attachment) { return repository.assetURL(attachment); }, headed);
}

Note NoteCopy::save(const Note& note, const Uuid& id, const std::string& titleSuffix,
                    const std::vector<Attachment>& attachments, NoteRepository& repository,
                    const std::function<std::filesystem::path(const Attachment&)>& fileOf, bool headed) {
    Note copy = note;
    copy.id = id;
    copy.revision = 0;
    copy.isDeleted = false;
    copy.isTrashed = false;
    copy.title += titleSuffix;
    if (headed && !copy.isProtected()) copy.markdown = "# " + copy.title + "\n\n" + note.markdown;

    // The paths are held in a shared_ptr, so the rollback callback, which can run after this
    // function returns, sees every file added later.
    auto copiedFiles = std::make_shared<std::vector<std::filesystem::path>>();
    // Inside a group the copies are stored only once it commits: they go if
    // it is rolled back, whatever happened here.
    repository.onRollback([copiedFiles] { files::removeItemsQuietly(*copiedFiles); });
    std::vector<Attachment> copiedAttachments;
    NoteRepository::NewAttachmentFiles newFiles(repository);
    try {
        for (const auto& attachment : attachments) {
            const std::string oldID = attachment.id.string();
            const auto source = fileOf(attachment);
            Attachment duplicate = attachment;
            // A random id and file name for each duplicate mean the copy never shares a file; the
            // extension follows isEncrypted.
            duplicate.id = Uuid::random();
            duplicate.noteID = id;
            duplicate.relativePath = Uuid::random().string() + (attachment.isEncrypted ? ".sealed" : ".asset");
            // add writes a marker beside the destination before the file is copied, and stored()
            // below settles those markers.
            const auto destination = newFiles.add(duplicate);
            files::copyFile(source, destination);
            copiedFiles->push_back(destination);
            copiedAttachments.push_back(duplicate);
            pointTo(copy, oldID, duplicate.id.string());
        }
        // The copies' entries reach the disk before any record names them.
        if (!copiedFiles->empty()) files::syncFolder(repository.assetsURL());
        repository.save(copy, true);
        // Made with its files: no version of it without them.
        repository.saveCopiedAttachments(copiedAttachments, true);
    } catch (...) {
        // Inside a group, the markers are handed to the group and the registered rollback removes
        // the copied files.
        if (repository.inGroup()) {
            // The group's rollback removes the copies, then their markers.
            newFiles.stored();
            throw;
        }
        // Once the copy is stored its files belong to it; before, they are strays.
        std::optional<Note> saved;
        // Outside a group, a stored note keeps its files, since the failure came after the save. A
        // lookup that itself fails counts as not stored, and the copied files are removed.
        try {
            saved = repository.note(id);
        } catch (...) {
        }
        if (!saved) files::removeItemsQuietly(*copiedFiles);
        throw;
    }
    newFiles.stored();
    // The stored form is returned when it can be read; otherwise the local copy is.
    if (auto stored = repository.note(id)) return *stored;
    return copy;
}

}  // namespace yelk
