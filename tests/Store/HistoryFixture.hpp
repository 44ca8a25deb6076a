#pragma once
// A store with helpers for history tests: attachments written straight into
// the rows and the folder, edits through the save pipeline, and the contents
// of the two history tables.

#include <set>
#include <string>
#include <vector>

#include "Platform/Crypto.hpp"
#include "Platform/Files.hpp"
#include "StoreFixture.hpp"
#include "Support/Errors.hpp"

namespace yelk::testing {

class HistoryTest : public StoreTest {
protected:
    /// Attaches a file holding `bytes` to the stored note `owner`, as the
    /// store keeps attachments: a file under a fresh name and a row.
    Attachment attach(const Note& owner, const std::string& bytes, const std::string& contentType = "public.plain-text",
                      bool encrypted = false) {
        Attachment a(Uuid::random(), owner.id, "file.txt", Uuid::random().string() + (encrypted ? ".sealed" : ".txt"),
                     contentType);
        a.isEncrypted = encrypted;
        writeFile(a, bytes);
        storeRecord(a);
        return a;
    }
    /// Writes (or replaces) the attachment row as it stands.
    void storeRecord(const Attachment& a) {
        NoteRepositoryProbe::execute(store(),
                                     "INSERT INTO attachments VALUES (?,?,?) ON CONFLICT(id) DO UPDATE SET "
                                     "noteID=excluded.noteID, payload=excluded.payload",
                                     db::args(a.id.string(), a.noteID.string(), encodedRecord(a)));
    }
    /// Puts `bytes` into the attachment's file.
    void writeFile(const Attachment& a, const std::string& bytes) {
        files::writeAtomically(store().assetURL(a), std::string_view(bytes));
    }
    static Data bytes(const std::string& text) { return Data(text.begin(), text.end()); }
    static std::string digest(const std::string& text) { return NoteRepository::historyDigest(bytes(text)); }

    /// Saves `stored` with new text through the save pipeline.
    Note edit(Note stored, const std::string& markdown) {
        stored.markdown = markdown;
        return store().save(stored, true);
    }

    std::vector<NoteVersion> versions(const Uuid& noteID) {
        std::vector<NoteVersion> out;
        for (const auto& summary : store().noteHistory(noteID)) out.push_back(*store().noteVersion(summary.id));
        return out;
    }
    /// The content ids held in historyAssets.
    std::set<std::string> keptFiles() {
        auto rows = dump("SELECT id AS c0 FROM historyAssets");
        std::set<std::string> out;
        for (auto& row : rows) out.insert(row.substr(0, row.size() - 1));
        return out;
    }
    /// The content ids named by any stored version of any note.
    std::set<std::string> namedFiles() {
        auto rows = dump("SELECT payload AS c0 FROM noteHistory");
        std::set<std::string> out;
        for (auto& row : rows) {
            auto version = decodedRecord<NoteVersion>(bytes(row.substr(0, row.size() - 1)));
            for (const auto& entry : version.attachments) out.insert(entry.contentID);
        }
        return out;
    }
    std::size_t count(const std::string& table) { return dump("SELECT 1 AS c0 FROM " + table).size(); }
};

}  // namespace yelk::testing
