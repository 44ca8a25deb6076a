// The store's cache of decoded notes: lists read row ids from an index and
// decode only the notes whose rows changed since they were last decoded.

#include <algorithm>

#include "YelkCore/Store/NoteCache.hpp"
#include "YelkCore/Store/NoteRepository.hpp"

namespace yelk {

using db::args;
using db::Connection;

void NoteRepository::watchNoteRows() {
    NoteCache* cache = noteCache_.get();
    database_->watchChanges(
        [cache](std::string_view table, std::int64_t rowid) {
            if (table == "notes") cache->forget(rowid);
        },
        // A rolled-back write may have left notes decoded from rows it wrote.
        [cache] { cache->clear(); });
}

void NoteRepository::forgetDecodedNotes() const { noteCache_->clear(); }

std::vector<NoteRepository::SharedNote> NoteRepository::cachedNotes(Connection& db, const std::string& sql,
                                                                    const std::vector<db::Value>& arguments,
                                                                    RowOrder order) const {
    // Columns by position: rowid, id, and for the list order pinned and modified.
    struct Slot {
        std::int64_t rowid;
        std::int64_t pinned;
        double modified;
        std::size_t index;
    };
    std::vector<Slot> slots;
    std::vector<std::string> rowIDs;
    db.forEachRowInPlace(sql, arguments, [&](const db::ColumnReader& row) {
        const bool listed = order == RowOrder::list;
        slots.push_back({row.integer(0), listed ? row.integer(2) : 0, listed ? row.real(3) : 0, rowIDs.size()});
        rowIDs.emplace_back(row.text(1));
    });
    // Sorting here costs less than SQLite's sorter, which copies every row.
    if (order == RowOrder::storage) {
        std::sort(slots.begin(), slots.end(), [](const Slot& a, const Slot& b) { return a.rowid < b.rowid; });
    } else if (order == RowOrder::list) {
        std::sort(slots.begin(), slots.end(), [&](const Slot& a, const Slot& b) {
            if (a.pinned != b.pinned) return a.pinned > b.pinned;
            if (a.modified != b.modified) return a.modified > b.modified;
            return rowIDs[a.index] < rowIDs[b.index];
        });
    }
    // Read once the list's rows are read, inside the same transaction: no
    // other connection can commit in between, so the version describes them.
    noteCache_->synchronize(db.row("PRAGMA data_version")->integer("data_version"));

    std::vector<std::int64_t> rowids;
    std::vector<std::string> ids;
    rowids.reserve(slots.size());
    ids.reserve(slots.size());
    for (const auto& slot : slots) {
        rowids.push_back(slot.rowid);
        ids.push_back(std::move(rowIDs[slot.index]));
    }
    std::vector<SharedNote> out;
    noteCache_->findAll(rowids, ids, out);
    std::unordered_map<std::int64_t, std::size_t> missing;
    std::string missingRows = "[";
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (out[i]) continue;
        if (missing.emplace(rowids[i], i).second) {
            if (missingRows.size() > 1) missingRows += ',';
            missingRows += std::to_string(rowids[i]);
        }
    }
    if (missing.empty()) return out;
    missingRows += ']';
    db.forEachRow("SELECT rowid AS rowid, id, title, payload FROM notes WHERE rowid IN (SELECT value FROM json_each(?))",
                  args(missingRows), [&](const db::Row& row) {
                      const auto rowid = row.integer("rowid");
                      const auto slot = missing.find(rowid);
                      if (slot == missing.end()) return;
                      auto note = std::make_shared<const Note>(decodePayload<Note>(row));
                      noteCache_->keep(rowid, row.text("id"), note);
                      out[slot->second] = std::move(note);
                  });
    return out;
}

}  // namespace yelk
