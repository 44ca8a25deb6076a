// Attachment records a mend could not read, made again for the library's own
// files from what its notes and their versions tell.

#include "Platform/StorageFailure.hpp"
#include "YelkCore/Store/LostAttachmentRecords.hpp"
#include "YelkCore/Store/NoteRepository.hpp"

namespace yelk {

using db::Connection;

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
    for (const auto& found : lost.find(assetsURL_)) writeAttachment(found.record, db, false);
}

}  // namespace yelk
