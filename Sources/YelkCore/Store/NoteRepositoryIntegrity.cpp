// A damaged library file: checking it, building again in place what the
// store derives from the notes, and refusing every write once an operation
// met damage, until a check says what it is.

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

}  // namespace

LibraryIntegrity::Finding NoteRepository::checkIntegrity(bool everyTable) {
    const auto check = [&] {
        return database_->inspect([&](Connection& db) { return LibraryIntegrity::check(db, everyTable); });
    };
    // Damage met once the check has begun keeps writes refused after it,
    // until a check that begins after that damage.
    const auto mark = database_->refusals();
    checkpoint("checkIntegrity");
    auto finding = check();
    std::set<std::string> rebuilt;
    if (finding.damage == Damage::derived) {
        rebuilt = finding.named(Damage::derived);
        database_->liftRefusal(mark);
        try {
            rebuildDerived(rebuilt);
        } catch (const std::exception&) {
            // What stays damaged, the check below finds.
        }
        finding = check();
        finding.rebuilt = std::move(rebuilt);
    }
    if (finding.damage == Damage::none || finding.damage == Damage::records) {
        database_->liftRefusal(mark);
    } else {
        database_->refuseWrites(db::DatabaseError::damagedFile(database_->path(), "Couldn't save").what());
    }
    return finding;
}

void NoteRepository::rebuildDerived(const std::set<std::string>& names) {
    // Taken out of the schema first: SQLite cannot drop a table whose pages
    // do not read, nor empty it.
    std::vector<std::string> create;
    database_->write([&](Connection& db) { create = LibraryIntegrity::unlink(db, names); });
    database_->write([&](Connection& db) {
        for (const auto& sql : create) db.execute(sql);
        if (names.count("search")) {
            secureSearchDeletes(db);
            reindexAll(db);
        }
        if (names.count("historyReferences")) db.execute(historyReferencesFill);
        if (names.count("links")) {
            // Links bound by hand to one of several notes of a title are lost
            // with the table; every reference resolves again as when it was
            // written. A protected note keeps none in the clear.
            const auto notes = decodePayloads<Note>(db, "SELECT id, title, payload FROM notes WHERE deleted = 0");
            for (const auto& note : notes) {
                if (!note.isProtected()) resolveLinks(note, db);
            }
        }
        createLookupIndexes(db);
    });
    // The pages the damaged objects used are used by nothing now; a vacuum
    // leaves them out of the file. It may renumber rows: the store's caches
    // start afresh with the reopened file.
    database_->reopen({}, [](Connection& db) { db.execute("VACUUM"); });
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
