// Attachment records a mend could not read, made again for the library's own
// files from what its notes and their versions tell, or else from the newest
// automatic backup that kept them.

#include "Platform/StorageFailure.hpp"
#include "YelkCore/Services/AutomaticBackupService.hpp"
#include "YelkCore/Services/BackupManifest.hpp"
#include "YelkCore/Services/ImportExportService.hpp"
#include "YelkCore/Store/LostAttachmentRecords.hpp"
#include "YelkCore/Store/NoteRepository.hpp"

namespace yelk {

using db::Connection;

namespace {

/// Gives `lost` the attachment records the automatic backups of the library
/// at `root` kept, each with its file's digest there, newest backup first,
/// until every attachment a note names without a record has one. A backup
/// whose manifest does not read gives nothing.
void giveBackedUpRecords(const std::filesystem::path& root, LostAttachmentRecords& lost) {
    auto wanted = lost.unrecorded();
    if (wanted.empty()) return;
    for (const auto& backup : AutomaticBackupService::backups(root)) {
        std::vector<Attachment> records;
        backup::ManifestRecords handlers;
        handlers.attachments = [&](const Data& value) {
            try {
                records.push_back(Attachment::fromPayload(value));
            } catch (const json::DecodingError&) {
                // A record that does not decode tells nothing.
            }
        };
        backup::ManifestHeader manifest;
        try {
            manifest = backup::readManifest(backup.package, ImportExportService::maximumManifestBytes, handlers);
        } catch (const std::exception&) {
            continue;
        }
        if (!manifest.checksums || !manifest.checksums->is_object()) continue;
        for (const auto& record : records) {
            const auto digest = manifest.checksums->find(record.relativePath);
            if (digest == manifest.checksums->end() || !digest->is_string()) continue;
            lost.backedUp(record, digest->get<std::string>());
            wanted.erase(record.id);
        }
        if (wanted.empty()) return;
    }
}

}  // namespace

void NoteRepository::recordLostAttachmentsAgain(Connection& db) {
    LostAttachmentRecords lost;
    for (const auto& note : decodableRecords<Note>(db, "notes", "SELECT rowid AS rowid, id, title, payload FROM notes")) {
        lost.note(note);
    }
    for (const auto& attachment : fetchAttachments(std::nullopt, db)) lost.record(attachment);
    try {
        db.forEachRow("SELECT payload FROM noteHistory ORDER BY recorded DESC, rowid DESC", {},
                      [&](const db::Row& row) {
                          try {
                              lost.version(decodePayload<NoteVersion>(row));
                          } catch (const json::DecodingError&) {
                              // A version that does not decode tells nothing.
                          }
                      });
    } catch (const db::DatabaseError& error) {
        // A damaged history tells what it read before the damage.
        if (!platform::isDamagedDatabase(error)) throw;
    }
    giveBackedUpRecords(root_, lost);
    for (const auto& found : lost.find(assetsURL_)) writeAttachment(found.record, db, false);
}

void NoteRepository::recordUndecodableAttachmentsAgain() {
    try {
        const bool undecodable = database_->read([](Connection& db) {
            bool found = false;
            db.forEachRow("SELECT payload FROM attachments", {}, [&](const db::Row& row) {
                if (found) return;
                try {
                    (void)decodePayload<Attachment>(row);
                } catch (const json::DecodingError&) {
                    found = true;
                }
            });
            return found;
        });
        if (undecodable) database_->write([this](Connection& db) { recordLostAttachmentsAgain(db); });
    } catch (const db::DatabaseError&) {
        // A file that takes no changes, or damage a check meets: the records stay as they are.
    }
}

}  // namespace yelk
