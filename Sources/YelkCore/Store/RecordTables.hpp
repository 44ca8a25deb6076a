#pragma once
// The tables that hold the user's records (the notes, their versions and
// attachment records, tag settings, history files, the sync queue, the
// links, the metadata, the retired files), each with what its rows look
// like: what gives each whole row of a damaged file's pages to its table,
// and what a mend or a check counts against what the library holds.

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
    /// The shape of each records table the schema of `db` holds, with its
    /// columns as that schema declares them.
    static std::vector<DamagedLibraryReader::TableShape> shapes(db::Connection& db);
};

}  // namespace yelk
