#pragma once
// Tests' access to the store's private steps: the row writer, the lease
// state, the fault hook and raw table contents.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Database.hpp"
#include "YelkCore/Store/NoteRepository.hpp"

namespace yelk {

struct NoteRepositoryProbe {
    static db::Database& database(NoteRepository& store) { return *store.database_; }
    static std::vector<db::Migration> migrations() { return NoteRepository::migrations(); }

    /// Calls `hook` at every named step; a hook that throws fails the operation there.
    static void setFaultHook(NoteRepository& store, std::function<void(std::string_view)> hook) {
        store.faultHook_ = std::move(hook);
    }

    /// The row writer in a write transaction of its own.
    static void write(NoteRepository& store, const Note& note, bool enqueue) {
        store.database_->write([&](db::Connection& db) { store.write(note, db, enqueue); });
    }
    /// Writes many notes through the row writer in one transaction, as a bulk import would.
    static void writeAll(NoteRepository& store, const std::vector<Note>& notes, bool enqueue) {
        store.database_->write([&](db::Connection& db) {
            for (const auto& note : notes) store.write(note, db, enqueue);
        });
    }
    static void enqueueAttachment(NoteRepository& store, const Uuid& id) {
        store.database_->write([&](db::Connection& db) { NoteRepository::enqueueAttachment(id, db); });
    }
    /// Rewrites the database file as the protection operations do afterwards.
    static void compact(NoteRepository& store) { store.compactDatabase(); }
    /// Closes the library file, runs `whileClosed` and opens it again.
    static void reopenDatabase(NoteRepository& store, const std::function<void()>& whileClosed) {
        store.reopenDatabase(whileClosed);
    }
    /// Empties the store's cache of decoded notes, as a store just opened has it.
    static void forgetDecodedNotes(NoteRepository& store) { store.forgetDecodedNotes(); }
    static void execute(NoteRepository& store, const std::string& sql, const std::vector<db::Value>& arguments = {}) {
        store.database_->write([&](db::Connection& db) { db.execute(sql, arguments); });
    }

    /// Puts what the SQL expression `payload` (over the row's own payload)
    /// gives in place of the stored record of the version `versionID`, as a
    /// damaged disk would: past the triggers that index the history files
    /// versions name, which would refuse text that is no JSON.
    static void damageVersion(NoteRepository& store, const Uuid& versionID, const std::string& payload) {
        store.database_->write([&](db::Connection& db) {
            const auto trigger = db.row("SELECT sql FROM sqlite_master WHERE name = 'history_references_update'");
            db.execute("DROP TRIGGER history_references_update");
            db.execute("UPDATE noteHistory SET payload = " + payload + " WHERE id = ?", {versionID.string()});
            db.execute(trigger->text("sql"));
        });
    }

    /// Re-resolves the links of every unprotected, undeleted note holding "[["
    /// except `savedID`, in one write transaction: the widest re-resolution a
    /// save could run.
    static void resolveEveryOtherNote(NoteRepository& store, const Uuid& savedID) {
        store.database_->write([&](db::Connection& db) {
            auto notes = NoteRepository::decodePayloads<Note>(
                db, "SELECT payload FROM notes WHERE protected=0 AND deleted=0 AND CAST(payload AS TEXT) LIKE '%[[%'");
            for (const auto& note : notes) {
                if (note.id != savedID) store.resolveLinks(note, db);
            }
        });
    }

    /// Every row of `sql`, each rendered as its column values joined by "|".
    static std::vector<std::string> dump(NoteRepository& store, const std::string& sql);

    static bool takeLeases(NoteRepository& store, const std::vector<Attachment>& attachments, bool allowDuringRestore) {
        return store.takeLeases(attachments, allowDuringRestore);
    }
    static void releaseLeases(NoteRepository& store, const std::vector<Attachment>& attachments) {
        store.releaseLeases(attachments);
    }
    static bool isLeased(NoteRepository& store, const std::string& path) { return store.isLeased(path); }
    static bool beginLibraryReplacement(NoteRepository& store) { return store.beginLibraryReplacement(); }
    static void endLibraryReplacement(NoteRepository& store) { store.endLibraryReplacement(); }

    /// Records a version of `note` in a write transaction of its own.
    static void recordVersion(NoteRepository& store, const Note& note, NoteHistoryReason reason, bool force) {
        store.database_->write([&](db::Connection& db) { store.recordVersion(note, reason, force, db); });
    }
    /// Records a version of `note` inside the caller's write transaction.
    static void recordVersion(NoteRepository& store, const Note& note, NoteHistoryReason reason, bool force,
                              db::Connection& db) {
        store.recordVersion(note, reason, force, db);
    }
};

}  // namespace yelk
