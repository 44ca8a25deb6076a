#pragma once
// A full disk as the library's database meets it: once filled, no write can
// make the database file grow, and SQLite refuses it with SQLITE_FULL as it
// does on a disk without free space, until the space is freed again.

#include "Platform/Database.hpp"
#include "Store/Probe.hpp"
#include "YelkCore/Store/NoteRepository.hpp"

namespace yelk::uitest {

/// From now on no write to `store` finds room: the file gives its free
/// pages back and may not grow (the limit cannot go below its size).
inline void fillDisk(NoteRepository& store) {
    NoteRepositoryProbe::database(store).outsideTransaction([](db::Connection& c) {
        c.execute("VACUUM");
        c.execute("PRAGMA max_page_count = 1");
    });
}

/// Gives `store` room to grow again.
inline void freeDisk(NoteRepository& store) {
    NoteRepositoryProbe::database(store).outsideTransaction(
        [](db::Connection& c) { c.execute("PRAGMA max_page_count = 1073741823"); });
}

}  // namespace yelk::uitest
