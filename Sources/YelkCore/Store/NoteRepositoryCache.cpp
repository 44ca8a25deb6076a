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

namespace {

using ListRow = NoteCache::ListRow;

/// Whether `a` comes before `b` in list order, as the list index orders them.
bool inListOrder(const ListRow& a, const ListRow& b) {
    if (a.pinned != b.pinned) return a.pinned > b.pinned;
    if (a.modified != b.modified) return a.modified > b.modified;
    return a.id < b.id;
}

bool inStorageOrder(const ListRow& a, const ListRow& b) { return a.rowid < b.rowid; }

/// `rowids` as a JSON array, for json_each.
std::string jsonArray(const std::vector<std::int64_t>& rowids) {
    std::string out = "[";
    for (const auto rowid : rowids) {
        if (out.size() > 1) out += ',';
        out += std::to_string(rowid);
    }
    return out + ']';
}

}  // namespace

std::vector<NoteRepository::SharedNote> NoteRepository::cachedNotes(Connection& db,
                                                                    const ListStatement& statement) const {
    // Read first, the version begins the read transaction, so it describes
    // every row read after it: no other connection's commit is seen in between.
    noteCache_->synchronize(db.row("PRAGMA data_version")->integer("data_version"));

    const bool listOrder = statement.order == ListStatement::Order::list;
    const auto before = listOrder ? &inListOrder : &inStorageOrder;
    // Columns by position: rowid; for the list order also pinned, modified and id.
    const std::string select =
        listOrder ? "SELECT n.rowid, n.pinned, n.modified, n.id FROM notes n" : "SELECT n.rowid FROM notes n";
    const auto read = [&](const std::string& where, const std::vector<db::Value>& arguments) {
        std::vector<ListRow> rows;
        db.forEachRowInPlace(select + where, arguments, [&](const db::ColumnReader& row) {
            ListRow& out = rows.emplace_back();
            out.rowid = row.integer(0);
            if (!listOrder) return;
            out.pinned = row.integer(1);
            out.modified = row.real(2);
            out.id = row.text(3);
        });
        return rows;
    };
    const std::string where = statement.condition.empty() ? "" : " WHERE (" + statement.condition + ")";
    const bool kept = statement.rowsOnly && !statement.limit && statement.arguments.empty();
    const std::string key = select + where;

    std::vector<ListRow> rows;
    if (auto earlier = kept ? noteCache_->takeList(key) : std::nullopt) {
        // Only rows written since can have changed, joined or left.
        rows = std::move(earlier->rows);
        const auto& written = earlier->written;
        if (!written.empty()) {
            std::erase_if(rows, [&](const ListRow& row) {
                return std::binary_search(written.begin(), written.end(), row.rowid);
            });
            auto fresh = read((where.empty() ? " WHERE " : where + " AND ") +
                                  "n.rowid IN (SELECT value FROM json_each(?))",
                              args(jsonArray(written)));
            std::sort(fresh.begin(), fresh.end(), before);
            if (fresh.size() <= 64) {
                // A few rows go in where they belong, in the rows' own storage:
                // a new copy of a long list costs more than moving part of it.
                for (auto& row : fresh) {
                    rows.insert(std::upper_bound(rows.begin(), rows.end(), row, before), std::move(row));
                }
            } else {
                std::vector<ListRow> merged;
                merged.reserve(rows.size() + fresh.size());
                std::merge(std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()),
                           std::make_move_iterator(fresh.begin()), std::make_move_iterator(fresh.end()),
                           std::back_inserter(merged), before);
                rows = std::move(merged);
            }
        }
    } else if (listOrder && statement.rowsOnly) {
        // The list index gives these rows in list order.
        rows = read(where + " ORDER BY n.pinned DESC, n.modified DESC, n.id" +
                        (statement.limit ? " LIMIT " + std::to_string(*statement.limit) : ""),
                    statement.arguments);
    } else {
        // Sorting here costs less than SQLite's sorter, which copies every row.
        rows = read(where, statement.arguments);
        std::sort(rows.begin(), rows.end(), before);
    }
    if (statement.limit && rows.size() > *statement.limit) rows.resize(*statement.limit);

    // The notes of rows not kept with their list come from the cache, or are decoded.
    std::vector<std::int64_t> wanted;
    std::vector<std::size_t> wantedAt;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].note) continue;
        wanted.push_back(rows[i].rowid);
        wantedAt.push_back(i);
    }
    std::vector<SharedNote> found;
    noteCache_->findAll(wanted, found);
    std::unordered_map<std::int64_t, std::size_t> missing;
    std::vector<std::int64_t> missingRows;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        if (found[i]) {
            rows[wantedAt[i]].note = std::move(found[i]);
        } else if (missing.emplace(wanted[i], wantedAt[i]).second) {
            missingRows.push_back(wanted[i]);
        }
    }
    if (!missing.empty()) {
        // Decoded where the rows lie, without a copy of their payloads.
        db.forEachRowInPlace(
            "SELECT rowid, id, title, payload FROM notes WHERE rowid IN (SELECT value FROM json_each(?))",
            args(jsonArray(missingRows)), [&](const db::ColumnReader& row) {
                const auto rowid = row.integer(0);
                const auto slot = missing.find(rowid);
                if (slot == missing.end()) return;
                auto note = std::make_shared<const Note>(decodeNoteInPlace(row, 1, 2, 3));
                noteCache_->keep(rowid, note);
                rows[slot->second].note = std::move(note);
            });
    }

    std::vector<SharedNote> out;
    out.reserve(rows.size());
    for (const auto& row : rows) out.push_back(row.note);
    if (kept) noteCache_->keepList(key, std::move(rows));
    return out;
}

}  // namespace yelk
