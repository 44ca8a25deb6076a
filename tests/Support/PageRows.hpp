#pragma once
// The rows of the library's records tables read straight from the bytes of
// its database file, by a reader of the tests' own: neither SQLite nor the
// engine's damaged-file reader reads them, so what they get wrong it does
// not share. Each table's rows are taken by its own tree where the tree
// still reaches them (a row on a leaf another table's pointer reaches
// astray goes to the table it decodes as), else, on the pages the tests say
// may hold rows, by records that decode only as that table's: never a row
// with no key, never a row of another shape that happens to fit. A row is
// known by what it holds of itself (the id its payload names, the digest of
// a kept history file's bytes), never by a key column a changed bit may
// have left astray from it.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Platform/Types.hpp"

namespace yelk::testing::pagerows {

/// One row as its page holds it.
struct Row {
    /// The record's bytes, its overflow pages' part included.
    std::string record;
    /// The note it belongs to (versions, attachment records, links).
    std::optional<std::string> note;
    /// Where its record begins in the file, and how many of its bytes lie there.
    std::uint64_t at = 0;
    std::uint32_t local = 0;
    /// Its leaf and overflow pages.
    std::set<std::uint32_t> pages;
};
/// A table's rows by the key they hold of themselves (a link's: its source
/// and target, a line apart; a row's key column where it holds nothing of
/// itself beside it).
using Rows = std::map<std::string, Row>;

/// The records tables every row of which is the user's: notes, versions,
/// attachment records, tag settings, kept history files, the sync queue,
/// links, metadata, retired attachment files and the schema's migrations.
const std::vector<std::string>& recordsTables();
/// The condition of a query that finds a table's row by its key, whose
/// parts keyParts() gives in the order of its parameters.
std::string keyCondition(const std::string& table);
std::vector<std::string> keyParts(const std::string& key);

/// One column of a record: its SQLite serial type and its bytes.
struct Column {
    std::uint64_t type = 0;
    std::string bytes;
    /// Where its bytes begin in the record.
    std::size_t offset = 0;
    bool isText() const { return type >= 13 && type % 2 == 1; }
    bool isBlob() const { return type >= 12 && type % 2 == 0; }
};
/// The columns of a record; nothing when it does not decode whole.
std::optional<std::vector<Column>> columnsOf(const std::string& record);

/// Whether `found` is the row `was` of `table` still: the same record, or,
/// in a table whose rows hold something of themselves beside their key,
/// the same but for a key of the same length (a bit a disk changed in it).
bool sameRow(const std::string& table, const Row& found, const Row& was);

/// A database file as the pages the disk gives: `unreadable` ones do not
/// read. The page size and reserved bytes are given (the header may lie).
struct File {
    const Data& bytes;
    std::uint32_t pageSize;
    std::uint32_t reserved = 0;
    std::set<std::uint32_t> unreadable;
};

/// The root page of each table and index of an undamaged `file`, from its schema.
std::map<std::string, std::uint32_t> rootsOf(const File& file);
/// The pages each b-tree of `roots` reaches in `file`, overflow pages included.
std::set<std::uint32_t> treePagesOf(const File& file, const std::map<std::string, std::uint32_t>& roots);
/// The notes `file` holds cut short (a record whose overflow chain breaks),
/// by id, each as the beginning of its record the pages still hold; its
/// notes' tree rooted at `roots`.
std::map<std::string, std::string> notesCutShortOf(const File& file, const std::map<std::string, std::uint32_t>& roots);
/// The rows of each records table `file` holds whole, its tables' trees
/// rooted at `roots`; records that no table's tree reaches are read on the
/// pages `orphanPages` only (as a table's by their shape alone).
std::map<std::string, Rows> rowsOf(const File& file, const std::map<std::string, std::uint32_t>& roots,
                                   const std::set<std::uint32_t>& orphanPages);

}  // namespace yelk::testing::pagerows
