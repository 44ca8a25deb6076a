#pragma once
// Whether a library's database file is damaged, and where: SQLite's own check
// of the file's b-trees, each damaged page named by the table (or index) it
// belongs to, and what the damage costs. Damage in what the store builds
// again from the notes (the full-text index, links, the history references,
// every index) costs nothing once rebuilt, nor do format versions in the
// header that SQLite never writes once put right; damage in
// history, attachment or tag records loses those records that cannot be read
// but leaves the notes working; damage anywhere else (the notes, the
// metadata, the sync queue, the schema, the header) leaves no library to
// work with.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Platform/Database.hpp"
#include "Platform/StorageFailure.hpp"

namespace yelk {

class LibraryIntegrity {
public:
    LibraryIntegrity() = delete;

    /// What damage costs, from least to most.
    enum class Damage { none, derived, records, essential };

    /// What one mend of damaged records did, from the copy it kept to what
    /// it counted: the one record a repair keeps of it, and that what the
    /// check and the opening tell is taken from.
    struct Mend {
        /// The records tables written afresh from every row the file held.
        std::set<std::string> tables;
        /// By table: the rows of the damaged file the mend had in hand (the
        /// rows SQLite read and those the accounting of the kept copy's pages
        /// gives), by key.
        std::map<std::string, std::size_t> held;
        /// By table: those of them the library lacks, counted against the
        /// library once the tables are written, and again after the vacuum.
        std::map<std::string, std::size_t> lost;
        /// By table: the rows the damage itself took: keys its key index
        /// holds that no page holds a row of, and rows without a value the
        /// table requires; 1 for a tree SQLite could not read whole where
        /// no key index tells what it held.
        std::map<std::string, std::size_t> unreadable;
        /// Where the damaged file was kept whole first, and its pages (1 is
        /// the first) the disk couldn't read: zeros in the copy.
        std::filesystem::path keptCopy;
        std::vector<std::uint32_t> keptCopyUnreadable;
        /// Whether the library holds every row of the copy: it is then
        /// listed among the damaged libraries read back, never otherwise.
        bool readBack = false;

        /// The tables some of whose rows are not in the library, whether
        /// the mend or the damage lost them.
        std::set<std::string> losingRows() const;
        /// How many rows the mend itself lost, every table together.
        std::size_t lostByTheMend() const;
    };

    /// What one check found.
    struct Finding {
        /// The worst of the damaged objects' costs; none when the file is whole.
        Damage damage = Damage::none;
        /// The damaged schema objects by name, each with its cost: a table,
        /// or an index whose table is whole; the full-text table's own tables
        /// count as "search". An object of unknown place is named "".
        std::map<std::string, Damage> objects;
        /// Whether every table was checked, not only the essential ones.
        bool everyTable = true;
        /// Whether some of the damage is a page the disk couldn't read (after
        /// a repair: some of the damage it found before it, too).
        bool unreadable = false;
        /// Whether a page the disk couldn't read stays in the file after a
        /// repair, used by nothing: every vacuum, which writes each page of
        /// the file anew, fails on it. It holds nothing; nothing is lost.
        bool unreadableUnused = false;
        /// What a repair rebuilt before this check found the file as it is (see
        /// NoteRepository::checkIntegrity): the objects as `objects` names them.
        std::set<std::string> rebuilt;
        /// What a repair's mend of damaged records did and counted, as it
        /// did it: its tables only those the file now holds whole (the
        /// records tables mended in place; Mend::losingRows those of them
        /// some of whose rows the library lacks), with where it kept the
        /// damaged file whole first. Empty when nothing was mended.
        Mend mend;
        /// Why the check could not run whole or its repair could not finish,
        /// when the disk's state stopped it (a full disk, a read-only disk or
        /// file, a database another connection holds): never damage. What
        /// it left damaged stays in `objects`; a later check tries again.
        std::optional<platform::StorageFailure> stopped;

        bool damaged() const { return damage != Damage::none; }
        /// The damaged objects of cost `damage`, by name.
        std::set<std::string> named(Damage damage) const;
    };

    /// The largest file whose every table opening checks; a larger one has its
    /// essential tables checked only (0.07 s for those of a 115 MB library of
    /// 10,000 notes, whose whole file takes 0.17 s, from the disk cache), the
    /// rest found damaged when an operation meets it.
    static constexpr std::uintmax_t wholeCheckLimit = 64ull * 1024 * 1024;
    /// The largest file whose search index opening checks with the index's
    /// own check, which reads every indexed word (about 0.15 s for 16 MB of
    /// notes, ten times the file's quick check); a larger one has it checked
    /// when an operation meets damage.
    static constexpr std::uintmax_t searchCheckLimit = 16ull * 1024 * 1024;
    /// The tables without which there is no library, checked at every opening.
    static const std::vector<std::string>& essentialTables();

    /// Checks the database of `db` (db::Database::inspect) with SQLite's quick
    /// check: with `everyTable` the whole file, else the essential tables and
    /// the schema. Never throws for damage: a file SQLite cannot read at all
    /// is essential damage of unknown place, and so is any failure its own
    /// bytes cause (platform::isDamagedDatabase: a page number past the
    /// largest SQLite allows, and a page the disk couldn't read, too); any
    /// other failure (memory, a full disk) is thrown as it is. Damage in the
    /// free list, and pages nothing uses, are named freeList. Damage the quick
    /// check meets without placing it is placed by reading each table and
    /// index on its own. With `everyTable` and `searchIndex` the full-text
    /// index's own check runs too: a failure of it is damage of the search
    /// index. A header with a field astray from the one value the store
    /// writes (db::headerStrays) is named header, alone: the rest is read
    /// once it is put right.
    static Finding check(db::Connection& db, bool everyTable, bool searchIndex = true);
    /// The cost of losing the rows of the schema object `name` (a table, or an
    /// index of the table `table`); `db` tells an index from a table.
    static Damage costOf(db::Connection& db, const std::string& name);
    /// The name a Finding gives damage in the file's free list (the pages
    /// kept for later writes) and pages that nothing uses: derived, as a
    /// vacuum writes the file afresh without them and nothing is lost.
    static constexpr const char* freeList = "free list";
    /// The name a Finding gives a field of the file's header astray from the
    /// one value the store writes (db::headerStrays), which keeps SQLite from
    /// reading or writing the file: derived, as it is put right in place and
    /// nothing is lost.
    static constexpr const char* header = "file header";

    /// Writes zeros over each page of the file of `db` that the disk will not
    /// read and that no b-tree holds (a page of the free list, or one a mend
    /// left unused): it holds nothing of the library, and a disk puts a
    /// sector written anew where it reads, so the free list, each vacuum and
    /// the next check read it again. Outside any transaction, on the
    /// writing connection with no other block running: the log is folded
    /// first; nothing is written while a reader keeps the log from folding,
    /// nor when a b-tree cannot be walked to its end (which pages it holds
    /// is then unknown). How many pages it wrote.
    static std::size_t rewriteUnreadableUnusedPages(db::Connection& db);

    /// `name` as an SQL identifier, quoted.
    static std::string identifier(const std::string& name);

    /// One table, index or trigger of a schema, as the file's schema table holds it.
    struct SchemaObject {
        std::string type, name, table, sql;
    };
    /// The tables, indexes and triggers of the schema of `db`.
    static std::vector<SchemaObject> schemaOf(db::Connection& db);
    /// The derived objects of `model` (the schema of a new library) that the
    /// schema of `db` lacks, as a Finding names them: what a rebuild stopped
    /// before this one ran in one transaction left out.
    static std::set<std::string> missing(db::Connection& db, const std::vector<SchemaObject>& model);
    /// The derived indexes and triggers of `model` whose statement in the
    /// schema of `db` is another (a bit a disk changed in the schema's text
    /// that still parses), as a Finding names them: made again from `model`.
    static std::set<std::string> altered(db::Connection& db, const std::vector<SchemaObject>& model);
    /// Takes the objects `names` (as a Finding names them; a table with its
    /// indexes and triggers) out of the schema without reading or freeing
    /// their pages, inside a write block, and returns the SQL that creates
    /// them again, tables before indexes, triggers last:
    /// the schema's own, and the SQL of `model` for those of its objects that
    /// the schema lacks. Their pages stay unused until the file is vacuumed.
    /// The same write block creates them again, so that no stop leaves them out.
    static std::vector<std::string> unlink(db::Connection& db, const std::set<std::string>& names,
                                           const std::vector<SchemaObject>& model);
    /// Builds the index `name` that is part of its table (a primary key, a
    /// unique column) again from its table, inside a write block: it is given
    /// a new empty b-tree without reading or freeing its pages, which stay
    /// unused until the file is vacuumed, and filled from the table.
    static void rebuildKeyIndex(db::Connection& db, const std::string& name);
};

}  // namespace yelk
