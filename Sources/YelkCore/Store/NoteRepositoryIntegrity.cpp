// A damaged library file: checking it, building again in place what the
// store derives from the notes, and refusing every write once an operation
// met damage, until a check says what it is.

#include <algorithm>

#include "Platform/StorageFailure.hpp"
#include "YelkCore/Store/NoteRepository.hpp"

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

}  // namespace

LibraryIntegrity::Finding NoteRepository::checkIntegrity(bool everyTable) {
    const auto check = [&] {
        return database_->inspect([&](Connection& db) {
            auto finding = LibraryIntegrity::check(db, everyTable);
            // A derived object the schema lacks (a rebuild stopped halfway by
            // an earlier version) is built as a damaged one is.
            std::set<std::string> missing;
            try {
                missing = LibraryIntegrity::missing(db, newLibrarySchema(migrations()));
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
    // Damage met once the check has begun keeps writes refused after it,
    // until a check that begins after that damage.
    const auto mark = database_->refusals();
    checkpoint("checkIntegrity");
    auto finding = check();
    auto rebuilt = finding.named(Damage::derived);
    // The free list and unused pages go with a vacuum, which damaged records would fail.
    const bool vacuum = finding.damage == Damage::derived;
    if (!vacuum) rebuilt.erase(LibraryIntegrity::freeList);
    // Nothing is written into a file whose notes are damaged; beside damaged
    // records, what is derived is built again all the same.
    if (finding.damage != Damage::essential && !rebuilt.empty()) {
        database_->liftRefusal(mark);
        try {
            rebuildDerived(rebuilt, vacuum);
        } catch (const std::exception&) {
            // What stays damaged, the check below finds.
        }
        finding = check();
        // Pages that no vacuum could drop now (a full disk, say, or damaged
        // records beside them) cost nothing: a later check drops them.
        if (finding.objects.erase(LibraryIntegrity::freeList)) {
            rebuilt.erase(LibraryIntegrity::freeList);
            finding.damage = Damage::none;
            for (const auto& [name, cost] : finding.objects) finding.damage = std::max(finding.damage, cost);
        }
        finding.rebuilt = std::move(rebuilt);
    }
    if (finding.damage == Damage::none || finding.damage == Damage::records) {
        database_->liftRefusal(mark);
    } else {
        database_->refuseWrites(db::DatabaseError::damagedFile(database_->path(), "Couldn't save").what());
    }
    return finding;
}

void NoteRepository::rebuildDerived(const std::set<std::string>& names, bool vacuum) {
    std::set<std::string> objects = names;
    objects.erase(LibraryIntegrity::freeList);  // the vacuum below writes the file without it
    if (!objects.empty()) {
        // The links the damaged table still holds, read first: a link bound
        // by hand to one of several notes of a title keeps its note. Read
        // apart: once a read met damage, SQLite fails the schema change of
        // the same transaction.
        std::vector<NoteLink> readable;
        if (objects.count("links")) {
            readable = database_->readInTurn([&](Connection& db) {
                const bool present = db.row("SELECT 1 FROM sqlite_master WHERE name = 'links'").has_value();
                return present ? readableLinks(db) : std::vector<NoteLink>{};
            });
        }
        // One transaction: a stop anywhere leaves the objects as they were
        // (found damaged again) or made again whole.
        database_->write([&](Connection& db) {
            // Taken out of the schema: SQLite cannot drop a table whose pages
            // do not read, nor empty it.
            auto create = LibraryIntegrity::unlink(db, objects, newLibrarySchema(migrations()));
            std::stable_partition(create.begin(), create.end(), makesTable);
            for (const auto& sql : create) db.execute(sql);
            if (objects.count("search")) {
                secureSearchDeletes(db);
                reindexAll(db);
            }
            if (objects.count("historyReferences")) db.execute(historyReferencesFill);
            if (objects.count("links")) rebuildLinks(readable, db);
            createLookupIndexes(db);
        });
    }
    // The pages the damaged objects used are used by nothing now; a vacuum
    // leaves them out of the file, and a damaged free list with them. It
    // may renumber rows: the store's caches start afresh with the reopened
    // file, and its connections set up again what they keep on the tables
    // made anew. Damaged records beside them would fail it: the pages then
    // stay unused until a later vacuum.
    database_->reopen({}, [vacuum](Connection& db) {
        if (vacuum) db.execute("VACUUM");
    });
}

void NoteRepository::onDamage(std::function<void()> met) {
    std::lock_guard guard(damageLock_);
    damageMet_ = std::move(met);
}

bool NoteRepository::refusesWrites() const { return database_->refusesWrites(); }

void NoteRepository::damageMet() const {
    // Nothing more goes into the file until a check says what is damaged,
    // whatever an earlier check found: damage in records does not tell what
    // else is damaged now.
    database_->refuseWrites(db::DatabaseError::damagedFile(database_->path(), "Couldn't save").what());
    tellDamage();
}

void NoteRepository::damageMetIn(Connection& db, const std::string& table) const {
    auto cost = Damage::essential;
    try {
        cost = LibraryIntegrity::costOf(db, table);
    } catch (const db::DatabaseError&) {
        // A schema that does not read: damage of unknown cost.
    }
    if (cost != Damage::records) return damageMet();
    // Damaged records leave the notes writable, as a check finding them
    // does; the file is checked again all the same, for what else is damaged.
    tellDamage();
}

void NoteRepository::tellDamage() const {
    std::function<void()> met;
    {
        std::lock_guard guard(damageLock_);
        met = damageMet_;
    }
    if (met) met();
}

}  // namespace yelk
