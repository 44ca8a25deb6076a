#pragma once
// The note and attachment records still readable in a library database that
// SQLite no longer opens or reads whole: a damaged page, a header overwritten,
// a file cut short. The file is read page by page as the database file format
// lays it out, never written: every page that looks like a leaf of a table is
// read for its rows, whatever became of the pages above it, and the rows
// shaped as the store writes its notes and attachments are decoded strictly,
// as the store decodes them; a notes record that does not decode, or that
// is cut short (its chain of overflow pages broken), gives the note its text
// still holds, told apart as recovered. A write-ahead log
// beside the file is read too, for what its committed frames hold.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Platform/Database.hpp"
#include "Platform/Types.hpp"
#include "YelkCore/Store/Models.hpp"

namespace yelk {

class DamagedLibraryReader {
public:
    DamagedLibraryReader() = delete;

    /// Where the bytes of a file come from.
    class Source {
    public:
        virtual ~Source() = default;
        virtual std::uint64_t size() const = 0;
        /// Up to `count` bytes at `offset`; fewer only at the end. Throws when
        /// the bytes cannot be read (a sector the disk cannot read, say).
        virtual std::size_t read(std::uint64_t offset, std::uint8_t* into, std::size_t count) const = 0;
        /// Where the first byte at or after `offset` that may hold data is:
        /// a hole of a sparse file holds none. size() when there is none.
        virtual std::uint64_t dataFrom(std::uint64_t offset) const { return offset; }
        /// Where the data that `offset` lies in ends: at the next hole, or at size().
        virtual std::uint64_t holeFrom(std::uint64_t offset) const {
            (void)offset;
            return size();
        }
    };

    /// Thrown when `stopped` said to stop: nothing of the reading is kept.
    class Stopped : public std::runtime_error {
    public:
        Stopped() : std::runtime_error("The reading of the damaged library was stopped.") {}
    };
    /// Asked now and then while reading: true stops it (Stopped is thrown).
    using StopRequest = std::function<bool()>;

    /// One note found whole, with what its stored record gives a copy of
    /// it; or the note whose text came back from a notes record that does
    /// not decode or is cut short (NoteCopy::recovered: a note of its own,
    /// told apart by its title), when no version of the note is found whole.
    struct FoundNote {
        Note note;
        /// The id a copy of it takes: made from its stored record's bytes
        /// (NoteCopy::idFrom of copyDomain and the record), so that the
        /// same record always names the same copy; nil where the reading
        /// was told no copy of it is wanted (readAndAccount).
        Uuid copyID;
        /// The size of its stored record.
        std::size_t recordBytes = 0;
        /// For a recovered note: the note whose record did not decode.
        std::optional<Uuid> recoveredFrom{};
    };
    /// Where a notes row put its note in the lists (its latest change, its
    /// pin, archive and trash), as the index the lists are read through
    /// still gives it.
    struct ListPlace {
        Date modifiedAt;
        bool isPinned = false;
        bool isArchived = false;
        bool isTrashed = false;
    };
    /// What the id of a copy of a note found is made from, before its record:
    /// names a copy apart from the conflict copy or kept draft the same
    /// record would make.
    static constexpr std::string_view copyDomain = "damaged library\n";
    /// A note the file still names that could not be read whole.
    struct UnreadableNote {
        /// Its id; none when the damage took that too.
        std::optional<Uuid> id;
        /// Its title, where the file still holds it (its row, its search
        /// entry), without control characters; empty when none was found.
        std::string title;
        /// Its place in the lists, where the file still holds it.
        std::optional<ListPlace> place{};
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
        /// damaged notes row name, without their row found whole; as the
        /// lists show them (the latest change first), those of no known
        /// place last.
        std::vector<UnreadableNote> unreadable;
    };

    /// Reads the database file `database`, and its write-ahead log
    /// (`database` + "-wal") when there is one, without writing either. A
    /// page that will not read counts as a damaged page; the holes of a
    /// sparse file are passed over. Throws FileError when the file cannot be
    /// opened, and Stopped when `stopped` says so.
    static Found read(const std::filesystem::path& database, const StopRequest& stopped = {});
    /// The same for the bytes of a database file and of its log (empty when none).
    static Found read(ByteView database, ByteView log);
    /// The same for a database file and its log (none when there is none)
    /// read from `database` and `log`.
    static Found read(const Source& database, const Source* log, const StopRequest& stopped = {});

    /// What a records table's rows look like, for giving each whole row of
    /// the file's table leaves to its table.
    struct TableShape {
        std::string name;
        /// Each column's declared type, as the schema gives it ("TEXT",
        /// "BLOB", "REAL", "INTEGER"): a row has as many columns, of kinds
        /// they keep.
        std::vector<std::string> types;
        /// Which columns never hold NULL (NOT NULL, or the primary key).
        std::vector<bool> required;
        /// The primary key's column.
        std::size_t key = 0;
        /// Whether a row of those columns decodes as a row of this table
        /// (its ids, its payload as the table's record); a row on a page no
        /// tree reaches is this table's only when it decodes as no other's.
        std::function<bool(const std::vector<db::Value>& row)> decodes;
        /// Whether its rows are wanted in Accounting::rows; a table whose
        /// rows are not still gives the others theirs (its keys, and the
        /// rows it lost, are counted all the same).
        bool wanted = true;

        /// Whether `row` holds a value in each column the table requires one in.
        bool complete(const std::vector<db::Value>& row) const {
            for (std::size_t index = 0; index < row.size() && index < required.size(); ++index) {
                if (required[index] && std::holds_alternative<std::nullptr_t>(row[index])) return false;
            }
            return true;
        }
    };
    /// Every whole row of the file's table leaves, each given to its table:
    /// by the table's own tree, where the page lies in the range of keys
    /// its parent gives it and its rows decode as the table's; else, on a
    /// page no tree reaches where it belongs and the free list does not hold,
    /// by a row that decodes as one table's alone.
    struct Accounting {
        /// By table: its own tree's rows first, in the order of their row
        /// ids, then those given by their record.
        std::map<std::string, std::vector<std::vector<db::Value>>> rows;
        /// The rows given by their record alone that their table's own tree
        /// lacks (no row of its tree has their key): rows the table lost.
        std::map<std::string, std::size_t> lost;
        /// The trees (tables and indexes, by the schema's names) that reach a
        /// page where it does not belong: a page of another tree or of
        /// another kind, or one whose keys lie outside the range its parent
        /// gives it (a child pointer gone astray).
        std::set<std::string> astray;
        /// The pages those trees reach where they do not belong.
        std::set<std::uint32_t> strayPages;
        /// By table, the row ids of the cells on the pages its tree reaches
        /// where they do not belong: no rows of that table.
        std::map<std::string, std::set<std::int64_t>> foreign;
    };
    /// The accounting of the database file `database` and its log (none
    /// when there is none) for the records tables `tables`; the other
    /// trees the schema names take their own pages.
    /// A tree that reaches a page of `shared` (pages another tree names too)
    /// that is no b-tree page went astray there.
    static Accounting account(const Source& database, const Source* log, const std::vector<TableShape>& tables,
                              const std::set<std::uint32_t>& shared = {});
    /// The same for the database file of the connection `db`, read through
    /// SQLite's file layer (the file is never opened beside the connection),
    /// and its log.
    static Accounting account(db::Connection& db, const std::vector<TableShape>& tables,
                              const std::set<std::uint32_t>& shared = {});
    /// The same for the database file `database` (a copy kept aside, never
    /// the open library's file) and its log. Throws FileError when the file
    /// cannot be opened.
    static Accounting account(const std::filesystem::path& database, const std::vector<TableShape>& tables);

    /// read() and account() of the database file `database` (a copy kept
    /// aside) and its log, for the records tables `tables`, in one reading
    /// of each page of the file (the log's newest pages read apart). Throws
    /// FileError when the file cannot be opened, and Stopped when `stopped`
    /// says so.
    struct FoundAndAccounted {
        Found found;
        Accounting accounting;
    };
    /// `copied` names the notes whose copy id (FoundNote::copyID) is wanted,
    /// those the reading library holds already; every other note's is left
    /// nil, sparing a digest of each record. Without it, every note's is made.
    static FoundAndAccounted readAndAccount(const std::filesystem::path& database,
                                            const std::vector<TableShape>& tables, const StopRequest& stopped = {},
                                            const std::function<bool(const Uuid&)>& copied = {});

    /// The largest file read: far beyond any library the store writes.
    static constexpr std::uint64_t maximumFileBytes = std::uint64_t(1) << 40;
};

}  // namespace yelk
