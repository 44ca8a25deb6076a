// Damage as disks do it, many times over: a small library, built once, is
// copied afresh for each case and damaged in one place (one bit flipped in a
// used byte of a page of each kind of every table and index and of its free
// list, in every page of each table of the search index, in each child
// pointer of every interior page of every b-tree, and in each of the 800
// bits of the file's header; a quote or a key's first letter of attachment
// records' payloads; one bit of the key of rows of each records table whose
// rows hold something of themselves beside it; one page of each table and
// index overwritten, or unreadable as a bad sector leaves it, and every root
// and interior page of the records tables, every trunk page of the free
// list and the first overflow page of the notes, which leaves a long note
// cut short; and two damages at once: a child pointer of the notes astray
// beside a zeroed leaf of each other records table, and two adjacent pages
// unreadable as one bad region of the disk). Each case then goes through
// what the app does with a library, twice, as a user who starts it again:
// it opens it, lists the notes, saves an edit and new notes, searches, and
// has the file checked (and what is derived rebuilt) whenever an operation
// met damage; a library closed as damaged is recovered into a new one and
// the notes the damaged file still holds are read back. Nothing may crash
// or hang, no save is refused once the check has ended, every note the
// damaged-file reader reads whole is reachable, and - one accounting for
// every case - no row of a records table that the damaged file's pages
// still hold whole, as the campaign's own page reader reads them (by what
// each row holds of itself, whatever its key), is missing from the library
// at the end under the key it had, and of a note the pages hold cut short
// the library holds the note or its readable start. A test run goes through
// a few cases of each group; YELK_DAMAGE_CAMPAIGN=full runs them all. The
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
#include "Support/PageRows.hpp"
#include "Support/TemporaryFolder.hpp"
#include "YelkCore/Services/DamagedLibraryNotes.hpp"
#include "YelkCore/Services/ImportExportService.hpp"
#include "YelkCore/Store/AttachmentService.hpp"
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
/// Text attachments, each named by its note; enough, with the tag
/// settings, for their tables, the kept history files and the sync queue to
/// have interior pages.
constexpr int attachmentCount = 24;
/// Tags, each with its settings.
constexpr int tagCount = 60;
/// A word every note holds, for the search.
constexpr const char* commonWord = "lantern";
/// The note deleted for good, with its pages.
constexpr int deletedNote = 15;

/// A small library of every kind of record: notes with tags and links (four
/// long enough to need overflow pages; pinned, archived and trashed ones,
/// one deleted for good), edits kept as history versions, attachments named
/// by their notes and kept by their versions, tag settings, what sync
/// keeps, and a free list; closed.
void buildLibrary(const fs::path& root, const std::shared_ptr<ManualClock>& clock) {
    NoteRepository store(root, clock);
    std::vector<Note> notes;
    for (int i = 0; i < noteCount; ++i) {
        std::string text = "# Note " + std::to_string(i) + "\n\nA " + commonWord + " note, token" +
                           std::to_string(i) + " #project/part" + std::to_string(i % 3) + " #campaign";
        for (int tag = i * tagCount / noteCount; tag < (i + 1) * tagCount / noteCount; ++tag) {
            text += " #topic" + std::to_string(tag);
        }
        text += "\n\nSee [[Note " + std::to_string((i + 1) % noteCount) + "]].\n";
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
    // Text attachments of one type, each named by its note's text; the
    // notes are edited again afterwards, so their versions keep the files.
    files::createFolders(store.assetsURL());
    for (int n = 0; n < attachmentCount; ++n) {
        const int live = (4 + 4 * n) % (noteCount - 1);
        auto& note = notes[static_cast<std::size_t>(live < deletedNote ? live : live + 1)];
        Attachment attachment(fixedID(2, n), note.id, "Plan " + std::to_string(n) + ".txt",
                              fixedID(3, n).string() + ".txt", "public.plain-text");
        std::string text;
        while (text.size() < 600) text += "The plan, as text, part " + std::to_string(n) + ". ";
        files::writeAtomically(store.assetURL(attachment), std::string_view(text));
        store.saveAttachment(attachment, true);
        const std::string named = "\n" + AttachmentService::markdown(attachment) + "\n";
        for (const std::string& words : {named, std::string("\nAttached.\n")}) {
            note.markdown += words;
            clock->advance(1000);
            note = store.save(note, true);
        }
    }
    for (int tag = 0; tag < tagCount; ++tag) {
        store.saveTagPreference(TagPreference{fixedID(4, tag), "topic" + std::to_string(tag), tag % 2 ? "star" : "flag",
                                              tag % 3 == 0},
                                true);
    }
    // What sync keeps.
    store.setMetadata({{"cloud-account", Data{'a', 'c', 'c', 'o', 'u', 'n', 't'}},
                       {"sync-state", Data{'{', '}'}},
                       {"record-" + fixedID(1, 0).string(), Data{1, 2, 3, 4}}});
    // A long note deleted for good: its pages go to the free list.
    Note deleted = notes[deletedNote];
    deleted.isDeleted = true;
    clock->advance(1000);
    store.save(deleted, true);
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

// --- The cases ----------------------------------------------------------------------

enum class Harm {
    bitFlip,
    childPointer,
    attachmentByte,
    keyBit,
    overwrittenPage,
    unreadablePage,
    /// Two damages at once: a child pointer of the notes astray, and a leaf
    /// of another records table zeroed (the case's page).
    pointerBesideLeaf,
    /// The case's page and the one after it unreadable, one bad region of the disk.
    unreadableRegion,
};

const char* wordsOf(Harm harm) {
    switch (harm) {
        case Harm::bitFlip: return "bit flip";
        case Harm::childPointer: return "child pointer bit";
        case Harm::attachmentByte: return "attachment record byte";
        case Harm::keyBit: return "key bit";
        case Harm::overwrittenPage: return "overwritten page";
        case Harm::unreadablePage: return "unreadable page";
        case Harm::pointerBesideLeaf: return "notes pointer astray beside a zeroed leaf";
        case Harm::unreadableRegion: return "two adjacent pages unreadable";
    }
    return "";
}

struct Case {
    int index = 0;
    Harm harm = Harm::bitFlip;
    Page page;
    std::uint64_t offset = 0;  // in the file: the byte flipped
    int bit = 0;
    /// The record a byte of which is flipped: an attachment record's id, or
    /// the key a row whose key is flipped holds of itself.
    std::string attachment;

    bool flipsABit() const {
        return harm != Harm::overwrittenPage && harm != Harm::unreadablePage && harm != Harm::unreadableRegion;
    }
    /// The pages of the file the disk will not read.
    std::vector<std::uint32_t> unreadablePages() const {
        if (harm == Harm::unreadablePage) return {page.number};
        if (harm == Harm::unreadableRegion) return {page.number, page.number + 1};
        return {};
    }
    std::string describe() const {
        std::ostringstream out;
        out << "case " << index << ": " << wordsOf(harm) << " of page " << page.number << " (" << page.object << ", "
            << page.kind << ")";
        if (flipsABit()) out << ", bit " << bit << " of byte " << offset;
        if (!attachment.empty()) out << ", record " << attachment.substr(0, attachment.find('\n'));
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

/// The fields of the header the app writes with one value only: flipped,
/// each is put right in place while the rest of the file reads.
const std::set<std::string> oneValueHeaderFields{
    "file header: header string",    "file header: page size",         "file header: write version",
    "file header: read version",     "file header: reserved bytes",    "file header: payload fractions",
    "file header: database size",    "file header: largest root page", "file header: incremental vacuum",
    "file header: schema format",    "file header: text encoding",
};

/// The set of two damages at once. For each table whose rows name a note
/// (the history, the attachment records) and each other records table
/// (history files, tag settings, the queue): one bit of a child pointer of
/// the notes' interior pages that makes it name a leaf of a third table,
/// beside a leaf in the middle of the table zeroed; and for each object,
/// a leaf in the middle of its tree unreadable together with the page after it.
void twoDamagesAtOnce(const std::vector<Page>& pages, const Data& file, std::uint32_t pageSize,
                      std::vector<Case>& out) {
    const auto leavesOf = [&](const std::string& object) {
        std::vector<const Page*> leaves;
        for (const auto& page : pages) {
            if (page.object == object && page.kind == "leaf") leaves.push_back(&page);
        }
        return leaves;
    };
    const std::set<std::string> records{"notes",          "noteHistory", "historyAssets", "attachments",
                                        "tagPreferences", "pending",     "links"};
    for (const std::string child : {"noteHistory", "historyAssets", "attachments", "tagPreferences", "pending"}) {
        const auto leaves = leavesOf(child);
        if (leaves.empty()) continue;
        const Page& zeroed = *leaves[leaves.size() / 2];
        std::optional<Case> found;
        for (const auto& interior : pages) {
            if (found || interior.object != "notes" || interior.kind != "internal") continue;
            const std::size_t start = static_cast<std::size_t>(interior.number - 1) * pageSize;
            const std::uint32_t header = interior.number == 1 ? 100 : 0;
            const std::uint32_t cells = bigEndian(file, start + header + 3, 2);
            for (std::uint32_t cell = 0; cell < cells && !found; ++cell) {
                const std::uint32_t at = bigEndian(file, start + header + 12 + 2 * cell, 2);
                const std::uint32_t pointer = bigEndian(file, start + at, 4);
                for (int bit = 0; bit < 32 && !found; ++bit) {
                    const std::uint32_t astray = pointer ^ (std::uint32_t{1} << bit);
                    const auto target = std::find_if(pages.begin(), pages.end(), [&](const Page& page) {
                        return page.number == astray && page.kind == "leaf" && page.object != "notes" &&
                               page.object != child && records.contains(page.object);
                    });
                    if (target == pages.end()) continue;
                    found = Case{static_cast<int>(out.size()), Harm::pointerBesideLeaf, zeroed,
                                 start + at + 3 - static_cast<std::uint32_t>(bit / 8), bit % 8, {}};
                }
            }
        }
        if (found) out.push_back(*found);
    }
    const std::uint32_t pageCount = static_cast<std::uint32_t>(file.size() / pageSize);
    std::set<std::string> objects;
    for (const auto& page : pages) {
        if (page.kind == "leaf") objects.insert(page.object);
    }
    for (const auto& object : objects) {
        const auto leaves = leavesOf(object);
        const Page& first = *leaves[leaves.size() / 2];
        if (first.number < pageCount) out.push_back({static_cast<int>(out.size()), Harm::unreadableRegion, first, 0, 0, {}});
    }
}

/// One bit of each child pointer of the interior page `page`, chosen so
/// that the pointer names another page of the file, as a disk that flips a
/// bit leaves it pointing astray.
void flipEachChildPointer(const Data& file, const Page& page, std::uint32_t pageSize, std::mt19937& random,
                          std::vector<Case>& out) {
    const std::size_t start = static_cast<std::size_t>(page.number - 1) * pageSize;
    const std::uint32_t header = page.number == 1 ? 100 : 0;
    const std::uint32_t pageCount = static_cast<std::uint32_t>(file.size() / pageSize);
    const std::uint32_t cells = bigEndian(file, start + header + 3, 2);
    std::vector<std::uint32_t> pointers{header + 8};  // the right-most child
    for (std::uint32_t cell = 0; cell < cells; ++cell) {
        pointers.push_back(bigEndian(file, start + header + 12 + 2 * cell, 2));
    }
    for (const std::uint32_t at : pointers) {
        const std::uint32_t child = bigEndian(file, start + at, 4);
        std::vector<int> bits;
        for (int bit = 0; bit < 32; ++bit) {
            const std::uint32_t astray = child ^ (std::uint32_t{1} << bit);
            if (astray >= 1 && astray <= pageCount) bits.push_back(bit);
        }
        if (bits.empty()) continue;
        const int bit = bits[random() % bits.size()];
        out.push_back({static_cast<int>(out.size()), Harm::childPointer, page,
                       start + at + 3 - static_cast<std::uint32_t>(bit / 8), bit % 8, {}});
    }
}

/// A bit of each quote and of the first letter of each key of the JSON
/// payload of four attachment records, where it lies on the record's leaf:
/// a quote lost, a key changed.
void flipAttachmentPayloads(const pagerows::Rows& attachments, const Page& leafKind, std::uint32_t pageSize,
                            std::vector<Case>& out) {
    int records = 0;
    for (const auto& [id, row] : attachments) {
        if (++records > 4) break;
        const auto columns = pagerows::columnsOf(row.record);
        if (!columns || columns->size() != 3) continue;
        const auto& payload = (*columns)[2];
        Page page = leafKind;
        page.number = static_cast<std::uint32_t>(row.at / pageSize) + 1;
        for (std::size_t i = 0; i < payload.bytes.size() && payload.offset + i < row.local; ++i) {
            const bool quote = payload.bytes[i] == '"';
            const bool key =
                i >= 2 && payload.bytes[i - 1] == '"' && (payload.bytes[i - 2] == '{' || payload.bytes[i - 2] == ',');
            if (!quote && !key) continue;
            // '"' becomes '#'; a key's first letter changes case.
            out.push_back({static_cast<int>(out.size()), Harm::attachmentByte, page, row.at + payload.offset + i,
                           quote ? 0 : 5, id});
        }
    }
}

/// The cases: every bit of the file's header flipped, each case told by the
/// header's field; seeded bit flips spread evenly over the groups of pages
/// of one object and kind (the free list a group of its own) and over every
/// page of the search index's tables; one bit of each child pointer of every
/// interior page of every b-tree; bytes of the attachment records' payloads;
/// then a leaf and the root of each table and index overwritten, every
/// interior page of the records tables and every trunk page of the free list
/// too, and the same pages unreadable.
std::vector<Case> casesOf(const std::vector<Page>& pages, const Data& file, std::uint32_t pageSize,
                          const pagerows::Rows& attachments) {
    std::vector<Case> out;
    for (std::uint32_t byte = 0; byte < 100; ++byte) {
        for (int bit = 0; bit < 8; ++bit) {
            const Page header{1, "file header: " + headerField(byte), "header", {{0, 100}}};
            out.push_back({static_cast<int>(out.size()), Harm::bitFlip, header, byte, bit, {}});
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
                       static_cast<std::uint64_t>(page.number - 1) * pageSize + at, static_cast<int>(random() % 8), {}});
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
    for (const auto& page : pages) {
        if (page.kind == "internal") flipEachChildPointer(file, page, pageSize, random, out);
    }
    const auto leafOfAttachments = std::find_if(pages.begin(), pages.end(), [](const Page& page) {
        return page.object == "attachments" && page.kind == "leaf";
    });
    if (leafOfAttachments != pages.end()) flipAttachmentPayloads(attachments, *leafOfAttachments, pageSize, out);
    std::map<std::string, std::vector<const Page*>> objects;
    for (const auto& page : pages) {
        if (page.kind != "header") objects[page.object].push_back(&page);
    }
    for (const Harm harm : {Harm::overwrittenPage, Harm::unreadablePage}) {
        for (const auto& [object, members] : objects) {
            if (object == "free list") {
                for (const Page* trunk : members) out.push_back({static_cast<int>(out.size()), harm, *trunk, 0, 0, {}});
                continue;
            }
            // A leaf in the middle of the tree, where there is one, and the
            // tree's root (the first page of its walk) when that is another.
            std::vector<const Page*> leaves;
            for (const Page* page : members) {
                if (page->kind == "leaf") leaves.push_back(page);
            }
            const Page& leaf = leaves.empty() ? *members.front() : *leaves[leaves.size() / 2];
            out.push_back({static_cast<int>(out.size()), harm, leaf, 0, 0, {}});
            if (members.front()->number != leaf.number) {
                out.push_back({static_cast<int>(out.size()), harm, *members.front(), 0, 0, {}});
            }
            if (!recordsTables.contains(object)) continue;
            for (const Page* page : members) {
                if (page->kind == "internal" && page != members.front()) {
                    out.push_back({static_cast<int>(out.size()), harm, *page, 0, 0, {}});
                }
            }
        }
    }
    twoDamagesAtOnce(pages, file, pageSize, out);
    return out;
}

/// The records tables whose rows hold something of themselves beside their
/// key: a bit changed in the key leaves the row itself whole.
const std::set<std::string> tablesOfRowsThatHoldThemselves{"notes",         "noteHistory", "attachments", "tagPreferences",
                                                           "historyAssets", "pending",     "links"};
/// How many rows of each of them have a bit of their key flipped.
constexpr std::size_t keyFlipsPerTable = 12;

/// `cases`, and after them one bit flipped in the key of rows spread over
/// each records table whose rows hold something of themselves beside their
/// key (`rows`, as the undamaged file holds them), where the key lies on
/// the row's leaf: a character of an id left of an id's form or of another.
std::vector<Case> withKeyCases(std::vector<Case> cases, const std::map<std::string, pagerows::Rows>& rows,
                               std::uint32_t pageSize) {
    for (const auto& [table, tableRows] : rows) {
        if (!tablesOfRowsThatHoldThemselves.contains(table)) continue;
        const std::size_t step = std::max<std::size_t>(1, tableRows.size() / keyFlipsPerTable);
        std::size_t index = 0, flipped = 0;
        for (const auto& [key, row] : tableRows) {
            if (index++ % step != 0 || flipped == keyFlipsPerTable) continue;
            const auto columns = pagerows::columnsOf(row.record);
            if (!columns || columns->empty() || (*columns)[0].bytes.empty()) continue;
            const auto& column = (*columns)[0];
            const std::size_t at = column.offset + (flipped * 7 + 3) % column.bytes.size();
            if (at >= row.local) continue;
            const Page leaf{static_cast<std::uint32_t>(row.at / pageSize) + 1, table, "leaf", {}};
            cases.push_back({static_cast<int>(cases.size()), Harm::keyBit, leaf, row.at + at,
                             static_cast<int>(flipped % 8), key});
            ++flipped;
        }
    }
    return cases;
}

/// `cases`, and after them the first overflow page of the notes' first
/// long note overwritten, and unreadable: a note whose record the pages
/// hold cut short, its start on its leaf.
std::vector<Case> withNotesCutShort(std::vector<Case> cases, const std::vector<Page>& pages) {
    const auto overflow = std::find_if(pages.begin(), pages.end(), [](const Page& page) {
        return page.object == "notes" && page.kind == "overflow";
    });
    if (overflow == pages.end()) return cases;
    for (const Harm harm : {Harm::overwrittenPage, Harm::unreadablePage}) {
        cases.push_back({static_cast<int>(cases.size()), harm, *overflow, 0, 0, {}});
    }
    return cases;
}

/// The kind of damage and the object a case harms: the cases of one group
/// are sampled together, and fail together.
std::pair<std::string, std::string> groupOf(const Case& c) { return {wordsOf(c.harm), c.page.object}; }

/// The cases a run goes through: all of them with YELK_DAMAGE_CAMPAIGN=full,
/// those numbered with YELK_DAMAGE_CAMPAIGN=12,345 (as a run tells them),
/// else at most `perGroup` of each group, spread evenly over it (every
/// group is met at every run, the same cases each time).
std::vector<Case> sampled(const std::vector<Case>& cases, std::size_t perGroup) {
    const char* sweep = std::getenv("YELK_DAMAGE_CAMPAIGN");
    if (sweep && std::string_view(sweep) == "full") return cases;
    if (sweep && std::isdigit(static_cast<unsigned char>(*sweep))) {
        std::vector<Case> named;
        std::istringstream numbers(sweep);
        for (std::string number; std::getline(numbers, number, ',');) {
            const auto index = std::stoul(number);
            if (index < cases.size()) named.push_back(cases[index]);
        }
        return named;
    }
    std::map<std::pair<std::string, std::string>, std::vector<const Case*>> groups;
    for (const auto& c : cases) groups[groupOf(c)].push_back(&c);
    std::vector<Case> out;
    for (const auto& [group, members] : groups) {
        const std::size_t taken = std::min(perGroup, members.size());
        for (std::size_t n = 0; n < taken; ++n) out.push_back(*members[n * members.size() / taken]);
    }
    std::sort(out.begin(), out.end(), [](const Case& a, const Case& b) { return a.index < b.index; });
    return out;
}

// --- The rows the pages hold -----------------------------------------------------------

/// The undamaged library as the campaign's own page reader sees it: each
/// b-tree's root, the pages its trees use, and every row of its records tables.
struct Pristine {
    Data bytes;
    std::uint32_t pageSize = 0;
    std::map<std::string, std::uint32_t> roots;
    std::set<std::uint32_t> treePages;
    std::map<std::string, pagerows::Rows> rows;

    explicit Pristine(const fs::path& file) : bytes(files::readFile(file)), pageSize(pageSizeOf(file)) {
        const pagerows::File whole{bytes, pageSize, 0, {}};
        roots = pagerows::rootsOf(whole);
        treePages = pagerows::treePagesOf(whole, roots);
        rows = pagerows::rowsOf(whole, roots, treePages);
    }
};

/// The rows of each records table that the damaged file of case `c` still
/// holds whole: read by the campaign's page reader (the tables' trees rooted
/// where the undamaged file roots them), each a row of the undamaged file
/// whatever its key: known by what it holds of itself, or found where the
/// undamaged file holds it, the same row but for a key a changed bit left
/// astray (pagerows::sameRow); counted under the key it had.
std::map<std::string, pagerows::Rows> wholeRows(const Case& c, const fs::path& file, const Pristine& pristine) {
    const Data bytes = files::readFile(file);
    pagerows::File damaged{bytes, pristine.pageSize, 0, {}};
    for (const auto page : c.unreadablePages()) damaged.unreadable.insert(page);
    auto found = pagerows::rowsOf(damaged, pristine.roots, pristine.treePages);
    for (auto& [table, rows] : found) {
        const auto& before = pristine.rows.at(table);
        std::map<std::uint64_t, pagerows::Rows::const_iterator> byPlace;
        for (auto row = before.begin(); row != before.end(); ++row) byPlace.emplace(row->second.at, row);
        pagerows::Rows held;
        for (auto& [key, row] : rows) {
            auto was = before.find(key);
            if (was == before.end()) {
                const auto placed = byPlace.find(row.at);
                if (placed == byPlace.end()) continue;
                was = placed->second;
            }
            if (pagerows::sameRow(table, row, was->second)) held.try_emplace(was->first, std::move(row));
        }
        rows = std::move(held);
    }
    // A note deleted for good is no note of the user's (Recover Notes
    // leaves it out), and a link from or to it is one no rebuild makes again.
    const auto deleted = [&](const std::string& id) {
        const auto note = pristine.rows.at("notes").find(id);
        if (note == pristine.rows.at("notes").end()) return false;
        const auto columns = pagerows::columnsOf(note->second.record);
        return columns && columns->size() == 9 && (*columns)[7].type == 9;  // the integer 1
    };
    std::erase_if(found["notes"], [&](const auto& row) { return deleted(row.first); });
    std::erase_if(found["links"], [&](const auto& row) {
        const auto ends = pagerows::keyParts(row.first);
        return deleted(ends.front()) || deleted(ends.back());
    });
    return found;
}

/// The notes of the user's the damaged file of case `c` holds cut short (a
/// record whose overflow chain breaks), by id, each with words of its text
/// the pages still hold past its title line: what a way back gives back of
/// it. A note whose readable start holds no such words is left out.
std::map<std::string, std::string> notesCutShort(const Case& c, const fs::path& file, const Pristine& pristine) {
    const Data bytes = files::readFile(file);
    pagerows::File damaged{bytes, pristine.pageSize, 0, {}};
    if (c.harm == Harm::unreadablePage) damaged.unreadable.insert(c.page.number);
    std::map<std::string, std::string> out;
    for (const auto& [id, beginning] : pagerows::notesCutShortOf(damaged, pristine.roots)) {
        const auto note = pristine.rows.at("notes").find(id);
        if (note == pristine.rows.at("notes").end()) continue;
        const auto columns = pagerows::columnsOf(note->second.record);
        if (!columns || columns->size() != 9 || (*columns)[7].type == 9) continue;  // deleted for good
        // The text as its JSON holds it, past the title line.
        const auto text = beginning.find("\"markdown\":\"");
        const auto line = text == std::string::npos ? text : beginning.find("\\n", text);
        constexpr std::size_t words = 40;
        if (line == std::string::npos || line + words > beginning.size()) continue;
        out.emplace(id, beginning.substr(line, words));
    }
    return out;
}

/// The keys of the rows of `whole` that the library whose database is
/// `file` lacks, by table: each row looked up by its key, so that a page that does not
/// read hides only what lies below it. The rows of a note lost with its
/// page that did not come back are not counted, nor the queue's entries of
/// that note and of its attachment records.
std::map<std::string, std::vector<std::string>> lostRows(const fs::path& file,
                                                        const std::map<std::string, pagerows::Rows>& whole) {
    sqlite3* db = nullptr;
    const bool opened = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK;
    const auto holds = [&](const std::string& table, const std::string& key) {
        sqlite3_stmt* statement = nullptr;
        const std::string sql = "SELECT 1 FROM " + table + " WHERE " + pagerows::keyCondition(table);
        if (!opened || sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) return false;
        int parameter = 0;
        for (const auto& part : pagerows::keyParts(key)) {
            sqlite3_bind_text(statement, ++parameter, part.data(), static_cast<int>(part.size()), SQLITE_TRANSIENT);
        }
        const bool found = sqlite3_step(statement) == SQLITE_ROW;
        sqlite3_finalize(statement);
        return found;
    };
    std::map<std::string, std::vector<std::string>> lost;
    // A note the pages do not hold whole that did not come back (its
    // readable start may have, as a note of its own).
    const auto noteGone = [&](const std::string& id) { return !whole.at("notes").contains(id) && !holds("notes", id); };
    // A queue entry of such a note, or of an attachment record of one, goes with it.
    const auto entryOfGone = [&](const std::string& name) {
        if (name.starts_with("note-")) return noteGone(name.substr(5));
        if (!name.starts_with("attachment-")) return false;
        const auto attachment = whole.at("attachments").find(name.substr(11));
        return attachment != whole.at("attachments").end() && attachment->second.note && noteGone(*attachment->second.note);
    };
    for (const auto& [table, rows] : whole) {
        for (const auto& [key, row] : rows) {
            if (row.note && noteGone(*row.note)) continue;
            if (table == "pending" && entryOfGone(key)) continue;
            if (!holds(table, key)) lost[table].push_back(key);
        }
    }
    sqlite3_close(db);
    return lost;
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
        closed_ = false;
        met_ = false;
        outcome = "open";
        open();
        if (store_) {
            step("list", [&] { list(); });
            step("save", [&] { edit(); });
            // Notes of 3 KB, each of which takes a page: from the free list while it has one.
            step("new notes", [&] {
                for (int n = 0; n < 3; ++n) {
                    std::string text = std::string("# Written after the damage\n\nA ") + commonWord + " note.\n";
                    while (text.size() < 3000) text += "A line of a new note, written after the damage.\n";
                    store_->save(Note(Uuid::random(), text, clock_->now()), true);
                }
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
        store_.reset();
        if (closed_) reached = recover();
        return reached;
    }

    /// Starts the app on the library twice, as a user who quits and starts
    /// it again; what the second start reaches, the outcome telling both.
    Reached startTwice() {
        goThrough();
        const std::string first = outcome;
        Reached reached = goThrough();
        if (outcome != first) outcome = first + ", then " + outcome;
        return reached;
    }

    std::vector<Symptom> symptoms;
    /// How the library ended: "open", "closed at opening", "closed after a
    /// check", or "not opened" (with no way back); after two starts, both
    /// when they differ.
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
        std::set<Uuid> found;
        for (const auto& note : store_->sharedNotes(LibraryFilter::all(), commonWord)) found.insert(note->id);
        const auto listed = store_->sharedNotes(LibraryFilter::all(), "");
        std::vector<std::string> missed;
        for (const auto& note : listed) {
            if (!found.contains(note->id)) missed.push_back(note->markdown.substr(0, note->markdown.find('\n')));
        }
        if (!missed.empty()) {
            symptoms.push_back({"search misses listed notes", std::to_string(missed.size()) + " of " +
                                                                  std::to_string(listed.size()) + " not found, \"" +
                                                                  missed.front() + "\""});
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
            for (const auto& note : recovered.allNotes(false)) {
                reachable.notes.insert(note.id);
                for (const auto& version : recovered.noteHistory(note.id)) reachable.versions.insert(version.id);
            }
            for (const auto& attachment : recovered.attachments(std::nullopt)) reachable.attachments.insert(attachment.id);
            for (const auto& tag : recovered.tagPreferences()) reachable.tags.insert(tag.id);
        } catch (const std::exception& error) {
            symptoms.push_back({"recover notes fails", error.what()});
            return reachable;
        }
        try {
            NoteRepository recovered(root_, clock_);
            recovered.save(Note(Uuid::random(), std::string("# Written after the recovery\n\nA ") + commonWord + " note.",
                                clock_->now()),
                           true);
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

/// The notes the damaged-file reader reads whole from the case's file,
/// deleted ones aside: each note's id, and for a note it recovered from a
/// record that does not read whole, the id of that record's note too, which
/// a way back that reads the record whole brings back in its place.
std::map<Uuid, std::optional<Uuid>> readWhole(const Case& c, const fs::path& database, std::uint32_t pageSize) {
    std::map<Uuid, std::optional<Uuid>> out;
    const auto found = [&] {
        const auto unreadable = c.unreadablePages();
        if (unreadable.empty()) return DamagedLibraryReader::read(database);
        const std::uint64_t from = static_cast<std::uint64_t>(unreadable.front() - 1) * pageSize;
        return DamagedLibraryReader::read(
            FileWithBadSector(files::readFile(database), from, from + unreadable.size() * pageSize), nullptr);
    }();
    for (const auto& note : found.notes) {
        if (!note.note.isDeleted) out.emplace(note.note.id, note.recoveredFrom);
    }
    return out;
}

/// Groups of cases that fail for mends still to come: the kind of damage
/// (empty: any), the object it harms (empty: any), the symptom (its first
/// words), and why, in one line. A group listed here that fails is told,
/// not failed; an entry no case of a run meets is told too.
struct KnownFailure {
    const char* harm;
    const char* object;
    const char* symptom;
    const char* reason;

    bool matches(const FailureGroup& group) const {
        return (*harm == 0 || group.harm == harm) && (*object == 0 || group.object == object) &&
               group.symptom.starts_with(symptom);
    }
};
const std::vector<KnownFailure> knownFailures{
};

/// Where the cases' libraries live: in memory when there is a place for it.
fs::path campaignParent() {
    if (::access("/dev/shm", W_OK) == 0 && files::isFolder("/dev/shm")) return "/dev/shm";
    return fs::temp_directory_path();
}

/// How many cases of each group a run goes through unless the whole sweep is asked for.
constexpr std::size_t casesPerGroup = 6;

/// Damages `file` as case `c` does.
void harm(const Case& c, const fs::path& file, DiskFaults& disk) {
    switch (c.harm) {
        case Harm::bitFlip:
        case Harm::childPointer:
        case Harm::attachmentByte:
        case Harm::keyBit:
            DamagedDatabase(file).flipBitAt(c.offset, c.bit);
            break;
        case Harm::overwrittenPage:
            DamagedDatabase(file).overwritePage(c.page.number);
            break;
        case Harm::unreadablePage:
        case Harm::unreadableRegion:
            disk.makeUnreadable(file, c.unreadablePages());
            break;
        case Harm::pointerBesideLeaf:
            DamagedDatabase(file).flipBitAt(c.offset, c.bit);
            DamagedDatabase(file).overwritePage(c.page.number, 0);
            break;
    }
}

/// The rows of each records table of the library at `file` that are no
/// rows of that table (a key missing or of another kind, a payload that is
/// no JSON object): rows of another table a mend wrote into it.
std::map<std::string, std::int64_t> foreignRows(const fs::path& file) {
    static const std::map<std::string, std::string> misfits{
        {"notes", "typeof(id) != 'text' OR length(id) != 36"},
        {"noteHistory", "typeof(id) != 'text' OR length(id) != 36 OR substr(CAST(payload AS TEXT), 1, 1) != '{'"},
        {"attachments", "typeof(id) != 'text' OR length(id) != 36 OR substr(CAST(payload AS TEXT), 1, 1) != '{'"},
        {"tagPreferences", "typeof(id) != 'text' OR length(id) != 36 OR substr(CAST(payload AS TEXT), 1, 1) != '{'"},
        {"links", "typeof(id) != 'text' OR length(id) != 36 OR substr(CAST(payload AS TEXT), 1, 1) != '{'"},
        {"historyAssets", "typeof(id) != 'text' OR length(id) != 64"},
        {"pending", "recordName IS NULL"},
        {"metadata", "key IS NULL"},
        {"retiredAssets", "path IS NULL"},
    };
    std::map<std::string, std::int64_t> out;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        for (const auto& [table, misfit] : misfits) {
            sqlite3_stmt* statement = nullptr;
            const std::string sql = "SELECT count(*) FROM " + table + " WHERE " + misfit;
            if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
                sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_int64(statement, 0) > 0) {
                out[table] = sqlite3_column_int64(statement, 0);
            }
            sqlite3_finalize(statement);
        }
    }
    sqlite3_close(db);
    return out;
}

/// The rows of `lost` (by table, as lostRows gives them) that the library
/// leaves behind by design, taken out: a history file that no version the
/// pages hold whole names (no version could show it), and the sync's change
/// token when the pages do not hold every note of the user's whole
/// (`everyNote`: how many they hold undamaged), so that the next sync
/// fetches every change again and the server's copies fill the gap; and a
/// link to a note whose own row the pages do not hold whole: that note
/// comes back from its last version under a title told apart, which the
/// link's words no longer name (renamed back, it is linked again).
void leaveOutByDesign(std::map<std::string, std::vector<std::string>>& lost,
                      const std::map<std::string, pagerows::Rows>& whole, std::size_t everyNote) {
    if (const auto files = lost.find("historyAssets"); files != lost.end()) {
        std::erase_if(files->second, [&](const std::string& id) {
            return std::none_of(whole.at("noteHistory").begin(), whole.at("noteHistory").end(),
                                [&](const auto& version) { return version.second.record.find(id) != std::string::npos; });
        });
    }
    if (const auto metadata = lost.find("metadata"); metadata != lost.end() && whole.at("notes").size() < everyNote) {
        std::erase(metadata->second, std::string(NoteRepository::syncStateKey));
    }
    if (const auto links = lost.find("links"); links != lost.end()) {
        std::erase_if(links->second, [&](const std::string& key) {
            const auto target = key.substr(key.find('\n') + 1);
            return !whole.at("notes").contains(target);
        });
    }
    std::erase_if(lost, [](const auto& table) { return table.second.empty(); });
}

/// The symptom of notes the pages hold cut short (`cutShort`, as
/// notesCutShort gives them) of which the library whose database is
/// `database` holds neither the note nor a note with its readable start.
void countCutShort(const std::map<std::string, std::string>& cutShort, const fs::path& database, CaseRun& run) {
    if (cutShort.empty()) return;
    sqlite3* db = nullptr;
    std::vector<std::string> lost;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        for (const auto& [id, words] : cutShort) {
            sqlite3_stmt* statement = nullptr;
            const char* sql = "SELECT 1 FROM notes WHERE id = ?1 OR instr(CAST(payload AS TEXT), ?2) > 0";
            bool held = false;
            if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK) {
                sqlite3_bind_text(statement, 1, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
                sqlite3_bind_text(statement, 2, words.data(), static_cast<int>(words.size()), SQLITE_TRANSIENT);
                held = sqlite3_step(statement) == SQLITE_ROW;
            }
            sqlite3_finalize(statement);
            if (!held) lost.push_back(id);
        }
    }
    sqlite3_close(db);
    if (!lost.empty()) {
        run.symptoms.push_back({"notes the pages hold cut short are lost",
                                std::to_string(lost.size()) + " of " + std::to_string(cutShort.size()) + " (" +
                                    run.outcome + "), " + lost.front()});
    }
}

/// The symptoms of rows the pages hold whole that the library lacks, and of
/// rows of other tables it holds, one per table; `everyNote` as leaveOutByDesign takes it.
void countLost(const std::map<std::string, pagerows::Rows>& whole, const fs::path& database, CaseRun& run,
               std::size_t everyNote) {
    for (const auto& [table, count] : foreignRows(database)) {
        run.symptoms.push_back({"rows of another table are kept in " + table,
                                std::to_string(count) + " (" + run.outcome + ")"});
    }
    auto lost = lostRows(database, whole);
    leaveOutByDesign(lost, whole, everyNote);
    for (const auto& [table, keys] : lost) {
        std::string first = keys.front();
        std::replace(first.begin(), first.end(), '\n', '>');
        run.symptoms.push_back({"rows the pages hold are lost: " + table,
                                std::to_string(keys.size()) + " of " + std::to_string(whole.at(table).size()) + " (" +
                                    run.outcome + "), " + first + (keys.size() > 1 ? "…" : "")});
    }
}

TEST(DamageCampaign, EveryDamageLeavesTheNotesReachableAndTheLibrarySaving) {
    TemporaryFolder folder(campaignParent());
    auto clock = std::make_shared<ManualClock>(Date{700000000});
    // Every connection from here on reads through the disk that can fail.
    DiskFaults disk;
    const fs::path pristine = folder.path() / "Pristine";
    buildLibrary(pristine, clock);
    const fs::path database = NoteRepository::databaseFileName;
    const Pristine whole(pristine / database);
    const auto pages = pagesOf(pristine / database, folder.path() / "probe.sqlite");
    const auto allCases = withNotesCutShort(
        withKeyCases(casesOf(pages, whole.bytes, whole.pageSize, whole.rows.at("attachments")), whole.rows, whole.pageSize),
        pages);
    const auto cases = sampled(allCases, casesPerGroup);
    // The fixture holds what the campaign counts, and a history deep enough
    // to have interior pages; the campaign's page reader reads each table's
    // rows as SQLite does.
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open_v2((pristine / database).c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        for (const auto& table : pagerows::recordsTables()) {
            sqlite3_stmt* statement = nullptr;
            ASSERT_EQ(sqlite3_prepare_v2(db, ("SELECT count(*) FROM " + table).c_str(), -1, &statement, nullptr),
                      SQLITE_OK);
            ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
            EXPECT_EQ(whole.rows.at(table).size(), static_cast<std::size_t>(sqlite3_column_int64(statement, 0)))
                << table;
            sqlite3_finalize(statement);
        }
        sqlite3_close(db);
    }
    EXPECT_GE(whole.rows.at("noteHistory").size(), static_cast<std::size_t>(historyRounds * noteCount / 2));
    EXPECT_EQ(whole.rows.at("attachments").size(), static_cast<std::size_t>(attachmentCount));
    EXPECT_EQ(whole.rows.at("tagPreferences").size(), static_cast<std::size_t>(tagCount));
    for (const char* table : {"historyAssets", "pending", "links", "metadata"}) {
        EXPECT_FALSE(whole.rows.at(table).empty()) << table;
    }
    EXPECT_TRUE(std::any_of(pages.begin(), pages.end(), [](const Page& page) {
        return page.object == "noteHistory" && page.kind == "internal";
    }));
    EXPECT_TRUE(std::any_of(pages.begin(), pages.end(), [](const Page& page) { return page.kind == "trunk"; }));
    // The set of two damages at once: the notes astray beside each table's leaf.
    for (const char* table : {"noteHistory", "historyAssets", "attachments", "tagPreferences", "pending"}) {
        EXPECT_TRUE(std::any_of(allCases.begin(), allCases.end(), [&](const Case& c) {
            return c.harm == Harm::pointerBesideLeaf && c.page.object == table;
        })) << table;
    }
    // The notes of the user's the undamaged file holds, deleted ones aside.
    const std::size_t everyNote = wholeRows(Case{}, pristine / database, whole).at("notes").size();
    // The campaign itself is sound: the reader reads every note of the whole
    // file, and a copy left whole goes through two starts without a
    // symptom, holding every row.
    {
        const fs::path root = folder.path() / "Whole";
        fs::copy(pristine, root, fs::copy_options::recursive);
        ASSERT_EQ(readWhole(Case{}, root / database, whole.pageSize).size(), static_cast<std::size_t>(noteCount) - 1);
        CaseRun run(root, clock, disk);
        const Reached reached = run.startTwice();
        // Each start writes three notes.
        EXPECT_EQ(reached.notes.size(), static_cast<std::size_t>(noteCount) - 1 + 6);
        countLost(whole.rows, root / database, run, everyNote);
        for (const auto& symptom : run.symptoms) ADD_FAILURE() << "whole: " << symptom.kind << ": " << symptom.detail;
        EXPECT_EQ(run.outcome, "open");
    }

    // Each case logs what it meets; only what the campaign finds is told.
    platform::log::setSink([](const std::string&) {});
    struct RestoreLog {
        ~RestoreLog() { platform::log::setSink({}); }
    } restoreLog;
    const auto began = std::chrono::steady_clock::now();
    std::map<FailureGroup, std::map<int, std::string>> failures;  // each case's, by its number
    std::map<FailureGroup, std::size_t> rowsLost;
    std::map<std::string, std::map<std::string, int>> outcomes;  // by harm and object
    for (const auto& c : cases) {
        Deadline deadline(c.describe(), std::chrono::seconds(60));
        const fs::path root = folder.path() / "Case";
        fs::remove_all(root);
        fs::copy(pristine, root, fs::copy_options::recursive);
        const fs::path file = root / database;
        disk.makeUnreadable(file, {});
        harm(c, file, disk);
        CaseRun run(root, clock, disk);
        std::map<Uuid, std::optional<Uuid>> notesWhole;
        std::map<std::string, pagerows::Rows> rowsWhole;
        try {
            notesWhole = readWhole(c, file, whole.pageSize);
        } catch (const std::exception& error) {
            run.symptoms.push_back({"the damaged-file reader fails", error.what()});
        }
        rowsWhole = wholeRows(c, file, whole);
        const auto cutShort = notesCutShort(c, file, whole);
        Reached reached;
        try {
            reached = run.startTwice();
        } catch (const std::exception& error) {
            run.symptoms.push_back({"an operation throws past the app", error.what()});
        }
        std::size_t lost = 0;
        for (const auto& [id, recoveredFrom] : notesWhole) {
            lost += reached.notes.count(id) == 0 && !(recoveredFrom && reached.notes.count(*recoveredFrom));
        }
        if (lost > 0) {
            run.symptoms.push_back({"notes read whole are unreachable", std::to_string(lost) + " of " +
                                                                            std::to_string(notesWhole.size()) + " (" +
                                                                            run.outcome + ")"});
        }
        // One accounting for every case: no row whose bytes the damage left
        // whole is lost, whichever way the library went.
        countLost(rowsWhole, file, run, everyNote);
        countCutShort(cutShort, file, run);
        if (oneValueHeaderFields.contains(c.page.object) && run.outcome != "open") {
            run.symptoms.push_back({"a field the app writes one way is not put right", run.outcome});
        }
        // A record with one bad byte whose note names it and whose file is
        // in place is made again.
        if (c.harm == Harm::attachmentByte && !reached.attachments.contains(*Uuid::parse(c.attachment))) {
            run.symptoms.push_back({"an attachment record its note names is left out", run.outcome});
        }
        ++outcomes[wordsOf(c.harm)][c.page.object + ": " + run.outcome];
        // A symptom both starts show is told once.
        for (const auto& symptom : run.symptoms) {
            const FailureGroup group{wordsOf(c.harm), c.page.object, symptom.kind};
            if (!failures[group].try_emplace(c.index, c.describe() + ": " + symptom.detail).second) continue;
            if (symptom.kind.starts_with("rows the pages hold are lost")) {
                rowsLost[group] += std::stoul(symptom.detail);
            }
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();

    std::cout << cases.size() << " of " << allCases.size() << " cases over " << pages.size() << " pages in "
              << seconds << " s\n";
    for (const auto& [harm, byObject] : outcomes) {
        for (const auto& [what, count] : byObject) std::cout << "  " << harm << ", " << what << ": " << count << "\n";
    }
    std::set<const KnownFailure*> met;
    for (const auto& [group, instances] : failures) {
        std::ostringstream told;
        told << group.harm << " / " << group.object << " / " << group.symptom << ": " << instances.size()
             << " case(s)";
        if (const auto lostRows = rowsLost.find(group); lostRows != rowsLost.end()) {
            told << ", " << lostRows->second << " row(s) lost";
        }
        told << "\n";
        for (const auto& [index, instance] : instances) told << "    " << instance << "\n";
        const auto known = std::find_if(std::begin(knownFailures), std::end(knownFailures),
                                        [&](const KnownFailure& failure) { return failure.matches(group); });
        if (known != std::end(knownFailures)) {
            met.insert(&*known);
            std::cout << "known failure (" << known->reason << "): " << told.str();
        } else {
            ADD_FAILURE() << told.str();
        }
    }
    // What the known failures' list can lose once the mends are in.
    for (const auto& known : knownFailures) {
        if (!met.contains(&known)) {
            std::cout << "known failure not met in this run: " << known.harm << " / " << known.object << " / "
                      << known.symptom << "\n";
        }
    }
}

}  // namespace campaign
}  // namespace
}  // namespace yelk::testing
