#include "YelkCore/Store/LibraryDamage.hpp"

namespace yelk {

using Damage = LibraryIntegrity::Damage;

LibraryDamage::LibraryDamage(db::Database& database) : database_(database) {
    database_.onDamage([this] { met(); });
}

LibraryDamage::~LibraryDamage() { database_.onDamage({}); }

void LibraryDamage::watch(std::function<void()> met) {
    std::lock_guard guard(lock_);
    watcher_ = std::move(met);
}

void LibraryDamage::met() {
    if (repairingHere()) return;
    // Nothing more goes into the file until a check says what is damaged,
    // whatever an earlier check found: damage in records does not tell what
    // else is damaged now.
    refuse();
    tell();
}

void LibraryDamage::metIn(db::Connection& db, const std::string& table) {
    if (repairingHere()) return;
    auto cost = Damage::essential;
    try {
        cost = LibraryIntegrity::costOf(db, table);
    } catch (const db::DatabaseError&) {
        // A schema that does not read: damage of unknown cost.
    }
    if (cost != Damage::records) return met();
    // Damaged records leave the notes writable, as a check finding them
    // does; the file is checked again all the same, for what else is damaged.
    tell();
}

bool LibraryDamage::refusesWrites() const { return database_.refusesWrites(); }

void LibraryDamage::refuse() {
    database_.refuseWrites(db::DatabaseError::damagedFile(database_.path(), "Couldn't save").what());
}

void LibraryDamage::tell() {
    std::function<void()> watcher;
    {
        std::lock_guard guard(lock_);
        watcher = watcher_;
    }
    if (watcher) watcher();
}

void LibraryDamage::Check::end(Damage worst) {
    if (worst == Damage::none || worst == Damage::records) {
        owner_.database_.liftRefusal(mark_);
    } else {
        owner_.refuse();
    }
}

LibraryDamage::Repair::Repair(LibraryDamage& owner) : owner_(owner), before_(owner.repairing_.load()) {
    owner_.repairing_.store(std::this_thread::get_id());
}

LibraryDamage::Repair::~Repair() { owner_.repairing_.store(before_); }

}  // namespace yelk
