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
/// triggers of migration "v5-history-references" keep them.
constexpr const char* historyReferencesFill =
    "INSERT INTO historyReferences SELECT noteHistory.id, json_extract(value,'$.contentID')\n"
    "    FROM noteHistory, json_each(CAST(noteHistory.payload AS TEXT),'$.attachments')";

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
            for (const auto& name : done.mended) {
                if (finding.objects.count(name)) continue;
                finding.mended.insert(name);
                if (done.lostRows.count(name)) finding.mendedLosingRows.insert(name);
            }
            if (!finding.mended.empty()) {
                finding.keptCopy = done.keptCopy;
                finding.keptCopyUnreadable = done.keptCopyUnreadable;
            }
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
        known.mended.clear();
        known.mendedLosingRows.clear();
        known.keptCopy.clear();
        known.keptCopyUnreadable.clear();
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
                done.lostRows = rebuildInPlace(derived, records, kept.path);
            });
            done.keptCopy = kept.path;
            done.keptCopyUnreadable = kept.unreadable;
            done.rebuilt = derived;
            done.mended = records;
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
    if (done.mended.empty() && !derived.empty()) {
        try {
            database_->inOneTurn([&] { rebuildInPlace(derived, {}); });
            done.rebuilt = derived;
        } catch (const std::exception& error) {
            // What stays damaged, the check after the repair finds.
            done.failed(error);
        }
    }
    if (done.mended.empty() && derived.empty() && !freeList) return done;
    // The pages the damaged objects used are used by nothing now; a vacuum
    // leaves them out of the file, and a damaged free list with them. It
    // may renumber rows: the store's caches start afresh with the reopened
    // file, and its connections set up again what they keep on the tables
    // made anew. Damaged records beside them would fail it: the pages then
    // stay unused until a later vacuum.
    const bool vacuum = whole;
    try {
        checkpoint("vacuum");
        try {
            database_->reopen({}, [vacuum](Connection& db) {
                if (!vacuum) return;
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
            });
        } catch (const db::DatabaseError& error) {
            // A disk that will not read the page even so: the file is written afresh without it.
            if (!vacuum || !platform::isUnreadablePart(error.code())) throw;
            db::writeAfresh(*database_);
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

std::set<std::string> NoteRepository::rebuildInPlace(const std::set<std::string>& derived,
                                                     const std::set<std::string>& records,
                                                     const std::filesystem::path& keptCopy) {
    // The records tables some of whose rows are not kept.
    std::set<std::string> lost;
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
    // What the damaged tables still hold, read first. Read apart: once a read
    // met damage, SQLite fails the schema change of the same transaction.
    struct ReadableRows {
        std::vector<std::string> columns;
        /// Every key the table held, where its key index tells them: the
        /// rows it lost are those of the keys no row kept holds.
        std::optional<std::pair<std::string, std::set<std::string>>> keys;
        std::vector<std::vector<db::Value>> rows;
        std::vector<std::int64_t> rowids;
    };
    std::map<std::string, ReadableRows> readable;
    std::vector<DamagedLibraryReader::TableShape> shapes;
    std::vector<NoteLink> links;
    database_->readInTurn([&](Connection& db) {
        // A link bound by hand to one of several notes of a title keeps its note.
        if (objects.count("links") && db.row("SELECT 1 FROM sqlite_master WHERE name = 'links'")) {
            links = readableLinks(db);
        }
        shapes = RecordTables::shapes(db);
        for (const auto& table : records) {
            auto& read = readable[table];
            db.forEachRow("SELECT name FROM pragma_table_info(?)", db::args(table),
                          [&](const db::Row& row) { read.columns.push_back(row.text("name")); });
            read.keys = keysOfKeyIndex(db, table);
            // Without them: a part of its tree SQLite cannot read may have
            // held rows that no page read apart gives back.
            if (!read.keys) {
                try {
                    db.forEachRowInPlace("SELECT * FROM " + LibraryIntegrity::identifier(table), {},
                                         [](const db::ColumnReader&) {});
                } catch (const db::DatabaseError& error) {
                    if (!platform::isDamagedDatabase(error)) throw;
                    lost.insert(table);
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
                    // A row whose own bytes do not read is lost.
                    if (!platform::isDamagedDatabase(error)) throw;
                    lost.insert(table);
                }
            }
        }
    });
    // What a lost root or interior page keeps SQLite from, the kept file's
    // pages still hold: the rows the table's own tree reaches where they
    // belong, and those of pages no tree reaches that decode as its rows
    // alone (a child pointer gone astray leaves its page so). The rows
    // SQLite read on a page that is another table's are none of this one's.
    if (!keptCopy.empty()) {
        const auto accounting = DamagedLibraryReader::account(keptCopy, shapes);
        for (auto& [table, read] : readable) {
            const auto foreign = accounting.foreign.find(table);
            if (foreign != accounting.foreign.end()) {
                std::vector<std::vector<db::Value>> kept;
                for (std::size_t index = 0; index < read.rows.size(); ++index) {
                    if (!foreign->second.count(read.rowids[index])) kept.push_back(std::move(read.rows[index]));
                }
                read.rows = std::move(kept);
            }
            const auto found = accounting.rows.find(table);
            if (found == accounting.rows.end()) continue;
            read.rows.insert(read.rows.end(), found->second.begin(), found->second.end());
        }
    }
    // A row without a value its table requires (a key, above all) is none of its rows.
    for (auto& [table, read] : readable) {
        const auto shape = std::find_if(shapes.begin(), shapes.end(), [&](const auto& s) { return s.name == table; });
        if (shape == shapes.end()) continue;
        if (std::erase_if(read.rows, [&](const std::vector<db::Value>& row) { return !shape->complete(row); }) > 0) {
            lost.insert(table);
        }
        if (!read.keys) continue;
        // The key index tells what the table held: it lost rows only where a key has no row kept.
        const auto column = std::find(read.columns.begin(), read.columns.end(), read.keys->first);
        if (column == read.columns.end()) continue;
        const auto at = static_cast<std::size_t>(column - read.columns.begin());
        std::set<std::string> kept;
        for (const auto& row : read.rows) kept.insert(keyText(row.at(at)));
        const bool missing = std::any_of(read.keys->second.begin(), read.keys->second.end(),
                                         [&](const std::string& key) { return !kept.count(key); });
        if (missing) {
            lost.insert(table);
        } else {
            lost.erase(table);
        }
    }
    checkpoint("rewriteRecords");
    // One transaction: a stop anywhere leaves the objects as they were
    // (found damaged again) or made again whole.
    database_->write([&](Connection& db) {
        // Taken out of the schema: SQLite cannot drop a table whose pages
        // do not read, nor empty it.
        auto create = objects.empty() ? std::vector<std::string>{}
                                      : LibraryIntegrity::unlink(db, objects, newLibrarySchema(migrations()));
        const auto firstOther = std::stable_partition(create.begin(), create.end(), makesTable);
        for (auto sql = create.begin(); sql != firstOther; ++sql) db.execute(*sql);
        // The rows that could be read go back before the indexes and
        // triggers on their tables are made, which build from them.
        for (const auto& [table, read] : readable) {
            std::string columns, marks;
            for (const auto& column : read.columns) {
                columns += (columns.empty() ? "" : ", ") + LibraryIntegrity::identifier(column);
                marks += marks.empty() ? "?" : ", ?";
            }
            const std::string insert = "INSERT OR IGNORE INTO " + LibraryIntegrity::identifier(table) + " (" +
                                       columns + ") VALUES (" + marks + ")";
            for (const auto& row : read.rows) {
                try {
                    db.execute(insert, row);
                } catch (const db::DatabaseError& error) {
                    // A row whose note is gone from the notes is lost with it;
                    // any other failure (a full disk) leaves the table as it was.
                    constexpr int constraint = 19;
                    if ((error.code() & 0xff) != constraint) throw;
                    lost.insert(table);
                }
            }
        }
        for (auto sql = firstOther; sql != create.end(); ++sql) db.execute(*sql);
        if (objects.count("search")) {
            secureSearchDeletes(db);
            reindexAll(db);
        }
        if (objects.count("historyReferences")) db.execute(historyReferencesFill);
        // A file a lost attachment record named may be listed as retired: none
        // is deleted now. Each file a note tells its own gets its record
        // again; any other one no record names is kept as of unknown origin.
        if (records.count("attachments")) {
            db.execute("DELETE FROM retiredAssets");
            recordLostAttachmentsAgain(db);
        }
        // The kept file holds no note the library lacks: the notes are as they were.
        if (!keptCopy.empty()) {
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
            kept.push_back(keptCopy.filename().string());
            db.execute("INSERT OR REPLACE INTO metadata VALUES (?, ?)",
                       db::args(damagedLibrariesReadBackKey, json::dumpData(kept)));
        }
        if (objects.count("links")) rebuildLinks(links, db);
        for (const auto& name : keyIndexes) LibraryIntegrity::rebuildKeyIndex(db, name);
        createLookupIndexes(db);
        // Their old pages stay out of every tree until the vacuum after this
        // (written once the key indexes, the metadata's too, are whole).
        if (!objects.empty() || !keyIndexes.empty()) {
            db.execute("INSERT OR REPLACE INTO metadata VALUES (?, ?)", db::args(unusedPagesLeftKey, Data{'1'}));
        }
    });
    return lost;
}

void NoteRepository::onDamage(std::function<void()> met) { damage_->watch(std::move(met)); }

bool NoteRepository::refusesWrites() const { return damage_->refusesWrites(); }

bool NoteRepository::settleDamage() { return damage_->settle(); }

}  // namespace yelk
