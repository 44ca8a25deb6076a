#include "YelkCore/Store/RecordTables.hpp"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <variant>

#include "YelkCore/Store/NoteHistory.hpp"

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

}  // namespace

const std::vector<std::string>& RecordTables::names() {
    static const std::vector<std::string> tables{"notes",   "noteHistory", "attachments", "tagPreferences", "historyAssets",
                                                 "pending", "links",       "metadata",    "retiredAssets"};
    return tables;
}

bool RecordTables::decodes(const std::string& table, const std::vector<db::Value>& row) {
    try {
        if (table == "notes") return idOf(row, 0).has_value();
        if (table == "noteHistory") {
            return idOf(row, 0) && idOf(row, 1) && NoteVersion::fromPayload(payloadOf(row, 3)).id == *idOf(row, 0);
        }
        if (table == "attachments") {
            const auto attachment = Attachment::fromPayload(payloadOf(row, 2));
            return idOf(row, 0) == attachment.id && idOf(row, 1) == attachment.noteID;
        }
        if (table == "tagPreferences") return idOf(row, 0) == TagPreference::fromPayload(payloadOf(row, 1)).id;
        if (table == "historyAssets") return isContentID(row, 0);
        if (table == "links") return idOf(row, 0) == NoteLink::fromPayload(payloadOf(row, 3)).id;
        if (table == "pending") {
            const auto* name = textOf(row, 0);
            const auto* kind = textOf(row, 1);
            return name && kind && !kind->empty() && name->find('-') != std::string::npos;
        }
        // The metadata's keys are words of the store's own, never a record's id.
        if (table == "metadata") return textOf(row, 0) && !idOf(row, 0) && !isContentID(row, 0);
        if (table == "retiredAssets") return textOf(row, 0) != nullptr;
    } catch (const std::exception&) {
        // A payload that does not decode as the table's record.
    }
    return false;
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
