#include "YelkCore/Store/RecordTables.hpp"

#include <algorithm>
#include <cmath>
#include <cctype>
#include <string_view>
#include <variant>

#include "YelkCore/Store/LibraryIntegrity.hpp"
#include "YelkCore/Store/NoteHistory.hpp"
#include "YelkCore/Store/NoteRepository.hpp"

namespace yelk {

namespace {

const std::string* textOf(const std::vector<db::Value>& row, std::size_t index) {
    return index < row.size() ? std::get_if<std::string>(&row[index]) : nullptr;
}

/// The id column `index` holds as the store writes a record's id; none for anything else.
std::optional<Uuid> idOf(const std::vector<db::Value>& row, std::size_t index) {
    const auto* text = textOf(row, index);
    if (!text || text->size() != 36) return std::nullopt;
    return Uuid::parse(*text);
}

/// Whether column `index` names a history file: the digest of its bytes, in hex.
bool isContentID(const std::vector<db::Value>& row, std::size_t index) {
    const auto* text = textOf(row, index);
    return text && text->size() == 64 && std::all_of(text->begin(), text->end(), [](char c) {
               return std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f');
           });
}

/// The payload column `index` holds, as bytes.
ByteView payloadOf(const std::vector<db::Value>& row, std::size_t index) {
    if (index >= row.size()) return {};
    if (const auto* data = std::get_if<Data>(&row[index])) return ByteView(*data);
    if (const auto* text = std::get_if<std::string>(&row[index])) {
        return ByteView(reinterpret_cast<const std::uint8_t*>(text->data()), text->size());
    }
    return {};
}

/// Whether `key` may be `own` as damage left it: as long, with a few of
/// its characters changed (a bit a disk flipped changes one), where two
/// different ids differ in most of theirs.
bool nearby(const std::string& key, const std::string& own) {
    if (key.size() != own.size()) return false;
    std::size_t differing = 0;
    for (std::size_t i = 0; i < key.size(); ++i) differing += key[i] != own[i] ? 1 : 0;
    return differing <= 4;
}

/// What a row of `table` holds of itself, by column: its key (and the note
/// it belongs to, its link's ends) as its payload gives them, a history
/// file's key as the digest of its bytes. Empty for a table whose rows hold
/// nothing of themselves beside their key; throws when the payload does not
/// decode as the table's record.
std::vector<std::pair<std::size_t, std::string>> ownColumns(const std::string& table,
                                                            const std::vector<db::Value>& row) {
    if (table == "notes") return {{0, Note::fromPayload(payloadOf(row, 2)).id.string()}};
    if (table == "noteHistory") {
        const auto version = NoteVersion::fromPayload(payloadOf(row, 3));
        return {{0, version.id.string()}, {1, version.note.id.string()}};
    }
    if (table == "attachments") {
        const auto attachment = Attachment::fromPayload(payloadOf(row, 2));
        return {{0, attachment.id.string()}, {1, attachment.noteID.string()}};
    }
    if (table == "tagPreferences") return {{0, TagPreference::fromPayload(payloadOf(row, 1)).id.string()}};
    if (table == "links") {
        const auto link = NoteLink::fromPayload(payloadOf(row, 3));
        return {{0, link.id.string()}, {1, link.sourceID.string()}, {2, link.targetID.string()}};
    }
    if (table == "historyAssets" && row.size() > 1) {
        const auto bytes = payloadOf(row, 1);
        return {{0, NoteRepository::historyDigest(Data(bytes.begin(), bytes.end()))}};
    }
    return {};
}

/// The columns of a notes row (`columns` names them, `row` holds them)
/// that disagree with what its payload gives of them besides its key (its
/// title, modification time, pin, archive, trash, deletion and protection,
/// as the store writes them), each with its payload's value; nothing for a
/// payload that does not decode.
std::vector<std::pair<std::string, db::Value>> noteColumnsAstray(const std::vector<std::string>& columns,
                                                                  const std::vector<db::Value>& row) {
    const auto indexOf = [&](const char* name) {
        return static_cast<std::size_t>(std::find(columns.begin(), columns.end(), name) - columns.begin());
    };
    const auto at = [&](const char* name) -> const db::Value* {
        const std::size_t index = indexOf(name);
        return index < columns.size() && index < row.size() ? &row[index] : nullptr;
    };
    if (at("payload") == nullptr) return {};
    Note note;
    try {
        note = Note::fromPayload(payloadOf(row, indexOf("payload")));
    } catch (const std::exception&) {
        return {};
    }
    std::vector<std::pair<std::string, db::Value>> astray;
    if (const auto* column = at("title")) {
        const auto* title = std::get_if<std::string>(column);
        if (!title || *title != note.title) astray.emplace_back("title", note.title);
    }
    // The time as the record rounds it; a changed bit of the column moves it further.
    const double modified = note.modifiedAt.unixSeconds();
    if (const auto* column = at("modified")) {
        const auto* value = std::get_if<double>(column);
        if (!value || std::abs(*value - modified) > 0.001) astray.emplace_back("modified", modified);
    }
    const std::pair<const char*, bool> flags[] = {{"pinned", note.isPinned},   {"archived", note.isArchived},
                                                  {"trashed", note.isTrashed}, {"deleted", note.isDeleted},
                                                  {"protected", note.isProtected()}};
    for (const auto& [name, value] : flags) {
        const auto* column = at(name);
        if (column == nullptr) continue;
        const auto* stored = std::get_if<std::int64_t>(column);
        if (!stored || *stored != std::int64_t{value}) astray.emplace_back(name, std::int64_t{value});
    }
    return astray;
}

/// Whether each column of `row` that the row holds of itself agrees with
/// it, or is what damage left of it; false when none is held or the
/// payload does not decode.
bool holdsItself(const std::string& table, const std::vector<db::Value>& row) {
    const auto own = ownColumns(table, row);
    return !own.empty() && std::all_of(own.begin(), own.end(), [&](const auto& column) {
        const auto* text = textOf(row, column.first);
        return text && (*text == column.second || nearby(*text, column.second));
    });
}

}  // namespace

const std::vector<std::string>& RecordTables::names() {
    static const std::vector<std::string> tables{"notes",   "noteHistory", "attachments", "tagPreferences", "historyAssets",
                                                 "pending", "links",       "metadata",    "retiredAssets"};
    return tables;
}

bool RecordTables::decodes(const std::string& table, const std::vector<db::Value>& row) {
    try {
        // A key or reference a changed bit left astray from what the row
        // holds of itself is damage of that column, not of the row.
        if (table == "notes") return idOf(row, 0).has_value() || holdsItself(table, row);
        if (table == "noteHistory" || table == "attachments" || table == "tagPreferences" || table == "links") {
            return holdsItself(table, row);
        }
        if (table == "historyAssets") {
            return isContentID(row, 0) || (textOf(row, 0) && textOf(row, 0)->size() == 64 && holdsItself(table, row));
        }
        if (table == "pending") {
            const auto* name = textOf(row, 0);
            const auto* kind = textOf(row, 1);
            return name && kind && !kind->empty() && name->find('-') != std::string::npos;
        }
        // The metadata's keys are words of the store's own, never a record's
        // id, whole or as damage left it.
        if (table == "metadata") {
            return textOf(row, 0) && !idOf(row, 0) && !isContentID(row, 0) && !decodes("tagPreferences", row) &&
                   !decodes("historyAssets", row);
        }
        if (table == "retiredAssets") return textOf(row, 0) != nullptr;
    } catch (const std::exception&) {
        // A payload that does not decode as the table's record.
    }
    return false;
}

bool RecordTables::putUnderOwnKey(const std::string& table, std::vector<db::Value>& row) {
    std::vector<std::pair<std::size_t, std::string>> own;
    try {
        own = ownColumns(table, row);
    } catch (const std::exception&) {
        return false;  // a payload that does not decode says nothing of its key
    }
    bool changed = false;
    for (auto& [index, value] : own) {
        const auto* text = textOf(row, index);
        if (text && *text == value) continue;
        row[index] = std::move(value);
        changed = true;
    }
    return changed;
}

namespace {

/// The kind of record a queue entry of `kind` names: its table and the
/// beginning of its record names.
std::optional<std::pair<std::string, std::string>> queuedTable(const std::string& kind) {
    if (kind == "Note") return std::pair<std::string, std::string>{"notes", "note-"};
    if (kind == "Attachment") return std::pair<std::string, std::string>{"attachments", "attachment-"};
    if (kind == "TagPreference") return std::pair<std::string, std::string>{"tagPreferences", "tag-"};
    return std::nullopt;
}

/// The queue's entries that name no record, each moved to the record of its
/// kind it stands for: the only one without an entry whose name is as
/// long and differs from it in a few characters. How many moved.
std::size_t queueAgainUnderOwnNames(db::Connection& db) {
    struct Entry {
        std::string name, kind;
        std::int64_t revision;
    };
    std::vector<Entry> stray;
    db.forEachRow("SELECT recordName, kind, revision FROM pending", {}, [&](const db::Row& row) {
        const auto table = queuedTable(row.text("kind"));
        if (!table) return;
        const std::string name = row.text("recordName");
        const bool names = name.starts_with(table->second) &&
                           db.row("SELECT 1 FROM " + LibraryIntegrity::identifier(table->first) + " WHERE id = ?",
                                  db::args(name.substr(table->second.size())))
                               .has_value();
        if (!names) stray.push_back({name, row.text("kind"), row.integer("revision")});
    });
    std::size_t moved = 0;
    for (const auto& entry : stray) {
        const auto table = queuedTable(entry.kind);
        std::vector<std::string> candidates;
        db.forEachRow("SELECT ? || id AS name FROM " + LibraryIntegrity::identifier(table->first) +
                          " WHERE ? || id NOT IN (SELECT recordName FROM pending)",
                      db::args(table->second, table->second), [&](const db::Row& row) {
                          const std::string name = row.text("name");
                          if (nearby(entry.name, name)) candidates.push_back(name);
                      });
        // Several alike tell nothing of which it was: it stays as it is.
        if (candidates.size() != 1) continue;
        db.execute("DELETE FROM pending WHERE recordName = ?", db::args(entry.name));
        db.execute("INSERT INTO pending VALUES (?, ?, ?)", db::args(candidates.front(), entry.kind, entry.revision));
        ++moved;
    }
    return moved;
}

}  // namespace

std::size_t RecordTables::putRowsUnderOwnKeys(db::Connection& db, const std::set<std::string>& indexes) {
    std::set<std::string> tables;
    for (const auto& index : indexes) {
        const auto row = db.row("SELECT tbl_name FROM sqlite_master WHERE type = 'index' AND name = ?", db::args(index));
        if (!row) continue;
        const auto table = row->text("tbl_name");
        if (std::find(names().begin(), names().end(), table) != names().end()) tables.insert(table);
    }
    std::size_t moved = 0;
    for (const auto& table : tables) {
        if (table == "pending") continue;  // last: its entries name the records put right here
        std::vector<std::string> columns;
        db.forEachRow("SELECT name FROM pragma_table_info(?)", db::args(table),
                      [&](const db::Row& row) { columns.push_back(row.text("name")); });
        std::string list, marks = "?";
        for (const auto& column : columns) {
            list += (list.empty() ? "" : ", ") + LibraryIntegrity::identifier(column);
            marks += ", ?";
        }
        const std::string name = LibraryIntegrity::identifier(table);
        // Each row as it is, and as it holds itself; and a note's other
        // columns its payload gives (those an index of the notes holds).
        std::vector<std::pair<std::vector<db::Value>, std::vector<db::Value>>> astray;
        std::vector<std::pair<db::Value, std::vector<std::pair<std::string, db::Value>>>> columnsAstray;
        db.forEachRow("SELECT rowid AS yelk_rowid, " + list + " FROM " + name, {}, [&](const db::Row& row) {
            std::vector<db::Value> values{row["yelk_rowid"]};
            for (const auto& column : columns) values.push_back(row[column]);
            std::vector<db::Value> own(values.begin() + 1, values.end());
            if (table == "notes") {
                if (auto columnsOwn = noteColumnsAstray(columns, own); !columnsOwn.empty()) {
                    columnsAstray.emplace_back(values.front(), std::move(columnsOwn));
                }
            }
            if (!putUnderOwnKey(table, own)) return;
            own.insert(own.begin(), values.front());
            astray.emplace_back(std::move(values), std::move(own));
        });
        const std::string insert = "INSERT OR IGNORE INTO " + name + " (rowid, " + list + ") VALUES (" + marks + ")";
        for (const auto& [was, own] : astray) {
            // Deleted and written again, so that what is kept beside the
            // row (the history's references) follows it.
            db.execute("DELETE FROM " + name + " WHERE rowid = ?", std::vector<db::Value>{was.front()});
            try {
                db.execute(insert, own);
                moved += static_cast<std::size_t>(db.row("SELECT changes() AS n")->integer("n"));
            } catch (const db::DatabaseError& error) {
                // Its own note is not in the library: it stays as it was.
                constexpr int constraint = 19;
                if ((error.code() & 0xff) != constraint) throw;
                db.execute(insert, was);
            }
        }
        // Set in place, under the row's id as it stands now.
        for (const auto& [rowid, set] : columnsAstray) {
            std::string assignments;
            std::vector<db::Value> values;
            for (const auto& [column, value] : set) {
                assignments += (assignments.empty() ? "" : ", ") + LibraryIntegrity::identifier(column) + " = ?";
                values.push_back(value);
            }
            values.push_back(rowid);
            db.execute("UPDATE " + name + " SET " + assignments + " WHERE rowid = ?", values);
            moved += static_cast<std::size_t>(db.row("SELECT changes() AS n")->integer("n"));
        }
    }
    if (tables.count("pending")) moved += queueAgainUnderOwnNames(db);
    return moved;
}

std::vector<DamagedLibraryReader::TableShape> RecordTables::shapes(db::Connection& db) {
    std::vector<DamagedLibraryReader::TableShape> out;
    for (const auto& table : names()) {
        DamagedLibraryReader::TableShape shape;
        shape.name = table;
        db.forEachRow("SELECT name, type, \"notnull\", pk FROM pragma_table_info(?)", db::args(table),
                      [&](const db::Row& row) {
                          if (row.integer("pk") == 1) shape.key = shape.types.size();
                          shape.types.push_back(row.text("type"));
                          shape.required.push_back(row.integer("notnull") != 0 || row.integer("pk") != 0);
                      });
        if (shape.types.empty()) continue;
        shape.decodes = [table](const std::vector<db::Value>& row) { return decodes(table, row); };
        out.push_back(std::move(shape));
    }
    return out;
}

}  // namespace yelk
