// Renaming and removing a tag across the library: in note text (protected
// notes inside their envelopes) and in tag preferences.

#include <algorithm>

#include "Platform/Text.hpp"
#include "YelkCore/Store/EncryptionService.hpp"
#include "YelkCore/Markdown/MarkdownEngine.hpp"
#include "YelkCore/Store/NoteRepository.hpp"

namespace yelk {

using db::args;
using db::Connection;

namespace {

constexpr const char* unlockMessage = "Unlock all affected protected notes before renaming this tag.";
constexpr const char* tagNameMessage =
    "A tag name can hold only letters, numbers, “_”, “-” and “/” (not at either end), with single spaces between "
    "words.";

/// Whether `name` written as a tag ("#" + name, closed by "#" when it holds a
/// space) reads back as exactly that one tag.
bool readsBackAsOneTag(const std::string& name) {
    if (name.empty()) return false;
    std::string written = "#" + name + (name.find(' ') != std::string::npos ? "#" : "");
    auto tags = MarkdownEngine::tags(written);
    return tags.size() == 1 && text::canonicallyEqual(tags.front(), name);
}

}  // namespace

void NoteRepository::renameTag(const std::string& oldName, const std::optional<std::string>& newName,
                               const std::map<Uuid, SymmetricKey>& unlockedKeys) {
    if (newName && !readsBackAsOneTag(*newName)) throw YelkError::unavailable(tagNameMessage);
    EncryptionService encryption;

    // Choosing the notes, checking their keys and rewriting them happen in
    // one transaction, so no save can slip in between and be overwritten;
    // damaged records keep no tag from being renamed.
    writeBesideDamagedRecords([&](Connection& db) {
        checkNotRestoring();
        std::vector<Note> affected;
        for (auto& note : decodableRecords<Note>(db, "notes",
                                                    "SELECT rowid AS rowid,id,title,payload FROM notes WHERE deleted = 0")) {
            bool carries = std::any_of(note.tags.begin(), note.tags.end(),
                                       [&](const std::string& tag) { return tagPathCovers(oldName, tag); });
            if (carries) affected.push_back(std::move(note));
        }
        for (const auto& note : affected) {
            if (note.isProtected() && !unlockedKeys.count(note.id)) throw YelkError::unavailable(unlockMessage);
        }
        checkpoint("renameTag.checked");

        for (const auto& note : affected) {
            Note renamed = note;
            if (note.isProtected()) {
                const auto& key = unlockedKeys.at(note.id);
                auto text = encryption.markdown(*note.encryption, key);
                renamed = encryption.updating(note, MarkdownEngine::replacingTag(text, oldName, newName), key);
            } else {
                renamed.markdown = MarkdownEngine::replacingTag(note.markdown, oldName, newName);
                renamed.tags = MarkdownEngine::tags(renamed.markdown);
                renamed.title = MarkdownEngine::title(renamed.markdown);
            }
            renamed.revision = raisedRevision(note.revision);
            renamed.modifiedAt = clock_->now();
            if (note.comparable() != renamed.comparable()) {
                checkpoint("renameTag.recordVersion");
                recordVersion(note, NoteHistoryReason::organization, true, db);
            }
            write(renamed, db, true);
        }

        for (auto preference : decodableRecords<TagPreference>(db, "tagPreferences",
                                                                    "SELECT rowid AS rowid,id,payload FROM tagPreferences")) {
            if (!tagPathCovers(oldName, preference.name)) continue;
            preference.name = newName ? *newName + preference.name.substr(oldName.size()) : std::string();
            db.execute("UPDATE tagPreferences SET payload=? WHERE id=?",
                       args(encodedRecord(preference), preference.id.string()));
            enqueueTagPreference(preference.id, db);
        }
        checkpoint("renameTag.end");
    });
}

}  // namespace yelk
