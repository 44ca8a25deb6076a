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
    // Columns by position: rowid; for the list order also id, pinned and modified.
    std::vector<std::int64_t> rowids;
    if (order == RowOrder::list) {
        struct Slot {
            std::int64_t rowid;
            std::int64_t pinned;
            double modified;
            std::string id;
        };
        std::vector<Slot> slots;
        db.forEachRowInPlace(sql, arguments, [&](const db::ColumnReader& row) {
            slots.push_back({row.integer(0), row.integer(2), row.real(3), std::string(row.text(1))});
        });
        // Sorting here costs less than SQLite's sorter, which copies every row.
        std::sort(slots.begin(), slots.end(), [&](const Slot& a, const Slot& b) {
            if (a.pinned != b.pinned) return a.pinned > b.pinned;
            if (a.modified != b.modified) return a.modified > b.modified;
            return a.id < b.id;
        });
        rowids.reserve(slots.size());
        for (const auto& slot : slots) rowids.push_back(slot.rowid);
    } else {
        db.forEachRowInPlace(sql, arguments, [&](const db::ColumnReader& row) { rowids.push_back(row.integer(0)); });
        if (order == RowOrder::storage) std::sort(rowids.begin(), rowids.end());
    }
    // Read once the list's rows are read, inside the same transaction: no
    // other connection can commit in between, so the version describes them.
    noteCache_->synchronize(db.row("PRAGMA data_version")->integer("data_version"));

    std::vector<SharedNote> out;
    noteCache_->findAll(rowids, out);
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
                      noteCache_->keep(rowid, note);
                      out[slot->second] = std::move(note);
                  });
    return out;
}

}  // namespace yelk
