// The store's cache of decoded notes: lists read row ids from an index and
// decode only the notes whose rows changed since they were last decoded.

#include <algorithm>
#include <set>

#include "YelkCore/Store/NoteCache.hpp"
#include "YelkCore/Store/NoteRepository.hpp"

namespace yelk {

using db::args;
using db::Connection;

void NoteRepository::watchNoteRows() {
    NoteCache* cache = noteCache_.get();
    database_->watchChanges(
        [cache, undecodable = undecodable_.get(), changes = snapshotChanges_.get()](std::string_view table,
                                                                                 std::int64_t rowid) {
            if (table == "notes") cache->forget(rowid);
            undecodable->forget(table, rowid);
            // A change of a row a snapshot holds; counted here rather than by
            // triggers, which would make every write keep a statement journal.
            // The store empties none of these tables with a DELETE without
            // WHERE, whose rows go unseen.
            static constexpr std::string_view held[] = {"notes",       "attachments", "tagPreferences",
                                                        "links",       "noteHistory", "historyAssets"};
            if (std::find(std::begin(held), std::end(held), table) != std::end(held)) ++*changes;
        },
        // A rolled-back write may have left notes decoded from rows it wrote.
        [cache] { cache->clear(); });
}

void NoteRepository::forgetDecodedNotes() const {
    noteCache_->clear();
    besideWritesCache_->clear();
    undecodable_->clear();
}

std::vector<UndecodableRecord> NoteRepository::undecodableRecords() const { return undecodable_->all(); }

std::optional<NoteRepository::StoredNoteRow> NoteRepository::storedNoteRow(const Uuid& id) const {
    return database_->read([&](Connection& db) -> std::optional<StoredNoteRow> {
        const auto row = db.row("SELECT id, title, payload, modified, pinned, archived, trashed, deleted, protected "
                                "FROM notes WHERE id = ?",
                                args(id.string()));
        if (!row) return std::nullopt;
        StoredNoteRow out{row->data("payload"), {}};
        out.columns.id = Uuid::parse(row->text("id"));
        out.columns.title = row->text("title");
        if (!row->isNull("modified")) out.columns.modified = row->real("modified");
        out.columns.isPinned = row->integer("pinned") != 0;
        out.columns.isArchived = row->integer("archived") != 0;
        out.columns.isTrashed = row->integer("trashed") != 0;
        out.columns.isDeleted = row->integer("deleted") != 0;
        out.columns.isProtected = row->integer("protected") != 0;
        return out;
    });
}

void NoteRepository::keepUndecodable(std::string_view table, const db::Row& row) const {
    undecodable_->keep(row.integer("rowid"), UndecodableRecord{std::string(table), row.has("id") ? row.text("id") : "",
                                                               row.has("title") ? row.text("title") : ""});
}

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
    // A read beside the writes keeps its own notes: its connection sees every
    // commit of the writing one as another connection's.
    NoteCache& cache = database_->readsBeside(db) ? *besideWritesCache_ : *noteCache_;
    // Read first, the version begins the read transaction, so it describes
    // every row read after it: no other connection's commit is seen in between.
    cache.synchronize(db.row("PRAGMA data_version")->integer("data_version"));

    const bool listOrder = statement.order == ListStatement::Order::list;
    const auto before = listOrder ? &inListOrder : &inStorageOrder;
    // Columns by position: rowid; for the list order also pinned, modified
    // and id; read with their notes, then id, title and payload.
    const std::string columns = listOrder ? "n.rowid, n.pinned, n.modified, n.id" : "n.rowid";
    const int noteColumns = listOrder ? 4 : 1;
    const std::string select = "SELECT " + columns + " FROM notes n";
    const auto readRow = [&](const db::ColumnReader& row, std::vector<ListRow>& rows) -> ListRow& {
        ListRow& out = rows.emplace_back();
        out.rowid = row.integer(0);
        if (!listOrder) return out;
        out.pinned = row.integer(1);
        out.modified = row.real(2);
        out.id = row.text(3);
        return out;
    };
    const auto read = [&](const std::string& where, const std::vector<db::Value>& arguments) {
        std::vector<ListRow> rows;
        db.forEachRowInPlace(select + where, arguments, [&](const db::ColumnReader& row) { readRow(row, rows); });
        return rows;
    };
    std::vector<std::pair<std::int64_t, SharedNote>> decoded;
    // The rows whose notes do not decode: left out of the list, and kept
    // among the undecodable records to be named.
    std::set<std::int64_t> undecodable;
    const auto decode = [&](const db::ColumnReader& row, std::int64_t rowid, int id) -> SharedNote {
        try {
            return std::make_shared<const Note>(Note::fromPayload(row.bytes(id + 2)));
        } catch (const json::DecodingError&) {
            undecodable.insert(rowid);
            undecodable_->keep(rowid, UndecodableRecord{"notes", std::string(row.text(id)), std::string(row.text(id + 1))});
            return nullptr;
        }
    };
    // The rows with their notes, decoded where they lie, in storage order:
    // the rowids of the rows selected come first (from indexes when they
    // cover what selects them), so that the rows are then read one after
    // another in the order their pages lie.
    const auto readWithNotes = [&](const std::string& rowids, const std::vector<db::Value>& arguments) {
        std::vector<ListRow> rows;
        db.forEachRowInPlace("SELECT " + columns + ", n.id, n.title, n.payload FROM notes n "
                             "WHERE n.rowid IN (" + rowids + ")",
                             arguments, [&](const db::ColumnReader& row) {
                                 ListRow& out = readRow(row, rows);
                                 out.note = decode(row, out.rowid, noteColumns);
                                 if (out.note) decoded.emplace_back(out.rowid, out.note);
                             });
        return rows;
    };
    std::string where = statement.condition.empty() ? "" : " WHERE (" + statement.condition + ")";
    // A list cut short leaves out the rows known not to decode before it is
    // cut, so that it still holds as many notes as it can.
    std::vector<db::Value> arguments = statement.arguments;
    if (statement.limit) {
        if (const auto known = undecodable_->rowids("notes"); !known.empty()) {
            where += (where.empty() ? " WHERE " : " AND ") + std::string("n.rowid NOT IN (SELECT value FROM json_each(?))");
            arguments.emplace_back(std::in_place_type<std::string>, jsonArray(known));
        }
    }
    const bool kept = statement.rowsOnly && !statement.limit && statement.arguments.empty();
    const std::string key = select + where;

    std::vector<ListRow> rows;
    if (auto earlier = kept ? cache.takeList(key) : std::nullopt) {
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
                    arguments);
    } else {
        // A search the cache holds no note for (the first after opening)
        // reads its notes with its rows: reading the rows first and their
        // payloads after would look every row up twice. A search with a
        // limit decodes only the notes it keeps, so it reads its rows alone.
        const bool withNotes = !statement.rowsOnly && !statement.limit && cache.empty();
        const std::string rowids = statement.rowids.empty() ? "SELECT n.rowid FROM notes n" + where : statement.rowids;
        rows = withNotes ? readWithNotes(rowids, statement.arguments) : read(where, arguments);
        // Sorting here costs less than SQLite's sorter, which copies every row.
        std::sort(rows.begin(), rows.end(), before);
    }
    if (statement.limit && rows.size() > *statement.limit) rows.resize(*statement.limit);

    // The notes of rows not kept with their list come from the cache, or are decoded.
    std::vector<std::int64_t> wanted;
    std::vector<std::size_t> wantedAt;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].note || undecodable.count(rows[i].rowid)) continue;
        wanted.push_back(rows[i].rowid);
        wantedAt.push_back(i);
    }
    std::vector<SharedNote> found;
    cache.findAll(wanted, found);
    // The rows whose notes are to be decoded, by rowid, with their place in `rows`.
    std::vector<std::pair<std::int64_t, std::size_t>> missing;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        if (found[i]) {
            rows[wantedAt[i]].note = std::move(found[i]);
        } else {
            missing.emplace_back(wanted[i], wantedAt[i]);
        }
    }
    std::sort(missing.begin(), missing.end());
    missing.erase(std::unique(missing.begin(), missing.end(),
                              [](const auto& a, const auto& b) { return a.first == b.first; }),
                  missing.end());
    if (!missing.empty()) {
        std::vector<std::int64_t> missingRows;
        missingRows.reserve(missing.size());
        for (const auto& [rowid, at] : missing) missingRows.push_back(rowid);
        // Decoded where the rows lie, without a copy of their payloads.
        db.forEachRowInPlace(
            "SELECT rowid, id, title, payload FROM notes WHERE rowid IN (SELECT value FROM json_each(?))",
            args(jsonArray(missingRows)), [&](const db::ColumnReader& row) {
                const auto rowid = row.integer(0);
                const auto slot = std::lower_bound(missing.begin(), missing.end(), std::pair(rowid, std::size_t{0}));
                if (slot == missing.end() || slot->first != rowid) return;
                auto note = decode(row, rowid, 1);
                if (!note) return;
                decoded.emplace_back(rowid, note);
                rows[slot->second].note = std::move(note);
            });
    }
    cache.keepAll(std::move(decoded));
    if (!undecodable.empty()) {
        // Read again, a list cut short leaves them out before it is cut.
        if (statement.limit) return cachedNotes(db, statement);
        std::erase_if(rows, [&](const ListRow& row) { return undecodable.count(row.rowid) > 0; });
    }

    std::vector<SharedNote> out;
    out.reserve(rows.size());
    for (const auto& row : rows) out.push_back(row.note);
    if (kept) cache.keepList(key, std::move(rows));
    return out;
}

}  // namespace yelk
