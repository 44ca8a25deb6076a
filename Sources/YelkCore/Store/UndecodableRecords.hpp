#pragma once
// The stored records that do not decode (a byte of their text damaged where
// the database sees nothing wrong): every list leaves them out, and they are
// kept here by their rows, so the user can be told which they are.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace yelk {

/// A stored record that does not decode, named by what its row still tells.
/// Its contents are never part of it.
struct UndecodableRecord {
    /// The table of its row: "notes", "attachments", "tagPreferences", "links" or "noteHistory".
    std::string table;
    /// The row's "id" as stored.
    std::string id;
    /// A note's title as its row keeps it beside the record; empty for other
    /// records and for a note whose title is empty.
    std::string title;
    /// For a note whose text could still be read: the title of the note of
    /// its own it came back as (NoteCopy::recoverUndecodable); empty otherwise.
    std::string recoveredAs{};

    friend bool operator==(const UndecodableRecord&, const UndecodableRecord&) = default;
};

/// The undecodable records met by the reads of one store, by table and rowid.
/// An entry goes when its row is written. Safe to use from several threads.
class UndecodableRecords {
public:
    /// Keeps `record`, read from the row `rowid` of its table.
    void keep(std::int64_t rowid, UndecodableRecord record);
    /// Forgets the record of row `rowid` of `table`, which is being written.
    void forget(std::string_view table, std::int64_t rowid);
    /// Forgets every record (the file was replaced or may number rows anew).
    void clear();
    /// Every record kept, by table and row.
    std::vector<UndecodableRecord> all() const;
    /// The rows of `table` whose records are kept, in order.
    std::vector<std::int64_t> rowids(std::string_view table) const;

private:
    mutable std::mutex lock_;
    std::map<std::pair<std::string, std::int64_t>, UndecodableRecord, std::less<>> records_;
};

}  // namespace yelk
