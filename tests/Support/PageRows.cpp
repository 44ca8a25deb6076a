#include "Support/PageRows.hpp"

#include <algorithm>
#include <cctype>
#include <functional>

#include "Platform/Crypto.hpp"
#include "Platform/Json.hpp"

namespace yelk::testing::pagerows {

namespace {

/// What a column must hold for a record to decode as a table's row.
enum class Kind {
    uuid,     // text: an id as the library writes it
    idKey,    // text as long as an id: a row's key, which a changed bit may have left astray from its id
    hexKey,   // text as long as a digest: a kept history file's key, as a changed bit may have left it
    name,     // text that is no id (a metadata key)
    hex64,    // text: a digest (a kept history file's id)
    text,     // any text
    json,     // text or blob holding a JSON object
    data,     // text or blob
    integer,  // an integer
    number,   // an integer or a real
};

struct Shape {
    const char* table;
    std::vector<Kind> columns;
    /// The column of the note the row belongs to, if any.
    int note = -1;
    /// Whether a row holds something of itself beside its key (an id in
    /// its payload, the bytes its digest names, what it queues): a key
    /// astray from it leaves the row the row it was.
    bool holdsItself = false;
};

const std::vector<Shape>& shapes() {
    using enum Kind;
    static const std::vector<Shape> all{
        {"notes", {idKey, text, data, number, integer, integer, integer, integer, integer}, -1, true},
        {"noteHistory", {idKey, uuid, number, json}, 1, true},
        {"attachments", {idKey, uuid, json}, 1, true},
        {"tagPreferences", {idKey, json}, -1, true},
        {"historyAssets", {hexKey, data}, -1, true},
        // An entry says what it queues by its kind and revision.
        {"pending", {text, text, integer}, -1, true},
        {"links", {idKey, uuid, uuid, json}, 1, true},
        {"metadata", {name, data}},
        {"retiredAssets", {text}},
        {"migrations", {text}},
    };
    return all;
}

bool isUuid(const std::string& text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash != (text[i] == '-') || (!dash && !std::isxdigit(static_cast<unsigned char>(text[i])))) return false;
    }
    return true;
}

bool isHex64(const std::string& text) {
    return text.size() == 64 &&
           std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

bool fits(Kind kind, const Column& column) {
    const bool integer = (column.type >= 1 && column.type <= 6) || column.type == 8 || column.type == 9;
    switch (kind) {
        case Kind::uuid: return column.isText() && isUuid(column.bytes);
        case Kind::idKey: return column.isText() && column.bytes.size() == 36;
        case Kind::hexKey: return column.isText() && column.bytes.size() == 64;
        case Kind::name:
            return column.isText() && !column.bytes.empty() && !isUuid(column.bytes) && !isHex64(column.bytes);
        case Kind::hex64: return column.isText() && isHex64(column.bytes);
        case Kind::text: return column.isText() && !column.bytes.empty();
        case Kind::json: return (column.isText() || column.isBlob()) && column.bytes.starts_with('{');
        case Kind::data: return column.isText() || column.isBlob();
        case Kind::integer: return integer;
        case Kind::number: return integer || column.type == 7;
    }
    return false;
}

bool fits(const Shape& shape, const std::vector<Column>& columns) {
    if (columns.size() != shape.columns.size()) return false;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (!fits(shape.columns[i], columns[i])) return false;
    }
    return true;
}

/// The key a row holds of itself: the id its payload names, the digest of
/// a history file's bytes; its key column for a row that holds nothing of
/// itself beside it (or whose payload no longer reads). A link's: its source
/// and target, a line apart.
std::string keyOf(const Shape& shape, const std::vector<Column>& columns) {
    const std::string table = shape.table;
    if (table == "links") return columns[1].bytes + "\n" + columns[2].bytes;
    if (table == "historyAssets") {
        return crypto::hexString(crypto::sha256(Data(columns[1].bytes.begin(), columns[1].bytes.end())));
    }
    const std::size_t payload = table == "notes" ? 2 : columns.size() - 1;
    if (shape.holdsItself && table != "pending") {
        try {
            const auto object = json::parse(std::string_view(columns[payload].bytes));
            if (object.is_object() && object.contains("id") && object["id"].is_string()) {
                return object["id"].get<std::string>();
            }
        } catch (const std::exception&) {
            // A payload that does not read says nothing of the row's key.
        }
    }
    return columns[0].bytes;
}

const Shape* shapeNamed(const std::string& table) {
    for (const auto& shape : shapes()) {
        if (table == shape.table) return &shape;
    }
    return nullptr;
}

/// A varint at `at` of `bytes` (of `end` bytes), and its length; nothing past the end.
std::optional<std::pair<std::uint64_t, std::size_t>> varint(const std::uint8_t* bytes, std::size_t at,
                                                             std::size_t end) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < 9; ++i) {
        if (at + i >= end) return std::nullopt;
        const std::uint8_t byte = bytes[at + i];
        if (i == 8) return std::pair{(value << 8) | byte, std::size_t{9}};
        value = (value << 7) | (byte & 0x7f);
        if ((byte & 0x80) == 0) return std::pair{value, i + 1};
    }
    return std::nullopt;
}

std::uint32_t bigEndian(const std::uint8_t* bytes, int width) {
    std::uint32_t value = 0;
    for (int i = 0; i < width; ++i) value = (value << 8) | bytes[i];
    return value;
}

/// The pages of a file as the disk gives them.
class Pages {
public:
    explicit Pages(const File& file)
        : file_(file), count_(static_cast<std::uint32_t>(file.bytes.size() / file.pageSize)) {}

    /// Page `number`, or nothing when it lies past the end or does not read.
    const std::uint8_t* page(std::uint32_t number) const {
        if (number == 0 || number > count_ || file_.unreadable.contains(number)) return nullptr;
        return file_.bytes.data() + static_cast<std::size_t>(number - 1) * file_.pageSize;
    }
    std::uint32_t count() const { return count_; }
    std::uint32_t usable() const { return file_.pageSize - file_.reserved; }
    std::uint64_t offsetOf(std::uint32_t number) const {
        return static_cast<std::uint64_t>(number - 1) * file_.pageSize;
    }

    /// Where page `number`'s b-tree header begins.
    static std::size_t headerAt(std::uint32_t number) { return number == 1 ? 100 : 0; }

    /// Calls `visit` with each page of the b-tree rooted at `root`
    /// (interior and leaf, table or index), each once.
    void walk(std::uint32_t root, const std::function<void(std::uint32_t, std::uint8_t)>& visit) const {
        std::set<std::uint32_t> seen;
        std::vector<std::uint32_t> next{root};
        while (!next.empty()) {
            const std::uint32_t number = next.back();
            next.pop_back();
            const std::uint8_t* bytes = page(number);
            if (!bytes || !seen.insert(number).second) continue;
            const std::size_t header = headerAt(number);
            const std::uint8_t type = bytes[header];
            if (type != 2 && type != 5 && type != 10 && type != 13) continue;
            visit(number, type);
            if (type != 2 && type != 5) continue;
            const std::uint32_t cells = bigEndian(bytes + header + 3, 2);
            if (header + 12 + 2 * std::size_t{cells} > file_.pageSize) continue;
            next.push_back(bigEndian(bytes + header + 8, 4));
            for (std::uint32_t cell = 0; cell < cells; ++cell) {
                const std::uint32_t at = bigEndian(bytes + header + 12 + 2 * cell, 2);
                if (at + 4 <= file_.pageSize) next.push_back(bigEndian(bytes + at, 4));
            }
        }
    }

    /// Calls `cell` with each record of the table leaf `number` that reads
    /// whole (its overflow chain too), where its record begins and how
    /// much of it lies on the leaf, and its pages; and `cutShort`, when
    /// given, with what the pages hold of each record whose overflow chain
    /// breaks: its beginning.
    using Cell = std::function<void(std::string, std::uint64_t, std::uint32_t, std::set<std::uint32_t>)>;
    void records(std::uint32_t number, const Cell& cell, const std::function<void(std::string)>& cutShort = {}) const {
        const std::uint8_t* bytes = page(number);
        const std::size_t header = headerAt(number);
        if (!bytes || bytes[header] != 13) return;
        const std::uint32_t cells = bigEndian(bytes + header + 3, 2);
        const std::size_t end = usable();
        if (header + 8 + 2 * std::size_t{cells} > end) return;
        for (std::uint32_t n = 0; n < cells; ++n) {
            std::size_t at = bigEndian(bytes + header + 8 + 2 * n, 2);
            const auto size = varint(bytes, at, end);
            if (!size) continue;
            const auto rowid = varint(bytes, at + size->second, end);
            if (!rowid) continue;
            at += size->second + rowid->second;
            const std::uint64_t payload = size->first;
            // The part of the record on the leaf, as the file format sizes it.
            const std::uint64_t most = end - 35, least = (end - 12) * 32 / 255 - 23;
            std::uint64_t local = payload;
            if (payload > most) {
                local = least + (payload - least) % (end - 4);
                if (local > most) local = least;
            }
            if (at + local + (local < payload ? 4 : 0) > end) continue;
            std::string record(reinterpret_cast<const char*>(bytes + at), local);
            std::set<std::uint32_t> pages{number};
            bool whole = true;
            if (local < payload) {
                std::uint32_t next = bigEndian(bytes + at + local, 4);
                while (record.size() < payload) {
                    const std::uint8_t* overflow = page(next);
                    if (!overflow || !pages.insert(next).second) {
                        whole = false;
                        break;
                    }
                    const std::size_t take = std::min<std::uint64_t>(end - 4, payload - record.size());
                    record.append(reinterpret_cast<const char*>(overflow + 4), take);
                    next = bigEndian(overflow, 4);
                }
                whole = whole && next == 0;
            }
            if (whole) {
                cell(std::move(record), offsetOf(number) + at, static_cast<std::uint32_t>(local), std::move(pages));
            } else if (cutShort) {
                cutShort(std::move(record));
            }
        }
    }

private:
    const File& file_;
    std::uint32_t count_;
};

}  // namespace

const std::vector<std::string>& recordsTables() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        for (const auto& shape : shapes()) out.emplace_back(shape.table);
        return out;
    }();
    return names;
}

std::string keyCondition(const std::string& table) {
    if (table == "links") return "sourceID = ?1 AND targetID = ?2";
    if (table == "pending") return "recordName = ?1";
    if (table == "metadata") return "key = ?1";
    if (table == "retiredAssets") return "path = ?1";
    if (table == "migrations") return "identifier = ?1";
    return "id = ?1";
}

std::vector<std::string> keyParts(const std::string& key) {
    const auto line = key.find('\n');
    if (line == std::string::npos) return {key};
    return {key.substr(0, line), key.substr(line + 1)};
}

bool sameRow(const std::string& table, const Row& found, const Row& was) {
    if (found.record == was.record) return true;
    const Shape* shape = shapeNamed(table);
    if (!shape || !shape->holdsItself) return false;
    const auto columns = columnsOf(found.record);
    const auto wasColumns = columnsOf(was.record);
    if (!columns || !wasColumns || columns->size() != wasColumns->size() || columns->empty()) return false;
    // Every column but the key as it was, the key as long.
    for (std::size_t i = 1; i < columns->size(); ++i) {
        if ((*columns)[i].type != (*wasColumns)[i].type || (*columns)[i].bytes != (*wasColumns)[i].bytes) return false;
    }
    return (*columns)[0].bytes.size() == (*wasColumns)[0].bytes.size();
}

std::optional<std::vector<Column>> columnsOf(const std::string& record) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(record.data());
    const auto headerSize = varint(bytes, 0, record.size());
    if (!headerSize || headerSize->first > record.size()) return std::nullopt;
    std::vector<Column> out;
    std::size_t at = headerSize->second, body = headerSize->first;
    while (at < headerSize->first) {
        const auto type = varint(bytes, at, headerSize->first);
        if (!type || type->first == 10 || type->first == 11) return std::nullopt;
        at += type->second;
        static constexpr std::size_t widths[] = {0, 1, 2, 3, 4, 6, 8, 8, 0, 0};
        const std::uint64_t width = type->first < 10 ? widths[type->first] : (type->first - 12) / 2;
        if (width > record.size() - body) return std::nullopt;
        out.push_back({type->first, record.substr(body, width), body});
        body += width;
    }
    if (at != headerSize->first || body != record.size()) return std::nullopt;
    return out;
}

std::map<std::string, std::uint32_t> rootsOf(const File& file) {
    const Pages pages(file);
    std::map<std::string, std::uint32_t> out;
    pages.walk(1, [&](std::uint32_t number, std::uint8_t) {
        pages.records(number, [&](std::string record, std::uint64_t, std::uint32_t, std::set<std::uint32_t>) {
            const auto columns = columnsOf(record);
            // type, name, table name, root page, statement
            if (!columns || columns->size() != 5 || !(*columns)[1].isText()) return;
            const auto& root = (*columns)[3];
            if (root.type < 1 || root.type > 6) return;
            std::uint32_t value = 0;
            for (const char byte : root.bytes) value = (value << 8) | static_cast<std::uint8_t>(byte);
            if (value != 0) out[(*columns)[1].bytes] = value;
        });
    });
    return out;
}

std::set<std::uint32_t> treePagesOf(const File& file, const std::map<std::string, std::uint32_t>& roots) {
    const Pages pages(file);
    std::set<std::uint32_t> out;
    for (const auto& [name, root] : roots) {
        pages.walk(root, [&](std::uint32_t number, std::uint8_t) {
            out.insert(number);
            pages.records(number, [&](std::string, std::uint64_t, std::uint32_t, std::set<std::uint32_t> used) {
                out.insert(used.begin(), used.end());
            });
        });
    }
    return out;
}

std::map<std::string, std::string> notesCutShortOf(const File& file, const std::map<std::string, std::uint32_t>& roots) {
    const Pages pages(file);
    std::map<std::string, std::string> out;
    const auto root = roots.find("notes");
    if (root == roots.end()) return out;
    pages.walk(root->second, [&](std::uint32_t number, std::uint8_t type) {
        if (type != 13) return;
        pages.records(
            number, [](std::string, std::uint64_t, std::uint32_t, std::set<std::uint32_t>) {},
            [&](std::string beginning) {
                // Its header and id read whole: the columns' kinds come first.
                const auto* bytes = reinterpret_cast<const std::uint8_t*>(beginning.data());
                const auto headerSize = varint(bytes, 0, beginning.size());
                if (!headerSize || headerSize->first + 36 > beginning.size()) return;
                const auto idType = varint(bytes, headerSize->second, headerSize->first);
                if (!idType || idType->first != 13 + 2 * 36) return;
                const std::string id = beginning.substr(headerSize->first, 36);
                if (isUuid(id)) out.emplace(id, std::move(beginning));
            });
    });
    return out;
}

std::map<std::string, Rows> rowsOf(const File& file, const std::map<std::string, std::uint32_t>& roots,
                                   const std::set<std::uint32_t>& orphanPages) {
    const Pages pages(file);
    // The leaves each records table's tree reaches.
    std::map<std::uint32_t, std::set<std::string>> reachedBy;
    for (const auto& shape : shapes()) {
        const auto root = roots.find(shape.table);
        if (root == roots.end()) continue;
        pages.walk(root->second, [&](std::uint32_t number, std::uint8_t type) {
            if (type == 13) reachedBy[number].insert(shape.table);
        });
    }
    std::map<std::string, Rows> out;
    for (const auto& table : recordsTables()) out[table];
    const auto take = [&](std::uint32_t number, const std::set<std::string>& trees) {
        pages.records(number, [&](std::string record, std::uint64_t at, std::uint32_t local,
                                  std::set<std::uint32_t> used) {
            const auto columns = columnsOf(record);
            if (!columns) return;
            const Shape* own = nullptr;
            int fitting = 0;
            for (const auto& shape : shapes()) {
                if (!fits(shape, *columns)) continue;
                ++fitting;
                if (!own || trees.contains(shape.table)) own = &shape;
            }
            if (!own || (fitting > 1 && !trees.contains(own->table))) return;
            Row row{std::move(record), std::nullopt, at, local, std::move(used)};
            if (own->note >= 0) row.note = (*columns)[static_cast<std::size_t>(own->note)].bytes;
            out[own->table].try_emplace(keyOf(*own, *columns), std::move(row));
        });
    };
    for (const auto& [number, trees] : reachedBy) take(number, trees);
    for (const std::uint32_t number : orphanPages) {
        if (!reachedBy.contains(number)) take(number, {});
    }
    return out;
}

}  // namespace yelk::testing::pagerows
