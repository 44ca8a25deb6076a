#pragma once
// The tables that hold the user's records (the notes, their versions and
// attachment records, tag settings, history files, the sync queue, the
// links, the metadata, the retired files), each with what its rows look
// like: what gives each whole row of a damaged file's pages to its table,
// and what a mend or a check counts against what the library holds. What a
// row holds of itself (the id its payload names, a history file's digest
// of its bytes) outranks a key column that disagrees with it: such a key is
// damage, and the row goes back under its own key wherever it is read.

#include <cstddef>
#include <set>
#include <string>
#include <vector>

#include "Platform/Database.hpp"
#include "YelkCore/Store/DamagedLibraryReader.hpp"

namespace yelk {

class RecordTables {
public:
    RecordTables() = delete;

    /// The records tables, by name.
    static const std::vector<std::string>& names();
    /// Whether `row`, the columns of a row of the records table `table` in
    /// the order the schema declares them, decodes as one of its rows: its
    /// ids as the store writes them, its payload as the table's record.
    static bool decodes(const std::string& table, const std::vector<db::Value>& row);
    /// Puts `row`, the columns of a row of the records table `table` in the
    /// order the schema declares them, under what it holds of itself: its
    /// key (and the note it belongs to, where the table names one) as its
    /// payload gives them, a history file's key as the digest of its bytes.
    /// A row of a table whose rows hold nothing of themselves beside their
    /// key, or whose payload does not decode, stays as it is. Whether it
    /// changed the row.
    static bool putUnderOwnKey(const std::string& table, std::vector<db::Value>& row);
    /// Inside a write block of `db`: every row of the records tables whose
    /// indexes `indexes` (by name; other names are passed over) were built
    /// again goes back under its own key where its key disagrees with what
    /// it holds of itself (a changed bit leaves the key index astray from
    /// the row), keeping its row id; of two rows of one record, the one
    /// whose key agrees stays. A queue entry that names no record has its
    /// change queued again under the name of the record of its kind it
    /// stands for (the one whose name differs from it in a few characters
    /// and that has no entry of its own), at its revision. A note's other
    /// columns that disagree with what its payload gives (its title, time,
    /// pin, archive, trash, deletion and protection, which the lists' index
    /// holds) take the payload's values. How many rows went back or were set.
    static std::size_t putRowsUnderOwnKeys(db::Connection& db, const std::set<std::string>& indexes);
    /// The shape of each records table the schema of `db` holds, with its
    /// columns as that schema declares them.
    static std::vector<DamagedLibraryReader::TableShape> shapes(db::Connection& db);
};

}  // namespace yelk
