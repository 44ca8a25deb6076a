#pragma once
// The note and attachment records still readable in a library database that
// SQLite no longer opens or reads whole: a damaged page, a header overwritten,
// a file cut short. The file is read page by page as the database file format
// lays it out, never written: every page that looks like a leaf of a table is
// read for its rows, whatever became of the pages above it, and the rows
// shaped as the store writes its notes and attachments are decoded strictly,
// as the store decodes them. A write-ahead log beside the file is read too,
// for what its committed frames hold.

#include <cstddef>
#include <filesystem>
#include <vector>

#include "Platform/Types.hpp"
#include "YelkCore/Store/Models.hpp"

namespace yelk {

class DamagedLibraryReader {
public:
    DamagedLibraryReader() = delete;

    /// One note found whole, with its stored record as it was read.
    struct FoundNote {
        Note note;
        Data payload;
    };
    /// What the file still holds.
    struct Found {
        /// Each note found whole once: of copies of one note (an older page
        /// kept beside a newer one in the log), the highest revision, then
        /// the newest change.
        std::vector<FoundNote> notes;
        /// Each attachment record found whole once (the one of the newest page).
        std::vector<Attachment> attachments;
        /// The notes the file still names that could not be read whole:
        /// those the index over the notes' ids, the rows of other tables
        /// (attachments, versions, links, full-text rows, the queue) or a
        /// damaged notes row name, without their row found whole.
        std::size_t unreadable = 0;
    };

    /// Reads the database file `database`, and its write-ahead log
    /// (`database` + "-wal") when there is one, without writing either.
    /// Throws FileError when the file cannot be opened or read.
    static Found read(const std::filesystem::path& database);
    /// The same for the bytes of a database file and of its log (empty when none).
    static Found read(ByteView database, ByteView log);

    /// The largest file read: far beyond any library the store writes.
    static constexpr std::uint64_t maximumFileBytes = std::uint64_t(1) << 40;
};

}  // namespace yelk
