#include "YelkCore/Store/DamagedLibraryReader.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

#include "Platform/Files.hpp"
#include "Platform/Text.hpp"
#include "YelkCore/Markdown/MarkdownEngine.hpp"
#include "YelkCore/Store/NoteCopy.hpp"

namespace yelk {

namespace fs = std::filesystem;

namespace damagedfile {
namespace {

// --- Where the bytes come from ------------------------------------------------------

using Bytes = DamagedLibraryReader::Source;

class MemoryBytes final : public Bytes {
public:
    explicit MemoryBytes(ByteView bytes) : bytes_(bytes) {}
    std::uint64_t size() const override { return bytes_.size(); }
    std::size_t read(std::uint64_t offset, std::uint8_t* into, std::size_t count) const override {
        if (offset >= bytes_.size()) return 0;
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, bytes_.size() - offset));
        std::memcpy(into, bytes_.data() + offset, n);
        return n;
    }

private:
    ByteView bytes_;
};

/// A file read a block at a time: pages are read one by one, each in turn
/// and again where a record runs on into another, while a read of the disk
/// costs about as much for a block of pages as for one. The last few blocks
/// read are kept; a block the disk will not give whole is read a range at a
/// time, so that a sector it refuses takes only the pages it holds.
class FileBytes final : public Bytes {
public:
    explicit FileBytes(const fs::path& path) : path_(path) {
        fd_.reset(files::openChecked(path, DamagedLibraryReader::maximumFileBytes, &size_));
    }
    std::uint64_t size() const override { return size_; }
    std::size_t read(std::uint64_t offset, std::uint8_t* into, std::size_t count) const override {
        const std::uint64_t start = offset - offset % blockBytes;
        const Block* block = offset + count <= start + blockBytes ? blockAt(start) : nullptr;
        if (!block) return files::readAt(fd_.get(), offset, into, count, path_);
        if (offset >= start + block->size) return 0;
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(count, start + block->size - offset));
        std::memcpy(into, block->bytes.data() + (offset - start), n);
        return n;
    }
    std::uint64_t dataFrom(std::uint64_t offset) const override {
        return files::dataRangeAt(fd_.get(), offset, size_).start;
    }
    std::uint64_t holeFrom(std::uint64_t offset) const override {
        return files::dataRangeAt(fd_.get(), offset, size_).end;
    }

private:
    static constexpr std::size_t blockBytes = 64 * 1024;
    struct Block {
        std::uint64_t start = std::numeric_limits<std::uint64_t>::max();
        std::size_t size = 0;
        bool unreadable = false;
        std::uint64_t used = 0;
        Data bytes;
    };
    /// The block that starts at `start`; none when the disk will not give it whole.
    const Block* blockAt(std::uint64_t start) const {
        for (auto& block : blocks_) {
            if (block.start != start) continue;
            block.used = ++uses_;
            return block.unreadable ? nullptr : &block;
        }
        Block& block = *std::min_element(blocks_.begin(), blocks_.end(),
                                         [](const Block& a, const Block& b) { return a.used < b.used; });
        block.start = start;
        block.used = ++uses_;
        block.bytes.resize(blockBytes);
        try {
            block.size = files::readAt(fd_.get(), start, block.bytes.data(), blockBytes, path_);
            block.unreadable = false;
        } catch (const std::exception&) {
            block.size = 0;
            block.unreadable = true;
            return nullptr;
        }
        return &block;
    }

    fs::path path_;
    files::Descriptor fd_;
    std::uint64_t size_ = 0;
    mutable std::array<Block, 8> blocks_;
    mutable std::uint64_t uses_ = 0;
};

/// The database file of a connection, or its write-ahead log, read through
/// SQLite's file layer: a descriptor of the live file or log opened beside
/// SQLite's is never one the library's files are read with.
class ConnectionBytes final : public Bytes {
public:
    explicit ConnectionBytes(db::Connection& db) : db_(db), size_(db.fileSize()) {}
    /// The log, of `logSize` bytes.
    ConnectionBytes(db::Connection& db, std::uint64_t logSize) : db_(db), size_(logSize), log_(true) {}
    std::uint64_t size() const override { return size_; }
    std::size_t read(std::uint64_t offset, std::uint8_t* into, std::size_t count) const override {
        if (offset >= size_) return 0;
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(count, size_ - offset));
        if (!(log_ ? db_.readLog(offset, into, n) : db_.readFile(offset, into, n))) {
            throw std::runtime_error("A part of the file the disk couldn't read.");
        }
        return n;
    }

private:
    db::Connection& db_;
    std::uint64_t size_;
    bool log_ = false;
};

// --- The file format's small parts ----------------------------------------------------

std::uint32_t big16(ByteView bytes, std::size_t at) {
    return (std::uint32_t(bytes[at]) << 8) | bytes[at + 1];
}
std::uint32_t big32(ByteView bytes, std::size_t at) {
    return (std::uint32_t(bytes[at]) << 24) | (std::uint32_t(bytes[at + 1]) << 16) |
           (std::uint32_t(bytes[at + 2]) << 8) | bytes[at + 3];
}

struct Varint {
    std::uint64_t value = 0;
    std::size_t length = 0;
};
/// The variable-length integer at `at` (one to nine bytes); none when the bytes end first.
std::optional<Varint> varint(ByteView bytes, std::size_t at) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < 9; ++i) {
        if (at + i >= bytes.size()) return std::nullopt;
        const std::uint8_t byte = bytes[at + i];
        if (i == 8) return Varint{(value << 8) | byte, 9};
        value = (value << 7) | (byte & 0x7f);
        if ((byte & 0x80) == 0) return Varint{value, i + 1};
    }
    return std::nullopt;
}

/// A page size the format allows: a power of two from 512 to 65536.
bool allowedPageSize(std::uint32_t size) { return size >= 512 && size <= 65536 && (size & (size - 1)) == 0; }

constexpr std::string_view fileMagic{"SQLite format 3\0", 16};
constexpr std::size_t fileHeaderSize = 100;
constexpr std::size_t logHeaderSize = 32;
constexpr std::size_t frameHeaderSize = 24;
/// The index SQLite keeps over the notes table's key.
constexpr std::string_view notesIndexName = "sqlite_autoindex_notes_1";
/// The store's index over the notes' titles.
constexpr std::string_view titlesIndexName = "notes_title";
/// The store's index the note lists are read through.
constexpr std::string_view listIndexName = "notes_modified";
/// How the outgoing queue names a note's record.
constexpr std::string_view noteRecordPrefix = "note-";

enum PageType : std::uint8_t {
    interiorIndex = 0x02,
    interiorTable = 0x05,
    leafIndex = 0x0A,
    leafTable = 0x0D,
};

bool isTreePage(std::uint8_t type) {
    return type == interiorIndex || type == interiorTable || type == leafIndex || type == leafTable;
}

/// How much of a payload of `size` bytes stays on a page of `usable` bytes
/// (the rest goes to overflow pages), for a table leaf or an index cell.
std::uint64_t localSize(std::uint64_t size, std::uint64_t usable, bool table) {
    const std::uint64_t most = table ? usable - 35 : ((usable - 12) * 64 / 255) - 23;
    if (size <= most) return size;
    const std::uint64_t least = ((usable - 12) * 32 / 255) - 23;
    const std::uint64_t kept = least + ((size - least) % (usable - 4));
    return kept <= most ? kept : least;
}

/// One cell of a page: its payload's size, the part on the page and the
/// first overflow page (0 when none).
struct Cell {
    std::uint64_t payloadSize = 0;
    ByteView local;
    std::uint32_t overflow = 0;
    std::size_t end = 0;  // where the cell ends on the page
    std::int64_t key = 0;  // the row id, on a table page
};
/// The cell at `at` of a page of `type`; none when it runs past `usable`.
/// Interior table cells carry no payload.
std::optional<Cell> cellAt(ByteView page, std::size_t at, std::uint8_t type, std::size_t usable) {
    Cell cell;
    std::size_t position = at;
    if (type == interiorTable || type == interiorIndex) position += 4;  // the left child
    if (position > usable) return std::nullopt;
    const ByteView bytes = page.first(usable);
    if (type == interiorTable) {
        const auto key = varint(bytes, position);
        if (!key) return std::nullopt;
        cell.end = position + key->length;
        cell.key = static_cast<std::int64_t>(key->value);
        return cell;
    }
    const auto size = varint(bytes, position);
    if (!size) return std::nullopt;
    position += size->length;
    if (type == leafTable) {
        const auto key = varint(bytes, position);
        if (!key) return std::nullopt;
        position += key->length;
        cell.key = static_cast<std::int64_t>(key->value);
    }
    cell.payloadSize = size->value;
    if (cell.payloadSize > (std::uint64_t(1) << 31)) return std::nullopt;
    const std::uint64_t local = localSize(cell.payloadSize, usable, type == leafTable);
    if (position + local > usable) return std::nullopt;
    cell.local = bytes.subspan(position, static_cast<std::size_t>(local));
    position += static_cast<std::size_t>(local);
    if (local < cell.payloadSize) {
        if (position + 4 > usable) return std::nullopt;
        cell.overflow = big32(bytes, position);
        position += 4;
    }
    cell.end = position;
    return cell;
}

/// The b-tree page header of `page` (at 100 on the first page): its type,
/// cell count and where its cell pointers start; none when it is no b-tree
/// page of that size. A cell count larger than the page holds (a damaged
/// count) is cut to the pointers that fit before the cells' content begins,
/// or before the page ends.
struct PageHeader {
    std::uint8_t type = 0;
    std::size_t cells = 0;
    std::size_t pointers = 0;
};
std::optional<PageHeader> pageHeader(ByteView page, std::size_t start, std::size_t usable) {
    if (start + 12 > usable) return std::nullopt;
    PageHeader header;
    header.type = page[start];
    if (!isTreePage(header.type)) return std::nullopt;
    header.cells = big16(page, start + 3);
    header.pointers = start + ((header.type == leafIndex || header.type == leafTable) ? 8 : 12);
    std::size_t content = big16(page, start + 5);
    if (content == 0) content = 65536;
    const std::size_t limit = content >= header.pointers && content <= usable ? content : usable;
    if (header.pointers + 2 * header.cells > limit) header.cells = (limit - header.pointers) / 2;
    return header;
}

// --- Records --------------------------------------------------------------------------

/// The length of a column of serial type `type`.
std::uint64_t columnLength(std::uint64_t type) {
    static constexpr std::array<std::uint64_t, 12> fixed{0, 1, 2, 3, 4, 6, 8, 8, 0, 0, 0, 0};
    return type < 12 ? fixed[type] : (type - 12) / 2;
}

/// Whether `local`, the start of a payload of `size` bytes, begins a record
/// whose header is whole on it and whose columns make up exactly `size`
/// bytes, as every record SQLite writes does.
bool wholeRecord(ByteView local, std::uint64_t size) {
    const auto headerSize = varint(local, 0);
    if (!headerSize || headerSize->value < headerSize->length + 1 || headerSize->value > local.size()) return false;
    std::uint64_t total = headerSize->value;
    for (std::size_t at = headerSize->length; at < headerSize->value;) {
        const auto type = varint(local.first(static_cast<std::size_t>(headerSize->value)), at);
        if (!type || type->value == 10 || type->value == 11) return false;
        total += columnLength(type->value);
        at += type->length;
    }
    return total == size;
}

/// The cells of a b-tree page, each once, with where each lies. The cell
/// pointers are read up to where the cells begin, whatever the cell count
/// says: those the count names (as the header cuts it) are read as they
/// are; those past it (a count lowered by damage) only when they lead past
/// themselves to a cell that overlaps no other and holds a whole record (on
/// an interior table page, a child within the file's `pages`). The pointers
/// end where the first cell found begins.
struct PageCell {
    std::size_t at = 0;
    Cell cell;
};
std::vector<PageCell> cellsOf(ByteView page, const PageHeader& header, std::size_t usable, std::uint32_t pages) {
    std::vector<PageCell> out;
    std::vector<bool> seen(usable);
    std::map<std::size_t, std::size_t> taken;  // the cells found: where each begins and ends
    std::size_t lowest = usable;
    const auto keep = [&](std::size_t at, const Cell& cell) {
        seen[at] = true;
        taken.emplace(at, cell.end);
        lowest = std::min(lowest, at);
        out.push_back({at, cell});
    };
    const std::size_t counted = header.cells;
    for (std::size_t index = 0; index < counted; ++index) {
        const std::size_t at = big16(page, header.pointers + 2 * index);
        if (at < header.pointers + 2 * counted || at >= usable || seen[at]) continue;
        if (const auto cell = cellAt(page, at, header.type, usable)) keep(at, *cell);
    }
    for (std::size_t index = counted;; ++index) {
        const std::size_t slot = header.pointers + 2 * index;
        if (slot + 2 > lowest) break;
        const std::size_t at = big16(page, slot);
        if (at < slot + 2 || at >= usable || seen[at]) continue;
        const auto cell = cellAt(page, at, header.type, usable);
        if (!cell) continue;
        const auto after = taken.lower_bound(at);
        if (after != taken.end() && after->first < cell->end) continue;
        if (after != taken.begin() && std::prev(after)->second > at) continue;
        if (header.type == interiorTable) {
            const std::uint32_t child = big32(page, at);
            if (child == 0 || child > pages) continue;
        } else if (!wholeRecord(cell->local, cell->payloadSize)) {
            continue;
        }
        keep(at, *cell);
    }
    return out;
}

enum class Kind { null, integer, real, text, blob };
struct Column {
    Kind kind = Kind::null;
    std::int64_t integer = 0;
    double real = 0;
    ByteView bytes;
};
/// The columns of a record, as far as its bytes hold whole columns; `count`
/// is how many the record's header names.
struct Record {
    std::size_t count = 0;
    std::vector<Column> columns;
    /// The last column is the start of a text or blob the bytes end in.
    bool cut = false;
};
constexpr std::size_t mostColumns = 32;

/// With `keepCut`, a text or blob column the bytes end in (a record cut
/// short) keeps what of it they hold, as the last column.
std::optional<Record> recordOf(ByteView bytes, bool keepCut = false) {
    const auto headerSize = varint(bytes, 0);
    if (!headerSize || headerSize->value < headerSize->length || headerSize->value > bytes.size()) return std::nullopt;
    std::vector<std::uint64_t> types;
    for (std::size_t at = headerSize->length; at < headerSize->value;) {
        const auto type = varint(bytes.first(static_cast<std::size_t>(headerSize->value)), at);
        if (!type || type->value == 10 || type->value == 11 || types.size() == mostColumns) return std::nullopt;
        types.push_back(type->value);
        at += type->length;
    }
    Record record;
    record.count = types.size();
    std::size_t at = static_cast<std::size_t>(headerSize->value);
    for (const std::uint64_t type : types) {
        const std::uint64_t length = columnLength(type);
        if (length > bytes.size() - at) {
            if (keepCut && type >= 12) {
                record.columns.push_back({type % 2 == 0 ? Kind::blob : Kind::text, 0, 0, bytes.subspan(at)});
                record.cut = true;
            }
            break;
        }
        Column column;
        const ByteView value = bytes.subspan(at, static_cast<std::size_t>(length));
        if (type == 0) {
            column.kind = Kind::null;
        } else if (type <= 6) {
            column.kind = Kind::integer;
            std::uint64_t number = (value[0] & 0x80) ? ~std::uint64_t(0) : 0;
            for (const auto byte : value) number = (number << 8) | byte;
            column.integer = static_cast<std::int64_t>(number);
        } else if (type == 7) {
            column.kind = Kind::real;
            std::uint64_t bits = 0;
            for (const auto byte : value) bits = (bits << 8) | byte;
            std::memcpy(&column.real, &bits, sizeof column.real);
        } else if (type == 8 || type == 9) {
            column.kind = Kind::integer;
            column.integer = type == 9 ? 1 : 0;
        } else {
            column.kind = type % 2 == 0 ? Kind::blob : Kind::text;
            column.bytes = value;
        }
        record.columns.push_back(column);
        at += static_cast<std::size_t>(length);
    }
    return record;
}

/// The id a column holds as a record id, upper-case UUID text; none for anything else.
std::optional<Uuid> idColumn(const Record& record, std::size_t index) {
    if (index >= record.columns.size() || record.columns[index].kind != Kind::text) return std::nullopt;
    const ByteView text = record.columns[index].bytes;
    if (text.size() != 36) return std::nullopt;
    return Uuid::parse(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
}

bool holdsBytes(const Record& record, std::size_t index) {
    return index < record.columns.size() &&
           (record.columns[index].kind == Kind::blob || record.columns[index].kind == Kind::text);
}

/// The JSON record `json`, cut short inside a text, closed where the cut
/// fell: without an escape or a character the cut split, the text ends
/// there, so that it reads as far as it goes. Cut anywhere else, it stays
/// as it is.
Data closedAtCut(ByteView json) {
    bool inText = false;
    std::size_t end = json.size();  // where the text's whole characters end
    for (std::size_t at = 0; at < json.size();) {
        const std::uint8_t c = json[at];
        if (!inText || c != '\\') {
            if (c == '"') inText = !inText;
            ++at;
            continue;
        }
        std::size_t length = 2;
        if (at + 1 < json.size() && json[at + 1] == 'u') {
            // A high surrogate's escape and the low one's after it are one character.
            const bool high = at + 4 <= json.size() && (json[at + 2] == 'd' || json[at + 2] == 'D') &&
                              std::string_view("89abAB").find(static_cast<char>(json[at + 3])) != std::string_view::npos;
            length = high ? 12 : 6;
        }
        if (at + length > json.size()) {
            end = at;
            break;
        }
        at += length;
    }
    if (!inText) return Data(json.begin(), json.end());
    // A character whose bytes the cut split goes whole.
    std::size_t lead = end;
    while (lead > 0 && end - lead < 4 && (json[lead - 1] & 0xC0) == 0x80) --lead;
    if (lead > 0 && json[lead - 1] >= 0xC0) {
        const std::uint8_t first = json[lead - 1];
        const std::size_t length = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : 2;
        if (lead - 1 + length > end) end = lead - 1;
    }
    Data out(json.begin(), json.begin() + static_cast<std::ptrdiff_t>(end));
    out.push_back('"');
    out.push_back('}');
    return out;
}

// --- The reader -----------------------------------------------------------------------

/// Where one version of a page is read: the file or a frame of its log; the
/// higher `recency`, the newer (the file is 0).
struct PagePlace {
    const Bytes* source = nullptr;
    std::uint64_t offset = 0;
    std::uint64_t recency = 0;
    std::uint32_t number = 0;
};

class PageReader {
public:
    /// An accounting under way: what the walks of the trees found, and the
    /// rows given so far.
    struct Accounting {
        Accounting(const std::vector<DamagedLibraryReader::TableShape>& tables, const std::set<std::uint32_t>& shared)
            : tables(tables), shared(shared) {
            for (const auto& shape : tables) shapeOf.emplace(shape.name, &shape);
        }
        const std::vector<DamagedLibraryReader::TableShape>& tables;
        const std::set<std::uint32_t>& shared;
        std::map<std::string, const DamagedLibraryReader::TableShape*> shapeOf;
        /// Where each tree reaches each page, and whether the page belongs there.
        std::map<std::uint32_t, std::vector<std::pair<std::string, bool>>> reached;
        /// The pages of no b-tree each tree reaches: a page of an overflow
        /// chain among them is where the tree went astray.
        std::map<std::uint32_t, std::vector<std::string>> reachedNoTree;
        std::set<std::uint32_t> chainPages;
        std::set<std::uint32_t> free;
        /// Table leaves no tree reaches where they belong, outside the free list.
        std::vector<std::uint32_t> unowned;
        std::map<std::string, std::vector<std::pair<std::int64_t, std::vector<db::Value>>>> treeRows;
        /// The keys of the rows each table's own tree holds (keyOf).
        std::map<std::string, std::set<std::string>> treeKeys;
        DamagedLibraryReader::Accounting out;
    };

    /// A payload as far as its overflow pages read (gathered()).
    struct Gathered {
        Data bytes;
        bool whole = false;
        /// Where the bytes of the last overflow page read begin.
        std::size_t lastPageAt = 0;
        /// Whether that page ends the chain, as the last page of every chain
        /// does (its pointer to a next page is 0).
        bool endsWell = true;
    };

    PageReader(const Bytes& database, const Bytes* log, const DamagedLibraryReader::StopRequest& stopped,
               std::function<bool(const Uuid&)> copied = {})
        : database_(database), log_(log), stopped_(stopped), copied_(std::move(copied)) {}

    /// What the file holds (DamagedLibraryReader::read); with `accounting`,
    /// also every whole row of the file's table leaves, each given to its
    /// table (DamagedLibraryReader::account), from the same reading of each
    /// page: without a log, the file's pages are the newest there are.
    DamagedLibraryReader::Found read(Accounting* accounting = nullptr) {
        prepare();
        // The lists' places first: a record cut short takes its place from there.
        const auto roots = schemaRoots();
        if (const auto root = rootOf(roots, listIndexName)) readListIndex(*root);
        const bool together = accounting && logPages_.empty();
        if (together) beginAccounting(*accounting);
        Data page(pageSize_);
        std::uint64_t dataEnd = 0;  // where the data known to be there ends
        for (std::uint32_t number = 1; number <= pageCount_; ++number) {
            checkStop();
            std::uint64_t offset = std::uint64_t(number - 1) * pageSize_;
            if (offset >= dataEnd) {
                // Past the data known so far: a hole of a sparse file holds no page.
                const std::uint64_t start = readsQuietly([&] { return database_.dataFrom(offset); }, offset);
                if (start >= database_.size()) break;
                if (start >= offset + pageSize_) {
                    number = static_cast<std::uint32_t>(start / pageSize_) + 1;
                    if (number > pageCount_) break;
                    offset = std::uint64_t(number - 1) * pageSize_;
                }
                dataEnd = std::max(readsQuietly([&] { return database_.holeFrom(start); }, database_.size()),
                                   start + 1);
            }
            const PagePlace place{&database_, offset, 0, number};
            if (!readInto(database_, place.offset, page.data(), pageSize_)) continue;  // a page that will not read
            // Each payload gathered once for both.
            gatheredOnPage_.clear();
            payloadsShared_ = together;
            readPage(place, page);
            if (together) accountPage(*accounting, number, page);
            payloadsShared_ = false;
        }
        gatheredOnPage_.clear();
        for (const auto& place : logPages_) {
            checkStop();
            if (!readInto(*place.source, place.offset, page.data(), pageSize_)) continue;
            readPage(place, page);
        }
        if (const auto root = rootOf(roots, notesIndexName)) readNotesIndex(*root);
        if (const auto root = rootOf(roots, titlesIndexName)) readTitlesIndex(*root);
        if (together) {
            endAccounting(*accounting);
        } else if (accounting) {
            // The newest version of a page may be the log's: read apart.
            accountAll(*accounting);
        }
        return found();
    }

    /// Every whole row of the file's table leaves, each given to its table
    /// (DamagedLibraryReader::account).
    DamagedLibraryReader::Accounting account(const std::vector<DamagedLibraryReader::TableShape>& tables,
                                             const std::set<std::uint32_t>& shared) {
        prepare();
        Accounting accounting(tables, shared);
        accountAll(accounting);
        return std::move(accounting.out);
    }

private:
    /// The accounting `pass`, each page read for it alone.
    void accountAll(Accounting& pass) {
        beginAccounting(pass);
        const PagePlace newest{nullptr, 0, 1, 0};
        for (std::uint32_t number = 1; number <= lastPage(); ++number) {
            checkStop();
            if (const auto page = pageNumbered(number, newest)) accountPage(pass, number, *page);
        }
        endAccounting(pass);
    }

    /// Walks every tree the schema names, and reads the free list.
    void beginAccounting(Accounting& pass) {
        auto& out = pass.out;
        auto roots = schemaRoots(true);
        roots.emplace_back("sqlite_schema", 1);
        for (const auto& [name, root] : roots) {
            walkBounded(
                root, pass.shared,
                [&, name = name](std::uint32_t number, bool belongs) {
                    pass.reached[number].emplace_back(name, belongs);
                    if (belongs) return;
                    out.astray.insert(name);
                    out.strayPages.insert(number);
                },
                [&, name = name](std::uint32_t number) { pass.reachedNoTree[number].push_back(name); });
        }
        freeListPages(pass.free);
        chainPages_ = &pass.chainPages;
    }

    /// The records of a table leaf's cells, by row id, each whole (a cell
    /// whose overflow chain breaks gives none).
    struct LeafRecords {
        std::deque<Data> payloads;  // what the records' columns point into
        std::vector<std::pair<std::int64_t, Record>> records;
    };
    LeafRecords recordsOf(const std::vector<PageCell>& cells, std::uint32_t number) const {
        LeafRecords read;
        for (const auto& found : cells) {
            auto payload = payloadOf(found.cell, {nullptr, 0, 1, number});
            if (!payload) continue;
            read.payloads.push_back(std::move(*payload));
            if (auto record = recordOf(read.payloads.back())) read.records.emplace_back(found.cell.key, std::move(*record));
        }
        return read;
    }

    static bool decodes(const DamagedLibraryReader::TableShape& shape, const std::vector<db::Value>& row) {
        try {
            return !shape.decodes || shape.decodes(row);
        } catch (const std::exception&) {
            return false;
        }
    }

    /// Gives the rows of page `number` (its newest version, `page`) to their table.
    void accountPage(Accounting& pass, std::uint32_t number, ByteView page) {
        auto& out = pass.out;
        const auto cells = tableLeafCells(page, number);
        if (!cells) {
            // An interior page or an index page: the trees reach it where it
            // belongs or not, as walked.
            return;
        }
        const auto reach = pass.reached.find(number);
        const auto read = recordsOf(*cells, number);
        const auto& records = read.records;
        // Whether most of the whole records of the leaf are rows of `shape`'s table.
        const auto mostlyOf = [&](const DamagedLibraryReader::TableShape& shape) {
            std::size_t decoded = 0;
            for (const auto& [key, record] : records) {
                const auto row = valuesOf(record, shape);
                decoded += row && decodes(shape, *row) ? 1 : 0;
            }
            return 2 * decoded >= records.size();
        };
        std::vector<std::string> owners;
        if (reach != pass.reached.end()) {
            for (const auto& [tree, belongs] : reach->second) {
                const auto shape = pass.shapeOf.find(tree);
                if (belongs && (shape == pass.shapeOf.end() || mostlyOf(*shape->second))) owners.push_back(tree);
            }
        }
        // Rows that decode as a records table's are that table's, never a
        // derived table's that its keys would fit as well.
        if (owners.size() > 1 &&
            std::any_of(owners.begin(), owners.end(), [&](const auto& t) { return pass.shapeOf.count(t); })) {
            std::erase_if(owners, [&](const std::string& tree) { return !pass.shapeOf.count(tree); });
        }
        if (owners.size() != 1) {
            // No tree, or none that it belongs to, or several alike: each row
            // goes by its record alone, unless the free list holds the page.
            if (reach != pass.reached.end()) {
                for (const auto& [tree, belongs] : reach->second) {
                    if (owners.empty()) {
                        out.astray.insert(tree);
                        out.strayPages.insert(number);
                    }
                    if (owners.empty() && pass.shapeOf.count(tree)) {
                        for (const auto& found : *cells) out.foreign[tree].insert(found.cell.key);
                    }
                }
            }
            if (!pass.free.count(number)) pass.unowned.push_back(number);
            return;
        }
        for (const auto& [tree, belongs] : reach->second) {
            if (tree == owners.front()) continue;
            out.astray.insert(tree);
            out.strayPages.insert(number);
            if (pass.shapeOf.count(tree)) {
                for (const auto& found : *cells) out.foreign[tree].insert(found.cell.key);
            }
        }
        const auto shape = pass.shapeOf.find(owners.front());
        if (shape == pass.shapeOf.end()) return;
        auto& into = pass.treeRows[shape->first];
        for (const auto& [key, record] : records) {
            auto row = valuesOf(record, *shape->second);
            if (!row || !shape->second->complete(*row)) continue;
            // Of a table whose rows are not wanted, only the keys.
            if (shape->second->wanted) {
                into.emplace_back(key, std::move(*row));
            } else {
                pass.treeKeys[shape->first].insert(keyOf(*shape->second, *row));
            }
        }
    }

    /// Ends the accounting: the trees astray at an overflow page, each
    /// table's rows in order, and the rows of the leaves no tree reaches.
    void endAccounting(Accounting& pass) {
        auto& out = pass.out;
        chainPages_ = nullptr;
        for (const auto& [number, trees] : pass.reachedNoTree) {
            if (!pass.chainPages.count(number)) continue;
            out.strayPages.insert(number);
            out.astray.insert(trees.begin(), trees.end());
        }
        // A tree's rows in the order of their row ids, as the tree holds
        // them (the pages come in the file's order): rows of one time keep
        // the order they were written in.
        for (auto& [table, rows] : pass.treeRows) {
            std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
            auto& into = out.rows[table];
            for (auto& [key, row] : rows) into.push_back(std::move(row));
        }
        // The keys each table's own tree holds.
        auto& keys = pass.treeKeys;
        for (const auto& [table, rows] : out.rows) {
            for (const auto& row : rows) keys[table].insert(keyOf(*pass.shapeOf.at(table), row));
        }
        // On a page no tree reaches, a row a delete left past the cell count
        // is no row of any table.
        const PagePlace newest{nullptr, 0, 1, 0};
        for (const std::uint32_t number : pass.unowned) {
            checkStop();
            const auto page = pageNumbered(number, newest);
            const auto cells = page ? tableLeafCells(*page, number, true) : std::nullopt;
            if (!cells) continue;
            const auto read = recordsOf(*cells, number);
            for (const auto& [key, record] : read.records) {
                const DamagedLibraryReader::TableShape* owner = nullptr;
                std::optional<std::vector<db::Value>> ownRow;
                bool several = false;
                for (const auto& shape : pass.tables) {
                    auto values = valuesOf(record, shape);
                    if (!values || !shape.complete(*values) || !decodes(shape, *values)) continue;
                    several = owner != nullptr;
                    owner = &shape;
                    ownRow = std::move(values);
                }
                if (!owner || several) continue;
                // A row whose key its table holds (an older copy a mend left
                // unused) is no row lost.
                if (!keys[owner->name].insert(keyOf(*owner, *ownRow)).second) continue;
                ++out.lost[owner->name];
                if (owner->wanted) out.rows[owner->name].push_back(std::move(*ownRow));
            }
        }
    }

    /// The key of `row` of `shape`'s table, told apart by kind, then by value.
    static std::string keyOf(const DamagedLibraryReader::TableShape& shape, const std::vector<db::Value>& row) {
        const auto& value = row.at(shape.key);
        if (const auto* text = std::get_if<std::string>(&value)) return "t" + *text;
        if (const auto* data = std::get_if<Data>(&value)) return "b" + std::string(data->begin(), data->end());
        if (const auto* number = std::get_if<std::int64_t>(&value)) return "i" + std::to_string(*number);
        if (const auto* real = std::get_if<double>(&value)) return "r" + std::to_string(*real);
        return std::string("n");
    }

    /// Sets up the page size, the page count and the log, before any reading.
    void prepare() {
        choosePageSize();
        const std::uint64_t whole = database_.size() / pageSize_;
        pageCount_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(whole, UINT32_MAX));
        readLog();
        // No payload is longer than the pages of the file and its log hold,
        // and no more is gathered from overflow pages than a few times what
        // they hold: the work stays in proportion to the file's size.
        longestPayload_ = std::uint64_t(usable_) * (std::uint64_t(pageCount_) + logPages_.size());
        overflowBudget_ = 4 * (database_.size() + (log_ ? log_->size() : 0)) + (std::uint64_t(16) << 20);
    }

    /// The value `column` holds as a column of the declared type `type`
    /// keeps it (a whole REAL is kept as an integer); none when it is of
    /// another kind, as no row of that table has it.
    static std::optional<db::Value> valueOf(const Column& column, const std::string& type) {
        if (column.kind == Kind::null) return db::Value{nullptr};
        const bool text = type == "TEXT";
        const bool blob = type == "BLOB";
        const bool real = type == "REAL";
        const bool integer = type == "INTEGER";
        switch (column.kind) {
            case Kind::integer:
                if (text || blob) return std::nullopt;
                return real ? db::Value{static_cast<double>(column.integer)} : db::Value{column.integer};
            case Kind::real:
                if (!real) return std::nullopt;
                return db::Value{column.real};
            case Kind::text:
                if (real || integer) return std::nullopt;
                return db::Value{std::string(column.bytes.begin(), column.bytes.end())};
            case Kind::blob:
                if (!blob) return std::nullopt;
                return db::Value{Data(column.bytes.begin(), column.bytes.end())};
            case Kind::null: break;
        }
        return std::nullopt;
    }

    /// The columns of `record` as a row of `shape`'s table: as many, each of
    /// a kind its declared type keeps; none when they are not.
    static std::optional<std::vector<db::Value>> valuesOf(const Record& record,
                                                          const DamagedLibraryReader::TableShape& shape) {
        if (record.count != shape.types.size() || record.columns.size() != shape.types.size()) return std::nullopt;
        std::vector<db::Value> values;
        for (std::size_t index = 0; index < shape.types.size(); ++index) {
            auto value = valueOf(record.columns[index], shape.types[index]);
            if (!value) return std::nullopt;
            values.push_back(std::move(*value));
        }
        return values;
    }
    /// The cells of page `number` read as a table leaf: a table leaf's, or
    /// those of a page whose type byte is one bit from a table leaf's (a bit
    /// the disk changed) when they read as one, every cell whole and in rising
    /// keys; none for any other page.
    /// With `counted`, only the cells the page's cell count names (a cell a
    /// delete left past them has a key of its own, from anywhere).
    std::optional<std::vector<PageCell>> tableLeafCells(ByteView page, std::uint32_t number,
                                                        bool counted = false) const {
        const std::size_t start = number == 1 ? fileHeaderSize : 0;
        if (start >= page.size()) return std::nullopt;
        const std::uint8_t type = page[start];
        if (type == leafTable) {
            const auto header = pageHeader(page, start, usable_);
            if (!header) return std::nullopt;
            return counted ? countedCells(page, *header) : cellsOf(page, *header, usable_, lastPage());
        }
        const std::uint8_t flipped = type ^ leafTable;
        if ((flipped & (flipped - 1)) != 0) return std::nullopt;
        // An interior table page whose cells read as interior cells is one.
        if (type == interiorTable && interiorReads(page, start)) return std::nullopt;
        Data copy(page.begin(), page.end());
        copy[start] = leafTable;
        const auto header = pageHeader(copy, start, usable_);
        if (!header || header->cells == 0) return std::nullopt;
        std::vector<PageCell> cells;
        std::optional<std::int64_t> last;
        for (std::size_t index = 0; index < header->cells; ++index) {
            const std::size_t at = big16(copy, header->pointers + 2 * index);
            const auto cell = at >= header->pointers + 2 * header->cells ? cellAt(copy, at, leafTable, usable_)
                                                                          : std::nullopt;
            if (!cell || (cell->overflow == 0 && !wholeRecord(cell->local, cell->payloadSize)) ||
                (last && cell->key <= *last)) {
                return std::nullopt;
            }
            last = cell->key;
            cells.push_back({at, *cell});
        }
        // The cells point into this page: their bytes are read from the page itself.
        for (auto& found : cells) {
            const auto offset = static_cast<std::size_t>(found.cell.local.data() - copy.data());
            found.cell.local = page.subspan(offset, found.cell.local.size());
        }
        return cells;
    }

    /// The cells of a b-tree page its cell count names, as they read.
    std::vector<PageCell> countedCells(ByteView page, const PageHeader& header) const {
        std::vector<PageCell> cells;
        for (std::size_t index = 0; index < header.cells; ++index) {
            const std::size_t at = big16(page, header.pointers + 2 * index);
            if (at < header.pointers + 2 * header.cells || at >= usable_) continue;
            if (const auto cell = cellAt(page, at, header.type, usable_)) cells.push_back({at, *cell});
        }
        return cells;
    }

    /// Whether the interior table page `page` reads as one: each child a page
    /// of the file, the keys rising.
    bool interiorReads(ByteView page, std::size_t start) const {
        const auto header = pageHeader(page, start, usable_);
        if (!header || header->type != interiorTable) return false;
        std::optional<std::int64_t> last;
        for (std::size_t index = 0; index < header->cells; ++index) {
            const std::size_t at = big16(page, header->pointers + 2 * index);
            const auto cell = at + 4 <= usable_ ? cellAt(page, at, interiorTable, usable_) : std::nullopt;
            const std::uint32_t child = cell ? big32(page, at) : 0;
            if (!cell || child == 0 || child > lastPage() || (last && cell->key <= *last)) return false;
            last = cell->key;
        }
        const std::uint32_t right = big32(page, header->pointers - 4);
        return right != 0 && right <= lastPage();
    }

    /// Walks the b-tree whose root is `root` as the newest version of the
    /// file has it, telling `each` every page it reaches and whether the page
    /// belongs there: a table's tree reaches an index page, an index's a
    /// table page, or a table's a page whose keys lie outside the range the
    /// cell above it gives, only through a child pointer gone astray, and
    /// goes no further there. Each page once. A page that is no b-tree page
    /// (not in `shared`) is told to `noTreePage`, if given.
    void walkBounded(std::uint32_t root, const std::set<std::uint32_t>& shared,
                     const std::function<void(std::uint32_t number, bool belongs)>& each,
                     const std::function<void(std::uint32_t number)>& noTreePage = {}) const {
        const PagePlace newest{nullptr, 0, 1, 0};
        const auto rootPage = pageNumbered(root, newest);
        if (!rootPage) return;
        const std::size_t rootStart = root == 1 ? fileHeaderSize : 0;
        const auto rootHeader = pageHeader(*rootPage, rootStart, usable_);
        const bool table = rootHeader ? (rootHeader->type == leafTable || rootHeader->type == interiorTable)
                                      : tableLeafCells(*rootPage, root).has_value();
        if (!rootHeader && !table) return;
        struct Waiting {
            std::uint32_t number;
            std::optional<std::int64_t> low, high;  // the keys it may hold: above low, up to high
        };
        std::set<std::uint32_t> visited;  // the interior pages walked below
        std::size_t revisits = 0;
        std::vector<Waiting> waiting{{root, {}, {}}};
        const auto inRange = [](std::int64_t key, const Waiting& at) {
            return (!at.low || key > *at.low) && (!at.high || key <= *at.high);
        };
        while (!waiting.empty()) {
            checkStop();
            const Waiting at = waiting.back();
            waiting.pop_back();
            // A page the tree names twice is told for each place (one of them
            // is astray), and walked below once.
            // Each page once more at most: a tree that loops is walked once.
            if (visited.count(at.number) && ++revisits > visited.size()) continue;
            const auto page = pageNumbered(at.number, newest);
            if (!page) continue;
            const std::size_t start = at.number == 1 ? fileHeaderSize : 0;
            const auto header = pageHeader(*page, start, usable_);
            if (!header && shared.count(at.number) && !tableLeafCells(*page, at.number, true)) {
                each(at.number, false);
                continue;
            }
            if (table) {
                if (const auto cells = tableLeafCells(*page, at.number, true)) {
                    bool belongs = true;
                    for (const auto& found : *cells) belongs = belongs && inRange(found.cell.key, at);
                    each(at.number, belongs);
                    continue;
                }
                if (!header) {
                    if (noTreePage) noTreePage(at.number);
                    continue;
                }
                if (header->type != interiorTable) {
                    each(at.number, false);
                    continue;
                }
                auto cells = countedCells(*page, *header);
                std::sort(cells.begin(), cells.end(),
                          [](const PageCell& a, const PageCell& b) { return a.cell.key < b.cell.key; });
                bool belongs = true;
                for (const auto& found : cells) belongs = belongs && inRange(found.cell.key, at);
                each(at.number, belongs);
                if (!belongs || !visited.insert(at.number).second) continue;
                std::optional<std::int64_t> low = at.low;
                for (const auto& found : cells) {
                    waiting.push_back({big32(*page, found.at), low, found.cell.key});
                    low = found.cell.key;
                }
                waiting.push_back({big32(*page, header->pointers - 4), low, at.high});
                continue;
            }
            if (!header) {
                if (noTreePage) noTreePage(at.number);
                continue;
            }
            const bool index = header->type == leafIndex || header->type == interiorIndex;
            each(at.number, index);
            if (!index || header->type == leafIndex || !visited.insert(at.number).second) continue;
            waiting.push_back({big32(*page, header->pointers - 4), {}, {}});
            for (const auto& found : countedCells(*page, *header)) waiting.push_back({big32(*page, found.at), {}, {}});
        }
    }

    /// Adds the pages of the file's free list (its trunks and their leaves) to `pages`.
    void freeListPages(std::set<std::uint32_t>& pages) const {
        const PagePlace newest{nullptr, 0, 1, 0};
        const auto first = pageNumbered(1, newest);
        if (!first) return;
        std::set<std::uint32_t> trunks;
        std::uint32_t trunk = big32(*first, 32);
        while (trunk != 0 && trunk <= lastPage() && trunks.insert(trunk).second) {
            checkStop();
            pages.insert(trunk);
            const auto page = pageNumbered(trunk, newest);
            if (!page) return;
            const std::size_t count = std::min<std::size_t>(big32(*page, 4), (usable_ - 8) / 4);
            for (std::size_t index = 0; index < count; ++index) pages.insert(big32(*page, 8 + 4 * index));
            trunk = big32(*page, 0);
        }
    }

    const Bytes& database_;
    const Bytes* log_;
    const DamagedLibraryReader::StopRequest& stopped_;
    /// The notes whose copy id is wanted; none: every note's.
    std::function<bool(const Uuid&)> copied_;
    std::size_t pageSize_ = 4096;
    std::size_t usable_ = 4096;
    std::uint32_t pageCount_ = 0;
    std::uint64_t longestPayload_ = 0;
    mutable std::uint64_t overflowBudget_ = 0;
    std::vector<PagePlace> logPages_;  // the log's committed frames, oldest first
    std::map<std::uint32_t, PagePlace> newest_;  // the newest frame of a page in the log

    struct Candidate {
        DamagedLibraryReader::FoundNote note;
        std::uint64_t recency = 0;
        /// Its text came back from a record that does not decode.
        bool recovered = false;
    };
    std::map<Uuid, Candidate> notes_;
    std::map<Uuid, std::pair<Attachment, std::uint64_t>> attachments_;
    std::set<Uuid> named_;     // notes the index or a damaged row still names
    std::size_t unnamed_ = 0;  // notes rows damaged beyond their id
    std::map<Uuid, std::string> titles_;  // the titles rows still give for notes
    std::map<Uuid, std::int64_t> rowOf_;   // the row of each note the index over the ids names
    /// A notes row's place in the lists, and whether it is deleted.
    struct Listed {
        DamagedLibraryReader::ListPlace place;
        bool deleted = false;
    };
    std::map<std::int64_t, Listed> placeOf_;  // by row id, as the lists' index gives it
    std::map<Uuid, Uuid> recoveredFrom_;   // each recovered note, and the note whose record it came from
    /// The cells with overflow pages already read, by the version they were
    /// read in (the file's or the log's), first overflow page, size and the
    /// part on the page: a cell met again (pointed to twice, or kept
    /// unchanged in several frames of the log) gives the same row again.
    std::set<std::tuple<bool, std::uint32_t, std::uint64_t, std::string>> cellsRead_;
    /// Where the overflow pages the payloads gathered meanwhile are kept, if anywhere.
    std::set<std::uint32_t>* chainPages_ = nullptr;
    /// While payloads are shared, what gathered() gave each cell of the
    /// page read, by where the cell's bytes lie.
    bool payloadsShared_ = false;
    mutable std::map<const std::uint8_t*, std::optional<Gathered>> gatheredOnPage_;
    /// Else what gathered() gave last.
    mutable std::optional<Gathered> lastGathered_;

    /// The highest page number the file or its log holds.
    std::uint32_t lastPage() const {
        return newest_.empty() ? pageCount_ : std::max(pageCount_, newest_.rbegin()->first);
    }

    void checkStop() const {
        if (stopped_ && stopped_()) throw DamagedLibraryReader::Stopped();
    }

    /// Reads `count` bytes at `offset` of `source` into `into`: false when
    /// fewer are there or the disk will not give them (a page that will not
    /// read is a damaged page).
    static bool readInto(const Bytes& source, std::uint64_t offset, std::uint8_t* into, std::size_t count) {
        return readsQuietly([&] { return source.read(offset, into, count) == count; }, false);
    }
    /// What `read` gives, or `failed` when it throws.
    template <typename Read, typename T>
    static T readsQuietly(const Read& read, T failed) {
        try {
            return read();
        } catch (const DamagedLibraryReader::Stopped&) {
            throw;
        } catch (const std::exception&) {
            return failed;
        }
    }

    struct Layout {
        std::size_t size = 0;
        std::size_t usable = 0;
    };

    // The page size and the bytes of each page in use: the file header's,
    // unless they read no b-tree page whole where other values do (a header
    // with a bit flipped); else the log header's; else the values at which
    // the most pages look like b-tree pages.
    void choosePageSize() {
        std::optional<Layout> fromHeader;
        std::size_t reserved = 0;
        std::array<std::uint8_t, fileHeaderSize> header{};
        if (readInto(database_, 0, header.data(), header.size()) &&
            std::memcmp(header.data(), fileMagic.data(), fileMagic.size()) == 0) {
            std::uint32_t size = big16(header, 16);
            if (size == 1) size = 65536;
            reserved = header[20];
            if (allowedPageSize(size) && size - reserved >= 480) fromHeader = Layout{size, size - reserved};
            // Reserved bytes a flipped bit made up cut the cells at the end of
            // each page: the whole page is used where more pages read so.
            if (fromHeader && reserved > 0 && pagesThatFit({size, size}) > pagesThatFit(*fromHeader)) {
                fromHeader = Layout{size, size};
            }
        }
        std::optional<Layout> fromLog;
        if (log_) {
            std::array<std::uint8_t, logHeaderSize> logHeader{};
            if (readInto(*log_, 0, logHeader.data(), logHeader.size())) {
                const std::uint32_t magic = big32(logHeader, 0);
                const std::uint32_t size = big32(logHeader, 8);
                if ((magic == 0x377f0682 || magic == 0x377f0683) && allowedPageSize(size)) {
                    fromLog = Layout{size, size - (fromHeader ? reserved : 0)};
                }
            }
        }
        for (const auto& given : {fromHeader, fromLog}) {
            if (given && pagesThatFit(*given) > 0) {
                pageSize_ = given->size;
                usable_ = given->usable;
                return;
            }
        }
        // Where no values read a page, those the headers give.
        Layout best = fromHeader.value_or(fromLog.value_or(Layout{4096, 4096}));
        std::size_t bestScore = 0;
        for (std::size_t size = 512; size <= 65536; size *= 2) {
            for (const std::size_t kept : {std::size_t(0), reserved}) {
                if (size - kept < 480) continue;
                const std::size_t score = pagesThatFit({size, size - kept});
                if (score > bestScore) {
                    bestScore = score;
                    best = {size, size - kept};
                }
            }
        }
        pageSize_ = best.size;
        usable_ = best.usable;
    }

    /// How many of the first pages of the file, cut as `layout` says, are
    /// b-tree pages whose cells fill the page to its end, as the pages SQLite
    /// writes do: a page of another size seldom is.
    std::size_t pagesThatFit(const Layout& layout) const {
        constexpr std::uint64_t sampledPages = 2048;
        constexpr std::uint64_t sampledBytes = std::uint64_t(16) << 20;
        const std::size_t size = layout.size;
        const std::uint64_t count =
            std::min<std::uint64_t>(database_.size() / size, std::min(sampledPages, sampledBytes / size));
        Data page(size);
        std::size_t fitting = 0;
        for (std::uint64_t index = 0; index < count; ++index) {
            checkStop();
            if (!readInto(database_, index * size, page.data(), size)) continue;
            const auto header = pageHeader(page, index == 0 ? fileHeaderSize : 0, layout.usable);
            if (!header || header->cells == 0) continue;
            std::size_t end = 0;
            bool sound = true;
            for (std::size_t cell = 0; cell < header->cells && sound; ++cell) {
                const std::size_t at = big16(page, header->pointers + 2 * cell);
                const auto parsed = at >= header->pointers + 2 * header->cells
                                        ? cellAt(page, at, header->type, layout.usable)
                                        : std::nullopt;
                sound = parsed.has_value();
                if (parsed) end = std::max(end, parsed->end);
            }
            if (sound && end == layout.usable) ++fitting;
        }
        return fitting;
    }

    // The log's committed frames, each a newer version of its page; the
    // frames after the last commit, or after a frame whose salt or checksum
    // does not follow, are left out, as SQLite leaves them out.
    void readLog() {
        if (!log_) return;
        std::array<std::uint8_t, logHeaderSize> header{};
        if (!readInto(*log_, 0, header.data(), header.size())) return;
        const std::uint32_t magic = big32(header, 0);
        if ((magic != 0x377f0682 && magic != 0x377f0683) || big32(header, 8) != pageSize_) return;
        const bool bigEndian = magic == 0x377f0683;
        std::uint32_t first = 0;
        std::uint32_t second = 0;
        checksum(ByteView(header).first(24), bigEndian, first, second);
        if (first != big32(header, 24) || second != big32(header, 28)) return;
        const std::uint64_t frameSize = frameHeaderSize + pageSize_;
        const std::uint64_t frames = (log_->size() - logHeaderSize) / frameSize;
        Data frame(static_cast<std::size_t>(frameSize));
        std::vector<PagePlace> uncommitted;
        for (std::uint64_t index = 0; index < frames; ++index) {
            checkStop();
            const std::uint64_t offset = logHeaderSize + index * frameSize;
            if (!readInto(*log_, offset, frame.data(), frame.size())) break;
            if (big32(frame, 8) != big32(header, 16) || big32(frame, 12) != big32(header, 20)) break;
            checksum(ByteView(frame).first(8), bigEndian, first, second);
            checksum(ByteView(frame).subspan(frameHeaderSize), bigEndian, first, second);
            if (first != big32(frame, 16) || second != big32(frame, 20)) break;
            const std::uint32_t number = big32(frame, 0);
            if (number == 0) break;
            uncommitted.push_back({log_, offset + frameHeaderSize, index + 1, number});
            if (big32(frame, 4) != 0) {
                for (const auto& place : uncommitted) newest_[place.number] = place;
                logPages_.insert(logPages_.end(), uncommitted.begin(), uncommitted.end());
                uncommitted.clear();
            }
        }
    }

    static void checksum(ByteView bytes, bool bigEndian, std::uint32_t& first, std::uint32_t& second) {
        const auto word = [&](std::size_t at) {
            if (bigEndian) return big32(bytes, at);
            return std::uint32_t(bytes[at]) | (std::uint32_t(bytes[at + 1]) << 8) |
                   (std::uint32_t(bytes[at + 2]) << 16) | (std::uint32_t(bytes[at + 3]) << 24);
        };
        for (std::size_t at = 0; at + 8 <= bytes.size(); at += 8) {
            first += word(at) + second;
            second += word(at + 4) + first;
        }
    }

    /// Page `number` as the version at `place` would see it: the file's own
    /// for a page of the file, the newest in the log for a page of the log.
    std::optional<Data> pageNumbered(std::uint32_t number, const PagePlace& place) const {
        if (number == 0) return std::nullopt;
        PagePlace at{&database_, std::uint64_t(number - 1) * pageSize_, 0, number};
        if (place.recency > 0) {
            if (const auto newer = newest_.find(number); newer != newest_.end()) at = newer->second;
        }
        if (at.recency == 0 && number > pageCount_) return std::nullopt;
        Data page(pageSize_);
        if (!readInto(*at.source, at.offset, page.data(), pageSize_)) return std::nullopt;
        return page;
    }

    /// The payload of `cell` as far as its overflow pages read, followed
    /// each once and no more of them than the payload needs: whole, or cut
    /// where the chain breaks (before a page that will not read; before the
    /// page whose pointer leads where no chain goes, as a page overwritten
    /// holds no part of the chain). None when the payload is longer than the
    /// file could hold, or once the overflow pages gathered reach a few
    /// times the file's size.
    std::optional<Gathered> gathered(const Cell& cell, const PagePlace& place) const {
        if (cell.payloadSize > longestPayload_ + cell.local.size()) return std::nullopt;
        const std::uint64_t overflowing = cell.payloadSize - cell.local.size();
        if (overflowing > overflowBudget_) return std::nullopt;
        overflowBudget_ -= overflowing;
        Gathered out{Data(cell.local.begin(), cell.local.end())};
        std::size_t trusted = out.bytes.size();  // where the page read last begins
        std::set<std::uint32_t> visited;
        std::uint32_t next = cell.overflow;
        while (out.bytes.size() < cell.payloadSize) {
            if (next == 0 || next > lastPage() || !visited.insert(next).second) {
                out.bytes.resize(trusted);
                return out;
            }
            const auto page = pageNumbered(next, place);
            if (!page) return out;
            if (chainPages_) chainPages_->insert(next);
            trusted = out.bytes.size();
            const std::size_t take =
                static_cast<std::size_t>(std::min<std::uint64_t>(usable_ - 4, cell.payloadSize - out.bytes.size()));
            out.bytes.insert(out.bytes.end(), page->begin() + 4, page->begin() + 4 + static_cast<std::ptrdiff_t>(take));
            next = big32(*page, 0);
        }
        out.whole = true;
        out.lastPageAt = trusted;
        out.endsWell = next == 0;
        return out;
    }
    /// gathered(), once for each cell of the page read while payloads are
    /// shared (the file's newest version of the page, read once for the
    /// notes and for the accounting).
    const std::optional<Gathered>& gatheredOnce(const Cell& cell, const PagePlace& place) const {
        if (!payloadsShared_) return lastGathered_ = gathered(cell, place);
        const auto [at, added] = gatheredOnPage_.try_emplace(cell.local.data());
        if (added) at->second = gathered(cell, place);
        return at->second;
    }
    /// The whole payload of `cell`; none when its chain breaks (gathered).
    std::optional<Data> payloadOf(const Cell& cell, const PagePlace& place) const {
        const auto& read = gatheredOnce(cell, place);
        if (!read || !read->whole) return std::nullopt;
        return read->bytes;
    }

    void readPage(const PagePlace& place, ByteView page) {
        const auto header = pageHeader(page, place.number == 1 ? fileHeaderSize : 0, usable_);
        if (!header || header->type != leafTable) return;
        for (const auto& found : cellsOf(page, *header, usable_, lastPage())) readRow(found.cell, place);
    }

    /// The pages of the b-tree whose root is `root`, leaves and interior
    /// pages alike, as the newest version of the file has them (each once,
    /// and no more than the file holds); a page that is no b-tree page ends
    /// its branch.
    void walkTree(std::uint32_t root, const std::function<void(ByteView page, std::uint32_t number)>& each) const {
        const PagePlace newest{nullptr, 0, 1, 0};
        std::set<std::uint32_t> visited;
        std::vector<std::uint32_t> waiting{root};
        while (!waiting.empty()) {
            checkStop();
            const std::uint32_t number = waiting.back();
            waiting.pop_back();
            if (!visited.insert(number).second) continue;
            const auto page = pageNumbered(number, newest);
            if (!page) continue;
            const auto header = pageHeader(*page, number == 1 ? fileHeaderSize : 0, usable_);
            if (!header) continue;
            each(*page, number);
            if (header->type == leafTable || header->type == leafIndex) continue;
            waiting.push_back(big32(*page, header->pointers - 4));
            for (const auto& found : cellsOf(*page, *header, usable_, lastPage())) {
                waiting.push_back(big32(*page, found.at));
            }
        }
    }

    /// Each table and index the schema on the first page names, with its
    /// root page, as far as the schema can be read.
    /// With `counted`, only the rows the schema holds now (a row a change of
    /// the schema deleted may stay on its page past the cell count).
    std::vector<std::pair<std::string, std::uint32_t>> schemaRoots(bool counted = false) const {
        std::vector<std::pair<std::string, std::uint32_t>> roots;
        walkTree(1, [&](ByteView page, std::uint32_t number) {
            const auto header = pageHeader(page, number == 1 ? fileHeaderSize : 0, usable_);
            if (header->type != leafTable) return;
            const auto cells = counted ? countedCells(page, *header) : cellsOf(page, *header, usable_, lastPage());
            for (const auto& found : cells) {
                const auto payload = payloadOf(found.cell, {nullptr, 0, 1, number});
                const auto record = payload ? recordOf(*payload) : std::nullopt;
                if (!record || record->columns.size() < 4 || record->columns[1].kind != Kind::text ||
                    record->columns[3].kind != Kind::integer) {
                    continue;
                }
                const ByteView name = record->columns[1].bytes;
                const std::int64_t root = record->columns[3].integer;
                if (root > 0 && root <= INT32_MAX) {
                    roots.emplace_back(std::string(name.begin(), name.end()), static_cast<std::uint32_t>(root));
                }
            }
        });
        return roots;
    }

    /// The root page of the index `wanted` among `roots` (schemaRoots);
    /// none when the schema does not name it.
    static std::optional<std::uint32_t> rootOf(const std::vector<std::pair<std::string, std::uint32_t>>& roots,
                                               std::string_view wanted) {
        std::optional<std::uint32_t> root;
        for (const auto& [name, page] : roots) {
            if (name == wanted) root = page;
        }
        return root;
    }

    /// The entries of the index whose root is `root` that hold a value and
    /// the row id of its row, each whole on its page.
    void readIndexEntries(std::uint32_t root, const std::function<void(const Record& entry)>& each) const {
        walkTree(root, [&](ByteView page, std::uint32_t number) {
            const auto header = pageHeader(page, number == 1 ? fileHeaderSize : 0, usable_);
            if (header->type != leafIndex && header->type != interiorIndex) return;
            for (const auto& found : cellsOf(page, *header, usable_, lastPage())) {
                const auto record = found.cell.overflow == 0 ? recordOf(found.cell.local) : std::nullopt;
                if (record && record->count == 2 && record->columns.size() == 2 &&
                    record->columns[1].kind == Kind::integer) {
                    each(*record);
                }
            }
        });
    }

    /// Where the index the lists are read through places each notes row:
    /// its entries (deleted, trashed, archived, pinned, modified, row id).
    void readListIndex(std::uint32_t root) {
        walkTree(root, [&](ByteView page, std::uint32_t number) {
            const auto header = pageHeader(page, number == 1 ? fileHeaderSize : 0, usable_);
            if (header->type != leafIndex && header->type != interiorIndex) return;
            for (const auto& found : cellsOf(page, *header, usable_, lastPage())) {
                const auto entry = found.cell.overflow == 0 ? recordOf(found.cell.local) : std::nullopt;
                if (!entry || entry->count != 6 || entry->columns.size() != 6) continue;
                const auto& c = entry->columns;
                const bool flags = std::all_of(c.begin(), c.begin() + 4, [](const Column& column) {
                    return column.kind == Kind::integer && (column.integer == 0 || column.integer == 1);
                });
                if (!flags || c[4].kind != Kind::real || !std::isfinite(c[4].real) || c[5].kind != Kind::integer) continue;
                placeOf_.insert_or_assign(
                    c[5].integer, Listed{{Date::fromUnix(c[4].real), c[3].integer == 1, c[2].integer == 1, c[1].integer == 1},
                                         c[0].integer == 1});
            }
        });
    }

    /// Every note the index over the notes' ids names: each should be found.
    void readNotesIndex(std::uint32_t root) {
        readIndexEntries(root, [&](const Record& entry) {
            if (const auto id = idColumn(entry, 0)) {
                named_.insert(*id);
                rowOf_.emplace(*id, entry.columns[1].integer);
            }
        });
    }

    /// The titles the index over the notes' titles gives their rows.
    void readTitlesIndex(std::uint32_t root) {
        std::map<std::int64_t, Uuid> idOfRow;
        for (const auto& [id, row] : rowOf_) {
            if (!notes_.contains(id)) idOfRow.emplace(row, id);
        }
        readIndexEntries(root, [&](const Record& entry) {
            const auto id = idOfRow.find(entry.columns[1].integer);
            if (id != idOfRow.end()) keepTitle(id->second, entry, 0);
        });
    }

    /// Notes the rows of other tables name: each should be found. An
    /// attachment, a version (its note's id second) and a link (its source
    /// and target) name their notes by id; the full-text row of a note names
    /// it second after its key; the queue names a note "note-" + its id.
    void noteNamedBy(const Record& row) {
        const auto named = [&](std::size_t index) {
            if (const auto id = idColumn(row, index)) named_.insert(*id);
        };
        if (!idColumn(row, 0)) {
            if (row.count == 6 && row.columns.size() >= 2 && row.columns[0].kind == Kind::null) {
                named(1);
                if (const auto id = idColumn(row, 1)) keepTitle(*id, row, 2);
            }
            if (row.count == 3 && row.columns.size() == 3 && row.columns[0].kind == Kind::text &&
                row.columns[1].kind == Kind::text && row.columns[2].kind == Kind::integer) {
                const ByteView name = row.columns[0].bytes;
                const std::string_view text(reinterpret_cast<const char*>(name.data()), name.size());
                const ByteView kind = row.columns[1].bytes;
                if (text.starts_with(noteRecordPrefix) &&
                    std::string_view(reinterpret_cast<const char*>(kind.data()), kind.size()) == "Note") {
                    if (const auto id = Uuid::parse(text.substr(noteRecordPrefix.size())); id && text.size() == 41) {
                        named_.insert(*id);
                    }
                }
            }
            return;
        }
        if (row.count == 3 || row.count == 4) named(1);
        if (row.count == 4) named(2);
    }

    void readRow(const Cell& cell, const PagePlace& place) {
        // Its shape from the part on the page: the id comes first.
        const auto shape = recordOf(cell.local);
        if (!shape) return;
        const auto id = idColumn(*shape, 0);
        const bool note = shape->count == 9;
        const bool attachment = shape->count == 3 && idColumn(*shape, 1).has_value();
        noteNamedBy(*shape);
        if (!note && !attachment) return;
        if (note && id) keepTitle(*id, *shape, 1);
        if (cell.overflow != 0) {
            const std::string local(cell.local.begin(), cell.local.end());
            if (!cellsRead_.emplace(place.recency > 0, cell.overflow, cell.payloadSize, local).second) return;
        }
        const auto& read = gatheredOnce(cell, place);
        const auto record = read && read->whole ? recordOf(read->bytes) : std::nullopt;
        if (record && record->columns.size() == record->count && holdsBytes(*record, payloadColumn)) {
            const ByteView stored = record->columns[payloadColumn].bytes;
            // What the record holds of itself outranks a key column that
            // disagrees with it (a bit a disk changed in the key).
            try {
                if (note) {
                    keepNote(Note::fromPayload(stored), stored, place.recency);
                    return;
                }
                Attachment decoded = Attachment::fromPayload(stored);
                auto& kept = attachments_[decoded.id];
                if (kept.first.id != decoded.id || kept.second <= place.recency) {
                    kept = {std::move(decoded), place.recency};
                }
                return;
            } catch (const std::exception&) {
                // A note record that does not decode: its text may still read,
                // up to a last overflow page that points on (overwritten: no
                // page of the chain does).
                if (note && id && !read->endsWell &&
                    recoverCut(read->bytes, read->lastPageAt, *id, place.recency, cell.key)) {
                    return;
                }
                if (note && id && recover(*record, *id, stored, place.recency, cell.key)) return;
            }
        }
        // A notes record cut short (its overflow chain broken) still gives
        // what it holds of the note.
        if (note && id && read && !read->whole &&
            recoverCut(read->bytes, read->bytes.size(), *id, place.recency, cell.key)) {
            return;
        }
        // A damaged notes row; a damaged attachment record only leaves its file out.
        if (!note) return;
        if (id) {
            named_.insert(*id);
        } else {
            ++unnamed_;
        }
    }

    /// The column of a notes row that holds its record.
    static constexpr std::size_t payloadColumn = 2;

    /// Keeps the note whose notes row (row id `rowid`) of note `id` is cut
    /// short after `length` bytes of `bytes`, from what of its record they
    /// hold, as recover keeps it; false when no text of it reads.
    bool recoverCut(ByteView bytes, std::size_t length, const Uuid& id, std::uint64_t recency, std::int64_t rowid) {
        const auto row = recordOf(bytes.first(length), true);
        if (!row || !row->cut || row->columns.size() != payloadColumn + 1) return false;
        return recover(*row, id, closedAtCut(row->columns[payloadColumn].bytes), recency, rowid);
    }

    /// Keeps the note the notes row `row` (row id `rowid`) of note `id`,
    /// whose record `stored` does not decode, still holds
    /// (NoteCopy::recovered); false when its text cannot be read. The
    /// columns the row lacks (cut short) come from its place in the lists.
    bool recover(const Record& row, const Uuid& id, ByteView stored, std::uint64_t recency, std::int64_t rowid) {
        Note::RowColumns columns;
        columns.id = id;
        if (row.columns[1].kind == Kind::text) {
            const ByteView title = row.columns[1].bytes;
            columns.title.assign(title.begin(), title.end());
        }
        const auto listed = placeOf_.find(rowid);
        const Listed* entry = listed == placeOf_.end() ? nullptr : &listed->second;
        const DamagedLibraryReader::ListPlace* place = entry ? &entry->place : nullptr;
        if (row.columns.size() > 3 && row.columns[3].kind == Kind::real) {
            columns.modified = row.columns[3].real;
        } else if (place) {
            columns.modified = place->modifiedAt.unixSeconds();
        }
        const auto flag = [&](std::size_t index, bool listedFlag) {
            if (index >= row.columns.size()) return listedFlag;
            return row.columns[index].kind == Kind::integer && row.columns[index].integer != 0;
        };
        columns.isPinned = flag(4, place && place->isPinned);
        columns.isArchived = flag(5, place && place->isArchived);
        columns.isTrashed = flag(6, place && place->isTrashed);
        columns.isDeleted = flag(7, entry && entry->deleted);
        columns.isProtected = flag(8, false);
        auto note = NoteCopy::recovered(stored, columns);
        if (!note) return false;
        recoveredFrom_.emplace(note->id, id);
        keepNote(std::move(*note), stored, recency, true);
        return true;
    }

    /// Keeps `note`, read from the record `stored` (or `recovered` from it),
    /// unless a higher revision or a newer change of it is kept.
    void keepNote(Note note, ByteView stored, std::uint64_t recency, bool recovered = false) {
        const auto rank = [](const Note& n, std::uint64_t r) { return std::tuple(n.revision, n.modifiedAt.sinceReference, r); };
        auto found = notes_.find(note.id);
        if (found != notes_.end() && rank(found->second.note.note, found->second.recency) >= rank(note, recency)) return;
        const Uuid id = note.id;
        // The record itself is not kept: its notes may be most of the file.
        Uuid copy{};
        if (!copied_ || copied_(id)) {
            const auto* domain = reinterpret_cast<const std::uint8_t*>(DamagedLibraryReader::copyDomain.data());
            Data named(DamagedLibraryReader::copyDomain.size() + stored.size());
            std::memcpy(named.data(), domain, DamagedLibraryReader::copyDomain.size());
            if (!stored.empty()) {
                std::memcpy(named.data() + DamagedLibraryReader::copyDomain.size(), stored.data(), stored.size());
            }
            copy = NoteCopy::idFrom(named);
        }
        notes_.insert_or_assign(id, Candidate{{std::move(note), copy, stored.size()}, recency, recovered});
    }

    /// Keeps the title column `index` of `row` gives for note `id`, when it
    /// is whole, well-formed text: without control characters, trimmed and
    /// no longer than a title is.
    void keepTitle(const Uuid& id, const Record& row, std::size_t index) {
        if (index >= row.columns.size() || row.columns[index].kind != Kind::text || titles_.contains(id)) return;
        const ByteView bytes = row.columns[index].bytes;
        const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        if (!text::isValidUtf8(text)) return;
        std::string title = text::characterPrefix(
            text::trimmingWhiteSpaceAndLineBreaks(text::withoutControlCharacters(text)), MarkdownEngine::titleCharacters);
        if (!title.empty()) titles_.emplace(id, std::move(title));
    }

    DamagedLibraryReader::Found found() {
        DamagedLibraryReader::Found out;
        // A note whose text came back from a record that does not decode is
        // read whole where another version of it is; else the record's
        // note counts as read.
        // It takes the note's attachments with it.
        std::set<Uuid> recovered;
        std::map<Uuid, std::vector<Attachment>> attachmentsOf;
        for (const auto& [id, kept] : attachments_) attachmentsOf[kept.first.noteID].push_back(kept.first);
        for (auto& [id, candidate] : notes_) {
            const auto from = recoveredFrom_.find(id);
            if (from != recoveredFrom_.end()) {
                if (candidate.recovered && notes_.contains(from->second)) continue;
                recovered.insert(from->second);
                if (candidate.recovered) {
                    candidate.note.recoveredFrom = from->second;
                    for (auto& attachment : NoteCopy::giveAttachments(candidate.note.note, attachmentsOf[from->second])) {
                        out.attachments.push_back(std::move(attachment));
                    }
                }
            }
            out.notes.push_back(std::move(candidate.note));
        }
        for (auto& [id, kept] : attachments_) out.attachments.push_back(std::move(kept.first));
        for (const auto& id : named_) {
            if (notes_.contains(id) || recovered.contains(id)) continue;
            const auto title = titles_.find(id);
            auto& note = out.unreadable.emplace_back();
            note.id = id;
            if (title != titles_.end()) note.title = title->second;
            if (const auto row = rowOf_.find(id); row != rowOf_.end()) {
                if (const auto listed = placeOf_.find(row->second); listed != placeOf_.end()) {
                    note.place = listed->second.place;
                }
            }
        }
        // As the lists show notes: the latest change first, those of no known place last.
        std::stable_sort(out.unreadable.begin(), out.unreadable.end(), [](const auto& a, const auto& b) {
            const auto when = [](const DamagedLibraryReader::UnreadableNote& note) {
                return note.place ? note.place->modifiedAt.sinceReference : -std::numeric_limits<double>::infinity();
            };
            return when(a) > when(b);
        });
        out.unreadable.resize(out.unreadable.size() + unnamed_);
        return out;
    }
};

}  // namespace
}  // namespace damagedfile

namespace damagedfile {
namespace {

/// What `use` gives for the database file `database` and its log (none when there is none).
template <class Use>
auto withLogOf(const Bytes& file, const fs::path& database, const Use& use) {
    const fs::path logPath = database.string() + "-wal";
    std::optional<FileBytes> log;
    if (const auto item = files::properties(logPath); item && item->kind == files::Kind::regular) log.emplace(logPath);
    return use(file, log ? &*log : nullptr);
}
template <class Use>
auto withLog(const fs::path& database, const Use& use) {
    const FileBytes file(database);
    return withLogOf(file, database, use);
}

}  // namespace
}  // namespace damagedfile

DamagedLibraryReader::Found DamagedLibraryReader::read(const fs::path& database, const StopRequest& stopped) {
    return damagedfile::withLog(database,
                                [&](const Source& file, const Source* log) { return read(file, log, stopped); });
}

DamagedLibraryReader::Accounting DamagedLibraryReader::account(const Source& database, const Source* log,
                                                              const std::vector<TableShape>& tables,
                                                              const std::set<std::uint32_t>& shared) {
    const StopRequest never;
    return damagedfile::PageReader(database, log, never).account(tables, shared);
}

DamagedLibraryReader::Accounting DamagedLibraryReader::account(db::Connection& db,
                                                              const std::vector<TableShape>& tables,
                                                              const std::set<std::uint32_t>& shared) {
    const damagedfile::ConnectionBytes file(db);
    const auto logSize = db.logSize();
    if (!logSize || *logSize == 0) return account(file, nullptr, tables, shared);
    const damagedfile::ConnectionBytes log(db, *logSize);
    return account(file, &log, tables, shared);
}

DamagedLibraryReader::Accounting DamagedLibraryReader::account(const fs::path& database,
                                                              const std::vector<TableShape>& tables) {
    return damagedfile::withLog(database,
                                [&](const Source& file, const Source* log) { return account(file, log, tables); });
}

DamagedLibraryReader::FoundAndAccounted DamagedLibraryReader::readAndAccount(const fs::path& database,
                                                                            const std::vector<TableShape>& tables,
                                                                            const StopRequest& stopped,
                                                                            const std::function<bool(const Uuid&)>& copied) {
    return damagedfile::withLog(database, [&](const Source& file, const Source* log) {
        const std::set<std::uint32_t> shared;
        damagedfile::PageReader::Accounting pass(tables, shared);
        FoundAndAccounted out;
        out.found = damagedfile::PageReader(file, log, stopped, copied).read(&pass);
        out.accounting = std::move(pass.out);
        return out;
    });
}

DamagedLibraryReader::Found DamagedLibraryReader::read(ByteView database, ByteView log) {
    const damagedfile::MemoryBytes file(database);
    const damagedfile::MemoryBytes logBytes(log);
    return read(file, log.empty() ? nullptr : &logBytes);
}

DamagedLibraryReader::Found DamagedLibraryReader::read(const Source& database, const Source* log,
                                                       const StopRequest& stopped) {
    return damagedfile::PageReader(database, log, stopped).read();
}

}  // namespace yelk


