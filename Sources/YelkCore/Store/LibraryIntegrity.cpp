#include "YelkCore/Store/LibraryIntegrity.hpp"

#include <algorithm>
#include <cctype>
#include <optional>

#include "Platform/DatabaseHeader.hpp"
#include "Platform/StorageFailure.hpp"
#include "YelkCore/Store/DamagedLibraryReader.hpp"
#include "YelkCore/Store/RecordTables.hpp"
#include "YelkCore/Store/SearchIndexPages.hpp"

namespace yelk {

using db::args;
using db::Connection;

namespace {

/// The full-text table and the tables FTS5 keeps it in.
const std::set<std::string>& searchTables() {
    static const std::set<std::string> names{"search",         "search_data",    "search_idx",
                                             "search_content", "search_docsize", "search_config"};
    return names;
}

/// What the store builds again from the notes.
const std::set<std::string>& derivedTables() {
    static const std::set<std::string> names{"search", "links", "historyReferences", "sqlite_stat1", "sqlite_stat4"};
    return names;
}

/// Records whose loss leaves the notes working.
const std::set<std::string>& recordTables() {
    static const std::set<std::string> names{"attachments", "noteHistory", "historyAssets", "tagPreferences",
                                             "retiredAssets"};
    return names;
}

/// The table or index of the schema a line of the check names in its own
/// words ("row 7 missing from index notes_lookup", "wrong # of entries in
/// index links_source", "row not in PRIMARY KEY order for search_idx"): the
/// longest name of `roots` that stands in it as a word of its own.
std::optional<std::string> objectNamed(const std::string& line, const std::map<std::int64_t, std::string>& roots) {
    const auto partOfName = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    std::optional<std::string> found;
    for (const auto& [root, name] : roots) {
        if (name.empty() || (found && found->size() >= name.size())) continue;
        for (auto at = line.find(name); at != std::string::npos; at = line.find(name, at + 1)) {
            const auto end = at + name.size();
            if ((at == 0 || !partOfName(line[at - 1])) && (end == line.size() || !partOfName(line[end]))) {
                found = name;
                break;
            }
        }
    }
    return found;
}

/// The number after `word` in `line` ("Tree 12", "page 12"), if any.
std::optional<std::int64_t> numberAfter(const std::string& line, const std::string& word) {
    for (std::size_t at = line.find(word); at != std::string::npos; at = line.find(word, at + 1)) {
        std::size_t digits = at + word.size();
        std::size_t end = digits;
        while (end < line.size() && std::isdigit(static_cast<unsigned char>(line[end]))) ++end;
        if (end > digits) return std::stoll(line.substr(digits, end - digits));
    }
    return std::nullopt;
}

/// Passes on a failure that is not damage (a read the disk refused, a lock,
/// memory): the check could not look, which says nothing of the file.
void unlessDamage(const db::DatabaseError& error) {
    if (!platform::isDamagedDatabase(error)) throw;
}

/// A check's line saying a page could not be read ("unable to get the page.
/// error code=8458"): damage, unless its code says the check could not look
/// (memory, a lock), which is thrown; whether the disk couldn't read the page.
bool unreadableLine(Connection& db, const std::string& line) {
    const auto code = numberAfter(line, "error code=");
    if (!code) {
        // A page of the free list the check could not get is told without
        // its cause: the disk's when the page does not read from the disk.
        const auto page = numberAfter(line, "failed to get page ");
        if (!page || *page < 1) return false;
        const auto pageSize = static_cast<std::size_t>(db.row("PRAGMA page_size")->integer("page_size"));
        Data bytes(pageSize);
        return !db.readFile(static_cast<std::uint64_t>(*page - 1) * pageSize, bytes.data(), pageSize);
    }
    const int result = static_cast<int>(*code);
    if (platform::storageFailureOfDatabase(platform::DatabaseFailure{result, 0, {}, true}) !=
        platform::StorageFailure::damaged) {
        throw db::DatabaseError::ofRead(db.path(), result, line);
    }
    return platform::isUnreadablePart(result);
}

/// The name a Finding gives the schema object `name`.
std::string findingName(const std::string& name) { return searchTables().count(name) ? "search" : name; }

/// Whether a check's `line` is about the file's free list ("Main freelist:
/// freelist leaf count too big on page 12"), whose pages hold nothing.
bool aboutFreeList(const std::string& line) {
    return line.rfind("Main freelist: ", 0) == 0 || line.rfind("Freelist: ", 0) == 0;
}

/// Whether `object` of a new library's schema is one the store builds again
/// from the notes: a derived table (not one FTS5 makes for its own), or an
/// index or trigger made by a statement of its own.
bool isDerived(const LibraryIntegrity::SchemaObject& object) {
    if (object.sql.empty() || object.name.rfind("sqlite_", 0) == 0) return false;
    if (object.type == "index" || object.type == "trigger") return true;
    return (object.name == "search" || !searchTables().count(object.name)) && derivedTables().count(object.name);
}

/// The tables and indexes of the file whose b-trees do not read through,
/// each read on its own: a table row by row with every column, an index
/// through its own columns. Places damage the whole-file check met without
/// saying where (a record whose header is wrong, say). With `only`, those
/// objects alone are read.
/// Whether the rows of the table `name` read in strictly rising order of
/// their row ids; true for a table without them, or one that can't be read.
bool rowsInOrder(Connection& db, const std::string& name) {
    bool inOrder = true;
    try {
        std::optional<std::int64_t> last;
        // Read through the table itself: an index would give its own order.
        db.forEachRowInPlace("SELECT rowid FROM " + LibraryIntegrity::identifier(name) + " NOT INDEXED", {},
                             [&](const db::ColumnReader& row) {
                                 const auto id = row.integer(0);
                                 if (last && id <= *last) inOrder = false;
                                 last = id;
                             });
    } catch (const db::DatabaseError&) {
        // No row ids (a table without them), or no reading: told elsewhere.
    }
    return inOrder;
}

std::set<std::string> unreadableObjects(Connection& db, const std::optional<std::set<std::string>>& only = {}) {
    struct Object {
        std::string type, name, table;
    };
    std::vector<Object> objects;
    db.forEachRow("SELECT type, name, tbl_name FROM sqlite_master WHERE rootpage > 0", {}, [&](const db::Row& row) {
        if (only && !only->count(row.text("name"))) return;
        objects.push_back({row.text("type"), row.text("name"), row.text("tbl_name")});
    });
    std::set<std::string> out;
    for (const auto& object : objects) {
        std::string sql = "SELECT * FROM " + LibraryIntegrity::identifier(object.name);
        if (object.type == "index") {
            std::string columns;
            db.forEachRow("SELECT cid, name FROM pragma_index_info(?)", args(object.name), [&](const db::Row& row) {
                if (row.integer("cid") < 0) return;  // an expression: counted below
                columns += (columns.empty() ? "" : ", ") + LibraryIntegrity::identifier(row.text("name"));
            });
            sql = "SELECT " + (columns.empty() ? std::string("count(*)") : columns) + " FROM " +
                  LibraryIntegrity::identifier(object.table) + " INDEXED BY " + LibraryIntegrity::identifier(object.name);
        }
        try {
            db.forEachRowInPlace(sql, {}, [](const db::ColumnReader&) {});
        } catch (const db::DatabaseError& error) {
            // A statement this object cannot run says nothing of its pages.
            if (platform::isDamagedDatabase(error)) out.insert(object.name);
        }
        // A table that reads through may still hold a page twice (a child
        // pointer gone wrong): its rows then come out of order.
        if (object.type == "table" && !out.count(object.name) && !rowsInOrder(db, object.name)) out.insert(object.name);
    }
    return out;
}

/// Whether the leaf `block` of the search index begins with a term of
/// which `prefix` is the beginning.
bool leafBeginsWith(const Data& block, const Data& prefix) {
    const auto first = searchLeafTerms(block, 1);
    if (!first || first->empty() || first->front().size() < prefix.size()) return false;
    return std::equal(prefix.begin(), prefix.end(), first->front().begin());
}

/// Whether an entry of the search index's own b-tree leads a lookup astray:
/// FTS5 makes each entry a beginning of the first term on the page it names,
/// and its own check passes an entry that a changed bit left smaller than
/// that term yet above the entry before, while the lookups of the terms
/// between land on the wrong page. With secure delete a page may lose its
/// first term, so the rule holds only without it.
bool searchEntriesMisled(Connection& db) {
    const auto secure = db.row("SELECT v FROM search_config WHERE k = 'secure-delete'");
    if (secure && !secure->isNull("v") && secure->integer("v") != 0) return false;
    std::vector<std::pair<std::int64_t, Data>> entries;
    db.forEachRow("SELECT segid, term, pgno FROM search_idx WHERE length(term) > 0", {}, [&](const db::Row& row) {
        // The page number's lowest bit says whether a doclist index follows.
        entries.emplace_back((row.integer("segid") << 37) + (row.integer("pgno") >> 1), row.data("term"));
    });
    for (const auto& [id, term] : entries) {
        const auto page = db.row("SELECT block FROM search_data WHERE id = ?", args(id));
        if (!page || !leafBeginsWith(page->data("block"), term)) return true;
    }
    return false;
}

/// Whether the full-text index disagrees with itself or with the rows it
/// indexes: FTS5's own check, which sees what the check of the b-trees
/// cannot (a term that leads to the wrong note, a format number gone wrong),
/// and whether its entries still lead to their pages.
bool searchIndexDamaged(Connection& db) {
    if (!db.row("SELECT 1 FROM sqlite_master WHERE name = 'search' AND type = 'table'")) return false;
    try {
        db.execute("INSERT INTO search(search) VALUES('integrity-check')");
        return searchEntriesMisled(db) || searchMergeImpossible(db);
    } catch (const db::DatabaseError& error) {
        switch (error.code() & 0xff) {
            // The file could not be checked now, which says nothing of it.
            case 5:   // busy
            case 6:   // locked
            case 7:   // out of memory
            case 8:   // read-only
            case 9:   // interrupted
            case 13:  // full
                return false;
            case 10:  // a read the disk refused: thrown as the check throws it
                throw;
            default:
                return true;
        }
    }
}

/// Runs `edit` on the schema's own rows (sqlite_master), then makes every
/// connection read the schema again before its next statement, and this one
/// at once, so what is made again in the same transaction sees the change.
template <typename Edit>
void editSchema(Connection& db, Edit&& edit) {
    db.execute("PRAGMA writable_schema = ON");
    try {
        edit();
        const auto version = db.row("PRAGMA schema_version")->integer("schema_version");
        db.execute("PRAGMA schema_version = " + std::to_string(version + 1));
    } catch (...) {
        db.execute("PRAGMA writable_schema = RESET");
        throw;
    }
    db.execute("PRAGMA writable_schema = RESET");
}

}  // namespace

std::string LibraryIntegrity::identifier(const std::string& name) {
    std::string out = "\"";
    for (const char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

std::set<std::string> LibraryIntegrity::Finding::named(Damage wanted) const {
    std::set<std::string> out;
    for (const auto& [name, cost] : objects) {
        if (cost == wanted) out.insert(name);
    }
    return out;
}

std::set<std::string> LibraryIntegrity::Mend::losingRows() const {
    std::set<std::string> out;
    for (const auto* counts : {&lost, &unreadable}) {
        for (const auto& [table, count] : *counts) {
            if (count > 0 && tables.count(table)) out.insert(table);
        }
    }
    return out;
}

std::size_t LibraryIntegrity::Mend::lostByTheMend() const {
    std::size_t total = 0;
    for (const auto& [table, count] : lost) total += count;
    return total;
}

const std::vector<std::string>& LibraryIntegrity::essentialTables() {
    static const std::vector<std::string> names{"notes", "metadata", "pending", "migrations"};
    return names;
}

LibraryIntegrity::Damage LibraryIntegrity::costOf(Connection& db, const std::string& name) {
    const std::string table = findingName(name);
    if (derivedTables().count(table)) return Damage::derived;
    if (recordTables().count(table)) return Damage::records;
    if (table.empty()) return Damage::essential;
    const auto row = db.row("SELECT type, tbl_name, sql FROM sqlite_master WHERE name = ?", args(name));
    // Every index, one that is part of its table (a primary key, a unique
    // column) too, is built again from its table; a trigger from its statement.
    if (row && (row->text("type") == "index" || row->text("type") == "trigger")) return Damage::derived;
    return Damage::essential;
}

namespace {

using Damage = LibraryIntegrity::Damage;

/// What SQLite's check said, line by line, and whether it stopped at a page
/// it could not read past.
struct CheckSaid {
    std::vector<std::string> lines;
    bool failed = false;
};

/// Runs SQLite's check of `db` (the deep one with `everyTable` and
/// `searchIndex`, else the quick one, of the essential tables alone without
/// `everyTable`), and then the search index's own check; what the search
/// index's check finds and whether a page did not read go into `finding`.
CheckSaid runCheck(Connection& db, bool everyTable, bool searchIndex, LibraryIntegrity::Finding& finding) {
    CheckSaid said;
    const auto run = [&](const std::string& pragma) {
        try {
            db.forEachRow(pragma, {}, [&](const db::Row& row) {
                const std::string text = row.text(row.has("quick_check") ? "quick_check" : "integrity_check");
                std::size_t start = 0;
                while (start <= text.size()) {
                    const std::size_t end = std::min(text.find('\n', start), text.size());
                    const std::string line = text.substr(start, end - start);
                    if (line != "ok" && !line.empty() && line.rfind("*** ", 0) != 0) said.lines.push_back(line);
                    start = end + 1;
                }
            });
        } catch (const db::DatabaseError& error) {
            // The check stops at a page it cannot read past; what it said
            // before stands, and the failure itself is damage.
            unlessDamage(error);
            said.failed = true;
            finding.unreadable = finding.unreadable || platform::isUnreadablePart(error.code());
        }
    };
    if (everyTable && searchIndex) {
        // The deep check: also whether every index holds each row of its
        // table and nothing else (a bit a disk changed in an index's entry
        // leaves its pages well formed, and the quick check sees nothing).
        run("PRAGMA integrity_check");
    } else if (everyTable) {
        run("PRAGMA quick_check");
    } else {
        for (const auto& table : LibraryIntegrity::essentialTables()) run("PRAGMA quick_check(" + table + ")");
    }
    // The search index's own check, also when the deep check found damage
    // elsewhere: what it finds wrong is built again from the notes.
    if (everyTable && searchIndex && !said.failed) {
        bool searchDamaged = false;
        try {
            searchDamaged = searchIndexDamaged(db);
        } catch (const db::DatabaseError& error) {
            unlessDamage(error);
            searchDamaged = true;
        }
        if (searchDamaged) {
            finding.objects["search"] = Damage::derived;
            finding.damage = Damage::derived;
        }
    }
    return said;
}

/// Where the check's lines place the damage, step by step.
struct Placing {
    /// Each b-tree by its root page, and the table each object belongs to.
    std::map<std::int64_t, std::string> roots;
    std::map<std::string, std::string> tableOf;
    /// The damaged objects by name.
    std::set<std::string> names;
    /// Pages the lines name that are no root: placed by the page statistics.
    std::set<std::int64_t> pages;
    /// The b-trees that name a page the free list names too, and those pages.
    std::set<std::string> doubled;
    std::set<std::int64_t> doubledPages;
    /// The pages trees gone astray reach where they do not belong, and those trees.
    std::set<std::uint32_t> strayPages;
    std::set<std::string> accounted;
    bool unplaced = false;
    bool freeListDamaged = false;

    /// The trees of the schema by their roots; a schema that does not read leaves the damage unplaced.
    void readRoots(Connection& db);
    /// The trees gone astray, by the accounting of the file's rows.
    void accountStrays(Connection& db, const std::vector<std::string>& lines);
    void placeLines(const std::vector<std::string>& lines);
    void placePages(Connection& db);
    void placeDoubled(Connection& db);
    /// Damage the lines did not place, found by reading each object on its own.
    void placeUnplaced(Connection& db, bool failed);
    /// Each damaged object in `finding`, with its cost.
    void cost(Connection& db, LibraryIntegrity::Finding& finding);
};

void Placing::readRoots(Connection& db) {
    // Pages by the b-tree they belong to: a root page is named in the
    // schema, any other page by the file's page statistics.
    try {
        db.forEachRow("SELECT name, rootpage, tbl_name FROM sqlite_master WHERE rootpage > 0", {},
                      [&](const db::Row& row) {
                          roots[row.integer("rootpage")] = row.text("name");
                          tableOf[row.text("name")] = row.text("tbl_name");
                      });
    } catch (const db::DatabaseError& error) {
        unlessDamage(error);
        unplaced = true;  // not even the schema reads
    }
}

void Placing::accountStrays(Connection& db, const std::vector<std::string>& lines) {
    // A child pointer gone astray leaves a page named twice and its own page
    // used by nothing. The rows of the file's pages, each given to its
    // table, say which tree reaches a page where it does not belong, and
    // which table lacks rows that pages nothing uses still hold: those are
    // damaged, the tree the page belongs to is whole (a line about the page
    // is about the tree gone astray), and a page is free space only when it
    // holds no row lost.
    const bool strays = std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("2nd reference to page") != std::string::npos || line.find("never used") != std::string::npos;
    });
    if (!strays) return;
    try {
        // A page named twice that is no b-tree page (a page of another
        // tree's overflow chain) is where a tree that reaches it went astray.
        std::set<std::uint32_t> shared;
        for (const auto& line : lines) {
            const auto page = numberAfter(line, "2nd reference to page ");
            if (page && *page > 0 && *page <= UINT32_MAX) shared.insert(static_cast<std::uint32_t>(*page));
        }
        const auto accounting = DamagedLibraryReader::account(db, RecordTables::shapes(db), shared);
        accounted = accounting.astray;
        // A table that lost rows its pages still hold (a root or an
        // interior page lost) costs what its damage costs.
        // The links are made again from the notes, with ids of their own:
        // their old rows on pages nothing uses are none lost.
        for (const auto& [table, lost] : accounting.lost) {
            if (LibraryIntegrity::costOf(db, table) != Damage::derived) names.insert(table);
        }
        strayPages = accounting.strayPages;
    } catch (const db::DatabaseError& error) {
        unlessDamage(error);  // not even the schema reads: placed below
    }
}

void Placing::placeLines(const std::vector<std::string>& lines) {
    // The b-trees that name a page the free list names too: one of the two
    // is wrong, and a tree that reads through is not.
    for (const auto& line : lines) {
        const bool twice = line.find("2nd reference to page") != std::string::npos;
        auto& into = twice ? doubled : names;
        // A page that nothing uses (a rebuild stopped before its vacuum
        // leaves them) and the free list hold nothing to lose: a vacuum
        // writes the file afresh without them.
        if (line.find("never used") != std::string::npos || aboutFreeList(line)) {
            freeListDamaged = true;
            continue;
        }
        if (const auto tree = numberAfter(line, "Tree "); tree && roots.count(*tree)) {
            into.insert(roots[*tree]);
        } else if (line.rfind("NULL value in ", 0) == 0) {
            names.insert(line.substr(14, line.find('.', 14) - 14));
        } else if (const auto named = objectNamed(line, roots)) {
            // A table of the search index's own, or an index of one, goes
            // with it: the search index is built again whole, with its indexes.
            names.insert(searchTables().count(tableOf[*named]) ? std::string("search") : *named);
        } else if (const auto page = numberAfter(line, "age ")) {
            if (strayPages.count(static_cast<std::uint32_t>(*page))) continue;
            if (roots.count(*page)) {
                into.insert(roots[*page]);
            } else {
                pages.insert(*page);
                if (twice) doubledPages.insert(*page);
            }
        } else {
            unplaced = true;  // a page nothing uses, the free list, ...
        }
    }
}

void Placing::placePages(Connection& db) {
    if (pages.empty()) return;
    const auto place = [&](const db::Row& row) {
        const auto page = row.integer("pageno");
        if (pages.erase(page)) (doubledPages.count(page) ? doubled : names).insert(row.text("name"));
    };
    bool treeFailed = false;
    try {
        db.forEachRow("SELECT DISTINCT name, pageno FROM dbstat", {}, place);
    } catch (const db::DatabaseError& error) {
        unlessDamage(error);
        // A b-tree that cannot be walked to its end (an overflow chain
        // pointing past the file, say) is damaged itself; the others
        // place the pages they hold, and the pages none of them holds
        // are those the damaged ones did not get to.
        for (const auto& [root, name] : roots) {
            try {
                db.forEachRow("SELECT name, pageno FROM dbstat WHERE name = ?", db::args(name), place);
            } catch (const db::DatabaseError& treeError) {
                unlessDamage(treeError);
                names.insert(name);
                treeFailed = true;
            }
        }
    }
    // Without page statistics the pages stay of unknown place.
    if (!pages.empty() && !treeFailed) unplaced = true;
}

void Placing::placeDoubled(Connection& db) {
    if (!accounted.empty()) doubled.clear();
    if (doubled.empty()) return;
    std::set<std::string> unreadable;
    try {
        unreadable = unreadableObjects(db, doubled);
    } catch (const db::DatabaseError& error) {
        unlessDamage(error);
        unreadable = doubled;
    }
    names.insert(unreadable.begin(), unreadable.end());
    if (unreadable.size() < doubled.size()) freeListDamaged = true;
}

void Placing::placeUnplaced(Connection& db, bool failed) {
    // A check that failed beside free-list damage may have stopped at a tree
    // that names a page it does not own (a child pointer gone wrong leaves
    // its own page unused): each object is read to find it.
    const bool besideFreeList = failed && names.empty() && freeListDamaged;
    if (!unplaced && !(failed && names.empty())) return;
    // Each object read on its own names the damaged ones; what none of
    // them meets is of unknown place.
    std::set<std::string> unreadable;
    try {
        unreadable = unreadableObjects(db);
    } catch (const db::DatabaseError& error) {
        unlessDamage(error);  // not even the schema reads
    }
    if (unreadable.empty()) {
        if (unplaced || !besideFreeList) names.insert("");
    } else {
        names.insert(unreadable.begin(), unreadable.end());
    }
}

void Placing::cost(Connection& db, LibraryIntegrity::Finding& finding) {
    if (freeListDamaged) {
        finding.objects[LibraryIntegrity::freeList] = Damage::derived;
        finding.damage = std::max(finding.damage, Damage::derived);
    }
    // The cost of `name`; a schema that does not read leaves nothing to work with.
    const auto costOf = [&](const std::string& name) {
        try {
            return LibraryIntegrity::costOf(db, name);
        } catch (const db::DatabaseError& error) {
            unlessDamage(error);
            return Damage::essential;
        }
    };
    const auto add = [&](const std::string& name, Damage cost) {
        auto& slot = finding.objects[findingName(name)];
        slot = std::max(slot, cost);
        finding.damage = std::max(finding.damage, cost);
    };
    // A records table whose tree went astray is mended in place from the
    // rows the pages hold, each given to it: the notes, the queue and the
    // metadata too, as every row they held is there. What else the check
    // says of it (values its tree reads on another table's page) is the
    // same damage.
    // Its indexes, which miss the rows its tree no longer reaches, are built
    // again with it.
    std::erase_if(names, [&](const std::string& name) {
        const auto table = tableOf.find(name);
        return table != tableOf.end() && table->second != name && accounted.count(table->second);
    });
    const auto& records = RecordTables::names();
    for (const auto& name : accounted) {
        names.erase(name);
        Damage cost = costOf(name);
        if (cost == Damage::essential && std::find(records.begin(), records.end(), name) != records.end()) {
            cost = Damage::records;
        }
        add(name, cost);
    }
    for (const auto& name : names) add(name, costOf(name));
}

}  // namespace

LibraryIntegrity::Finding LibraryIntegrity::check(Connection& db, bool everyTable, bool searchIndex) {
    Finding finding;
    finding.everyTable = everyTable;
    if (db::headerStrays(db)) {
        // Put right first: what else the file holds is read with it.
        finding.objects[header] = Damage::derived;
        finding.damage = Damage::derived;
        return finding;
    }
    const CheckSaid said = runCheck(db, everyTable, searchIndex, finding);
    if (said.lines.empty() && !said.failed) return finding;
    for (const auto& line : said.lines) finding.unreadable = unreadableLine(db, line) || finding.unreadable;
    Placing placing;
    placing.readRoots(db);
    placing.accountStrays(db, said.lines);
    placing.placeLines(said.lines);
    placing.placePages(db);
    placing.placeDoubled(db);
    placing.placeUnplaced(db, said.failed);
    placing.cost(db, finding);
    return finding;
}

std::size_t LibraryIntegrity::rewriteUnreadableUnusedPages(Connection& db) {
    // A frame of the log stands for its page: folded first, so that the
    // file itself holds every page as SQLite reads it.
    const auto folded = db.row("PRAGMA wal_checkpoint(TRUNCATE)");
    if (folded && folded->integer("busy") != 0) return 0;
    // A file that keeps a map of its pages holds something on pages of no b-tree.
    if (db.row("PRAGMA auto_vacuum")->integer("auto_vacuum") != 0) return 0;
    const auto pageSize = static_cast<std::size_t>(db.row("PRAGMA page_size")->integer("page_size"));
    const std::uint64_t pages = db.fileSize() / pageSize;
    // SQLite never reads or writes the page that holds the file's lock bytes.
    const std::uint64_t lockPage = 0x40000000ull / pageSize + 1;
    Data page(pageSize);
    std::vector<std::uint64_t> unreadable;
    for (std::uint64_t number = 1; number <= pages; ++number) {
        if (number != lockPage && !db.readFile((number - 1) * pageSize, page.data(), pageSize)) {
            unreadable.push_back(number);
        }
    }
    if (unreadable.empty()) return 0;
    std::size_t written = 0;
    // In a write transaction: no writer takes a page of the free list meanwhile.
    db.execute("BEGIN IMMEDIATE");
    try {
        std::set<std::uint64_t> held;
        db.forEachRow("SELECT pageno FROM dbstat", {},
                      [&](const db::Row& row) { held.insert(static_cast<std::uint64_t>(row.integer("pageno"))); });
        std::fill(page.begin(), page.end(), std::uint8_t(0));
        for (const auto number : unreadable) {
            if (held.count(number)) continue;
            db.writeFile((number - 1) * pageSize, page.data(), pageSize);
            ++written;
        }
    } catch (const db::DatabaseError& error) {
        db.execute("ROLLBACK");
        // A b-tree that cannot be walked leaves its pages unknown: none is written.
        if (platform::isDamagedDatabase(error)) return 0;
        throw;
    }
    db.execute("COMMIT");
    return written;
}

std::vector<LibraryIntegrity::SchemaObject> LibraryIntegrity::schemaOf(Connection& db) {
    std::vector<SchemaObject> objects;
    db.forEachRow("SELECT type, name, tbl_name, sql FROM sqlite_master WHERE type IN ('table', 'index', 'trigger')", {},
                  [&](const db::Row& row) {
                      objects.push_back({row.text("type"), row.text("name"), row.text("tbl_name"),
                                         row.isNull("sql") ? std::string() : row.text("sql")});
                  });
    return objects;
}

std::set<std::string> LibraryIntegrity::missing(Connection& db, const std::vector<SchemaObject>& model) {
    std::set<std::string> present, out;
    db.forEachRow("SELECT name FROM sqlite_master", {}, [&](const db::Row& row) { present.insert(row.text("name")); });
    for (const auto& object : model) {
        if (!isDerived(object) || present.count(object.name)) continue;
        // An index whose table is missing too is made with its table.
        const bool withTable = object.type == "index" && !present.count(object.table);
        out.insert(object.type == "table" || withTable ? findingName(object.table) : object.name);
    }
    return out;
}

std::set<std::string> LibraryIntegrity::altered(Connection& db, const std::vector<SchemaObject>& model) {
    std::map<std::string, std::string> present;
    db.forEachRow("SELECT name, sql FROM sqlite_master WHERE type IN ('index', 'trigger') AND sql IS NOT NULL", {},
                  [&](const db::Row& row) { present[row.text("name")] = row.text("sql"); });
    std::set<std::string> out;
    for (const auto& object : model) {
        if (object.type == "table" || !isDerived(object)) continue;
        const auto found = present.find(object.name);
        if (found != present.end() && found->second != object.sql) out.insert(object.name);
    }
    return out;
}

std::vector<std::string> LibraryIntegrity::unlink(Connection& db, const std::set<std::string>& names,
                                                  const std::vector<SchemaObject>& model) {
    std::vector<std::string> tables, indexes, triggers;
    std::set<std::string> present;
    db.forEachRow("SELECT name FROM sqlite_master", {}, [&](const db::Row& row) { present.insert(row.text("name")); });
    // The statements of the store's own indexes and triggers, by name (one
    // namespace for both), made as a new library's are, whatever a disk made
    // of their text.
    std::map<std::string, std::string> ownStatements;
    for (const auto& object : model) {
        if (object.type != "table" && isDerived(object)) ownStatements[object.name] = object.sql;
    }
    editSchema(db, [&] {
        for (const auto& name : names) {
            // The full-text table goes with its own tables; a table with its
            // indexes; an index alone.
            const std::set<std::string> owners = name == "search" ? searchTables() : std::set<std::string>{name};
            for (const auto& owner : owners) {
                // What the schema lacks of them, a new library's schema has.
                for (const auto& object : model) {
                    if ((object.table != owner && object.name != owner) || present.count(object.name) ||
                        !isDerived(object)) {
                        continue;
                    }
                    (object.type == "table" ? tables : indexes).push_back(object.sql);
                    present.insert(object.name);  // made once, also when named with its table
                }
                db.forEachRow("SELECT type, name, sql FROM sqlite_master WHERE tbl_name = ? OR name = ?",
                              args(owner, owner), [&](const db::Row& row) {
                                  const std::string object = row.text("name");
                                  // FTS5 makes its own tables; statistics come from ANALYZE.
                                  if (row.isNull("sql") || (object != "search" && searchTables().count(object)) ||
                                      object.rfind("sqlite_", 0) == 0) {
                                      return;
                                  }
                                  const std::string type = row.text("type");
                                  const auto own = type == "table" ? ownStatements.end() : ownStatements.find(object);
                                  const std::string sql = own != ownStatements.end() ? own->second : row.text("sql");
                                  if (type == "table") tables.push_back(sql);
                                  if (type == "index") indexes.push_back(sql);
                                  if (type == "trigger") triggers.push_back(sql);
                              });
                db.execute("DELETE FROM sqlite_master WHERE (tbl_name = ? OR name = ?) AND "
                           "type IN ('table', 'index', 'trigger')",
                           args(owner, owner));
            }
        }
    });
    tables.insert(tables.end(), indexes.begin(), indexes.end());
    tables.insert(tables.end(), triggers.begin(), triggers.end());
    return tables;
}

void LibraryIntegrity::rebuildKeyIndex(Connection& db, const std::string& name) {
    // A new empty b-tree of an index, made as the key index of a table made
    // for it, which is taken out of the schema again at once.
    constexpr const char* spare = "yelk_rebuilt_index";
    db.execute(std::string("CREATE TABLE ") + spare + " (k UNIQUE)");
    const auto root = db.row("SELECT rootpage FROM sqlite_master WHERE tbl_name = ? AND type = 'index'", args(spare));
    editSchema(db, [&] {
        db.execute("UPDATE sqlite_master SET rootpage = ? WHERE name = ? AND type = 'index'",
                   args(root->integer("rootpage"), name));
        db.execute("DELETE FROM sqlite_master WHERE tbl_name = ?", args(spare));
    });
    db.execute("REINDEX " + identifier(name));
}

}  // namespace yelk



