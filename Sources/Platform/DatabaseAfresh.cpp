/*
 * Copies the database into a new file with VACUUM INTO, then puts that file over the old one while
 * its connections are closed and no other process holds it. It refuses if the write-ahead log
 * still holds frames.
 */
#include "Platform/DatabaseAfresh.hpp"

#include <sqlite3.h>

#include "Platform/Database.hpp"
#include "Platform/DatabaseHeader.hpp"
#include "Platform/Files.hpp"

namespace yelk::db {

void writeAfresh(Database& database) {
    const std::filesystem::path path = database.path();
    const std::filesystem::path log = path.string() + "-wal";
    files::AtomicFileWriter fresh(path);
    database.reopen(
        [&] {
            whileAlone(path, [&] {
                // A log that still holds frames would be read as the new file's.
                const auto left = files::properties(log);
                if (left && left->size > 0) {
                    throw DatabaseError("Couldn't write \"" + path.filename().string() + "\" afresh: its log holds "
                                        "changes not yet in the file.",
                                        SQLITE_BUSY);
                }
                fresh.commit();
                files::removeItemsQuietly({log, path.string() + "-shm"});
            });
        },
        [&](Connection& db) {
            // TRUNCATE folds every frame of the log into the file and cuts the log to zero bytes,
            // which the size check before the commit expects to find.
            db.execute("PRAGMA wal_checkpoint(TRUNCATE)");
            db.execute("VACUUM INTO ?", args(fresh.temporaryPath().string()));
        });
}

}  // namespace yelk::db
