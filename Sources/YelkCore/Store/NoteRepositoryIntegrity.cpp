// A damaged library file: checking it, building again in place what the
// store derives from the notes, mending damaged records in place from the
// rows that can be read once the damaged file is kept whole beside the
// library, and refusing every write once an operation met damage, until a
// check says what it is (LibraryDamage).

#include <algorithm>

#include "Platform/DatabaseAfresh.hpp"
#include "Platform/DatabaseHeader.hpp"
#include "Platform/DateFormatting.hpp"
#include "Platform/Files.hpp"
#include "Platform/Json.hpp"
#include "Platform/StorageFailure.hpp"
#include "YelkCore/Store/DamagedLibraryReader.hpp"
#include "YelkCore/Store/LibraryDamage.hpp"
#include "YelkCore/Store/NoteRepository.hpp"
#include "YelkCore/Store/RecordTables.hpp"

namespace yelk {

using db::Connection;
using Damage = LibraryIntegrity::Damage;

namespace {

/// The references of every kept version to its history files, as the
/// triggers of migration "v5-history-references" keep them. A version whose
/// stored text is no JSON (a record the damage cut short) names none, and
/// stays as it is, as a record that does not decode.
constexpr const char* historyReferencesFill =
    "INSERT INTO historyReferences SELECT version.id, json_extract(value,'$.contentID')\n"
    "    FROM (SELECT id, payload FROM noteHistory WHERE json_valid(CAST(payload AS TEXT))) AS version,\n"
    "         json_each(CAST(version.payload AS TEXT),'$.attachments')";

/// The schema of a new library, made once by `migrations` in memory: what
/// a derived object the file's schema lacks is made again from.
const std::vector<LibraryIntegrity::SchemaObject>& newLibrarySchema(std::vector<db::Migration> migrations) {
    static const auto objects = [&] {
        db::Database model(":memory:", std::move(migrations));
        return model.read([](Connection& db) { return LibraryIntegrity::schemaOf(db); });
    }();
    return objects;
}

/// Whether `sql` makes a table (a virtual one too), which comes before the indexes on it.
bool makesTable(const std::string& sql) {
    return sql.rfind("CREATE TABLE", 0) == 0 || sql.rfind("CREATE VIRTUAL TABLE", 0) == 0;
}

/// A key value told apart by kind, then by value.
std::string keyText(const db::Value& value) {
    if (const auto* text = std::get_if<std::string>(&value)) return "t" + *text;
    if (const auto* data = std::get_if<Data>(&value)) return "b" + std::string(data->begin(), data->end());
    if (const auto* number = std::get_if<std::int64_t>(&value)) return "i" + std::to_string(*number);
    if (const auto* real = std::get_if<double>(&value)) return "r" + std::to_string(*real);
    return "n";
}

/// The column of `table`'s key index and every key it holds, read from the
/// index alone (never the table's own pages); nothing when the table has
/// no such index or it cannot be read whole.
std::optional<std::pair<std::string, std::set<std::string>>> keysOfKeyIndex(Connection& db, const std::string& table) {
    const std::string index = "sqlite_autoindex_" + table + "_1";
    try {
        std::vector<std::string> columns;
        db.forEachRow("SELECT name FROM pragma_index_info(?)", db::args(index),
                      [&](const db::Row& row) { columns.push_back(row.text("name")); });
        if (columns.size() != 1) return std::nullopt;
        std::set<std::string> keys;
        db.forEachRow("SELECT " + LibraryIntegrity::identifier(columns.front()) + " AS key FROM " +
                          LibraryIntegrity::identifier(table) + " INDEXED BY " + LibraryIntegrity::identifier(index),
                      {}, [&](const db::Row& row) { keys.insert(keyText(row["key"])); });
        return std::make_pair(columns.front(), std::move(keys));
    } catch (const db::DatabaseError& error) {
        if (!platform::isDamagedDatabase(error)) throw;
        return std::nullopt;
    }
}

/// How many rows each of `tables` holds; a table that does not read is left out.
std::map<std::string, std::int64_t> rowCounts(Connection& db, const std::set<std::string>& tables) {
    std::map<std::string, std::int64_t> out;
    for (const auto& table : tables) {
        try {
            out[table] = db.row("SELECT count(*) AS n FROM " + LibraryIntegrity::identifier(table))->integer("n");
        } catch (const db::DatabaseError& error) {
            if (!platform::isDamagedDatabase(error)) throw;
        }
    }
    return out;
}

/// Whether `name` is an index that is part of its table (a primary key, a
/// unique column), which SQLite makes with the table and never alone.
bool isKeyIndex(const std::string& name) { return name.rfind("sqlite_autoindex_", 0) == 0; }

}  // namespace

LibraryIntegrity::Finding NoteRepository::checkIntegrity(bool everyTable, bool searchIndex) {
    const auto check = [&] {
        return database_->inspect([&](Connection& db) {
            auto finding = LibraryIntegrity::check(db, everyTable, searchIndex);
            // A derived object the schema lacks (a rebuild stopped halfway by
            // an earlier version) or holds with another statement (a changed
            // bit in the schema's text) is built as a damaged one is.
            std::set<std::string> missing;
            try {
                const auto& model = newLibrarySchema(migrations());
                missing = LibraryIntegrity::missing(db, model);
                missing.merge(LibraryIntegrity::altered(db, model));
            } catch (const db::DatabaseError& error) {
                // A schema that does not read, the check found already.
                if (!platform::isDamagedDatabase(error)) throw;
            }
            for (const auto& name : missing) {
                auto& cost = finding.objects[name];
                cost = std::max(cost, Damage::derived);
                finding.damage = std::max(finding.damage, Damage::derived);
            }
            return finding;
        });
    };
    LibraryDamage::Check checking(*damage_);
    // What is derived and left damaged because the disk's state stopped its
    // rebuild refuses no writes: the next damage met tries again.
    const auto end = [&](const LibraryIntegrity::Finding& finding) {
        checking.end(finding.stopped && finding.damage == Damage::derived ? Damage::none : finding.damage);
    };
    // What the check knows so far, should the disk's state stop it.
    LibraryIntegrity::Finding known;
    // The header put right in place, to put back when the file does not read with it either.
    std::optional<db::HeaderMend> header;
    try {
        checkpoint("checkIntegrity");
        auto finding = [&] {
            try {
                return check();
            } catch (const db::DatabaseError& error) {
                // A header astray with which SQLite reads none of the file
                // (no connection opens) is put right first, and the file checked with it.
                if (!platform::isDamagedDatabase(error)) throw;
                try {
                    header = db::mendHeader(*database_);
                } catch (const std::exception&) {
                    // Nothing put right: the damage stands as found.
                }
                if (!header) throw;
                return check();
            }
        }();
        known = finding;
        if (!finding.named(Damage::records).empty()) {
            // Records are mended only where a second look finds them damaged
            // too: a read the disk failed once is no damage to mend.
            const auto first = finding.named(Damage::records);
            finding = check();
            for (const auto& name : finding.named(Damage::records)) {
                if (!first.count(name)) finding.objects.erase(name);
            }
            finding.damage = Damage::none;
            for (const auto& [name, cost] : finding.objects) finding.damage = std::max(finding.damage, cost);
        }
        // Nothing is written into a file whose notes are damaged; beside damaged
        // records, what is derived is built again all the same.
        if (finding.damage != Damage::essential && finding.damage != Damage::none) {
            checking.allowRepair();
            Repair done;
            {
                // The damage its own reads and writes meet is what this check found.
                LibraryDamage::Repair repairing(*damage_);
                done = repair(finding);
            }
            finding = check();
            if (done.header) header = done.header;
            finding.stopped = done.stopped;
            // Pages that no vacuum could drop now (a full disk, say, or damaged
            // records beside them) cost nothing: a later check drops them.
            if (finding.objects.erase(LibraryIntegrity::freeList)) {
                finding.damage = Damage::none;
                for (const auto& [name, cost] : finding.objects) finding.damage = std::max(finding.damage, cost);
            }
            // Only what the file now holds whole was built again.
            for (const auto& name : done.rebuilt) {
                if (!finding.objects.count(name)) finding.rebuilt.insert(name);
            }
            // Told as the mend counted it; only what the file now holds whole was mended.
            finding.mend = done.mend;
            std::erase_if(finding.mend.tables, [&](const std::string& name) { return finding.objects.count(name) > 0; });
            if (finding.mend.tables.empty()) finding.mend = {};
            // What the disk couldn't read is told as the disk, also once built again.
            finding.unreadable = finding.unreadable || known.unreadable;
            finding.unreadableUnused = done.unreadableUnused;
            // Only what the disk's state left damaged was stopped by it.
            if (!finding.damaged()) finding.stopped.reset();
        }
        if (header) {
            finding.rebuilt.erase(LibraryIntegrity::header);
            if (finding.damage == Damage::essential) {
                // The file does not read with the header put right either:
                // it is left as the damage found it, as at opening.
                try {
                    db::putBackHeader(*database_, *header);
                } catch (const std::exception&) {
                    // It stays as SQLite writes it, which loses nothing.
                }
            } else if (!finding.objects.count(LibraryIntegrity::header)) {
                finding.rebuilt.insert(LibraryIntegrity::header);
            }
        }
        end(finding);
        return finding;
    } catch (const std::exception& error) {
        // The disk's state (no room, no writes, another connection) is no
        // damage: the check ends, what it found so far named, and the next
        // one tries again. Any other failure is the caller's to tell.
        const auto failure = platform::storageFailure(error);
        if (!failure || *failure == platform::StorageFailure::damaged) throw;
        known.rebuilt.clear();
        known.mend = {};
        known.stopped = failure;
        end(known);
        return known;
    }
}

void NoteRepository::Repair::failed(const std::exception& error) {
    const auto failure = platform::storageFailure(error);
    if (failure && *failure != platform::StorageFailure::damaged && !stopped) stopped = failure;
}

NoteRepository::Repair NoteRepository::repair(const LibraryIntegrity::Finding& finding) {
    Repair done;
    std::set<std::string> derived = finding.named(Damage::derived);
    const std::set<std::string> records = finding.named(Damage::records);
    const bool freeList = derived.erase(LibraryIntegrity::freeList) > 0;
    // Pages an earlier rebuild or mend left out of their trees, which a
    // vacuum the disk's state stopped did not drop, are no damage.
    bool leftEarlier = false;
    try {
        leftEarlier = database_->read([](Connection& db) {
            return db.row("SELECT 1 FROM metadata WHERE key = ?", db::args(unusedPagesLeftKey)).has_value();
        });
    } catch (const db::DatabaseError&) {
        // Told as found.
    }
    if (derived.erase(LibraryIntegrity::header)) {
        // First: SQLite holds the file read-only, or reads none of it, until then.
        try {
            done.header = db::mendHeader(*database_);
            done.rebuilt.insert(LibraryIntegrity::header);
        } catch (const std::exception& error) {
            done.failed(error);
        }
    }
    bool whole = records.empty();
    if (!records.empty()) {
        // Damaged records are mended from the rows that can be read, once the
        // damaged file is kept beside the library: what is lost from the
        // library stays in it. In one turn: nothing is written between the
        // copy, the reading and the rewriting, to be left out of all three.
        KeptCopy kept;
        try {
            checkpoint("mendRecords");
            database_->inOneTurn([&] {
                kept = keepDamagedCopy();
                done.mend = rebuildInPlace(derived, records, kept.path);
            });
            done.mend.keptCopyUnreadable = kept.unreadable;
            done.rebuilt = derived;
            whole = true;
        } catch (const std::exception& error) {
            done.failed(error);
            // The library is as it was: a copy no notice names would be read
            // back as a damaged library of its own.
            if (!kept.path.empty()) files::removeItemsQuietly({kept.path, kept.path.string() + "-wal"});
            // Left as they are: their indexes cannot be built from them.
            std::set<std::string> onRecords;
            try {
                database_->readInTurn([&](Connection& db) {
                    for (const auto& name : derived) {
                        const auto row = db.row("SELECT tbl_name FROM sqlite_master WHERE type = 'index' AND name = ?",
                                                db::args(name));
                        if (row && records.count(row->text("tbl_name"))) onRecords.insert(name);
                    }
                });
            } catch (const db::DatabaseError&) {
                // A schema that does not read: nothing is built.
                derived.clear();
            }
            for (const auto& name : onRecords) derived.erase(name);
        }
    }
    if (done.mend.tables.empty() && !derived.empty()) {
        try {
            database_->inOneTurn([&] { rebuildInPlace(derived, {}); });
            done.rebuilt = derived;
        } catch (const std::exception& error) {
            // What stays damaged, the check after the repair finds.
            done.failed(error);
        }
    }
    if (done.mend.tables.empty() && derived.empty() && !freeList) return done;
    // The pages the damaged objects used are used by nothing now; a vacuum
    // leaves them out of the file, and a damaged free list with them. It
    // may renumber rows: the store's caches start afresh with the reopened
    // file, and its connections set up again what they keep on the tables
    // made anew. Damaged records beside them would fail it: the pages then
    // stay unused until a later vacuum.
    const bool vacuum = whole;
    try {
        checkpoint("vacuum");
        // The vacuum writes every row anew: each mended table is counted
        // before and after it, with no other block between.
        std::map<std::string, std::int64_t> before;
        const auto countAfter = [&done, &before](Connection& db) {
            const auto after = rowCounts(db, done.mend.tables);
            for (const auto& [table, count] : before) {
                const auto now = after.find(table);
                if (now != after.end() && now->second < count) done.mend.lost[table] += count - now->second;
            }
            if (done.mend.readBack && done.mend.lostByTheMend() > 0) {
                done.mend.readBack = false;
                listReadBack(db, done.mend.keptCopy, false);
            }
        };
        try {
            database_->reopen({}, [vacuum, &done, &before, &countAfter](Connection& db) {
                if (!vacuum) return;
                before = rowCounts(db, done.mend.tables);
                try {
                    db.execute("VACUUM");
                } catch (const db::DatabaseError& error) {
                    // A page the disk will not read fails every vacuum, which
                    // reads each page it writes anew: one that holds nothing is
                    // written afresh first, where a disk puts it where it reads.
                    if (!platform::isUnreadablePart(error.code()) ||
                        LibraryIntegrity::rewriteUnreadableUnusedPages(db) == 0) {
                        throw;
                    }
                    db.execute("VACUUM");
                }
                countAfter(db);
            });
        } catch (const db::DatabaseError& error) {
            // A disk that will not read the page even so: the file is written afresh without it.
            if (!vacuum || !platform::isUnreadablePart(error.code())) throw;
            db::writeAfresh(*database_);
            database_->write(countAfter);
        }
        if (vacuum && freeList && !leftEarlier) done.rebuilt.insert(LibraryIntegrity::freeList);
        if (vacuum) {
            database_->write([](Connection& db) {
                db.execute("DELETE FROM metadata WHERE key = ?", db::args(unusedPagesLeftKey));
            });
        }
    } catch (const db::DatabaseError& error) {
        // The pages stay unused until a later vacuum. One the disk can't
        // read fails every vacuum, which writes each page of the file anew
        // over what it held.
        done.unreadableUnused = vacuum && platform::isUnreadablePart(error.code());
    } catch (const std::exception&) {
        // The pages stay unused until a later vacuum.
    }
    return done;
}

NoteRepository::KeptCopy NoteRepository::keepDamagedCopy() {
    const std::string stamp = platform::fileNameTime(clock_->now());
    std::string label = stamp;
    const auto taken = [&](const std::string& candidate) {
        const auto copy = damagedItemName(root_, "Library", candidate, ".sqlite");
        return files::itemExists(copy) || files::itemExists(copy.string() + "-wal");
    };
    for (int n = 2; taken(label); ++n) label = stamp + " " + std::to_string(n);
    KeptCopy kept;
    const std::filesystem::path copy = damagedItemName(root_, "Library", label, ".sqlite");
    // In turn with the writes, so that the file and its log are copied as
    // one; each copied whole under a name of its own first, the log put in
    // place before the file, so that no stop leaves half a copy named.
    database_->inspect([&](Connection& db) {
        // What the log holds goes into the file first, so that the file
        // alone is the library (a log a reader keeps is copied beside it).
        try {
            db.execute("PRAGMA wal_checkpoint(TRUNCATE)");
        } catch (const db::DatabaseError&) {
            // Then the log is copied as it is.
        }
        const std::filesystem::path copiedLog = copy.string() + "-wal";
        const std::filesystem::path staged = files::temporaryBeside(copy);
        const std::filesystem::path stagedLog = files::temporaryBeside(copiedLog);
        try {
            // Page by page as SQLite reads the file, so that a page the disk
            // will not read costs that page alone.
            db::Header header{};
            std::size_t pageSize = 4096;
            if (db.readFile(0, header.data(), header.size())) pageSize = db::pageSizeOf(header).value_or(pageSize);
            const std::uint64_t size = db.fileSize();
            files::writeNewFile(staged, [&](const files::ChunkWriter& write) {
                Data page(pageSize);
                for (std::uint64_t offset = 0; offset < size; offset += pageSize) {
                    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(pageSize, size - offset));
                    if (!db.readFile(offset, page.data(), count)) {
                        std::fill(page.begin(), page.end(), std::uint8_t(0));
                        kept.unreadable.push_back(static_cast<std::uint32_t>(offset / pageSize + 1));
                    }
                    write(page.data(), count);
                }
            });
            if (db.copyLog(stagedLog)) files::moveItem(stagedLog, copiedLog);
            files::moveItem(staged, copy);
        } catch (...) {
            files::removeItemsQuietly({staged, stagedLog, copiedLog});
            throw;
        }
    });
    kept.path = copy;
    return kept;
}

std::filesystem::path NoteRepository::damagedItemName(const std::filesystem::path& root, std::string_view stem,
                                                      std::string_view label, std::string_view extension) {
    return root / (std::string(stem) + " (damaged " + std::string(label) + ")" + std::string(extension));
}

LibraryIntegrity::Mend NoteRepository::rebuildInPlace(const std::set<std::string>& derived,
                                                      const std::set<std::string>& records,
                                                      const std::filesystem::path& keptCopy) {
    std::set<std::string> objects = derived;
    std::set<std::string> keyIndexes;
    for (auto name = objects.begin(); name != objects.end();) {
        if (isKeyIndex(*name)) {
            keyIndexes.insert(*name);
            name = objects.erase(name);
        } else {
            ++name;
        }
    }
    objects.insert(records.begin(), records.end());
    // The references of the versions are made again with them.
    if (records.count("noteHistory")) objects.insert("historyReferences");
    LibraryIntegrity::Mend mend;
    mend.tables = records;
    mend.keptCopy = keptCopy;
    // Reading, apart from the writing: once a read met damage, SQLite fails
    // the schema change of the same transaction.
    std::map<std::string, MendRows> rows;
    std::vector<DamagedLibraryReader::TableShape> shapes;
    std::vector<NoteLink> links;
    database_->readInTurn([&](Connection& db) {
        // A link bound by hand to one of several notes of a title keeps its note.
        if (objects.count("links") && db.row("SELECT 1 FROM sqlite_master WHERE name = 'links'")) {
            links = readableLinks(db);
        }
        if (records.empty()) return;
        shapes = RecordTables::shapes(db);
        rows = readRecords(db, records, shapes);
    });
    if (!keptCopy.empty() && !rows.empty()) addAccountedRows(rows, DamagedLibraryReader::account(keptCopy, shapes));
    for (auto& [table, read] : rows) {
        read.settle();
        mend.held[table] = read.held();
        mend.unreadable[table] = read.unreadable();
    }
    checkpoint("rewriteRecords");
    // One transaction: a stop anywhere leaves the objects as they were
    // (found damaged again) or made again whole.
    database_->write([&](Connection& db) {
        writeAfresh(db, objects, rows);
        // A file a lost attachment record named may be listed as retired: none
        // is deleted now. Each file a note tells its own gets its record
        // again; any other one no record names is kept as of unknown origin.
        if (records.count("attachments")) {
            db.execute("DELETE FROM retiredAssets");
            recordLostAttachmentsAgain(db);
        }
        // Each table counted against the rows the file held: only what the
        // library lacks of them is lost, and a copy that holds a row the
        // library lacks stays one to read back from.
        for (const auto& [table, read] : rows) mend.lost[table] = read.lackedBy(db);
        mend.readBack = !keptCopy.empty() && mend.lostByTheMend() == 0;
        if (mend.readBack) listReadBack(db, keptCopy, true);
        if (objects.count("links")) rebuildLinks(links, db);
        for (const auto& name : keyIndexes) LibraryIntegrity::rebuildKeyIndex(db, name);
        createLookupIndexes(db);
        // An index astray from its table's rows may be a key a changed bit
        // moved: the row goes back under the key it holds of itself.
        RecordTables::putRowsUnderOwnKeys(db, derived);
        // Their old pages stay out of every tree until the vacuum after this
        // (written once the key indexes, the metadata's too, are whole).
        if (!objects.empty() || !keyIndexes.empty()) {
            db.execute("INSERT OR REPLACE INTO metadata VALUES (?, ?)", db::args(unusedPagesLeftKey, Data{'1'}));
        }
    });
    return mend;
}

std::map<std::string, NoteRepository::MendRows> NoteRepository::readRecords(
    Connection& db, const std::set<std::string>& records, const std::vector<DamagedLibraryReader::TableShape>& shapes) {
    std::map<std::string, MendRows> out;
    for (const auto& table : records) {
        auto& read = out[table];
        const auto shape = std::find_if(shapes.begin(), shapes.end(), [&](const auto& s) { return s.name == table; });
        if (shape != shapes.end()) read.shape = *shape;
        db.forEachRow("SELECT name FROM pragma_table_info(?)", db::args(table),
                      [&](const db::Row& row) { read.columns.push_back(row.text("name")); });
        read.keyIndex = keysOfKeyIndex(db, table);
        // Without them: a part of its tree SQLite cannot read may have
        // held rows that no page read apart gives back.
        if (!read.keyIndex) {
            try {
                db.forEachRowInPlace("SELECT * FROM " + LibraryIntegrity::identifier(table), {},
                                     [](const db::ColumnReader&) {});
            } catch (const db::DatabaseError& error) {
                if (!platform::isDamagedDatabase(error)) throw;
                read.treeUnread = true;
            }
        }
        for (const std::int64_t rowid : readableRowids(db, table)) {
            try {
                const auto row = db.row("SELECT * FROM " + LibraryIntegrity::identifier(table) + " WHERE rowid = ?",
                                        db::args(rowid));
                if (!row) continue;
                std::vector<db::Value> values;
                for (const auto& column : read.columns) values.push_back((*row)[column]);
                read.rows.push_back(std::move(values));
                read.rowids.push_back(rowid);
            } catch (const db::DatabaseError& error) {
                // A row whose own bytes do not read is the damage's.
                if (!platform::isDamagedDatabase(error)) throw;
                ++read.unreadRows;
            }
        }
    }
    return out;
}

void NoteRepository::addAccountedRows(std::map<std::string, MendRows>& rows,
                                      const DamagedLibraryReader::Accounting& accounting) {
    // What a lost root or interior page keeps SQLite from, the kept file's
    // pages still hold: the rows the table's own tree reaches where they
    // belong, and those of pages no tree reaches that decode as its rows
    // alone (a child pointer gone astray leaves its page so). The rows
    // SQLite read on a page that is another table's are none of this one's.
    for (auto& [table, read] : rows) {
        const auto foreign = accounting.foreign.find(table);
        if (foreign != accounting.foreign.end()) {
            std::vector<std::vector<db::Value>> kept;
            for (std::size_t index = 0; index < read.rows.size(); ++index) {
                if (!foreign->second.count(read.rowids[index])) kept.push_back(std::move(read.rows[index]));
            }
            read.rows = std::move(kept);
        }
        read.rowids.clear();
        const auto found = accounting.rows.find(table);
        if (found == accounting.rows.end()) continue;
        read.rows.insert(read.rows.end(), found->second.begin(), found->second.end());
    }
}

void NoteRepository::writeAfresh(Connection& db, const std::set<std::string>& objects,
                                 const std::map<std::string, MendRows>& rows) {
    // Taken out of the schema: SQLite cannot drop a table whose pages
    // do not read, nor empty it.
    auto create = objects.empty() ? std::vector<std::string>{}
                                  : LibraryIntegrity::unlink(db, objects, newLibrarySchema(migrations()));
    const auto firstOther = std::stable_partition(create.begin(), create.end(), makesTable);
    for (auto sql = create.begin(); sql != firstOther; ++sql) db.execute(*sql);
    // The rows go back before the indexes and triggers on their tables are
    // made, which build from them; a table before the tables whose rows
    // name its rows (the notes first), so that each finds what it names.
    for (const auto& table : RecordTables::names()) {
        const auto read = rows.find(table);
        if (read != rows.end()) read->second.insertInto(db, table);
    }
    for (auto sql = firstOther; sql != create.end(); ++sql) db.execute(*sql);
    if (objects.count("search")) {
        secureSearchDeletes(db);
        reindexAll(db);
    }
    if (objects.count("historyReferences")) db.execute(historyReferencesFill);
}

void NoteRepository::listReadBack(Connection& db, const std::filesystem::path& copy, bool listed) {
    json::Json kept = json::Json::array();
    const auto row = db.row("SELECT value FROM metadata WHERE key = ?", db::args(damagedLibrariesReadBackKey));
    if (row) {
        try {
            const Data stored = row->data("value");
            kept = json::parse(ByteView(stored));
        } catch (const std::exception&) {
            // An unreadable list starts afresh.
        }
        if (!kept.is_array()) kept = json::Json::array();
    }
    const std::string name = copy.filename().string();
    json::Json names = json::Json::array();
    for (const auto& item : kept) {
        if (!item.is_string() || item.get<std::string>() != name) names.push_back(item);
    }
    if (listed) names.push_back(name);
    db.execute("INSERT OR REPLACE INTO metadata VALUES (?, ?)",
               db::args(damagedLibrariesReadBackKey, json::dumpData(names)));
}

void NoteRepository::MendRows::settle() {
    // A key a changed bit moved is counted and written under the key the row holds of itself.
    for (auto& row : rows) RecordTables::putUnderOwnKey(shape.name, row);
    // A row without a value its table requires (a key, above all) is none of its rows.
    incomplete = static_cast<std::size_t>(
        std::erase_if(rows, [&](const std::vector<db::Value>& row) { return shape.name.empty() ? false : !shape.complete(row); }));
    keys.clear();
    for (const auto& row : rows) {
        if (shape.key < row.size()) keys.insert(keyText(row[shape.key]));
    }
}

std::size_t NoteRepository::MendRows::unreadable() const {
    // The key index tells what the table held: the damage took each key no row is found for.
    if (keyIndex) {
        return incomplete + static_cast<std::size_t>(std::count_if(
                                keyIndex->second.begin(), keyIndex->second.end(),
                                [&](const std::string& key) { return !keys.count(key); }));
    }
    return incomplete + unreadRows + (treeUnread ? 1 : 0);
}

void NoteRepository::MendRows::insertInto(Connection& db, const std::string& table) const {
    std::string names, marks;
    for (const auto& column : columns) {
        names += (names.empty() ? "" : ", ") + LibraryIntegrity::identifier(column);
        marks += marks.empty() ? "?" : ", ?";
    }
    const std::string insert =
        "INSERT OR IGNORE INTO " + LibraryIntegrity::identifier(table) + " (" + names + ") VALUES (" + marks + ")";
    for (const auto& row : rows) {
        try {
            db.execute(insert, row);
        } catch (const db::DatabaseError& error) {
            // A row that names a note no page holds is left out, and counted
            // as lost (lackedBy); any other failure (a full disk) leaves the
            // table as it was.
            constexpr int constraint = 19;
            if ((error.code() & 0xff) != constraint) throw;
        }
    }
}

namespace {

/// How many of `keys` (each as keyText gives it) the column `column` of `table` lacks.
std::size_t keysLacking(Connection& db, const std::string& table, const std::string& column,
                        const std::set<std::string>& keys) {
    std::set<std::string> present;
    db.forEachRow("SELECT " + LibraryIntegrity::identifier(column) + " AS key FROM " + LibraryIntegrity::identifier(table),
                  {}, [&](const db::Row& row) { present.insert(keyText(row["key"])); });
    return static_cast<std::size_t>(
        std::count_if(keys.begin(), keys.end(), [&](const std::string& key) { return !present.count(key); }));
}

}  // namespace

std::size_t NoteRepository::MendRows::lackedBy(Connection& db) const {
    if (shape.name.empty() || shape.key >= columns.size()) return 0;
    return keysLacking(db, shape.name, columns[shape.key], keys);
}

std::map<std::string, std::size_t> NoteRepository::lacking(const std::map<std::string, std::set<std::string>>& ids) const {
    return database_->read([&](Connection& db) {
        std::map<std::string, std::size_t> out;
        for (const auto& [table, keys] : ids) {
            const auto key = db.row("SELECT name FROM pragma_table_info(?) WHERE pk = 1", db::args(table));
            if (!key) throw std::invalid_argument("No records table " + table + " with a key.");
            std::set<std::string> texts;
            for (const auto& id : keys) texts.insert(keyText(db::Value(id)));
            if (const std::size_t lacked = keysLacking(db, table, key->text("name"), texts)) out[table] = lacked;
        }
        return out;
    });
}

void NoteRepository::onDamage(std::function<void()> met) { damage_->watch(std::move(met)); }

bool NoteRepository::refusesWrites() const { return damage_->refusesWrites(); }

bool NoteRepository::settleDamage() { return damage_->settle(); }

}  // namespace yelk
