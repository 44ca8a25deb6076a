// Damage as disks do it, many times over: a small library, built once, is
// copied afresh for each case and damaged in one place (one bit flipped in a
// used byte of a page of each kind of every table and index and of its free
// list, in every page of each table of the search index, and each of the 800
// bits of the file's header; one page of each table and index overwritten,
// or unreadable as a bad sector leaves it, and every root and interior page
// of the records tables). Each case then goes through what the app does with
// a library: it opens it, lists the notes, saves an edit and a new note,
// searches, and has the file checked (and what is derived rebuilt) whenever
// an operation met damage; a library closed as damaged is recovered into a
// new one and the notes the damaged file still holds are read back. Nothing
// may crash or hang, no save is refused once the check has ended, every note
// the damaged-file reader reads whole is reachable, and so is every version,
// attachment record and tag setting whose bytes the damage left on the
// pages (versions and tag settings unless the damage is of what Recover
// Notes is for, which brings back notes and their attachments alone). The
// cases run in a folder in memory when there is one: the damage is in the
// bytes, and flushing them to a disk would only slow the campaign down.

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Files.hpp"
#include "Platform/Log.hpp"
#include "Platform/StorageFailure.hpp"
#include "Support/DamagedDatabase.hpp"
#include "Support/DiskFaults.hpp"
#include "Support/TemporaryFolder.hpp"
#include "YelkCore/Services/DamagedLibraryNotes.hpp"
#include "YelkCore/Services/ImportExportService.hpp"
#include "YelkCore/Store/DamagedLibraryReader.hpp"
#include "YelkCore/Store/LibraryIntegrity.hpp"
#include "YelkCore/Store/NoteCopy.hpp"
#include "YelkCore/Store/NoteRepository.hpp"

namespace yelk::testing {
namespace {
namespace campaign {

namespace fs = std::filesystem;

/// The bytes of a file of which one range will not read, for the damaged-file reader.
class FileWithBadSector final : public DamagedLibraryReader::Source {
public:
    FileWithBadSector(Data bytes, std::uint64_t from, std::uint64_t to)
        : bytes_(std::move(bytes)), from_(from), to_(to) {}
    std::uint64_t size() const override { return bytes_.size(); }
    std::size_t read(std::uint64_t offset, std::uint8_t* into, std::size_t count) const override {
        if (offset < to_ && offset + count > from_) throw std::runtime_error("Input/output error");
        if (offset >= bytes_.size()) return 0;
        const std::size_t n = std::min<std::size_t>(count, bytes_.size() - offset);
        std::memcpy(into, bytes_.data() + offset, n);
        return n;
    }

private:
    Data bytes_;
    std::uint64_t from_, to_;
};

// --- The library ------------------------------------------------------------------

/// A fixed id, so that the notes lie on the same pages at every run.
Uuid fixedID(int kind, int n) {
    char text[37];
    std::snprintf(text, sizeof text, "%08X-0000-4000-8000-%012d", 0xC0FFEE00 + kind, n);
    return *Uuid::parse(text);
}

constexpr int noteCount = 20;
/// Rounds of edits to every other note, each kept as a version: enough that
/// the history's tree has interior pages.
constexpr int historyRounds = 3;
/// A word every note holds, for the search.
constexpr const char* commonWord = "lantern";

/// A small library of every kind of record: notes with tags and links (four
/// long enough to need overflow pages; pinned, archived and trashed ones),
/// edits kept as history versions, an attachment and tag settings; closed.
void buildLibrary(const fs::path& root, const std::shared_ptr<ManualClock>& clock) {
    NoteRepository store(root, clock);
    std::vector<Note> notes;
    for (int i = 0; i < noteCount; ++i) {
        std::string text = "# Note " + std::to_string(i) + "\n\nA " + commonWord + " note, token" +
                           std::to_string(i) + " #project/part" + std::to_string(i % 3) + " #campaign\n\nSee [[Note " +
                           std::to_string((i + 1) % noteCount) + "]].\n";
        const int lines = i % 5 == 0 ? 220 : 6;
        for (int line = 0; line < lines; ++line) text += "Line " + std::to_string(line) + " of note " + std::to_string(i) + ".\n";
        Note note(fixedID(1, i), text, clock->now());
        note.isPinned = i == 1;
        note.isArchived = i == 2;
        note.isTrashed = i == 3;
        notes.push_back(store.save(note, true));
        clock->advance(60);
    }
    for (int round = 0; round < historyRounds; ++round) {
        for (int i = 0; i < noteCount; i += 2) {
            auto& edited = notes[static_cast<std::size_t>(i)];
            edited.markdown += "\nEdit " + std::to_string(round) + ".";
            clock->advance(1000);
            edited = store.save(edited, true);
        }
    }
    Attachment attachment(fixedID(2, 0), notes[4].id, "Plan.txt", fixedID(3, 0).string() + ".txt", "public.plain-text");
    files::createFolders(store.assetsURL());
    files::writeAtomically(store.assetURL(attachment), std::string_view("The plan, as text."));
    store.saveAttachment(attachment, true);
    store.saveTagPreference(TagPreference{fixedID(4, 0), "project", "star", true}, true);
    store.saveTagPreference(TagPreference{fixedID(4, 1), "campaign", "flag", false}, true);
}

// --- The pages ----------------------------------------------------------------------

/// A page of the file: the object it belongs to, its kind, and the bytes it uses.
struct Page {
    std::uint32_t number = 0;
    std::string object;  // a table or index; "file header", "free list"
    std::string kind;    // leaf, internal, overflow; header, trunk
    std::vector<std::pair<std::uint32_t, std::uint32_t>> used;  // [from, to) within the page
};

std::uint32_t bigEndian(const Data& bytes, std::size_t at, int width) {
    std::uint32_t value = 0;
    for (int i = 0; i < width; ++i) value = (value << 8) | bytes[at + static_cast<std::size_t>(i)];
    return value;
}

/// The used bytes of a b-tree page: its header and cell pointers, and its cells.
std::vector<std::pair<std::uint32_t, std::uint32_t>> usedOfTreePage(const Data& file, std::uint32_t number,
                                                                    std::uint32_t size) {
    const std::size_t start = static_cast<std::size_t>(number - 1) * size;
    const std::uint32_t header = number == 1 ? 100 : 0;
    const std::uint8_t type = file[start + header];
    if (type != 2 && type != 5 && type != 10 && type != 13) return {{header, size}};
    const std::uint32_t headerSize = type == 2 || type == 5 ? 12 : 8;
    const std::uint32_t cells = bigEndian(file, start + header + 3, 2);
    std::uint32_t content = bigEndian(file, start + header + 5, 2);
    if (content == 0) content = 65536;
    return {{header, header + headerSize + 2 * cells}, {std::min(content, size), size}};
}

/// Every page of the database `file` that holds something, classified by walking its b-trees.
std::vector<Page> pagesOf(const fs::path& file, const fs::path& probe) {
    fs::copy_file(file, probe, fs::copy_options::overwrite_existing);
    const Data bytes = files::readFile(file);
    const std::uint32_t size = pageSizeOf(file);
    std::vector<Page> out;
    out.push_back({1, "file header", "header", {{0, 100}}});
    sqlite3* db = nullptr;
    sqlite3_open_v2(probe.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "SELECT name, pageno, pagetype, unused FROM dbstat ORDER BY name, path", -1, &statement,
                       nullptr);
    while (sqlite3_step(statement) == SQLITE_ROW) {
        Page page;
        page.object = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        page.number = static_cast<std::uint32_t>(sqlite3_column_int64(statement, 1));
        page.kind = reinterpret_cast<const char*>(sqlite3_column_text(statement, 2));
        page.used = page.kind == "overflow"
                        ? std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, size - static_cast<std::uint32_t>(
                                                                                                 sqlite3_column_int(statement, 3))}}
                        : usedOfTreePage(bytes, page.number, size);
        out.push_back(std::move(page));
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    for (std::uint32_t trunk = bigEndian(bytes, 32, 4); trunk != 0 && trunk <= bytes.size() / size;) {
        const std::size_t start = static_cast<std::size_t>(trunk - 1) * size;
        const std::uint32_t leaves = bigEndian(bytes, start + 4, 4);
        out.push_back({trunk, "free list", "trunk", {{0, std::min(size, 8 + 4 * leaves)}}});
        trunk = bigEndian(bytes, start, 4);
    }
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(probe.string() + suffix);
    return out;
}

/// The field of the file's 100-byte header that byte `at` belongs to.
std::string headerField(std::uint32_t at) {
    struct Field {
        std::uint32_t end;
        const char* name;
    };
    static constexpr Field fields[] = {
        {16, "header string"},       {18, "page size"},          {19, "write version"},
        {20, "read version"},        {21, "reserved bytes"},     {24, "payload fractions"},
        {28, "change counter"},      {32, "database size"},      {36, "free list trunk"},
        {40, "free list count"},     {44, "schema cookie"},      {48, "schema format"},
        {52, "cache size"},          {56, "largest root page"},  {60, "text encoding"},
        {64, "user version"},        {68, "incremental vacuum"}, {72, "application id"},
        {92, "reserved for expansion"}, {96, "version valid for"}, {100, "library version"},
    };
    for (const auto& field : fields) {
        if (at < field.end) return field.name;
    }
    return "?";
}

// --- The rows the pages hold -----------------------------------------------------------

/// Where one row of a table lies in the file: its leaf page, where the
/// leaf's header and cell pointers end, its cell's bytes on the leaf, and
/// the overflow pages of its record; and the note it belongs to, if any.
struct RowPlace {
    std::uint32_t leaf = 0;
    std::uint32_t pointersEnd = 0;
    std::uint32_t cellFrom = 0, cellTo = 0;
    std::set<std::uint32_t> overflow;
    std::optional<Uuid> note;
};

/// The varint at `at` and its length.
std::pair<std::uint64_t, std::uint32_t> varintAt(const Data& bytes, std::size_t at) {
    std::uint64_t value = 0;
    for (std::uint32_t i = 0; i < 9; ++i) {
        const std::uint8_t byte = bytes[at + i];
        if (i == 8) return {(value << 8) | byte, 9};
        value = (value << 7) | (byte & 0x7f);
        if ((byte & 0x80) == 0) return {value, i + 1};
    }
    return {value, 9};
}

/// The rows of the table `table` of the database `file` by id: the rows
/// whose bytes a damage leaves whole are those the pages still hold.
std::map<Uuid, RowPlace> rowPlacesOf(const fs::path& file, const fs::path& probe, const std::string& table) {
    fs::copy_file(file, probe, fs::copy_options::overwrite_existing);
    const Data bytes = files::readFile(file);
    const std::uint32_t size = pageSizeOf(file);
    sqlite3* db = nullptr;
    sqlite3_open_v2(probe.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    const auto each = [&](const std::string& sql, const std::function<void(sqlite3_stmt*)>& row) {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr);
        if (sqlite3_bind_parameter_count(statement) > 0) sqlite3_bind_text(statement, 1, table.c_str(), -1, SQLITE_TRANSIENT);
        while (sqlite3_step(statement) == SQLITE_ROW) row(statement);
        sqlite3_finalize(statement);
    };
    const auto text = [](sqlite3_stmt* statement, int column) {
        return std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement, column)));
    };
    // Each row's id (and note), by its row id.
    std::map<std::int64_t, std::pair<Uuid, std::optional<Uuid>>> idOf;
    const std::string owner = table == "noteHistory" || table == "attachments" ? "noteID" : "NULL";
    each("SELECT rowid, id, " + owner + " FROM " + table, [&](sqlite3_stmt* row) {
        const auto note = sqlite3_column_type(row, 2) == SQLITE_NULL ? std::nullopt : Uuid::parse(text(row, 2));
        idOf[sqlite3_column_int64(row, 0)] = {*Uuid::parse(text(row, 1)), note};
    });
    // The cells of each leaf, in pointer order, and the path dbstat gives it.
    std::map<std::string, std::vector<std::int64_t>> rowsOnLeaf;  // by the leaf's path
    std::map<std::int64_t, RowPlace> places;
    each("SELECT pageno, path FROM dbstat WHERE name = ?1 AND pagetype = 'leaf'", [&](sqlite3_stmt* row) {
        const auto number = static_cast<std::uint32_t>(sqlite3_column_int64(row, 0));
        const std::size_t start = static_cast<std::size_t>(number - 1) * size;
        const std::uint32_t cells = bigEndian(bytes, start + 3, 2);
        auto& rowids = rowsOnLeaf[text(row, 1)];
        for (std::uint32_t cell = 0; cell < cells; ++cell) {
            const std::uint32_t at = bigEndian(bytes, start + 8 + 2 * cell, 2);
            const auto [payload, sizeLength] = varintAt(bytes, start + at);
            const auto [rowid, rowidLength] = varintAt(bytes, start + at + sizeLength);
            // The part of the record on the page, as the file format sizes it.
            const std::uint64_t most = size - 35, least = (size - 12) * 32 / 255 - 23;
            std::uint64_t local = payload;
            if (payload > most) {
                local = least + (payload - least) % (size - 4);
                if (local > most) local = least;
            }
            RowPlace place;
            place.leaf = number;
            place.pointersEnd = 8 + 2 * cells;
            place.cellFrom = at;
            place.cellTo = at + sizeLength + rowidLength + static_cast<std::uint32_t>(local) + (local < payload ? 4 : 0);
            places[static_cast<std::int64_t>(rowid)] = place;
            rowids.push_back(static_cast<std::int64_t>(rowid));
        }
    });
    // An overflow page's path is its cell's: the leaf's, the cell's index
    // in three hexadecimal digits, "+" and the page's place in the chain.
    each("SELECT pageno, path FROM dbstat WHERE name = ?1 AND pagetype = 'overflow'", [&](sqlite3_stmt* row) {
        const std::string path = text(row, 1);
        const std::string cellPath = path.substr(0, path.rfind('+'));
        const auto leaf = rowsOnLeaf.find(cellPath.substr(0, cellPath.size() - 3));
        const std::size_t cell = std::stoul(cellPath.substr(cellPath.size() - 3), nullptr, 16);
        if (leaf != rowsOnLeaf.end() && cell < leaf->second.size()) {
            places[leaf->second[cell]].overflow.insert(static_cast<std::uint32_t>(sqlite3_column_int64(row, 0)));
        }
    });
    sqlite3_close(db);
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(probe.string() + suffix);
    std::map<Uuid, RowPlace> out;
    for (auto& [rowid, place] : places) {
        const auto id = idOf.find(rowid);
        if (id == idOf.end()) continue;
        place.note = id->second.second;
        out[id->second.first] = std::move(place);
    }
    return out;
}

// --- The cases ----------------------------------------------------------------------

enum class Harm { bitFlip, overwrittenPage, unreadablePage };

const char* wordsOf(Harm harm) {
    switch (harm) {
        case Harm::bitFlip: return "bit flip";
        case Harm::overwrittenPage: return "overwritten page";
        case Harm::unreadablePage: return "unreadable page";
    }
    return "";
}

struct Case {
    int index = 0;
    Harm harm = Harm::bitFlip;
    Page page;
    std::uint64_t offset = 0;  // in the file: the byte flipped
    int bit = 0;

    std::string describe() const {
        std::ostringstream out;
        out << "case " << index << ": " << wordsOf(harm) << " of page " << page.number << " (" << page.object << ", "
            << page.kind << ")";
        if (harm == Harm::bitFlip) out << ", bit " << bit << " of byte " << offset;
        return out.str();
    }
};

constexpr std::uint32_t campaignSeed = 20261216;
constexpr std::size_t flipsWanted = 320;

/// The tables of the search index, each flipped in every page.
const std::set<std::string> searchTables{"search_data", "search_idx", "search_content", "search_docsize",
                                         "search_config"};
/// The tables of records whose loss leaves the notes working, each
/// overwritten and unreadable in every root and interior page.
const std::set<std::string> recordsTables{"noteHistory", "historyAssets", "attachments", "tagPreferences", "links"};
/// How many bits are flipped in each page of a table of the search index.
constexpr std::size_t flipsPerSearchPage = 16;

/// The cases: every bit of the file's header flipped, each case told by the
/// header's field; seeded bit flips spread evenly over the groups of pages
/// of one object and kind (the free list a group of its own) and over every
/// page of the search index's tables; every trunk of the free list
/// unreadable; then a leaf and the root of each table and index overwritten,
/// every interior page of the records tables too, and the same pages
/// unreadable.
std::vector<Case> casesOf(const std::vector<Page>& pages, std::uint32_t pageSize) {
    std::vector<Case> out;
    for (std::uint32_t byte = 0; byte < 100; ++byte) {
        for (int bit = 0; bit < 8; ++bit) {
            const Page header{1, "file header: " + headerField(byte), "header", {{0, 100}}};
            out.push_back({static_cast<int>(out.size()), Harm::bitFlip, header, byte, bit});
        }
    }
    std::mt19937 random(campaignSeed);
    // A bit of a used byte of `page`.
    const auto flipIn = [&](const Page& page) {
        std::uint32_t usedBytes = 0;
        for (const auto& [from, to] : page.used) usedBytes += to - from;
        if (usedBytes == 0) return;
        std::uint32_t at = random() % usedBytes;
        for (const auto& [from, to] : page.used) {
            if (at < to - from) {
                at += from;
                break;
            }
            at -= to - from;
        }
        out.push_back({static_cast<int>(out.size()), Harm::bitFlip, page,
                       static_cast<std::uint64_t>(page.number - 1) * pageSize + at, static_cast<int>(random() % 8)});
    };
    std::map<std::pair<std::string, std::string>, std::vector<const Page*>> groups;
    for (const auto& page : pages) {
        if (page.kind != "header") groups[{page.object, page.kind}].push_back(&page);
    }
    const std::size_t perGroup = std::max<std::size_t>(3, flipsWanted / groups.size());
    for (const auto& [group, members] : groups) {
        for (std::size_t n = 0; n < perGroup; ++n) flipIn(*members[random() % members.size()]);
    }
    for (const auto& page : pages) {
        if (!searchTables.contains(page.object)) continue;
        for (std::size_t n = 0; n < flipsPerSearchPage; ++n) flipIn(page);
    }
    std::map<std::string, std::vector<const Page*>> objects;
    for (const auto& page : pages) {
        if (page.kind != "header" && page.kind != "trunk") objects[page.object].push_back(&page);
    }
    // A trunk of the free list the disk will not read: saves that need a new
    // page take one all the same.
    for (const auto& page : pages) {
        if (page.kind == "trunk") out.push_back({static_cast<int>(out.size()), Harm::unreadablePage, page, 0, 0});
    }
    for (const Harm harm : {Harm::overwrittenPage, Harm::unreadablePage}) {
        for (const auto& [object, members] : objects) {
            // A leaf in the middle of the tree, where there is one, and the
            // tree's root (the first page of its walk) when that is another.
            std::vector<const Page*> leaves;
            for (const Page* page : members) {
                if (page->kind == "leaf") leaves.push_back(page);
            }
            const Page& leaf = leaves.empty() ? *members.front() : *leaves[leaves.size() / 2];
            out.push_back({static_cast<int>(out.size()), harm, leaf, 0, 0});
            if (members.front()->number != leaf.number) {
                out.push_back({static_cast<int>(out.size()), harm, *members.front(), 0, 0});
            }
            if (!recordsTables.contains(object)) continue;
            for (const Page* page : members) {
                if (page->kind == "internal" && page != members.front()) {
                    out.push_back({static_cast<int>(out.size()), harm, *page, 0, 0});
                }
            }
        }
    }
    return out;
}

/// Whether the damage of case `c` touches the bytes of the row at `place`:
/// its leaf's header or cell pointers, its cell, or an overflow page of its
/// record (a page overwritten or unreadable: anything on it).
bool touches(const Case& c, const RowPlace& place, std::uint32_t pageSize) {
    if (place.overflow.contains(c.page.number)) return true;
    if (c.page.number != place.leaf) return false;
    if (c.harm != Harm::bitFlip) return true;
    const auto at = static_cast<std::uint32_t>(c.offset - static_cast<std::uint64_t>(c.page.number - 1) * pageSize);
    return at < place.pointersEnd || (at >= place.cellFrom && at < place.cellTo);
}

/// Whether damage to `object` closes the library by design, so that the
/// notes come back through Recover Notes, which brings back no versions nor
/// tag settings: the essential tables, the schema and the file's header, but
/// for its version bytes, which the app writes one way only and mends.
bool closesByDesign(const std::string& object) {
    const auto& essential = LibraryIntegrity::essentialTables();
    if (object == "file header: write version" || object == "file header: read version") return false;
    return std::find(essential.begin(), essential.end(), object) != essential.end() || object == "sqlite_schema" ||
           object.starts_with("file header");
}

// --- One case, as the app goes through it -------------------------------------------

/// What went wrong in one case: a kind, the same for every case that shows
/// it, and the details of this one.
struct Symptom {
    std::string kind, detail;
};

/// Whether `error` is the damaged-file failure every damage is told as.
bool toldAsDamage(const std::exception& error) {
    return platform::storageFailure(error) == platform::StorageFailure::damaged;
}

/// What a library holds that the user reaches: its notes, and their
/// versions and attachment records, and its tag settings.
struct Reached {
    std::set<Uuid> notes, versions, attachments, tags;
};

class CaseRun {
public:
    CaseRun(fs::path root, std::shared_ptr<ManualClock> clock, DiskFaults& disk)
        : root_(std::move(root)), clock_(std::move(clock)), disk_(disk) {}

    /// Opens the library, lists, saves, searches, and recovers a library
    /// closed as damaged; what is reachable at the end.
    Reached goThrough() {
        open();
        if (store_) {
            step("list", [&] { list(); });
            step("save", [&] { edit(); });
            step("new note", [&] {
                Note fresh(Uuid::random(), std::string("# Written after the damage\n\nA ") + commonWord + " note.",
                           clock_->now());
                store_->save(fresh, true);
            });
            step("search", [&] { search(); });
        }
        Reached reached;
        if (store_) {
            step("list", [&] {
                for (const auto& note : store_->sharedAllNotes(false)) reached.notes.insert(note->id);
            });
            step("history", [&] {
                for (const auto& id : reached.notes) {
                    for (const auto& version : store_->noteHistory(id)) reached.versions.insert(version.id);
                }
            });
            step("attachments", [&] {
                for (const auto& attachment : store_->attachments(std::nullopt)) reached.attachments.insert(attachment.id);
            });
            step("tag settings", [&] {
                for (const auto& tag : store_->tagPreferences()) reached.tags.insert(tag.id);
            });
        }
        if (store_) store_->onDamage({});
        if (closed_) reached = recover();
        return reached;
    }

    std::vector<Symptom> symptoms;
    /// How the library ended: "open", "closed at opening", "closed after a
    /// check", or "not opened" (with no way back).
    std::string outcome = "open";

private:
    void open() {
        try {
            store_ = std::make_unique<NoteRepository>(root_, clock_);
            store_->onDamage([this] { met_ = true; });
        } catch (const std::exception& error) {
            if (toldAsDamage(error)) {
                closed_ = true;
                outcome = "closed at opening";
            } else {
                symptoms.push_back({"opening fails with no way back", error.what()});
                outcome = "not opened";
            }
        }
    }

    /// Runs `operation`; when it fails with damage met, the file is checked
    /// as the app has it checked, and the operation is tried once more.
    void step(const std::string& name, const std::function<void()>& operation) {
        for (int attempt = 0; attempt < 2 && store_; ++attempt) {
            try {
                operation();
                settle();
                return;
            } catch (const std::exception& error) {
                if (!toldAsDamage(error)) {
                    symptoms.push_back({name + " fails, not as damage", error.what()});
                    settle();
                    return;
                }
                if (attempt == 1) {
                    symptoms.push_back({name + " refused after the check", error.what()});
                    return;
                }
                if (!met_) {
                    symptoms.push_back({name + " refused with no check to follow", error.what()});
                    return;
                }
                settle();
            }
        }
    }

    /// Checks the file for as long as operations (the check's own included)
    /// meet damage, as the app's watcher does; closes a library whose notes
    /// are damaged, or whose derived damage stays.
    void settle() {
        using Damage = LibraryIntegrity::Damage;
        for (int checks = 0; met_ && store_; ++checks) {
            if (checks == 5) {
                symptoms.push_back({"checks without end", "damage met again after each of 5 checks"});
                met_ = false;
                return;
            }
            met_ = false;
            std::optional<LibraryIntegrity::Finding> finding;
            try {
                finding = store_->checkIntegrity(true);
            } catch (const std::exception&) {
            }
            if (!finding || finding->damage == Damage::essential || (finding->damage == Damage::derived && !met_)) {
                return close();
            }
        }
    }

    void close() {
        store_->onDamage({});
        store_.reset();
        closed_ = true;
        outcome = "closed after a check";
    }

    void list() {
        store_->sharedAllNotes(false);
        store_->sharedNotes(LibraryFilter::all(), "");
        // As the app's list does: a note whose record does not decode comes
        // back as a note of its own when its text can be read.
        const auto undecodable = store_->undecodableRecords();
        if (!undecodable.empty()) NoteCopy::recoverUndecodable(*store_, undecodable);
    }

    void edit() {
        const auto listed = store_->sharedNotes(LibraryFilter::all(), "");
        if (listed.empty()) return;
        Note edited = *listed.front();
        edited.markdown += "\nTyped after the damage.";
        store_->save(edited, true);
    }

    /// Every listed note holds the common word: the search finds each.
    void search() {
        std::set<Uuid> found, listed;
        for (const auto& note : store_->sharedNotes(LibraryFilter::all(), commonWord)) found.insert(note->id);
        for (const auto& note : store_->sharedNotes(LibraryFilter::all(), "")) listed.insert(note->id);
        std::size_t missed = 0;
        for (const auto& id : listed) missed += found.count(id) == 0;
        if (missed > 0) {
            symptoms.push_back({"search misses listed notes", std::to_string(missed) + " of " +
                                                                  std::to_string(listed.size()) + " not found"});
        }
    }

    /// Recover Notes: a new library in place of the damaged one, and the
    /// notes the damaged file holds read back into it.
    Reached recover() {
        Reached reachable;
        try {
            ImportExportService(clock_).recoverDamagedLibrary(root_);
            // The file was set aside (moved): a bad sector went with it, and
            // a new file under its old name reads whole.
            disk_.makeUnreadable(root_ / NoteRepository::databaseFileName, {});
            NoteRepository recovered(root_, clock_);
            for (const auto& database : DamagedLibraryNotes::waiting(recovered)) {
                DamagedLibraryNotes::bringBackFromDamaged(database, DamagedLibraryNotes::setAsideAttachments(database),
                                                          recovered);
            }
            for (const auto& note : recovered.allNotes(false)) reachable.notes.insert(note.id);
            for (const auto& attachment : recovered.attachments(std::nullopt)) reachable.attachments.insert(attachment.id);
        } catch (const std::exception& error) {
            symptoms.push_back({"recover notes fails", error.what()});
            return reachable;
        }
        try {
            NoteRepository recovered(root_, clock_);
            recovered.save(Note(Uuid::random(), "# Written after the recovery", clock_->now()), true);
        } catch (const std::exception& error) {
            symptoms.push_back({"the recovered library refuses a save", error.what()});
        }
        return reachable;
    }

    fs::path root_;
    std::shared_ptr<ManualClock> clock_;
    DiskFaults& disk_;
    std::unique_ptr<NoteRepository> store_;
    std::atomic<bool> met_{false};
    bool closed_ = false;
};

/// Aborts the program, naming the case, when a case runs past its deadline:
/// a hang fails the campaign instead of stalling the suite.
class Deadline {
public:
    Deadline(std::string what, std::chrono::seconds limit)
        : watcher_([this, what = std::move(what), limit] {
              std::unique_lock guard(lock_);
              if (!ended_.wait_for(guard, limit, [this] { return done_; })) {
                  std::fprintf(stderr, "%s runs longer than %lld s: it hangs\n", what.c_str(),
                               static_cast<long long>(limit.count()));
                  std::abort();
              }
          }) {}
    ~Deadline() {
        {
            std::lock_guard guard(lock_);
            done_ = true;
        }
        ended_.notify_all();
        watcher_.join();
    }

private:
    std::mutex lock_;
    std::condition_variable ended_;
    bool done_ = false;
    std::thread watcher_;
};

/// The cases of one kind of damage to one object that show one symptom.
struct FailureGroup {
    std::string harm, object, symptom;
    auto operator<=>(const FailureGroup&) const = default;
};

/// The notes the damaged-file reader reads whole from the case's file, deleted ones aside.
std::set<Uuid> readWhole(const Case& c, const fs::path& database, std::uint32_t pageSize) {
    std::set<Uuid> out;
    const auto found = [&] {
        if (c.harm != Harm::unreadablePage) return DamagedLibraryReader::read(database);
        const std::uint64_t from = static_cast<std::uint64_t>(c.page.number - 1) * pageSize;
        return DamagedLibraryReader::read(FileWithBadSector(files::readFile(database), from, from + pageSize), nullptr);
    }();
    for (const auto& note : found.notes) {
        if (!note.note.isDeleted) out.insert(note.note.id);
    }
    return out;
}

/// The kinds of records counted against what the pages hold: the table
/// each lies in, and its words.
struct CountedRecords {
    const char* table;
    const char* words;
    std::set<Uuid> Reached::*reached;
    /// Whether Recover Notes brings them back with their notes.
    bool recovered;
};
const CountedRecords countedRecords[] = {
    {"noteHistory", "versions", &Reached::versions, false},
    {"attachments", "attachment records", &Reached::attachments, true},
    {"tagPreferences", "tag settings", &Reached::tags, false},
};

/// Groups that fail for damage whose mends are still to come, each with
/// what fails: a group listed here that fails is told, not failed.
const std::map<FailureGroup, const char*> knownFailures{
};

/// Where the cases' libraries live: in memory when there is a place for it.
fs::path campaignParent() {
    if (::access("/dev/shm", W_OK) == 0 && files::isFolder("/dev/shm")) return "/dev/shm";
    return fs::temp_directory_path();
}

TEST(DamageCampaign, EveryDamageLeavesTheNotesReachableAndTheLibrarySaving) {
    TemporaryFolder folder(campaignParent());
    auto clock = std::make_shared<ManualClock>(Date{700000000});
    // Every connection from here on reads through the disk that can fail.
    DiskFaults disk;
    const fs::path pristine = folder.path() / "Pristine";
    buildLibrary(pristine, clock);
    const fs::path database = NoteRepository::databaseFileName;
    const std::uint32_t pageSize = pageSizeOf(pristine / database);
    const auto pages = pagesOf(pristine / database, folder.path() / "probe.sqlite");
    const auto cases = casesOf(pages, pageSize);
    std::map<std::string, std::map<Uuid, RowPlace>> rowsOf;
    for (const auto& counted : countedRecords) {
        rowsOf[counted.table] = rowPlacesOf(pristine / database, folder.path() / "probe.sqlite", counted.table);
    }
    // The fixture holds what the campaign counts, and a history deep enough
    // to have interior pages.
    EXPECT_GE(rowsOf["noteHistory"].size(), static_cast<std::size_t>(historyRounds * noteCount / 2));
    EXPECT_EQ(rowsOf["attachments"].size(), 1u);
    EXPECT_EQ(rowsOf["tagPreferences"].size(), 2u);
    EXPECT_TRUE(std::any_of(pages.begin(), pages.end(), [](const Page& page) {
        return page.object == "noteHistory" && page.kind == "internal";
    }));
    // The campaign itself is sound: the reader reads every note of the whole
    // file, and a copy left whole goes through without a symptom.
    {
        const fs::path root = folder.path() / "Whole";
        fs::copy(pristine, root, fs::copy_options::recursive);
        ASSERT_EQ(readWhole(Case{}, root / database, pageSize).size(), static_cast<std::size_t>(noteCount));
        CaseRun run(root, clock, disk);
        const Reached reached = run.goThrough();
        EXPECT_EQ(reached.notes.size(), static_cast<std::size_t>(noteCount) + 1);
        for (const auto& counted : countedRecords) {
            for (const auto& [id, place] : rowsOf[counted.table]) {
                EXPECT_TRUE((reached.*counted.reached).contains(id)) << "whole: " << counted.words;
            }
        }
        for (const auto& symptom : run.symptoms) ADD_FAILURE() << "whole: " << symptom.kind << ": " << symptom.detail;
        EXPECT_EQ(run.outcome, "open");
    }

    // Each case logs what it meets; only what the campaign finds is told.
    platform::log::setSink([](const std::string&) {});
    struct RestoreLog {
        ~RestoreLog() { platform::log::setSink({}); }
    } restoreLog;
    const auto began = std::chrono::steady_clock::now();
    std::map<FailureGroup, std::vector<std::string>> failures;
    std::map<std::string, std::map<std::string, int>> outcomes;  // by harm and object
    for (const auto& c : cases) {
        Deadline deadline(c.describe(), std::chrono::seconds(30));
        const fs::path root = folder.path() / "Case";
        fs::remove_all(root);
        fs::copy(pristine, root, fs::copy_options::recursive);
        const fs::path file = root / database;
        disk.makeUnreadable(file, {});
        switch (c.harm) {
            case Harm::bitFlip: {
                std::fstream bytes(file, std::ios::in | std::ios::out | std::ios::binary);
                bytes.seekg(static_cast<std::streamoff>(c.offset));
                const int byte = bytes.get();
                bytes.seekp(static_cast<std::streamoff>(c.offset));
                bytes.put(static_cast<char>(byte ^ (1 << c.bit)));
                break;
            }
            case Harm::overwrittenPage:
                DamagedDatabase(file).overwritePage(c.page.number);
                break;
            case Harm::unreadablePage:
                disk.makeUnreadable(file, {c.page.number});
                break;
        }
        CaseRun run(root, clock, disk);
        std::set<Uuid> whole;
        try {
            whole = readWhole(c, file, pageSize);
        } catch (const std::exception& error) {
            run.symptoms.push_back({"the damaged-file reader fails", error.what()});
        }
        Reached reached;
        try {
            reached = run.goThrough();
        } catch (const std::exception& error) {
            run.symptoms.push_back({"an operation throws past the app", error.what()});
        }
        std::size_t lost = 0;
        for (const auto& id : whole) lost += reached.notes.count(id) == 0;
        if (lost > 0) {
            run.symptoms.push_back({"notes read whole are unreachable", std::to_string(lost) + " of " +
                                                                            std::to_string(whole.size()) + " (" +
                                                                            run.outcome + ")"});
        }
        // The records whose bytes the damage left whole, of notes that are
        // reachable: none may be lost.
        const bool recovered = run.outcome != "open";
        for (const auto& counted : countedRecords) {
            if (recovered && !counted.recovered && closesByDesign(c.page.object)) continue;
            std::size_t held = 0, missing = 0;
            for (const auto& [id, place] : rowsOf[counted.table]) {
                if (touches(c, place, pageSize) || (place.note && !reached.notes.contains(*place.note))) continue;
                ++held;
                missing += (reached.*counted.reached).count(id) == 0;
            }
            if (missing > 0) {
                run.symptoms.push_back({std::string(counted.words) + " the pages hold are lost",
                                        std::to_string(missing) + " of " + std::to_string(held) + " (" + run.outcome +
                                            ")"});
            }
        }
        ++outcomes[wordsOf(c.harm)][c.page.object + ": " + run.outcome];
        for (const auto& symptom : run.symptoms) {
            failures[{wordsOf(c.harm), c.page.object, symptom.kind}].push_back(c.describe() + ": " + symptom.detail);
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();

    std::cout << cases.size() << " cases over " << pages.size() << " pages in " << seconds << " s\n";
    for (const auto& [harm, byObject] : outcomes) {
        for (const auto& [what, count] : byObject) std::cout << "  " << harm << ", " << what << ": " << count << "\n";
    }
    for (const auto& [group, instances] : failures) {
        std::ostringstream told;
        told << group.harm << " / " << group.object << " / " << group.symptom << ": " << instances.size()
             << " case(s)\n";
        for (const auto& instance : instances) told << "    " << instance << "\n";
        if (const auto known = knownFailures.find(group); known != knownFailures.end()) {
            std::cout << "known failure (" << known->second << "): " << told.str();
        } else {
            ADD_FAILURE() << told.str();
        }
    }
}

}  // namespace campaign
}  // namespace
}  // namespace yelk::testing
